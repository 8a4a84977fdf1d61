// StickerEditController: the sticker gesture controller the sticker items address. The one
// made last registers itself as the instance (per engine context); it starts with no
// stickers and gains them by spawning copies of sticker templates.
#pragma once

#include "engine/core/context.h"
#include "engine/core/ref.h"
#include "stickers/StickerGestures.h"

namespace qel {

class StickerEditController : public StickerGestures {
 public:
  using DragMode = StickerDragMode;

  // The class-level field of one context.
  struct ClassState {
    engine::Ref<StickerEditController> s_Instance;
  };
  // The registered instance of the current context, or nullptr (none made, or destroyed).
  static StickerEditController* Instance();
  static StickerEditController* InstanceIn(engine::Context& context);

  // Where spawned stickers are placed.
  engine::Ref<engine::Node> m_StickerContainer;

  void Awake() override;

  // Copies the template `obj` under the container (keeping its local placement), shows its
  // "stamp" child's sticker, lists it and selects it. `selectedSticker` is not read.
  void spawnSticker(const engine::Node& obj, StickerItem* selectedSticker);
};

}  // namespace qel
