/*
 * Makes one controller reachable per engine context and grows its sticker list at run time. Awake
 * writes the reference that InstanceIn later reads, and spawnSticker clones a template, finds the
 * sticker inside it and passes it to the inherited selection code.
 */
#include "stickers/StickerEditController.h"

#include "engine/core/log.h"
#include "engine/core/world.h"

namespace qel {

StickerEditController* StickerEditController::Instance() {
  engine::Context* context = engine::Context::current();
  return context ? InstanceIn(*context) : nullptr;
}

// Null is an ordinary result, since a context may have no ClassState yet, so callers test it.
StickerEditController* StickerEditController::InstanceIn(engine::Context& context) {
  ClassState* state = context.find<ClassState>();
  return state ? state->s_Instance.get() : nullptr;
}

void StickerEditController::Awake() {
  context().service<ClassState>().s_Instance = this;
}

void StickerEditController::spawnSticker(const engine::Node& obj, StickerItem*) {
  engine::Node* container = m_StickerContainer.get();
  if (!container) {
    engine::log_error("StickerEditController on '", node().path(),
                      "': m_StickerContainer is not set; no sticker spawned from '", obj.name(),
                      "'");
    return;
  }
  // The copy keeps the template's local placement under the container.
  engine::Node& copy = world().instantiate(obj, container);
  engine::Node* stamp = nullptr;
  // Looks at direct children only and takes the first match; a "stamp" nested deeper is not found.
  for (const auto& child : copy.children())
    if (child->name() == "stamp") {
      stamp = child.get();
      break;
    }
  StickerItem* sticker = stamp ? stamp->get<StickerItem>() : nullptr;
  if (!sticker) {
    engine::log_error("StickerEditController: template '", obj.name(),
                      "' has no direct child 'stamp' with a StickerItem; the copy is removed");
    world().destroy(copy);
    return;
  }
  stamp->set_active(true);
  // Listing comes before selecting because setActiveSticker switches edit menus by walking
  // m_StickerList.
  m_StickerList.emplace_back(sticker);
  setActiveSticker(sticker);
}

}  // namespace qel
