// The finger steps: `touch` moves one finger through its phases (gestures of several fingers
// are sequences of them), `tap` puts a finger down and lifts it at one point in one frame,
// `click` taps the middle of an interface element named by its path.
#include <string>

#include "engine/core/log.h"
#include "engine/ui/touches.h"
#include "engine/ui/ui.h"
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

void tap_at(Session& s, engine::Vec2 at) {
  engine::TouchScreen& screen = engine::TouchScreen::of(s.world());
  int id = 0;  // the lowest id no finger down has
  while (screen.find(id) && screen.find(id)->down()) ++id;
  screen.begin(id, at);
  screen.end(id, at);
}

const StepRegistrar kTap{{
    .name = "tap",
    .fields = {{"x", FieldType::Number, true}, {"y", FieldType::Number, true}},
    .check = {},
    .run = [](Session& s, const ScriptStep& step) -> Status {
      tap_at(s, point(step));
      return {};
    },
}};

// A finger on the element's middle, as a user would press it: what covers the element there
// takes the tap instead, and a hidden element is not there to press.
const StepRegistrar kClick{{
    .name = "click",
    .fields = {{"path", FieldType::Text, true}},
    .check = {},
    .run = [](Session& s, const ScriptStep& step) -> Status {
      const std::string path = step.spec["path"].get<std::string>();
      engine::Node* node = s.world().find(path);
      if (!node)
        return Error{"no object '" + path + "' on screen '" + s.world().screen().name() + "'"};
      const auto* rect = node->get<engine::UiRect>();
      if (!rect) return Error{"object '" + path + "' is not an interface element (no UiRect)"};
      if (!node->active_in_hierarchy()) {
        engine::log_warning(step.where(), ": '", path, "' is hidden; the click reaches nothing");
        return {};
      }
      const engine::Vec2 middle = rect->screen_rect().center();
      const auto hits = engine::UiService::of(s.world()).ray_cast_all(middle);
      if (!hits.empty() && hits.front().node != node && !hits.front().node->is_descendant_of(*node))
        engine::log_warning(step.where(), ": '", hits.front().node->path(), "' covers '", path,
                            "' and takes the click");
      tap_at(s, middle);
      return {};
    },
}};

}  // namespace
}  // namespace qel::runner
