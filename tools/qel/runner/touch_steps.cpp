// The finger steps: `touch` moves one finger through its phases (gestures of several fingers
// are sequences of them), `tap` puts a finger down and lifts it at one point in one frame.
#include <string>

#include "engine/core/log.h"
#include "engine/ui/touches.h"
#include "tools/qel/runner/session.h"
#include "tools/qel/runner/tables.h"

namespace qel::runner {
namespace {

using engine::Error;
using engine::Status;

engine::Vec2 point(const ScriptStep& step) {
  return {step.spec["x"].get<float>(), step.spec["y"].get<float>()};
}

const StepRegistrar kTouch{{
    .name = "touch",
    .fields = {{"id", FieldType::Integer, true},
               {"phase", FieldType::Text, true},
               {"x", FieldType::Number, true},
               {"y", FieldType::Number, true}},
    .check = [](Session&, const ScriptStep& step) -> Status {
      std::string phase = step.spec["phase"].get<std::string>();
      if (phase != "began" && phase != "moved" && phase != "stationary" && phase != "ended" &&
          phase != "canceled")
        return Error{"'phase' '" + phase + "' is not began, moved, stationary, ended or canceled"};
      return {};
    },
    .run = [](Session& s, const ScriptStep& step) -> Status {
      engine::TouchScreen& screen = engine::TouchScreen::of(s.world());
      int id = step.spec["id"].get<int>();
      std::string phase = step.spec["phase"].get<std::string>();
      bool known = true;
      if (phase == "began")
        screen.begin(id, point(step));
      else if (phase == "moved")
        known = screen.move(id, point(step));
      else if (phase == "ended")
        known = screen.end(id, point(step));
      else if (phase == "canceled")
        known = screen.cancel(id);
      else
        known = screen.find(id).has_value();  // stationary: nothing changes
      if (!known)
        engine::log_warning(step.where(), ": finger ", id, " is not on the screen; '", phase,
                            "' does nothing");
      return {};
    },
}};

const StepRegistrar kTap{{
    .name = "tap",
    .fields = {{"x", FieldType::Number, true}, {"y", FieldType::Number, true}},
    .check = {},
    .run = [](Session& s, const ScriptStep& step) -> Status {
      engine::TouchScreen& screen = engine::TouchScreen::of(s.world());
      int id = 0;  // the lowest id no finger down has
      while (screen.find(id) && screen.find(id)->down()) ++id;
      screen.begin(id, point(step));
      screen.end(id, point(step));
      return {};
    },
}};

}  // namespace
}  // namespace qel::runner
