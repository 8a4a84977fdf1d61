// Reading a demo session's trace.
#include "tools/qel/runner/demo_trace.h"

#include <cmath>

namespace qel::runner::demo {

// Builds the JSON of a session script and reads the JSON lines of its trace. The readers of a
// line's members give an empty string, NaN or false instead of failing, and the predicates rest on
// them. TraceWalk refers to the trace without copying it, so the trace must outlive the walk. Its
// cursor moves only when a moment is found, so moments must be asked for in the order they happen.
Json step(double at, const char* what, Json fields) {
  fields["at"] = at;
  fields["do"] = what;
  return fields;
}

Json ar_session(const PhaseInput& input, double until, Json steps, const Json& more_settings,
                double dt) {
  Json settings{{"targets", "targets.json"},       {"recognition_delay", 0.5},
                {"platform", "Android"},           {"screen_size", {1080, 1920}},
                {"orientation", "Portrait"},       {"reachable", true},
                {"content_url", input.content_url}};
  // Replaces whole top-level entries, so a given screen_size takes the place of the default pair.
  settings.update(more_settings);
  return Json{{"screen", "AR"},
              {"dt", dt},
              {"until", until},
              {"settings", std::move(settings)},
              {"steps", std::move(steps)}};
}

std::string text_of(const Json& line, const char* member) {
  auto it = line.find(member);
  return it != line.end() && it->is_string() ? it->get<std::string>() : std::string();
}

double number(const Json& line, const char* member) {
  auto it = line.find(member);
  return it != line.end() && it->is_number() ? it->get<double>() : std::nan("");
}

bool flag(const Json& line, const char* member) {
  auto it = line.find(member);
  return it != line.end() && it->is_boolean() && it->get<bool>();
}

bool is(const Json& line, const char* event) {
  return text_of(line, "event") == event;
}

Pred event_named(const char* event, std::string name) {
  return [event, name](const Json& l) { return is(l, event) && text_of(l, "name") == name; };
}

Pred event_at(const char* event, std::string path) {
  return [event, path](const Json& l) { return is(l, event) && text_of(l, "path") == path; };
}

std::optional<std::size_t> TraceWalk::find(const Pred& p, std::size_t from) const {
  for (std::size_t i = from; i < trace_.size(); ++i)
    if (p(trace_[i])) return i;
  return std::nullopt;
}

void TraceWalk::moment(std::string name, const Pred& p, const Describe& describe) {
  Moment m{std::move(name), std::nullopt, {}};
  for (std::size_t i = cursor_; i < trace_.size(); ++i) {
    if (!p(trace_[i])) continue;
    std::optional<std::string> text = describe(i);
    // A line that describe turns down does not end the search; the next match is tried.
    if (!text) continue;
    m.t = trace_[i].value("t", 0.0);
    m.text = std::move(*text);
    // Stays on the matched line, not past it, so the next moment may match the same line; a miss
    // leaves the cursor where it was.
    cursor_ = i;
    break;
  }
  moments_.push_back(std::move(m));
}

std::optional<Json> TraceWalk::probe_after(std::size_t from, const std::string& path,
                                           const char* what) const {
  auto i = find(event_at("probe", path), from + 1);
  // Only the first probe counts, even if a later one has the member.
  if (!i || !at(*i).contains(what)) return std::nullopt;
  return at(*i)[what];
}

}  // namespace qel::runner::demo
