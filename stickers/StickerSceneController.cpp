/*
 * Builds the sticker screen from what earlier screens left in the preferences. Start reads the
 * marker record, fetches the template that its tracker name selects, checks it and places a copy
 * under safeArea. Each failure is logged and ends Start early, leaving m_target empty. OnDestroy
 * copes with that and undoes both the placement and the orientation lock.
 */
#include "stickers/StickerSceneController.h"

#include "app/Const.h"
#include "content/AssetBundleManager.h"
#include "engine/core/log.h"
#include "engine/core/world.h"
#include "engine/device/device.h"
#include "engine/device/permissions.h"
#include "engine/prefs/prefs.h"
#include "engine/scene_render/view_camera.h"
#include "engine/ui/ui.h"
#include "stickers/StickerItem.h"

namespace qel {
namespace {

// Reports the first problem found, with the object's path, and an empty status when the sticker is
// usable.
engine::Status check_sticker(const engine::Node& content, const StickerItem& sticker) {
  const engine::Node& at = sticker.node();
  auto missing = [&](const char* field) {
    return engine::Error{"object '" + at.path() + "': StickerItem." + field + " is not set"};
  };
  if (!sticker.m_Transform) return missing("m_Transform");
  if (!sticker.m_Image) return missing("m_Image");
  if (!sticker.m_EditMenu) return missing("m_EditMenu");
  // If the sticker were a direct child of the content, removing it would destroy the whole
  // content; on the root itself, it would destroy whatever the content was placed under.
  if (&at == &content || at.parent() == &content)
    return engine::Error{"object '" + at.path() +
                         "': a StickerItem needs a template root of its own between it and '" +
                         content.name() + "', since removing a sticker destroys its parent"};
  return {};
}

}  // namespace

engine::Status CheckStickerContent(const engine::Node& content) {
  if (!content.get<engine::UiRect>())
    return engine::Error{"object '" + content.path() +
                         "': no UiRect at the root; the sticker screen places its content as "
                         "an interface element"};
  for (const StickerItem* sticker : content.get_in_children<StickerItem>(true))
    if (engine::Status s = check_sticker(content, *sticker); !s) return s;
  return {};
}

void StickerSceneController::Start() {
  auto& permissions = engine::RuntimePermissions::of(world());
  if (!permissions.has_permission(engine::kWriteStoragePermission))
    permissions.request(engine::kWriteStoragePermission, {});
  engine::device(context()).set_screen_orientation(engine::ScreenOrientation::Portrait);

  auto& prefs = engine::preferences(context());
  targetname = prefs.get_text(Const::PREFS_KEY::CONTENT_ID);
  auto info = MarkerInfoFromJson(prefs.get_text(Const::PREFS_KEY::META_DATA));
  if (!info) {
    engine::log_error("StickerSceneController: preference '", Const::PREFS_KEY::META_DATA,
                      "': ", info.error(), "; nothing is placed");
    return;
  }
  // The record is kept from here on, even if a later step refuses the content.
  m_info = std::move(info.value());
  const std::string& name = m_info->trackerName;
  // The tracker name serves as both bundle name and asset name.
  auto content = AssetBundleManager::GetAsset<engine::Node>(name, name);
  if (!content) {
    engine::log_error("StickerSceneController: no object template '", name, "' in bundle '", name,
                      "'; nothing is placed");
    return;
  }
  // The check runs on the template, so refused content is never instantiated.
  if (engine::Status s = CheckStickerContent(*content); !s) {
    engine::log_error("StickerSceneController: bundle '", name, "': ", s.error(),
                      "; the content is refused");
    return;
  }
  if (!safeArea) {
    engine::log_error("StickerSceneController on '", node().path(),
                      "': safeArea is not set; nothing is placed");
    return;
  }

  engine::ViewCamera* camera = engine::ViewCamera::main_camera(world());
  // Without a main camera the copy starts with no parent; it moves under safeArea below either
  // way.
  engine::Node& placed = world().instantiate(*content, camera ? &camera->node() : nullptr);
  placed.set_name(name);
  m_target = placed;
  placed.set_parent(safeArea.get(), engine::Placement::KeepWorld);
  // The pose is reset after the move because KeepWorld recalculates local values: a copy at world
  // scale 1 put under a parent scaled 0.5 would get local scale 2.
  placed.set_local_scale(engine::Vec3::one());
  placed.set_position(engine::Vec3::zero());
  // The local writes follow the world ones and decide the result, so the copy ends at safeArea's
  // origin and not the world's.
  placed.set_local_position(engine::Vec3::zero());
  placed.set_rotation(engine::Quat::identity());
  placed.set_local_rotation(engine::Quat::identity());
  if (auto* rect = placed.get<engine::UiRect>()) rect->node().set_local_scale(engine::Vec3::one());
}

void StickerSceneController::OnDestroy() {
  // m_target is empty if Start stopped early; the orientation is still handed back below.
  if (m_target) world().destroy(*m_target);
  m_target.reset();
  engine::device(context()).set_screen_orientation(engine::ScreenOrientation::AutoRotation);
}

}  // namespace qel
