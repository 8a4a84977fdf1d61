#include "engine/scene_render/detail/capture_writer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/image/codec.h"

namespace engine {
namespace {

// zlib level 3: a screen picture is written in a few frames; 6 takes about twice as long
// for a file only a little smaller.
constexpr int kPngLevel = 3;
// Deflating a 1080x1920 picture in bands on four threads takes about a third of the time
// of one thread; more gain little on a phone-sized picture.
constexpr int kPngThreads = 4;

std::string write_all(const std::filesystem::path& path, const Bytes& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return "capture: cannot create " + path.string() + ": " + std::strerror(errno);
  const bool wrote = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  const int saved = errno;
  const bool flushed = std::fflush(f) == 0 && ::fsync(::fileno(f)) == 0;
  const bool closed = std::fclose(f) == 0;
  if (!wrote || !flushed || !closed) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return "capture: cannot write " + path.string() + ": " + std::strerror(wrote ? errno : saved);
  }
  return {};
}

}  // namespace

CaptureWriter::CaptureWriter() : thread_([this] { run(); }) {}

CaptureWriter::~CaptureWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void CaptureWriter::submit(Image picture, std::filesystem::path path) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back({std::move(picture), std::move(path)});
    ++outstanding_;
  }
  wake_.notify_one();
}

std::vector<CaptureWriter::Written> CaptureWriter::take_done(bool wait_all) {
  std::unique_lock lock(mutex_);
  if (wait_all) finished_.wait(lock, [this] { return jobs_.empty() && !busy_; });
  std::vector<Written> out = std::move(done_);
  done_.clear();
  outstanding_ -= out.size();
  return out;
}

std::size_t CaptureWriter::outstanding() const {
  std::lock_guard lock(mutex_);
  return outstanding_;
}

void CaptureWriter::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // Jobs still queued when stopping are done first: a capture asked for is not dropped.
    wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    if (jobs_.empty()) return;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    busy_ = true;
    const std::uint64_t id = next_id_++;
    lock.unlock();
    Written written = write(job, id);
    lock.lock();
    done_.push_back(std::move(written));
    busy_ = false;
    finished_.notify_all();
  }
}

CaptureWriter::Written CaptureWriter::write(Job& job, std::uint64_t id) {
  Written w;
  w.path = job.path;
  w.width = job.picture.width;
  w.height = job.picture.height;
  if (!pool_)
    pool_ = std::make_unique<WorkerPool>(
        std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, kPngThreads));
  Result<Bytes> png = encode_png_parallel(job.picture, kPngLevel, *pool_);
  if (!png) {
    w.error = "capture: cannot encode the picture for " + job.path.string() + ": " + png.error();
    return w;
  }
  // Beside the file, so the rename stays on one file system; hidden, so a folder listing
  // does not take it for a picture.
  std::string name = ".";
  name += job.path.filename().string();
  name += ".part";
  name += std::to_string(id);
  std::filesystem::path temp = job.path.parent_path() / name;
  if (std::string error = write_all(temp, *png); !error.empty()) {
    w.error = error;
    return w;
  }
  w.temporary = std::move(temp);
  w.bytes = png->size();
  return w;
}

}  // namespace engine
