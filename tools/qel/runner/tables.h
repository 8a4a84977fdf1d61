// The tables the runner is extended through: session steps, session settings, sub-commands,
// component registrations, session hooks (trace observers) and probe readers. Each entry is
// added from its own file by a static registrar, e.g.
//
//   static const qel::runner::StepRegistrar kTap{{
//       .name = "tap",
//       .fields = {{"x", FieldType::Number, true}, {"y", FieldType::Number, true}},
//       .run = [](Session& s, const ScriptStep& step) -> engine::Status { ... }}};
//
// The runner library is linked as objects, so such files need no other mention.
#pragma once

#include <functional>
#include <iosfwd>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/result.h"
#include "tools/qel/runner/script.h"
#include "tools/qel/runner/trace.h"

namespace qel::runner {

class Session;

// ---- fields of steps and settings

enum class FieldType { Any, Text, Number, NonNegativeNumber, Integer, Bool, Array, Object };

struct FieldSpec {
  std::string name;
  FieldType type = FieldType::Any;
  bool required = false;
};

// Checks one value against its type; the error says what was expected ("a text").
engine::Status check_field_type(const Json& value, FieldType type);

// ---- steps

struct StepKind {
  std::string name;
  std::vector<FieldSpec> fields;  // besides "at" and "do"
  // Further checks before the session starts (the settings have been checked and prepared,
  // so a step may look at them). Optional.
  std::function<engine::Status(Session&, const ScriptStep&)> check;
  // Runs the step in its frame; an error ends the session. Empty: the part that does this
  // step does not exist yet, and running it is reported as not available.
  std::function<engine::Status(Session&, const ScriptStep&)> run;
};

// A built kind replaces a placeholder (no run) of the same name, and a placeholder never
// replaces a built kind; a second built kind of a name stops the program, naming it.
void add_step_kind(StepKind kind);
const StepKind* find_step_kind(std::string_view name);
std::vector<const StepKind*> step_kinds();

struct StepRegistrar {
  explicit StepRegistrar(StepKind kind) { add_step_kind(std::move(kind)); }
};

// ---- settings

struct SettingKind {
  std::string name;
  FieldType type = FieldType::Any;
  // Lower first: where one setting needs another (data_dir before what lives in it).
  int order = 50;
  // Reads and checks the value before anything runs; may keep what it read in the session
  // (a loaded file) for `apply`. Optional.
  std::function<engine::Status(Session&, const Json&)> check;
  // Applies the value once the session's device, store, world and trace exist, before the
  // session hooks run and the first screen opens. Empty: the part does not exist yet
  // (reported as not available).
  std::function<engine::Status(Session&, const Json&)> apply;
};

// As add_step_kind, with apply in place of run.
void add_setting_kind(SettingKind kind);
const SettingKind* find_setting_kind(std::string_view name);
std::vector<const SettingKind*> setting_kinds();  // in apply order

struct SettingRegistrar {
  explicit SettingRegistrar(SettingKind kind) { add_setting_kind(std::move(kind)); }
};

// ---- sub-commands

struct CommandIo {
  std::ostream& out;
  std::ostream& err;
};

struct Command {
  std::vector<std::string> words;  // {"meta", "check"}
  std::string usage;               // "qel meta check STRING [--name TARGET]"
  std::string summary;             // one line for `qel --help`
  std::string help;                // the rest of `--help`
  // Gets the arguments after the command's words; returns the exit status.
  std::function<int(const std::vector<std::string>& args, CommandIo io)> run;
};

void add_command(Command command);
std::vector<const Command*> commands();

struct CommandRegistrar {
  explicit CommandRegistrar(Command command) { add_command(std::move(command)); }
};

// Runs `qel` with `args` (without the program name): the exit status.
int run_command_line(const std::vector<std::string>& args, CommandIo io);

// ---- component registration, session hooks, probes

// Functions that register component types (each runs once, before the first session or
// layout load).
void add_component_registration(std::function<void()> registration);
void register_all_components();

struct ComponentRegistrar {
  explicit ComponentRegistrar(std::function<void()> f) { add_component_registration(std::move(f)); }
};

// Called once the session's device, preference store, world and trace exist and the
// settings have been applied, before the first screen opens: the place to attach trace
// observers.
void add_session_hook(std::function<void(Session&)> hook);
void run_session_hooks(Session& session);

struct SessionHookRegistrar {
  explicit SessionHookRegistrar(std::function<void(Session&)> hook) {
    add_session_hook(std::move(hook));
  }
};

// Adds members of a component to a probe's record (UI alpha, fill amount, text...).
using ProbeReader = std::function<void(const engine::Component&, TraceMembers& probe)>;
void add_probe_reader(ProbeReader reader);
const std::vector<ProbeReader>& probe_readers();

struct ProbeRegistrar {
  explicit ProbeRegistrar(ProbeReader reader) { add_probe_reader(std::move(reader)); }
};

}  // namespace qel::runner
