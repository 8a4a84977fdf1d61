// Session scripts: a JSON object with "screen", "dt", "until", "settings" and "steps" (see
// docs in runner.md). Reading checks the shape of everything: unknown keys anywhere are an
// error naming the key, and each step is checked against its kind's field list.
#pragma once

#include <cstddef>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/result.h"

namespace qel::runner {

using Json = nlohmann::json;

struct StepKind;

// The shortest frame step, and the most frames a script may ask for (over four hours of app
// time at 60 frames a second): a script cannot make a session that never ends.
inline constexpr double kMinFrameStep = 1e-4;
inline constexpr long long kMaxSessionFrames = 1'000'000;

struct ScriptStep {
  std::size_t index = 0;  // position in "steps", as errors name it
  double at = 0;
  std::string kind;
  Json spec;  // the whole step object
  const StepKind* type = nullptr;

  // "step 3 (show_marker)": the prefix of this step's errors.
  std::string where() const;
};

struct SessionScript {
  std::filesystem::path file;    // empty when read from text
  std::string source;            // names the script in errors (the file, or as given)
  std::filesystem::path folder;  // relative paths in settings resolve against it
  std::optional<std::string> screen;
  double dt = 1.0 / 60.0;
  // Resolved: the given value, or one second after the last step. Infinite for a session
  // that runs until it is stopped (the desktop window).
  double until = 0;
  Json settings = Json::object();
  std::vector<ScriptStep> steps;

  // A path from the script, made absolute against its folder.
  std::filesystem::path resolve(const std::string& path) const;
};

engine::Result<SessionScript> read_session_script(const std::filesystem::path& file);
// `source` names the text in errors.
engine::Result<SessionScript> parse_session_script(const std::string& text,
                                                   const std::string& source,
                                                   const std::filesystem::path& folder);

}  // namespace qel::runner
