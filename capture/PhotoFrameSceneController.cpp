/*
 * Places the stored marker's content under the main camera and takes it away again. Start reads
 * the marker record from the preferences, finds the template by its tracker name and instantiates
 * it as a child of the camera. Each lookup that fails logs an error and ends Start with m_target
 * empty, so OnDestroy has to cope with both outcomes.
 */
#include "capture/PhotoFrameSceneController.h"

#include "app/Const.h"
#include "content/AssetBundleManager.h"
#include "engine/core/log.h"
#include "engine/core/world.h"
#include "engine/device/device.h"
#include "engine/device/permissions.h"
#include "engine/prefs/prefs.h"
#include "engine/scene_render/view_camera.h"

namespace qel {

void PhotoFrameSceneController::Start() {
  auto& permissions = engine::RuntimePermissions::of(world());
  // Nobody waits for the answer: saving tests the permission again.
  if (!permissions.has_permission(engine::kWriteStoragePermission))
    permissions.request(engine::kWriteStoragePermission, {});
  engine::device(context()).set_screen_orientation(engine::ScreenOrientation::Portrait);

  engine::PreferenceStore& prefs = engine::preferences(context());
  targetname = prefs.get_text(Const::PREFS_KEY::CONTENT_ID);
  engine::Result<MarkerInfo> info = MarkerInfoFromJson(prefs.get_text(Const::PREFS_KEY::META_DATA));
  if (!info) {
    engine::log_error("PhotoFrameSceneController: no marker record under ",
                      Const::PREFS_KEY::META_DATA, ": ", info.error());
    return;
  }
  m_info = std::move(*info);

  // The tracker name serves twice: as the bundle's name and as the name of the template inside it.
  const std::string& name = m_info.trackerName;
  auto model = AssetBundleManager::GetAsset<engine::Node>(name, name);
  if (!model) {
    engine::log_error("PhotoFrameSceneController: the bundle '", name, "' holds no template '",
                      name, "'");
    return;
  }
  engine::ViewCamera* camera = engine::ViewCamera::main_camera(world());
  if (!camera) {
    engine::log_error("PhotoFrameSceneController: the screen has no main camera for '", name, "'");
    return;
  }
  engine::Node& placed = world().instantiate(*model, &camera->node());
  m_target = engine::Ref<engine::Node>(placed);
  placed.set_name(name);
  placed.set_local_scale({1, 1, 1});
  placed.set_position({0, 0, 0});
  // The local values are set after the world ones and decide the result: the content sits at the
  // camera's own origin and turns with it, wherever the camera stands.
  placed.set_local_position({0, 0, 0});
  placed.set_rotation(engine::Quat::identity());
  placed.set_local_rotation(engine::Quat::identity());
}

void PhotoFrameSceneController::OnDestroy() {
  // m_target is empty when Start returned early; only the orientation is then left to undo.
  if (m_target) world().destroy(*m_target);
  m_target = {};
  engine::device(context()).set_screen_orientation(engine::ScreenOrientation::AutoRotation);
}

}  // namespace qel
