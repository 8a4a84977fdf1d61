// A fixed pool of threads that share out the jobs of one call (tiles of a frame, bands of a
// movie picture). The calling thread works
// alongside them; the call returns once every job has run.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace engine {

class WorkerPool {
 public:
  // `threads` counts the calling thread too (at least 1).
  explicit WorkerPool(int threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  int threads() const { return static_cast<int>(workers_.size()) + 1; }
  // Runs job(0) .. job(count - 1), each once, on any of the threads. One caller at a time.
  void run(int count, const std::function<void(int)>& job);

 private:
  void work();
  // Runs jobs until none is left; returns how many it ran.
  int take_jobs(const std::function<void(int)>& job, int count);

  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable wake_, finished_;
  const std::function<void(int)>* job_ = nullptr;
  int count_ = 0;
  std::atomic<int> next_{0};
  // The call waits for its jobs and for the workers that joined it, never for a worker that
  // has not woken yet (on a busy machine that can take a scheduler's time slice).
  int done_ = 0;
  int joined_ = 0;
  std::uint64_t round_ = 0;
  bool stop_ = false;
};

}  // namespace engine
