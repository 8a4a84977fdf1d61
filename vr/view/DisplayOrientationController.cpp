/*
 * Loads one of two XR devices, chosen by IsPortrait, and holds landscape-left while it comes up.
 */
#include "vr/view/DisplayOrientationController.h"

#include "engine/core/world.h"
#include "engine/device/device.h"
#include "engine/xr/xr.h"

namespace qel {

void DisplayOrientationController::Start() {
  start_routine(LoadDevice(IsPortrait ? DeviceNone : DeviceCardboard));
}

engine::Routine DisplayOrientationController::LoadDevice(std::string newDevice) {
  const bool vrMode = newDevice != DeviceNone;
  engine::Device& device = engine::device(context());
  device.set_screen_orientation(engine::ScreenOrientation::LandscapeLeft);
  auto& xr = engine::XrDisplay::of(world());
  xr.load_device(newDevice);
  co_await engine::wait_next_frame();
  xr.set_enabled(vrMode);
  // Without an active headset the screen turns to portrait here, one frame before the call below,
  // which does it for both cases.
  if (!xr.enabled()) device.set_screen_orientation(engine::ScreenOrientation::Portrait);
  co_await engine::wait_next_frame();
  device.set_screen_orientation(engine::ScreenOrientation::Portrait);
}

}  // namespace qel
