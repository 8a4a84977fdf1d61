// The capture worker: encodes screen pictures as PNG and writes them under a temporary name
// beside their file, off the main thread. Putting them in place (the rename) is left to the
// main thread, at a frame boundary.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/worker_pool.h"
#include "engine/image/image.h"

namespace engine {

class CaptureWriter {
 public:
  struct Written {
    std::filesystem::path path;       // where the file belongs
    std::filesystem::path temporary;  // where it was written (empty on failure)
    std::uintmax_t bytes = 0;
    int width = 0, height = 0;
    std::string error;
  };

  CaptureWriter();
  // Waits for the jobs in hand; their files stay under their temporary names.
  ~CaptureWriter();
  CaptureWriter(const CaptureWriter&) = delete;
  CaptureWriter& operator=(const CaptureWriter&) = delete;

  void submit(Image picture, std::filesystem::path path);
  // The jobs done since the last call, in the order submitted; with `wait_all` after every
  // job submitted so far is done.
  std::vector<Written> take_done(bool wait_all);
  // Submitted and not yet taken.
  std::size_t outstanding() const;

 private:
  struct Job {
    Image picture;
    std::filesystem::path path;
  };
  void run();
  Written write(Job& job, std::uint64_t id);

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  std::deque<Job> jobs_;
  std::vector<Written> done_;
  std::size_t outstanding_ = 0;
  std::uint64_t next_id_ = 1;
  bool busy_ = false;
  bool stopping_ = false;
  // The threads that deflate a picture's bands, made by the writer's thread at its first job.
  std::unique_ptr<WorkerPool> pool_;
  std::thread thread_;
};

}  // namespace engine
