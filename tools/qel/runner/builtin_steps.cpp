// The session steps: markers entering and leaving the camera's view, probes, the device's
// orientation, network and storage, and calls of component methods.
#include <any>
#include <string>
#include <tuple>
#include <typeindex>

#include "engine/ar/scripted.h"
#include "engine/ar/session.h"
#include "engine/core/log.h"
#include "engine/core/registry.h"
#include "engine/device/device.h"
#include "tools/qel/runner/probe.h"
#include "tools/qel/runner/session.h"
#include "tools/qel/runner/tables.h"

namespace qel::runner {
namespace {

using engine::Error;
using engine::Status;

// Reads a text field that the step must hold. Optional fields are tested with contains() before
// they are read through here.
std::string text(const ScriptStep& step, const char* field) {
  return step.spec[field].get<std::string>();
}

// Null when the session's AR backend is not the scripted one. Both marker steps test for that when
// they run and end in an error.
engine::ScriptedArBackend* camera(Session& s) {
  return s.ar().scripted();
}

const StepRegistrar kShowMarker{{
    .name = "show_marker",
    .fields = {{"name", FieldType::Text, true}, {"metadata", FieldType::Text, false}},
    .check = [](Session& s, const ScriptStep& step) -> Status {
      // An empty name is refused first, whether or not the step brings metadata.
      std::string name = text(step, "name");
      if (name.empty()) return Error{"'name' is empty"};
      // A step with its own metadata needs no entry in the target database, so it may show a
      // marker the database does not know.
      if (step.spec.contains("metadata")) return {};
      auto it = s.stash().find("targets");
      if (it == s.stash().end())
        return Error{"'" + name + "' needs 'metadata': there is no 'targets' setting"};
      // The cast throws std::bad_any_cast unless the stash entry holds an engine::TargetDatabase
      // itself, so whatever fills "targets" must store exactly that type, not a pointer to it.
      if (!std::any_cast<const engine::TargetDatabase&>(it->second).find(name))
        return Error{"'" + name + "' is not in the target database and the step gives no " +
                     "'metadata'"};
      return {};
    },
    .run = [](Session& s, const ScriptStep& step) -> Status {
      engine::ScriptedArBackend* cam = camera(s);
      if (!cam) return Error{"the AR backend is not the scripted one"};
      // Stays empty when the step gives no metadata, which keeps "none given" apart from an empty
      // text.
      std::optional<std::string> metadata;
      if (step.spec.contains("metadata")) metadata = text(step, "metadata");
      engine::log_info(step.where(), ": '", text(step, "name"), "' enters the camera's view");
      cam->show_target(text(step, "name"), std::move(metadata));
      return {};
    },
}};

const StepRegistrar kHideMarker{{
    .name = "hide_marker",
    .fields = {{"name", FieldType::Text, false}},
    .check = {},
    .run = [](Session& s, const ScriptStep& step) -> Status {
      engine::ScriptedArBackend* cam = camera(s);
      if (!cam) return Error{"the AR backend is not the scripted one"};
      // Without a name the step clears the whole view, and an already empty view is no error.
      if (!step.spec.contains("name")) {
        engine::log_info(step.where(), ": every marker leaves the camera's view");
        cam->hide_all_targets();
      } else if (cam->hide_target(text(step, "name"))) {
        engine::log_info(step.where(), ": '", text(step, "name"), "' leaves the camera's view");
      } else {
        // A marker that was not in view leaves nothing to undo, so the script goes on after the
        // warning.
        engine::log_warning(step.where(), ": '", text(step, "name"), "' was not in view");
      }
      return {};
    },
}};

const StepRegistrar kProbe{{
    .name = "probe",
    .fields = {{"path", FieldType::Text, true}},
    .check = {},
    .run = [](Session& s, const ScriptStep& step) -> Status {
      // The path is looked up only now, in the world as it stands at this step, and whatever the
      // probe returns becomes one "probe" entry in the trace.
      s.trace().write("probe", probe_object(s.world(), text(step, "path")));
      return {};
    },
}};

const StepRegistrar kOrientation{{
    .name = "orientation",
    .fields = {{"value", FieldType::Text, true}},
    .check = [](Session&, const ScriptStep& step) -> Status {
      auto o = engine::parse_orientation(text(step, "value"));
      // Two cases are refused: a text the parser does not know, and AutoRotation, which may parse
      // but names no way of holding the device.
      if (!o || *o == engine::ScreenOrientation::AutoRotation)
        return Error{"'value' '" + text(step, "value") +
                     "' is not Portrait, PortraitUpsideDown, LandscapeLeft, LandscapeRight or "
                     "Unknown"};
      return {};
    },
    .run = [](Session& s, const ScriptStep& step) -> Status {
      // The result is dereferenced without a test because the check has already parsed the same
      // text. Running this step unchecked with a bad value would read an empty optional.
      engine::device(s.context()).turn_device(*engine::parse_orientation(text(step, "value")));
      return {};
    },
}};

const StepRegistrar kNetwork{{
    .name = "network",
    .fields = {{"reachable", FieldType::Bool, true}},
    .check = {},
    .run = [](Session& s, const ScriptStep& step) -> Status {
      bool on = step.spec["reachable"].get<bool>();
      engine::log_info(step.where(), ": network ", on ? "reachable" : "unreachable");
      // The step's yes or no covers just two reaches: true always means the local network, and no
      // other kind of connection can be set from a script here.
      engine::device(s.context())
          .set_network_reach(on ? engine::NetworkReach::ViaLocalNetwork
                                : engine::NetworkReach::Offline);
      return {};
    },
}};

const StepRegistrar kFreeStorage{{
    .name = "free_storage",
    .fields = {{"bytes", FieldType::Integer, true}},
    .check = [](Session&, const ScriptStep& step) -> Status {
      // Read as signed so that a negative number is still seen as one. The run function reads it
      // unsigned, where -1 would turn into 18446744073709551615 free bytes.
      if (step.spec["bytes"].get<long long>() < 0) return Error{"'bytes' must be 0 or more"};
      return {};
    },
    .run = [](Session& s, const ScriptStep& step) -> Status {
      engine::device(s.context())
          .set_free_storage_override(step.spec["bytes"].get<std::uint64_t>());
      return {};
    },
}};

// Follows a chain from path to node, component, type info and method, and each broken link ends
// the step with an error of its own. All of it happens at run time, since the objects depend on
// the screen shown by then.
const StepRegistrar kCall{{
    .name = "call",
    .fields = {{"path", FieldType::Text, true},
               {"component", FieldType::Text, true},
               {"method", FieldType::Text, true}},
    .check = {},
    .run = [](Session& s, const ScriptStep& step) -> Status {
      std::string path = text(step, "path"), type = text(step, "component"),
                  method = text(step, "method");
      engine::Node* node = s.world().find(path);
      if (!node)
        return Error{"no object '" + path + "' on screen '" + s.world().screen().name() + "'"};
      engine::Component* c = node->get_by_type_name(type);
      if (!c) return Error{"object '" + path + "' has no " + type};
      // The type info is looked up from the component object, not from the name in the script. A
      // component without type info ends in the same error as an unknown method.
      const engine::TypeInfo* info = engine::component_registry().find_for(*c);
      const engine::MethodInfo* m = info ? info->find_method(method) : nullptr;
      if (!m) return Error{type + " has no method '" + method + "'"};
      // The signature is compared with the empty tuple, which stands for no arguments. This must
      // come before the call, which is handed its arguments by address and so depends on the tuple
      // having the matching type.
      if (m->signature != std::type_index(typeid(std::tuple<>)))
        return Error{type + "." + method +
                     " takes arguments; only methods without any can be called"};
      engine::log_info(step.where(), ": ", type, ".", method, " on '", path, "'");
      static const std::tuple<> kNone;
      m->call(*c, &kNone);
      return {};
    },
}};

// Steps whose parts (input, sensors, rendering) are not built yet: their fields are known, so
// scripts can be written and checked now; running one is reported as not available.
StepKind not_yet(std::string name, std::vector<FieldSpec> fields) {
  return StepKind{.name = std::move(name), .fields = std::move(fields), .check = {}, .run = {}};
}

const StepRegistrar kScreenshot{not_yet("screenshot", {{"name", FieldType::Text, true}})};

}  // namespace
}  // namespace qel::runner
