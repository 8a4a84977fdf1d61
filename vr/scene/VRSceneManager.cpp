/*
 * Brings the VR screen up and switches its view. Start launches LoadDevice, sets the buttons,
 * fades the cover and then calls PlaceContent, which needs the marker record in the preference
 * store and the marker's bundle already loaded. ChangeVRMode reads the XR flag and runs LoadDevice
 * for the opposite view. The flag is the shared state: LoadDevice sets it and the next tap reads
 * it.
 */
#include "vr/scene/VRSceneManager.h"

#include "app/Const.h"
#include "content/AssetBundleManager.h"
#include "engine/core/log.h"
#include "engine/core/world.h"
#include "engine/device/device.h"
#include "engine/device/gyroscope.h"
#include "engine/prefs/prefs.h"
#include "engine/scene_render/view_camera.h"
#include "engine/tween/tween.h"
#include "engine/xr/xr.h"
#include "vr/scene/VRVideoPlayer.h"

namespace qel {
namespace {

// The field of view of the one camera of phone view, in degrees.
constexpr float kPhoneViewFieldOfView = 75.0f;

}  // namespace

void VRSceneManager::Start() {
  engine::gyroscope(context()).set_enabled(true);
  // Runs at once up to its wait: the screen opens in headset view whatever VR_MODE holds.
  start_routine(LoadDevice(DeviceCardboard));
  ShowButtons(true);
  // fadeDuration serves as both delay and length: with 0.2 the cover stays for 0.2 s, then fades
  // for 0.2 s, and is gone 0.4 s after the start.
  if (canvas)
    engine::TweenService::of(world()).fade_group(*canvas, 0, fadeDuration).with_delay(fadeDuration);
  else
    engine::log_warning("VRSceneManager '", node().path(), "': no cover canvas to fade");
  PlaceContent();
}

// Each failure logs an error and returns before anything is placed, so m_target stays unset. A
// missing or unreadable record leaves m_info empty too, while a missing object is found only after
// m_info has been filled.
void VRSceneManager::PlaceContent() {
  const std::string where = "VRSceneManager '" + node().path() + "'";
  const std::optional<std::string> stored =
      engine::preferences(context()).find_text(Const::PREFS_KEY::MARKER_INFO);
  if (!stored) {
    engine::log_error(where, ": nothing stored under ", Const::PREFS_KEY::MARKER_INFO,
                      "; no content to show");
    return;
  }
  engine::Result<MarkerInfo> info = MarkerInfoFromJson(*stored);
  if (!info) {
    engine::log_error(where, ": the record under ", Const::PREFS_KEY::MARKER_INFO,
                      " is unreadable (", info.error(), "); no content to show");
    return;
  }
  m_info = std::move(info.value());
  const std::string& name = m_info->trackerName;
  auto model = AssetBundleManager::GetAsset<engine::Node>(name, name);
  if (!model) {
    engine::log_error(where, ": bundle '", name, "' holds no object named '", name,
                      "' (not loaded, or without it); no content to show");
    return;
  }
  engine::Node& placed = world().instantiate(*model, nullptr);
  placed.set_name(name);
  placed.set_position(engine::Vec3::zero());
  placed.set_local_rotation(engine::Quat::identity());
  placed.set_rotation(engine::Quat::identity());
  placed.set_local_scale(engine::Vec3::one());
  m_target = placed;
  if (VRVideoPlayer* player = placed.get<VRVideoPlayer>())
    player->Init(*m_info);
  else
    engine::log_error(where, ": the content '", name, "' has no VRVideoPlayer; nothing plays");
}

void VRSceneManager::ChangeVRMode() {
  const bool headset = engine::XrDisplay::of(world()).enabled();
  start_routine(LoadDevice(headset ? DeviceNone : DeviceCardboard));
  // LoadDevice sets the flag only after its one-frame wait, so the buttons go by the view asked
  // for instead of reading the flag again.
  ShowButtons(!headset);
}

void VRSceneManager::ShowButtons(bool headset) {
  if (button_VR) button_VR->set_active(!headset);
  if (button_SmartPhone) button_SmartPhone->set_active(headset);
}

engine::Routine VRSceneManager::LoadDevice(std::string newDevice) {
  const bool vrMode = newDevice != DeviceNone;
  engine::Device& phone = engine::device(context());
  engine::XrDisplay& xr = engine::XrDisplay::of(world());
  phone.set_screen_orientation(engine::ScreenOrientation::LandscapeLeft);
  xr.load_device(newDevice);
  co_await engine::wait_next_frame();
  // Set a second time so that an orientation change made while the device was loading does not
  // stand.
  phone.set_screen_orientation(engine::ScreenOrientation::LandscapeLeft);
  xr.set_enabled(vrMode);
  // Reads the flag back instead of using vrMode, so a headset that was asked for but did not come
  // up also gets the phone view's field of view.
  if (!xr.enabled()) {
    if (engine::ViewCamera* camera = engine::ViewCamera::main_camera(world()))
      camera->set_field_of_view(kPhoneViewFieldOfView);
    else
      engine::log_warning("VRSceneManager '", node().path(), "': no main camera for phone view");
  }
}

}  // namespace qel
