/*
 * Moves data from a producer to a writer thread through a bounded set of buffers. append() fills
 * current_ without the lock, queues it in full_ once full and takes a used buffer from spare_;
 * run() writes the queue in order and gives the buffers back. finish() and discard() end the
 * thread through stop(), and the first write error stays in fault_.
 */
#include "engine/bundles/detail/write_behind.h"

#include <algorithm>

namespace engine::detail {

// thread_ is the last member declared, so the mutex, queues and flags exist before run() uses
// them.
WriteBehindFile::WriteBehindFile(std::unique_ptr<TempFile> file)
    : file_(std::move(file)), thread_([this] { run(); }) {
  current_.reserve(kBufferSize);
}

WriteBehindFile::~WriteBehindFile() {
  discard();
}

bool WriteBehindFile::append(const char* data, std::size_t size) {
  while (size > 0) {
    std::size_t n = std::min(size, kBufferSize - current_.size());
    current_.append(data, n);
    data += n;
    size -= n;
    if (current_.size() < kBufferSize) break;
    std::unique_lock lock(mutex_);
    // With four buffers made and none spare, the producer waits here until the writer returns one,
    // or until an error or a stop.
    changed_.wait(lock,
                  [&] { return closing_ || fault_ || !spare_.empty() || outstanding_ < kBuffers; });
    if (closing_ || fault_) return false;
    full_.push_back(std::move(current_));
    if (!spare_.empty()) {
      current_ = std::move(spare_.back());
      spare_.pop_back();
    } else {
      current_ = std::string();
      current_.reserve(kBufferSize);
      ++outstanding_;
    }
    current_.clear();
    changed_.notify_all();
  }
  std::lock_guard lock(mutex_);
  return !closing_ && !fault_;
}

void WriteBehindFile::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return closing_ || !full_.empty(); });
    // When draining, the thread leaves once the queue is empty or a write has failed; otherwise
    // closing leaves queued buffers unwritten.
    if (closing_ && (!drain_ || full_.empty() || fault_)) return;
    std::string buffer = std::move(full_.front());
    full_.pop_front();
    lock.unlock();
    Status s = file_->write(buffer.data(), buffer.size());
    if (s) written_.fetch_add(buffer.size(), std::memory_order_relaxed);
    lock.lock();
    if (!s && !fault_) fault_ = s.error();
    buffer.clear();
    spare_.push_back(std::move(buffer));
    changed_.notify_all();
  }
}

void WriteBehindFile::stop(bool drain) {
  {
    std::lock_guard lock(mutex_);
    if (closing_) return;
    closing_ = true;
    drain_ = drain;
  }
  changed_.notify_all();
  // Joined without the lock, which run() needs in order to leave.
  if (thread_.joinable()) thread_.join();
}

Result<std::unique_ptr<TempFile>> WriteBehindFile::finish() {
  {
    std::lock_guard lock(mutex_);
    // append() queues only full buffers, so the partly filled last one is added here.
    if (!closing_ && !current_.empty()) full_.push_back(std::move(current_));
  }
  stop(/*drain=*/true);
  std::lock_guard lock(mutex_);
  if (!file_) return Error{"the file was removed"};
  if (fault_) {
    file_->discard();
    return Error{*fault_};
  }
  return std::move(file_);
}

std::optional<std::string> WriteBehindFile::fault() {
  std::lock_guard lock(mutex_);
  return fault_;
}

void WriteBehindFile::discard() {
  stop(/*drain=*/false);
  std::lock_guard lock(mutex_);
  if (file_) file_->discard();
  file_.reset();
}

}  // namespace engine::detail
