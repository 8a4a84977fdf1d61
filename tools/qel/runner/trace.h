// The session trace: one JSON object per line, {"t": ..., "frame": ..., "event": ..., ...},
// in the order things happened. Safe to write from any thread (log lines may come from
// decoder or socket threads); t and frame are those of the frame under way.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string_view>

#include "engine/core/result.h"

namespace qel::runner {

using TraceMembers = nlohmann::ordered_json;

class Trace {
 public:
  // Creates (or truncates) the file.
  engine::Status open(const std::filesystem::path& file);
  void close();
  bool is_open() const { return out_.is_open(); }
  const std::filesystem::path& file() const { return file_; }

  // The clock stamped on every line; the session sets it at the start of each frame.
  void set_clock(double t, std::uint64_t frame);

  // Writes `event` with the members of `members` (an object, possibly empty) after t, frame
  // and event. Nothing is written when the trace is not open.
  void write(std::string_view event, const TraceMembers& members = TraceMembers::object());

  std::uint64_t lines() const { return lines_; }

 private:
  std::mutex mutex_;
  std::ofstream out_;
  std::filesystem::path file_;
  std::atomic<double> t_{0};
  std::atomic<std::uint64_t> frame_{0};
  std::uint64_t lines_ = 0;
};

// A vector as a JSON array.
TraceMembers json_array(std::initializer_list<double> values);

}  // namespace qel::runner
