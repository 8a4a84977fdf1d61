/*
 * Registers the sticker components under string names, after first running the UI and app
 * registrations, so one call covers all three groups.
 */
#include "stickers/register_sticker_components.h"

#include <vector>

#include "app/register_app_components.h"
#include "engine/core/builtin_codecs.h"
#include "engine/core/registry.h"
#include "stickers/StickerEditController.h"
#include "stickers/StickerItem.h"
#include "stickers/StickerManager.h"
#include "stickers/StickerSceneController.h"

namespace qel {

void register_sticker_components() {
  engine::register_ui_components();
  register_app_components();
  auto& r = engine::component_registry();
  // setEditable and updateData have no entry, so they can be called from C++ but not by registered
  // name.
  r.add<StickerItem>("StickerItem")
      .field("m_EditMenu", &StickerItem::m_EditMenu)
      .field("m_Image", &StickerItem::m_Image)
      .field("m_Transform", &StickerItem::m_Transform)
      .method("setAsActiveSticker", &StickerItem::setAsActiveSticker)
      .method("removeSticker", &StickerItem::removeSticker);
  using StickerList = std::vector<engine::Ref<StickerItem>>;
  // removeAllSticker is inherited, so its address has the type of a StickerGestures member; the
  // cast turns it into a member pointer of the class being registered.
  r.add<StickerEditController>("StickerEditController")
      .field("m_StickerContainer", &StickerEditController::m_StickerContainer)
      .method("removeAllSticker", static_cast<void (StickerEditController::*)()>(
                                      &StickerEditController::removeAllSticker));
  // m_StickerList is inherited as well, and naming StickerList spells out the field's type.
  r.add<StickerManager>("StickerManager")
      .field<StickerList>("m_StickerList", &StickerManager::m_StickerList)
      .field("lastSlidingObject", &StickerManager::lastSlidingObject)
      .method("removeAllSticker",
              static_cast<void (StickerManager::*)()>(&StickerManager::removeAllSticker));
  r.add<StickerSceneController>("StickerSceneController")
      .field("safeArea", &StickerSceneController::safeArea);
}

}  // namespace qel
