#include "engine/bundles/bundle_request.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>

#include "engine/bundles/detail/file_util.h"
#include "engine/bundles/detail/write_behind.h"
#include "engine/core/log.h"
#include "engine/device/device.h"

namespace engine {
namespace detail {

// The part of a download the network thread works on. The checker is its own while the
// transfer runs (the main thread reads it only once the request is done); the file is written
// behind it on a thread of the file's own, and a cancel on the main thread may discard it at
// any time.
struct BundleDownload {
  ArchiveChecker checker;
  WriteBehindFile file;
  std::optional<std::string> fault;
  bool out_of_room = false;
  std::uint64_t needed = 0;  // when out of room: the size the file had to reach
  std::uint64_t taken = 0;   // bytes given to the file

  // Published to the main thread: the size the header declares, 0 until it is in.
  std::atomic<std::uint64_t> declared{0};
  // Set by the main thread from each reading of the free space: the size the file may reach.
  std::atomic<std::uint64_t> size_limit{std::numeric_limits<std::uint64_t>::max()};

  BundleDownload(std::unique_ptr<TempFile> f, std::string source)
      : checker(std::move(source)), file(std::move(f)) {}

  bool take(const char* data, std::size_t size) {
    if (fault) return false;
    // A corrupt archive is refused at its first bad byte, not after the whole transfer.
    if (Status s = checker.feed(data, size); !s) {
      fault = s.error();
      return false;
    }
    if (declared.load(std::memory_order_relaxed) == 0)
      if (auto total = checker.declared_size()) declared.store(*total);
    std::uint64_t reach = std::max(declared.load(std::memory_order_relaxed), taken + size);
    if (reach > size_limit.load(std::memory_order_relaxed)) {
      out_of_room = true;
      needed = reach;
      return false;
    }
    taken += size;
    return file.append(data, size);
  }
};

}  // namespace detail

namespace {

std::string file_name_of(const std::string& url) {
  std::string path = url.substr(0, url.find_first_of("?#"));
  std::size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return name.empty() ? url : name;
}

}  // namespace

// ---- BundleRequest

BundleRequest::BundleRequest(Key, std::string url, BundleRequestOptions options)
    : url_(std::move(url)), options_(std::move(options)) {
  name_ = options_.cache_name ? *options_.cache_name : file_name_of(url_);
}

BundleRequest::~BundleRequest() {
  cancel();
}

BundleCache& BundleRequest::cache() const {
  return *options_.cache;
}

float BundleRequest::progress() const {
  return done_ ? 1.0f : progress_;
}

void BundleRequest::fail(std::string error) {
  done_ = true;
  error_ = std::move(error);
  bundle_.reset();
}

void BundleRequest::cancel() {
  if (done_) return;
  if (web_) web_->cancel();
  if (download_) download_->file.discard();
  fail("request cancelled: " + url_);
}

void BundleRequest::start_download(HttpClient& client) {
  auto file = detail::TempFile::create_in(cache().incoming_folder(), "download");
  if (!file) {
    fail("bundle '" + name_ + "': " + file.error());
    return;
  }
  download_ = std::make_shared<detail::BundleDownload>(std::move(file.value()),
                                                       "bundle '" + name_ + "' from " + url_);
  if (!watch_storage()) return;
  RequestOptions request;
  request.stall_seconds = options_.stall_seconds;
  request.max_bytes_per_second = link_speed_;
  // The sink holds the download itself: the network thread may still be inside it when this
  // request is released.
  request.sink = [download = download_](const char* data, std::size_t size) {
    return download->take(data, size);
  };
  web_ = client.get(url_, std::move(request));
}

bool BundleRequest::watch_storage() {
  detail::BundleDownload& d = *download_;
  auto free = device_->available_bytes(cache().incoming_folder());
  if (!free) return true;  // unknown: a write that fails says so
  free_bytes_ = *free;
  std::uint64_t room = *free > options_.keep_free_bytes ? *free - options_.keep_free_bytes : 0;
  std::uint64_t in_file = d.file.written();
  d.size_limit.store(in_file + room);
  std::uint64_t needed = std::max(d.declared.load(), in_file);
  if (*free >= options_.keep_free_bytes && needed <= in_file + room) return true;
  if (web_) web_->cancel();
  d.file.discard();
  fail_storage(needed);
  return false;
}

void BundleRequest::fail_storage(std::uint64_t needed) {
  out_of_storage_ = true;
  fail("bundle '" + name_ + "' from " + url_ + ": " + std::to_string(needed) +
       " bytes do not fit in " + cache().incoming_folder().string() + " (" +
       std::to_string(free_bytes_) + " bytes free, " + std::to_string(options_.keep_free_bytes) +
       " to be kept free)");
}

void BundleRequest::finish_download() {
  bytes_ = web_->bytes_received();
  bool fetched = !web_->error().has_value();
  // The transfer has ended: the network thread no longer touches the download.
  detail::BundleDownload& d = *download_;
  Status complete;
  if (fetched && !d.fault) complete = d.checker.finish();
  if (d.out_of_room || !fetched || d.fault || !complete) {
    d.file.discard();
    if (d.out_of_room) return fail_storage(d.needed);
    if (d.fault) return fail(*d.fault);
    // A failed write is what made the sink refuse.
    if (auto write_fault = d.file.fault()) return fail(*write_fault);
    if (!fetched) return fail(*web_->error());
    return fail(complete.error());
  }
  auto written = d.file.finish();
  if (!written) return fail(written.error());
  std::unique_ptr<detail::TempFile> file = std::move(written.value());
  std::uint32_t crc = d.checker.file_crc();
  if (options_.check != 0 && crc != options_.check)
    return fail("bundle '" + name_ + "' from " + url_ + ": CRC-32 is " + std::to_string(crc) +
                ", expected " + std::to_string(options_.check));

  auto archive = ArchiveFile::open(file->path(), "bundle '" + name_ + "'");
  if (!archive) return fail(archive.error());
  auto bundle = ContentBundle::open(std::move(archive.value()), name_, media_folder_);
  if (!bundle) return fail(bundle.error());
  if (options_.cache_name) {
    file->keep();
    if (Status s = cache().store(file->path(), name_, options_.version); !s) {
      std::error_code ec;
      std::filesystem::remove(file->path(), ec);
      return fail(s.error());
    }
  } else {
    file->discard();  // the open bundle keeps reading the unlinked file
  }
  bundle_ = std::move(bundle.value());
  done_ = true;
}

void BundleRequest::begin(HttpClient& client) {
  if (options_.cache_name) {
    BundleCache& c = cache();
    auto path = c.entry_path(name_, options_.version);
    if (!path) return fail(path.error());
    if (!c.ready()) return fail("bundle '" + name_ + "': the bundle cache is not ready");
    std::error_code ec;
    if (std::filesystem::is_regular_file(*path, ec)) {
      cached_path_ = *path;
      return;  // opened in the next poll, like any other request finishing
    }
  }
  start_download(client);
}

bool BundleRequest::open_cached(HttpClient& client) {
  std::filesystem::path path = std::move(*cached_path_);
  cached_path_.reset();
  bool matches = true;
  if (options_.check != 0) {
    auto crc = file_crc32(path);
    matches = crc && crc.value() == options_.check;
  }
  if (matches) {
    auto bundle = ContentBundle::open(path, name_, media_folder_);
    if (bundle) {
      bundle_ = std::move(bundle.value());
      from_cache_ = true;
      done_ = true;
      cache().note_hit(name_, options_.version);
      return true;
    }
    log_warning("bundle cache: the copy of '", name_, "' is damaged (", bundle.error(),
                "); downloading it again");
  }
  std::error_code ec;
  std::filesystem::remove(path, ec);
  start_download(client);
  return done_;
}

bool BundleRequest::refresh(HttpClient& client) {
  if (done_) return false;
  if (cached_path_) return open_cached(client);
  if (!web_) return false;
  if (!web_->done()) {
    if (!watch_storage()) return true;
    bytes_ = web_->bytes_received();
    // Once its header is in, the bundle tells its own size: a chunked or compressed answer
    // shows its progress too.
    std::uint64_t declared = download_->declared.load();
    progress_ = declared == 0 ? web_->progress()
                              : std::min(static_cast<float>(static_cast<double>(bytes_) /
                                                            static_cast<double>(declared)),
                                         std::nextafter(1.0f, 0.0f));
    return false;
  }
  finish_download();
  return true;
}

// ---- BundleService

BundleService::BundleService(World& world)
    : requests_(world.service<RequestService>()), context_(world.context()) {
  // Made after the RequestService, so this hook runs after its poll in every frame.
  hook_ = world.add_frame_hook(FramePhase::Poll, [this] { poll(); });
}

std::shared_ptr<BundleRequest> BundleService::get(std::string url, BundleRequestOptions options) {
  if (!options.cache) options.cache = &bundle_cache(context_);
  auto request =
      std::make_shared<BundleRequest>(BundleRequest::Key{}, std::move(url), std::move(options));
  request->link_speed_ = requests_.link_speed();
  request->media_folder_ = bundle_media_folder(context_);
  request->device_ = &device(context_);
  // The transfer starts now, so it overlaps the rest of this frame.
  request->begin(requests_.client());
  if (!request->done()) bundles_.push_back(request);
  return request;
}

void BundleService::poll() {
  for (std::size_t i = 0; i < bundles_.size(); ++i)
    if (auto request = bundles_[i].lock()) request->refresh(requests_.client());
  std::erase_if(bundles_, [](const std::weak_ptr<BundleRequest>& weak) {
    auto request = weak.lock();
    return !request || request->done();
  });
}

}  // namespace engine
