/*
 * Turns events into JSON lines: write stamps the clock last given to set_clock on the event,
 * builds the text, then appends it under the mutex that open and close share.
 */
#include "tools/qel/runner/trace.h"

#include <cmath>

namespace qel::runner {

engine::Status Trace::open(const std::filesystem::path& file) {
  std::lock_guard lock(mutex_);
  out_.open(file, std::ios::binary | std::ios::trunc);
  if (!out_) return engine::Error{file.string() + ": cannot write the trace"};
  file_ = file;
  lines_ = 0;
  return {};
}

void Trace::close() {
  std::lock_guard lock(mutex_);
  if (out_.is_open()) out_.close();
}

void Trace::set_clock(double t, std::uint64_t frame) {
  t_ = t;
  frame_ = frame;
}

void Trace::write(std::string_view event, const TraceMembers& members) {
  TraceMembers line = TraceMembers::object();
  // Microseconds are plenty and keep the accumulated frame steps readable (1.0167, not
  // 1.0166666666666668).
  line["t"] = std::round(t_.load() * 1e6) / 1e6;
  line["frame"] = frame_.load();
  line["event"] = event;
  if (members.is_object())
    for (const auto& [key, value] : members.items()) line[key] = value;
  // Built before the lock is taken, so threads wait only for the output itself. Bytes that are not
  // valid UTF-8 are replaced, where the default handler would throw.
  std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::lock_guard lock(mutex_);
  if (!out_.is_open()) return;
  out_ << text << '\n';
  // Flushed line by line, so a run that crashes later still leaves what it traced.
  out_.flush();
  ++lines_;
}

TraceMembers json_array(std::initializer_list<double> values) {
  TraceMembers a = TraceMembers::array();
  for (double v : values) a.push_back(v);
  return a;
}

}  // namespace qel::runner
