/*
 * Swaps the movie object for the frame object when the movie ends, then restores the shared
 * controls.
 */
#include "media/fullscreen/ravel_teskoController.h"

namespace qel {

void ravel_teskoController::Start() {
  if (frameObj) frameObj->set_active(false);
  subscribe();
  HideUI();
}

void ravel_teskoController::VideoFinished() {
  if (videoObj) videoObj->set_active(false);
  if (frameObj) frameObj->set_active(true);
  ShowUI();
}

}  // namespace qel
