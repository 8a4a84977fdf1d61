// The interface in sessions: its components, the screen size it lays out in (the device's),
// and what probes read from it.
#include "engine/ui/ui.h"
#include "engine/device/device.h"
#include "tools/qel/runner/probe.h"
#include "tools/qel/runner/session.h"
#include "tools/qel/runner/tables.h"

namespace qel::runner {
namespace {

const ComponentRegistrar kUi{engine::register_ui_components};

// The size is asked of the device at each call, not stored, so a later change is seen. The lambda
// holds the session by reference, so the session must outlive those calls.
const SessionHookRegistrar kScreenSize{[](Session& s) {
  engine::UiService::of(s.world()).follow_screen_size([&s] {
    engine::ScreenSize size = engine::device(s.context()).screen_size();
    return engine::Vec2{static_cast<float>(size.width), static_cast<float>(size.height)};
  });
}};

// The tests are independent, so a component gains the members of each type it matches, and none if
// it matches no type here.
const ProbeRegistrar kUiProbe{[](const engine::Component& c, TraceMembers& probe) {
  if (const auto* rect = dynamic_cast<const engine::UiRect*>(&c)) {
    engine::Vec2 p = rect->anchored_position();
    probe["anchoredPosition"] = TraceMembers::array({tidy(p.x), tidy(p.y)});
  }
  // Asked of the node, so a graphic and a group on the same node report the same alpha.
  if (dynamic_cast<const engine::UiGraphic*>(&c) || dynamic_cast<const engine::UiGroup*>(&c))
    probe["alpha"] = tidy(engine::effective_alpha(c.node()));
  if (const auto* image = dynamic_cast<const engine::UiImage*>(&c))
    probe["fill"] = tidy(image->fill_amount());
  if (const auto* text = dynamic_cast<const engine::UiText*>(&c)) probe["text"] = text->text;
}};

}  // namespace
}  // namespace qel::runner
