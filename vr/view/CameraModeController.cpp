/*
 * Changes the view under a cover: a fade closes it, the end of that fade starts LoadDevice, and
 * LoadDevice opens it again when the device is set. ChangeButtons takes the view from its caller
 * and stores it, while CheckStatus takes it from the XR flag and leaves the stored preference
 * alone.
 */
#include "vr/view/CameraModeController.h"

#include "app/Const.h"
#include "engine/core/world.h"
#include "engine/device/device.h"
#include "engine/prefs/prefs.h"
#include "engine/xr/xr.h"
#include "vr/view/detail/fade.h"

namespace qel {

void CameraModeController::Start() {
  if (defaultModeVR) isVRMode = true;
  detail::fade_then(*this, canvas.get(), 0, fadeDuration);
  CheckStatus();
}

void CameraModeController::CheckStatus() {
  const bool headset = engine::XrDisplay::of(world()).enabled();
  ShowButtons(headset);
  const std::string device = headset ? DeviceCardboard : DeviceNone;
  detail::fade_then(*this, canvas.get(), 1, fadeDuration, 0,
                    [this, device] { start_routine(LoadDevice(device)); });
}

void CameraModeController::ChangeButtons(bool value) {
  isVRMode = value;
  // The callback reads isVRMode when the cover has closed, not the value passed in: true followed
  // by false during the fade stores 0 and loads DeviceNone.
  detail::fade_then(*this, canvas.get(), 1, fadeDuration, 0, [this] {
    // The store logs a failed write itself.
    static_cast<void>(
        engine::preferences(context()).set_int(Const::PREFS_KEY::VR_MODE, isVRMode ? 1 : 0));
    start_routine(LoadDevice(isVRMode ? DeviceCardboard : DeviceNone));
    ShowButtons(isVRMode);
  });
}

void CameraModeController::ShowButtons(bool headset) {
  detail::set_shown(button_VR, !headset);
  detail::set_shown(button_Smartphone, headset);
}

engine::Routine CameraModeController::LoadDevice(std::string newDevice) {
  const bool vrMode = newDevice != DeviceNone;
  engine::Device& device = engine::device(context());
  if (vrMode) device.set_screen_orientation(engine::ScreenOrientation::LandscapeLeft);
  auto& xr = engine::XrDisplay::of(world());
  xr.load_device(newDevice);
  co_await engine::wait_next_frame();
  xr.set_enabled(vrMode);
  // Goes by the device asked for: a headset that did not come up stays in landscape-left.
  if (!vrMode) device.set_screen_orientation(engine::ScreenOrientation::AutoRotation);
  // The cover starts to lift only after the frame in which the XR flag was set has ended.
  co_await engine::wait_end_of_frame();
  detail::fade_then(*this, canvas.get(), 0, fadeDuration);
}

}  // namespace qel
