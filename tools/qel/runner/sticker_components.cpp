// The sticker screen's components, which its layout and the sticker bundles declare, and what
// probes read from a sticker: its size and whether its edit menu is shown.
#include "stickers/StickerItem.h"
#include "stickers/register_sticker_components.h"
#include "tools/qel/runner/probe.h"
#include "tools/qel/runner/tables.h"

namespace qel::runner {
namespace {

const ComponentRegistrar kStickers{qel::register_sticker_components};

const ProbeRegistrar kStickerProbe{[](const engine::Component& c, TraceMembers& probe) {
  const auto* sticker = dynamic_cast<const StickerItem*>(&c);
  if (!sticker) return;
  if (sticker->m_Transform) {
    engine::Vec2 size = sticker->m_Transform->size_delta();
    probe["stickerSize"] = TraceMembers::array({tidy(size.x), tidy(size.y)});
  }
  probe["editing"] = sticker->m_EditMenu && sticker->m_EditMenu->active_self();
}};

}  // namespace
}  // namespace qel::runner
