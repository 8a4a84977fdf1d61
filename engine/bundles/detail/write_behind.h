// A file written behind its producer: data is copied into buffers that a thread of the file's
// own writes out, so that receiving and checking a download overlap the copy into the file
// system instead of waiting for it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/bundles/detail/file_util.h"
#include "engine/core/result.h"

namespace engine::detail {

class WriteBehindFile {
 public:
  // At most kBuffers buffers of kBufferSize bytes are held: a producer faster than the disk
  // waits for one to be written.
  static constexpr std::size_t kBufferSize = 1 << 20;
  static constexpr std::size_t kBuffers = 4;

  explicit WriteBehindFile(std::unique_ptr<TempFile> file);
  // Stops the writer and removes the file unless finish() handed it over.
  ~WriteBehindFile();
  WriteBehindFile(const WriteBehindFile&) = delete;
  WriteBehindFile& operator=(const WriteBehindFile&) = delete;

  // The producer's thread: takes a copy of the bytes. False once writing has failed (fault()
  // says why) or the file was discarded.
  bool append(const char* data, std::size_t size);

  // Any thread, once append is no longer called: writes what is left and hands the complete
  // file over, or the first write error (the file is then removed).
  Result<std::unique_ptr<TempFile>> finish();
  // Any thread, also while the producer appends: stops writing (after a write in progress)
  // and removes the file now.
  void discard();

  // The first write error, if any.
  std::optional<std::string> fault();
  // Bytes in the file so far.
  std::uint64_t written() const { return written_.load(std::memory_order_relaxed); }

 private:
  void run();
  // Stops and joins the writer; `drain`: after writing every full buffer.
  void stop(bool drain);

  std::unique_ptr<TempFile> file_;
  std::string current_;  // the producer's, until full
  std::atomic<std::uint64_t> written_{0};

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> full_;
  std::vector<std::string> spare_;
  std::size_t outstanding_ = 1;  // buffers made so far (the current one first)
  std::optional<std::string> fault_;
  bool closing_ = false;
  bool drain_ = false;
  std::thread thread_;
};

}  // namespace engine::detail
