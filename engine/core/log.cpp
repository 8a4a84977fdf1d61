/*
 * Writes levelled lines to stderr and hands a copy of every line to the installed sinks. One
 * process-wide state, built on first use, holds the threshold, the stderr switch and the sinks.
 * The threshold gates stderr alone, so a sink also receives debug lines at the default Info.
 */
#include "engine/core/log.h"

#include <cstdlib>
#include <iostream>
#include <mutex>

namespace engine {
namespace {

struct LogState {
  std::mutex mutex;
  LogLevel threshold = LogLevel::Info;
  bool to_stderr = true;
  int next_id = 1;
  std::vector<std::pair<int, LogSink>> sinks;

  // A value that matches none of these, "info" included, leaves the default Info.
  LogState() {
    if (const char* env = std::getenv("QEL_LOG")) {
      std::string_view v = env;
      if (v == "debug") threshold = LogLevel::Debug;
      if (v == "warning") threshold = LogLevel::Warning;
      if (v == "error") threshold = LogLevel::Error;
    }
  }
};

LogState& state() {
  static LogState s;
  return s;
}

}  // namespace

std::string_view log_level_name(LogLevel level) {
  switch (level) {
    case LogLevel::Debug:
      return "debug";
    case LogLevel::Info:
      return "info";
    case LogLevel::Warning:
      return "warning";
    case LogLevel::Error:
      return "error";
  }
  return "?";
}

void set_log_threshold(LogLevel level) {
  state().threshold = level;
}
void set_log_to_stderr(bool on) {
  state().to_stderr = on;
}

void log_line(LogLevel level, std::string_view text) {
  LogState& s = state();
  std::vector<std::pair<int, LogSink>> sinks;
  {
    // The lock keeps lines logged from different threads whole on stderr. It ends before the sinks
    // run, because add_log_sink and remove_log_sink take the same non-recursive mutex.
    std::lock_guard lock(s.mutex);
    if (s.to_stderr && level >= s.threshold)
      std::cerr << '[' << log_level_name(level) << "] " << text << '\n';
    sinks = s.sinks;  // a sink may add or remove sinks while it runs
  }
  LogEntry entry{level, std::string(text)};
  for (auto& [id, sink] : sinks) sink(entry);
}

int add_log_sink(LogSink sink) {
  LogState& s = state();
  std::lock_guard lock(s.mutex);
  int id = s.next_id++;
  s.sinks.emplace_back(id, std::move(sink));
  return id;
}

void remove_log_sink(int id) {
  LogState& s = state();
  std::lock_guard lock(s.mutex);
  std::erase_if(s.sinks, [id](const auto& entry) { return entry.first == id; });
}

// sink_id_ is declared last, so the mutex and the list already exist when another thread's line
// reaches the sink.
LogCapture::LogCapture()
    : sink_id_(add_log_sink([this](const LogEntry& e) {
        std::lock_guard lock(mutex_);
        entries_.push_back(e);
      })) {}

LogCapture::~LogCapture() {
  remove_log_sink(sink_id_);
}

bool LogCapture::contains(std::string_view fragment, LogLevel level) const {
  std::lock_guard lock(mutex_);
  for (const LogEntry& e : entries_)
    if (e.level >= level && e.text.find(fragment) != std::string::npos) return true;
  return false;
}

}  // namespace engine
