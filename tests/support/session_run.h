// Runs a session script in a test as `qel session` would, quietly, and keeps its trace.
// Header only: the test programs that include it link the runner (qel_runner).
#pragma once

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "tools/qel/runner/session.h"

namespace test_support {

struct SessionRun {
  engine::Status status;
  std::vector<nlohmann::json> trace;

  // The trace's lines of `event`, and of `type` when one is given.
  std::vector<nlohmann::json> events(const std::string& event, const std::string& type = {}) const {
    std::vector<nlohmann::json> found;
    for (const nlohmann::json& line : trace)
      if (line["event"] == event && (type.empty() || line.value("type", "") == type))
        found.push_back(line);
    return found;
  }
  // Whether a log line holds `fragment`.
  bool logged(const std::string& fragment) const {
    for (const nlohmann::json& line : events("log"))
      if (line.value("text", "").find(fragment) != std::string::npos) return true;
    return false;
  }
};

// Runs the script `text` (its paths relative to `folder`) with its trace and pictures in `out`.
inline SessionRun run_session(const std::string& text, const std::filesystem::path& folder,
                              const std::filesystem::path& out,
                              const std::string& source = "test.json") {
  SessionRun r;
  auto script = qel::runner::parse_session_script(text, source, folder);
  if (!script) {
    r.status = engine::Error{script.error()};
    return r;
  }
  qel::runner::Session session(std::move(script.value()), {out, {}, /*quiet=*/true});
  r.status = session.run();
  std::ifstream in(out / "trace.jsonl");
  for (std::string line; std::getline(in, line);) r.trace.push_back(nlohmann::json::parse(line));
  return r;
}

}  // namespace test_support
