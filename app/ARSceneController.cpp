/*
 * Start sets portrait at once and leaves the timed release to a routine, so it returns without
 * waiting the 0.3 s.
 */
#include "app/ARSceneController.h"

#include "engine/device/device.h"

namespace qel {

void ARSceneController::Start() {
  engine::device(context()).set_screen_orientation(engine::ScreenOrientation::Portrait);
  start_routine(SetAutoRotation());
}

engine::Routine ARSceneController::SetAutoRotation() {
  co_await engine::wait_seconds(0.3);
  engine::device(context()).set_screen_orientation(engine::ScreenOrientation::AutoRotation);
}

}  // namespace qel
