/*
 * Toggles the sticker's own edit menu and forwards selection and removal to the context's
 * registered controller, which calls back into setEditable; without a controller those requests do
 * nothing.
 */
#include "stickers/StickerItem.h"

#include "stickers/StickerEditController.h"

namespace qel {

void StickerItem::setEditable(bool isEditable) {
  if (m_EditMenu) m_EditMenu->set_active(isEditable);
}

void StickerItem::setAsActiveSticker() {
  if (StickerEditController* controller = StickerEditController::InstanceIn(context()))
    controller->setActiveSticker(this);
}

void StickerItem::removeSticker() {
  if (StickerEditController* controller = StickerEditController::InstanceIn(context()))
    controller->removeSticker(this);
}

// Leaves the current picture alone unless both image references are set.
void StickerItem::updateData(StickerItem* selectedSticker) {
  if (!selectedSticker || !m_Image || !selectedSticker->m_Image) return;
  m_Image->sprite = selectedSticker->m_Image->sprite;
}

}  // namespace qel
