// The engine's log: levelled lines to stderr and to any installed sinks (the runner's trace,
// a test's LogCapture). Never log secrets.
#pragma once

#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

enum class LogLevel { Debug, Info, Warning, Error };

std::string_view log_level_name(LogLevel level);

// Lines below this level are dropped (default Info; QEL_LOG=debug|info|warning|error).
void set_log_threshold(LogLevel level);
// Whether lines are also written to stderr (default true).
void set_log_to_stderr(bool on);

void log_line(LogLevel level, std::string_view text);

template <class... Parts>
void log(LogLevel level, const Parts&... parts) {
  std::ostringstream out;
  (out << ... << parts);
  log_line(level, out.str());
}
template <class... Parts>
void log_debug(const Parts&... parts) {
  log(LogLevel::Debug, parts...);
}
template <class... Parts>
void log_info(const Parts&... parts) {
  log(LogLevel::Info, parts...);
}
template <class... Parts>
void log_warning(const Parts&... parts) {
  log(LogLevel::Warning, parts...);
}
template <class... Parts>
void log_error(const Parts&... parts) {
  log(LogLevel::Error, parts...);
}

struct LogEntry {
  LogLevel level;
  std::string text;
};

using LogSink = std::function<void(const LogEntry&)>;

// Installs a sink for as long as the returned id is not removed.
int add_log_sink(LogSink sink);
void remove_log_sink(int id);

// Records every line logged while it lives (for tests); stderr output is kept.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Read on the main thread once the threads that log have been joined.
  const std::vector<LogEntry>& entries() const { return entries_; }
  // Whether a line at `level` or above contains `fragment`.
  bool contains(std::string_view fragment, LogLevel level = LogLevel::Debug) const;
  void clear() { entries_.clear(); }

 private:
  mutable std::mutex mutex_;  // lines may come from decoder or socket threads
  std::vector<LogEntry> entries_;
  int sink_id_;
};

}  // namespace engine
