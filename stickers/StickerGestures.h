// The gesture machine both sticker controllers carry: selection, removal, and the pointer
// events of the controller's own interface element turned into moving, pinching, turning
// and resizing the selected sticker.
//
// Positions are world positions on the plane of the controller's rectangle, sizes are the
// sticker rectangle's size delta, turns are degrees about the sticker's own z axis (positive
// counter-clockwise on screen). One pointer owns a gesture from its drag begin to its drag
// end, and the gesture keeps its mode while it lasts.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/ref.h"
#include "engine/math/math.h"
#include "engine/ui/ui.h"
#include "stickers/StickerItem.h"

namespace qel {

enum class StickerDragMode : std::int32_t {
  NONE = 0,
  REPOSITION = 1,
  RESIZE_AND_ROTATE_2_POINT = 2,
  RESIZE_AND_ROTATE_1_POINT = 3,
};

class StickerGestures : public engine::Component,
                        public engine::DragReceiver,
                        public engine::ClickReceiver {
 public:
  using DragMode = StickerDragMode;

  std::vector<engine::Ref<StickerItem>> m_StickerList;

  // The selected sticker (absent once it has been destroyed); gestures act on it alone.
  StickerItem* ActiveSticker() const { return activeSticker_.get(); }
  void ActiveSticker(StickerItem* sticker) { activeSticker_ = sticker; }

  DragMode m_DragMode = DragMode::NONE;
  std::int32_t m_FirstTouchId = -1;
  engine::Vec3 m_LastDragPos;
  engine::Vec2 m_OriginalSize;
  float m_OriginalPinchDistance = 0;
  engine::Vec2 m_LastTouchDirection;

  // Selects `selectedSticker`: only it shows its edit menu, and it is drawn above the rest.
  void setActiveSticker(StickerItem* selectedSticker);
  // Takes the sticker out of the list and destroys its template (its object's parent).
  void removeSticker(StickerItem* sticker);
  // Removes every listed sticker, last to first.
  void removeAllSticker();
  // Begins a resize and turn with one finger on the selected sticker's resize handle.
  void startResizeAndRotateWith1Touch(const engine::PointerEvent& eventData);

  void on_drag_begin(const engine::PointerEvent& eventData) override;
  void on_drag(const engine::PointerEvent& eventData) override;
  void on_drag_end(const engine::PointerEvent& eventData) override;
  void on_pointer_click(const engine::PointerEvent& eventData) override;

 protected:
  // What a selection raises besides the sticker.
  virtual void raiseAfterSelection() {}
  // Where a tap on a sticker or its delete button goes.
  virtual void tapSticker(StickerItem& sticker) { sticker.setAsActiveSticker(); }
  virtual void tapDeleteButton(StickerItem& sticker) { sticker.removeSticker(); }

 private:
  std::optional<engine::Vec3> project(engine::Vec2 screen, const engine::Component* camera) const;
  // Sizes the active sticker by `factor` of its size at the gesture's start and turns it by
  // the change of direction since the previous event.
  void resizeAndTurn(StickerItem& sticker, float distance, engine::Vec2 direction);

  engine::Ref<StickerItem> activeSticker_;
  bool hasLastDragPos_ = false;  // whether the move's last position could be projected
};

}  // namespace qel
