/*
 * Keeps the runner's tables of step kinds, setting kinds, commands, component registrations,
 * session hooks and probe readers. Registrars fill them during static initialisation; the script
 * parser, the session and the command line read them afterwards. Since that filling order is not
 * fixed across files, the lists of kinds and commands are sorted when handed out. Nothing here
 * takes a lock, so adding entries must not overlap with reading.
 */
#include "tools/qel/runner/tables.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace qel::runner {
namespace {

// Function-local tables: registrars in other files run during static initialisation, in any
// order.
std::vector<std::unique_ptr<StepKind>>& step_table() {
  // Entries are held by pointer so that their addresses stay put when the vector grows: a
  // ScriptStep keeps a plain pointer to its kind.
  static std::vector<std::unique_ptr<StepKind>> table;
  return table;
}
std::vector<std::unique_ptr<SettingKind>>& setting_table() {
  static std::vector<std::unique_ptr<SettingKind>> table;
  return table;
}
std::vector<std::unique_ptr<Command>>& command_table() {
  static std::vector<std::unique_ptr<Command>> table;
  return table;
}
std::vector<std::function<void()>>& registrations() {
  static std::vector<std::function<void()>> table;
  return table;
}
std::vector<std::function<void(Session&)>>& hooks() {
  static std::vector<std::function<void(Session&)>> table;
  return table;
}
std::vector<ProbeReader>& readers() {
  static std::vector<ProbeReader> table;
  return table;
}

// A working entry replaces a placeholder of the same name (no action: the part is not
// built yet), and a placeholder never replaces a working entry: registrars in different
// files run in no fixed order, so the built part must win either way. Two working entries
// of one name are two parts claiming it; which one won would depend on the link order, so
// the program stops at once, naming it.
template <class T, class Action>
void add_or_replace(std::vector<std::unique_ptr<T>>& table, T item, Action T::*action,
                    const char* what) {
  for (auto& existing : table)
    if (existing->name == item.name) {
      // An empty action tests as false, which is what marks a placeholder.
      if ((*existing).*action && item.*action) {
        std::fprintf(stderr, "qel: two %s kinds are named \"%s\"\n", what, item.name.c_str());
        std::abort();
      }
      // The newcomer is a placeholder here and is dropped. Otherwise the old entry is overwritten
      // in place, so pointers to it stay valid and see the new content.
      if ((*existing).*action) return;
      *existing = std::move(item);
      return;
    }
  table.push_back(std::make_unique<T>(std::move(item)));
}

}  // namespace

// On a mismatch the error is what was expected, worded to follow "must be" in the caller's
// message.
engine::Status check_field_type(const Json& value, FieldType type) {
  switch (type) {
    case FieldType::Any:
      return {};
    case FieldType::Text:
      if (value.is_string()) return {};
      return engine::Error{"a text"};
    case FieldType::Number:
      if (value.is_number()) return {};
      return engine::Error{"a number"};
    case FieldType::NonNegativeNumber:
      if (value.is_number() && value.get<double>() >= 0) return {};
      return engine::Error{"a number, 0 or more"};
    case FieldType::Integer:
      // Goes by how the number is written: 3 passes, while 3.0 is parsed as floating point and is
      // refused.
      if (value.is_number_integer()) return {};
      return engine::Error{"an integer"};
    case FieldType::Bool:
      if (value.is_boolean()) return {};
      return engine::Error{"true or false"};
    case FieldType::Array:
      if (value.is_array()) return {};
      return engine::Error{"an array"};
    case FieldType::Object:
      if (value.is_object()) return {};
      return engine::Error{"an object"};
  }
  // Reached only by a value outside the cases above. Without a default label, compilers can warn
  // when a new FieldType is not handled.
  return engine::Error{"of a known type"};
}

void add_step_kind(StepKind kind) {
  add_or_replace(step_table(), std::move(kind), &StepKind::run, "step");
}

// Null when there is no such kind. The pointer stays good until the program ends, as entries are
// never removed.
const StepKind* find_step_kind(std::string_view name) {
  for (const auto& k : step_table())
    if (k->name == name) return k.get();
  return nullptr;
}

// Names are unique in the table, so sorting by name gives the same list in each run, as the
// "unknown step kind" message shows it.
std::vector<const StepKind*> step_kinds() {
  std::vector<const StepKind*> out;
  for (const auto& k : step_table()) out.push_back(k.get());
  std::sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->name < b->name; });
  return out;
}

void add_setting_kind(SettingKind kind) {
  add_or_replace(setting_table(), std::move(kind), &SettingKind::apply, "setting");
}

const SettingKind* find_setting_kind(std::string_view name) {
  for (const auto& k : setting_table())
    if (k->name == name) return k.get();
  return nullptr;
}

std::vector<const SettingKind*> setting_kinds() {
  std::vector<const SettingKind*> out;
  for (const auto& k : setting_table()) out.push_back(k.get());
  // A lower order goes first and the name settles ties: order 1 "b" comes before order 2 "a".
  // Session::set_up() applies settings in this sequence, so a setting that relies on another needs
  // a higher order.
  std::stable_sort(out.begin(), out.end(), [](auto* a, auto* b) {
    return a->order != b->order ? a->order < b->order : a->name < b->name;
  });
  return out;
}

// A command is identified by its full list of words. Unlike the kinds above, a second one with the
// same words replaces the first without a test.
void add_command(Command command) {
  auto& table = command_table();
  for (auto& existing : table)
    if (existing->words == command.words) {
      *existing = std::move(command);
      return;
    }
  table.push_back(std::make_unique<Command>(std::move(command)));
}

std::vector<const Command*> commands() {
  std::vector<const Command*> out;
  for (const auto& c : command_table()) out.push_back(c.get());
  // Word lists compare word by word, and a shorter list comes before a longer one that begins with
  // it.
  std::sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->words < b->words; });
  return out;
}

void add_component_registration(std::function<void()> registration) {
  registrations().push_back(std::move(registration));
}

void register_all_components() {
  // Once for the whole process, however many sessions it runs. A registration added after the
  // first call is stored but not run.
  static bool done = false;
  if (done) return;
  done = true;
  for (const auto& r : registrations()) r();
}

void add_session_hook(std::function<void(Session&)> hook) {
  hooks().push_back(std::move(hook));
}

// Hooks run in the order they were added, which is not fixed between files, so no hook may count
// on another having run.
void run_session_hooks(Session& session) {
  for (const auto& h : hooks()) h(session);
}

void add_probe_reader(ProbeReader reader) {
  readers().push_back(std::move(reader));
}

// This is the live table and not a copy: adding a reader while going through it can invalidate the
// iteration.
const std::vector<ProbeReader>& probe_readers() {
  return readers();
}

}  // namespace qel::runner
