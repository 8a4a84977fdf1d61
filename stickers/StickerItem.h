// StickerItem: one sticker on a decorated picture: its picture, the rectangle the gestures
// move, size and turn, and the edit menu (selection frame, delete button, resize handle)
// shown while it is the selected one. Its object sits under a parent of its own (the
// sticker's template root), which removing the sticker destroys.
#pragma once

#include "engine/core/component.h"
#include "engine/core/ref.h"
#include "engine/ui/ui.h"

namespace qel {

class StickerItem : public engine::Component {
 public:
  engine::Ref<engine::Node> m_EditMenu;
  engine::Ref<engine::UiImage> m_Image;
  engine::Ref<engine::UiRect> m_Transform;

  // Shows or hides the edit menu.
  void setEditable(bool isEditable);
  // Hands this sticker to the registered StickerEditController, when there is one.
  void setAsActiveSticker();
  void removeSticker();
  // Shows the same picture as `selectedSticker`.
  void updateData(StickerItem* selectedSticker);
};

}  // namespace qel
