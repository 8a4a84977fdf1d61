// Reading a demo session's trace: predicates on its lines and a walk that finds each moment
// after the one before it. Shared by the walk and the demo's phases.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/qel/runner/demo.h"

namespace qel::runner::demo {

using Pred = std::function<bool(const Json&)>;

// A session script step: {"at": at, "do": what, ...fields}.
Json step(double at, const char* what, Json fields = Json::object());

// A phase's session on the AR screen of a phone (Android, portrait, 1080 x 1920, online)
// against the walk's content server, the sample targets recognised 0.5 s after they come into
// view, until app time `until`; `more_settings` adds settings or replaces these.
Json ar_session(const PhaseInput& input, double until, Json steps,
                const Json& more_settings = Json::object(), double dt = 1.0 / 60.0);

// The string `member` of a trace line ("" when it is missing or not a string).
std::string text_of(const Json& line, const char* member);
// The number `member` (NaN when missing) and the flag `member` (false when missing).
double number(const Json& line, const char* member);
bool flag(const Json& line, const char* member);

bool is(const Json& line, const char* event);
// A line of `event` whose "name" (or "path") is the given one.
Pred event_named(const char* event, std::string name);
Pred event_at(const char* event, std::string path);

// Walks the trace forwards: each moment is looked for after the one before it.
class TraceWalk {
 public:
  using Describe = std::function<std::optional<std::string>(std::size_t)>;

  explicit TraceWalk(const std::vector<Json>& trace) : trace_(trace) {}

  std::optional<std::size_t> find(const Pred& p, std::size_t from) const;
  std::optional<std::size_t> find(const Pred& p) const { return find(p, cursor_); }
  const Json& at(std::size_t i) const { return trace_[i]; }
  std::size_t size() const { return trace_.size(); }
  std::size_t cursor() const { return cursor_; }

  // The first line from the cursor that `p` accepts and `describe` can tell (nothing when
  // what follows it is not as it should be: the moment is missing, named `name`).
  void moment(std::string name, const Pred& p, const Describe& describe);

  // The member `what` ("movie" or "sound") of the first probe of `path` after line `from`.
  std::optional<Json> probe_after(std::size_t from, const std::string& path,
                                  const char* what) const;

  std::vector<Moment> moments() && { return std::move(moments_); }

 private:
  const std::vector<Json>& trace_;
  std::size_t cursor_ = 0;
  std::vector<Moment> moments_;
};

}  // namespace qel::runner::demo
