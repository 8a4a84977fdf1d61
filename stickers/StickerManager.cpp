#include "stickers/StickerManager.h"

#include "stickers/StickerEditController.h"

namespace qel {

void StickerManager::Start() {
  // A copy of the list: selecting never changes it, but the loop must not depend on that.
  std::vector<engine::Ref<StickerItem>> listed = m_StickerList;
  for (const engine::Ref<StickerItem>& sticker : listed) setActiveSticker(sticker.get());
}

void StickerManager::raiseAfterSelection() {
  if (lastSlidingObject) lastSlidingObject->move_to_last_sibling();
}

void StickerManager::tapSticker(StickerItem& sticker) {
  if (StickerEditController::InstanceIn(context()))
    sticker.setAsActiveSticker();
  else
    setActiveSticker(&sticker);
}

void StickerManager::tapDeleteButton(StickerItem& sticker) {
  if (StickerEditController::InstanceIn(context()))
    sticker.removeSticker();
  else
    removeSticker(&sticker);
}

}  // namespace qel
