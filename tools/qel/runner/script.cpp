/*
 * Turns the JSON text of a session script into a SessionScript, or into an error that starts with
 * the name of the source. read_session_script loads a file and hands its text to
 * parse_session_script, which goes through the top-level keys and has check_step test each step
 * against its kind. Times are compared with each other only after that loop, since the limit
 * depends on 'dt' and the default end on the last step. Step and setting kinds come from the
 * runner's tables, so they must be registered before a script is parsed.
 */
#include "tools/qel/runner/script.h"

#include <fstream>
#include <set>
#include <sstream>

#include "engine/core/layout.h"
#include "tools/qel/runner/tables.h"

namespace qel::runner {

// The index counts from 0, so the first step is "step 0". The kind is empty until check_step has
// read 'do', and errors before that point show the number alone.
std::string ScriptStep::where() const {
  return "step " + std::to_string(index) + (kind.empty() ? "" : " (" + kind + ")");
}

// With folder /a/b, "data" becomes /a/b/data, while /tmp/data stays as it is. With no folder a
// relative path is returned unchanged.
std::filesystem::path SessionScript::resolve(const std::string& path) const {
  std::filesystem::path p(path);
  if (p.is_absolute() || folder.empty()) return p;
  return folder / p;
}

engine::Result<SessionScript> read_session_script(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return engine::Error{file.string() + ": cannot read the script"};
  std::stringstream text;
  text << in.rdbuf();
  // Made absolute now, so that paths in the settings keep their meaning if the working directory
  // changes later.
  std::filesystem::path folder = std::filesystem::absolute(file).parent_path();
  auto script = parse_session_script(text.str(), file.string(), folder);
  if (script) script.value().file = file;
  return script;
}

namespace {

// dump() writes the shortest text that reads back as the same number, so 0.0001 is shown as that
// and not padded with zeros.
std::string number_text(double v) {
  return Json(v).dump();
}

// Fills in kind, type and at as it goes, so an error found after 'do' was read can name the kind
// too.
engine::Status check_step(ScriptStep& step, const std::string& source) {
  const Json& j = step.spec;
  auto fail = [&](const std::string& what) {
    return engine::Error{source + ": " + step.where() + ": " + what};
  };
  // The order matters: indexing a const Json with a key it lacks is undefined, so each lookup
  // follows a contains() test.
  if (!j.is_object()) return fail("expected an object");
  if (!j.contains("do")) return fail("'do' is missing");
  if (!j["do"].is_string()) return fail("'do' must be a text");
  step.kind = j["do"].get<std::string>();
  step.type = find_step_kind(step.kind);
  if (!step.type) {
    std::string known;
    for (const StepKind* k : step_kinds()) known += (known.empty() ? "" : ", ") + k->name;
    return fail("unknown step kind (known: " + known + ")");
  }
  if (!j.contains("at")) return fail("'at' is missing");
  if (!j["at"].is_number() || j["at"].get<double>() < 0)
    return fail("'at' must be a number of seconds, 0 or more");
  step.at = j["at"].get<double>();

  // Unknown keys first: a misspelt field would otherwise be reported as a missing one.
  std::set<std::string> allowed = {"at", "do"};
  for (const FieldSpec& f : step.type->fields) allowed.insert(f.name);
  for (const auto& [key, value] : j.items())
    if (!allowed.count(key)) return fail("unknown key '" + key + "'");
  for (const FieldSpec& f : step.type->fields) {
    if (!j.contains(f.name)) {
      if (f.required) return fail("'" + f.name + "' is missing");
      continue;
    }
    // The error is only a noun phrase such as "a number", which completes the sentence. A null
    // value counts as present and is tested like any other.
    if (engine::Status s = check_field_type(j[f.name], f.type); !s)
      return fail("'" + f.name + "' must be " + s.error());
  }
  return {};
}

}  // namespace

engine::Result<SessionScript> parse_session_script(const std::string& text,
                                                   const std::string& source,
                                                   const std::filesystem::path& folder) {
  auto parsed = engine::parse_json(text, source);
  if (!parsed) return engine::Error{parsed.error()};
  const Json& j = parsed.value();
  auto fail = [&source](const std::string& what) { return engine::Error{source + ": " + what}; };
  if (!j.is_object()) return fail("a session script is a JSON object");

  SessionScript script;
  script.source = source;
  script.folder = folder;
  std::optional<double> until;
  for (const auto& [key, value] : j.items()) {
    if (key == "screen") {
      if (!value.is_string() || value.get<std::string>().empty())
        return fail("'screen' must be a screen name");
      script.screen = value.get<std::string>();
    } else if (key == "dt") {
      // The negated comparison would refuse a NaN as well. Both ends of the range are allowed.
      if (!value.is_number() || !(value.get<double>() >= kMinFrameStep) || value.get<double>() > 1)
        return fail("'dt' must be a frame step in seconds, " + number_text(kMinFrameStep) +
                    " to 1");
      script.dt = value.get<double>();
    } else if (key == "until") {
      if (!value.is_number() || !(value.get<double>() > 0))
        return fail("'until' must be a time in seconds above 0");
      until = value.get<double>();
    } else if (key == "settings") {
      if (!value.is_object()) return fail("'settings' must be an object");
      for (const auto& [name, setting] : value.items()) {
        const SettingKind* kind = find_setting_kind(name);
        if (!kind) return fail("settings: unknown key '" + name + "'");
        // Only the JSON type is tested here; the kind's own check runs later, in Session::check().
        if (engine::Status s = check_field_type(setting, kind->type); !s)
          return fail("settings: '" + name + "' must be " + s.error());
      }
      script.settings = value;
    } else if (key == "steps") {
      if (!value.is_array()) return fail("'steps' must be an array");
      for (std::size_t i = 0; i < value.size(); ++i) {
        ScriptStep step;
        step.index = i;
        step.spec = value[i];
        // Passed on without fail(), because check_step has already put the source in front.
        if (engine::Status s = check_step(step, source); !s) return engine::Error{s.error()};
        script.steps.push_back(std::move(step));
      }
    } else {
      return fail("unknown key '" + key + "'");
    }
  }

  // A session ends: its frames are bounded, whatever its times say.
  const double longest = kMaxSessionFrames * script.dt;
  // At the default 'dt' of 1/60 the limit is about 16667 s; at 0.001 it is 1000 s.
  auto too_long = [&](const std::string& what, double t) {
    return fail(what + " " + number_text(t) + " is past the longest session, " +
                std::to_string(kMaxSessionFrames) + " frames of 'dt' (" + number_text(longest) +
                " s)");
  };
  double last = 0;
  for (const auto& s : script.steps) {
    if (s.at > longest) return too_long(s.where() + ": 'at'", s.at);
    last = std::max(last, s.at);
  }
  // A script without steps ends at 1 s. The default is tested against the limit too: at 'dt'
  // 0.001, a last step at 999.5 gives 1000.5, which is refused.
  script.until = until ? *until : last + 1.0;
  if (script.until > longest) return too_long("'until'", script.until);
  for (const auto& s : script.steps)
    if (s.at > script.until)
      return fail(s.where() + ": 'at' " + number_text(s.at) + " is after 'until' " +
                  number_text(script.until));
  return script;
}

}  // namespace qel::runner
