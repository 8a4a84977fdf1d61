// The `click` step: presses the control at an object path, as a finger lifted on it would:
// the UiButton there raises its on_click when it accepts clicks (active, enabled,
// interactable, not switched off by a group). A path without an object or a button ends the
// session with the path named; a button that does not take the click is a warning.
#include <string>

#include "engine/core/log.h"
#include "engine/core/world.h"
#include "engine/ui/ui.h"
#include "tools/qel/runner/session.h"
#include "tools/qel/runner/tables.h"

namespace qel::runner {
namespace {

using engine::Error;
using engine::Status;

const StepRegistrar kClick{{
    .name = "click",
    .fields = {{"path", FieldType::Text, true}},
    .check = [](Session&, const ScriptStep& step) -> Status {
      if (step.spec["path"].get<std::string>().empty()) return Error{"'path' is empty"};
      return {};
    },
    .run = [](Session& s, const ScriptStep& step) -> Status {
      const std::string path = step.spec["path"].get<std::string>();
      engine::Node* node = s.world().find(path);
      if (!node) return Error{"no object at '" + path + "'"};
      engine::UiButton* button = node->get<engine::UiButton>();
      if (!button) return Error{"'" + path + "' has no button to click"};
      if (!button->click())
        engine::log_warning(step.where(), ": the button '", path,
                            "' does not take clicks now (hidden, disabled or not interactable)");
      return {};
    },
}};

}  // namespace
}  // namespace qel::runner
