// StickerManager: the sticker gesture controller over a list of stickers laid out in the
// screen or the content. It selects each listed sticker in turn when it starts, so the last
// is selected, and keeps `lastSlidingObject` above whichever sticker is selected.
//
// Taps reach the stickers through the registered StickerEditController when there is one;
// on a screen without one, the manager selects and removes its stickers itself.
#pragma once

#include "engine/core/ref.h"
#include "stickers/StickerGestures.h"

namespace qel {

class StickerManager : public StickerGestures {
 public:
  using DragMode = StickerDragMode;

  engine::Ref<engine::Node> lastSlidingObject;

  void Start() override;

 protected:
  void raiseAfterSelection() override;
  void tapSticker(StickerItem& sticker) override;
  void tapDeleteButton(StickerItem& sticker) override;
};

}  // namespace qel
