/*
 * Threads share the jobs through one atomic counter: run() publishes a job under the mutex with a
 * new round number, then the caller and the woken workers claim indices until they run out.
 */
#include "engine/core/worker_pool.h"

namespace engine {

WorkerPool::WorkerPool(int threads) {
  for (int i = 1; i < threads; ++i) workers_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : workers_) t.join();
}

int WorkerPool::take_jobs(const std::function<void(int)>& job, int count) {
  int ran = 0;
  // Each thread overshoots once: with 3 jobs and two threads taking part the counter ends at 5,
  // and indices 3 and 4 are dropped.
  for (int i = next_.fetch_add(1, std::memory_order_relaxed); i < count;
       i = next_.fetch_add(1, std::memory_order_relaxed), ++ran)
    job(i);
  return ran;
}

void WorkerPool::run(int count, const std::function<void(int)>& job) {
  if (count <= 0) return;
  if (workers_.empty() || count == 1) {
    for (int i = 0; i < count; ++i) job(i);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    job_ = &job;
    count_ = count;
    next_.store(0, std::memory_order_relaxed);
    done_ = 0;
    ++round_;
  }
  wake_.notify_all();
  const int ran = take_jobs(job, count);
  std::unique_lock lock(mutex_);
  done_ += ran;
  // Waiting for joined_ too keeps a late worker from claiming indices of the next call with this
  // call's job.
  finished_.wait(lock, [this] { return done_ == count_ && joined_ == 0; });
  job_ = nullptr;  // workers waking from now on find nothing to join
}

void WorkerPool::work() {
  std::uint64_t seen = 0;
  std::unique_lock lock(mutex_);
  for (;;) {
    // The round number keeps a worker from joining the same call twice.
    wake_.wait(lock, [&] { return stop_ || (round_ != seen && job_); });
    if (stop_) return;
    seen = round_;
    const std::function<void(int)>* job = job_;
    const int count = count_;
    ++joined_;
    lock.unlock();
    const int ran = take_jobs(*job, count);
    lock.lock();
    done_ += ran;
    --joined_;
    if (done_ == count_ && joined_ == 0) finished_.notify_one();
  }
}

}  // namespace engine
