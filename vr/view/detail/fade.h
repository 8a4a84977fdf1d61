// Cover fades of the view components, with the action that follows them.
#pragma once

#include <functional>

#include "engine/core/component.h"
#include "engine/core/node.h"
#include "engine/core/ref.h"
#include "engine/ui/ui.h"

namespace qel::detail {

// Fades `group` to `alpha` over `seconds`, after `delay`, then runs `done` (if any), while
// `owner` lives. Without a group the time passes all the same, so what follows keeps its
// moment.
void fade_then(engine::Component& owner, engine::UiGroup* group, float alpha, double seconds,
               double delay = 0, std::function<void()> done = {});
// The same for an image's alpha.
void fade_then(engine::Component& owner, engine::UiImage* image, float alpha, double seconds,
               double delay = 0, std::function<void()> done = {});

// Shows or hides an optional object.
inline void set_shown(const engine::Ref<engine::Node>& object, bool shown) {
  if (object) object->set_active(shown);
}

}  // namespace qel::detail
