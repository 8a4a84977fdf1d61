/*
 * Hides the shared controls at the start and leaves for the AR screen at the end.
 */
#include "media/fullscreen/ThreeRFullScreenMovie.h"

#include "app/Const.h"
#include "engine/core/world.h"

namespace qel {

void ThreeRFullScreenMovie::Start() {
  subscribe();
  HideUI();
}

void ThreeRFullScreenMovie::VideoFinished() {
  world().load_screen(Const::Scene::AR);
}

}  // namespace qel
