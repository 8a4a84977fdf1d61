#include "engine/bundles/bundle_request.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "engine/bundles/detail/file_util.h"
#include "engine/core/log.h"

namespace engine {
namespace detail {

// The part of a download the network thread writes: the partial file and the running check.
// Everything is behind one mutex; the main thread takes it only to finish or cancel.
struct BundleDownload {
  static constexpr std::size_t kBuffer = 1 << 20;

  std::mutex mutex;
  std::unique_ptr<TempFile> file;
  ArchiveChecker checker;
  std::string pending;  // written in pieces of kBuffer to keep system calls few
  std::optional<std::string> fault;
  bool closed = false;
  bool want_crc = false;
  std::uint32_t crc = 0;

  BundleDownload(std::unique_ptr<TempFile> f, std::string source, bool crc_wanted)
      : file(std::move(f)), checker(std::move(source)), want_crc(crc_wanted) {
    pending.reserve(kBuffer);
  }

  bool flush() {
    if (pending.empty()) return true;
    if (Status s = file->write(pending.data(), pending.size()); !s) {
      fault = s.error();
      return false;
    }
    pending.clear();
    return true;
  }

  bool take(const char* data, std::size_t size) {
    std::lock_guard lock(mutex);
    if (closed || fault) return false;
    // A corrupt archive is refused at its first bad byte, not after the whole transfer.
    if (Status s = checker.feed(data, size); !s) {
      fault = s.error();
      return false;
    }
    if (want_crc) crc = crc32_update(crc, data, size);
    if (pending.size() + size > kBuffer && !flush()) return false;
    if (size >= kBuffer) {
      if (Status s = file->write(data, size); !s) {
        fault = s.error();
        return false;
      }
    } else {
      pending.append(data, size);
    }
    return true;
  }

  // Stops taking data; the file is returned (flushed) to the caller, or removed.
  std::unique_ptr<TempFile> close(bool keep_file) {
    std::lock_guard lock(mutex);
    closed = true;
    if (keep_file && !fault) flush();
    std::unique_ptr<TempFile> out = std::move(file);
    if (!keep_file && out) out->discard();
    return out;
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

std::vector<std::pair<int, FinishedRequestObserver>>& global_observers() {
  static std::vector<std::pair<int, FinishedRequestObserver>> observers;
  return observers;
}
int g_next_global = 1;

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
  return options_.cache ? *options_.cache : bundle_cache();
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
  if (download_) download_->close(/*keep_file=*/false);
  fail("request cancelled: " + url_);
}

void BundleRequest::start_download(HttpClient& client) {
  auto file = detail::TempFile::create_in(cache().incoming_folder(), "download");
  if (!file) {
    fail("bundle '" + name_ + "': " + file.error());
    return;
  }
  download_ = std::make_shared<detail::BundleDownload>(
      std::move(file.value()), "bundle '" + name_ + "' from " + url_, options_.check != 0);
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

void BundleRequest::finish_download() {
  bytes_ = web_->bytes_received();
  bool fetched = !web_->error().has_value();
  std::optional<std::string> fault;
  std::uint32_t crc = 0;
  Status complete;
  {
    std::lock_guard lock(download_->mutex);
    fault = download_->fault;
    crc = download_->crc;
    if (fetched && !fault) complete = download_->checker.finish();
  }
  std::unique_ptr<detail::TempFile> file = download_->close(fetched && !fault && complete.ok());
  {
    std::lock_guard lock(download_->mutex);
    if (!fault) fault = download_->fault;  // a failed final write
  }
  if (!fetched) return fail(fault ? *fault : *web_->error());
  if (fault) return fail(*fault);
  if (!complete) return fail(complete.error());
  if (options_.check != 0 && crc != options_.check)
    return fail("bundle '" + name_ + "' from " + url_ + ": CRC-32 is " + std::to_string(crc) +
                ", expected " + std::to_string(options_.check));

  auto archive = ArchiveFile::open(file->path(), "bundle '" + name_ + "'");
  if (!archive) return fail(archive.error());
  auto bundle = ContentBundle::open(std::move(archive.value()), name_);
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
    auto bundle = ContentBundle::open(path, name_);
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
    progress_ = web_->progress();
    bytes_ = web_->bytes_received();
    return false;
  }
  finish_download();
  return true;
}

// ---- RequestService

RequestService::RequestService(World& world) : world_(world) {
  hook_ = world_.add_frame_hook(FramePhase::Poll, [this] { poll(); });
  client_.set_observer([this](const WebRequest& finished) {
    auto local = observers_;
    auto global = global_observers();
    for (auto& [id, observer] : local) observer(finished);
    for (auto& [id, observer] : global) observer(finished);
  });
}

RequestService::~RequestService() {
  world_.remove_frame_hook(hook_);
}

std::shared_ptr<WebRequest> RequestService::get(std::string url, double timeout_seconds,
                                                std::size_t max_body_bytes) {
  RequestOptions options;
  options.timeout_seconds = timeout_seconds;
  options.max_body_bytes = max_body_bytes;
  options.max_bytes_per_second = link_speed_;
  return client_.get(std::move(url), std::move(options));
}

std::shared_ptr<BundleRequest> RequestService::get_bundle(std::string url,
                                                          BundleRequestOptions options) {
  auto request =
      std::make_shared<BundleRequest>(BundleRequest::Key{}, std::move(url), std::move(options));
  request->link_speed_ = link_speed_;
  // The transfer starts now, so it overlaps the rest of this frame.
  request->begin(client_);
  if (!request->done()) bundles_.push_back(request);
  return request;
}

void RequestService::poll() {
  client_.poll();
  if (lockstep_ && client_.active_count() > 0) {
    auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(kLockstepLimit);
    while (client_.active_count() > 0) {
      if (std::chrono::steady_clock::now() >= limit) {
        log_warning("web requests: still running after ", kLockstepLimit,
                    " s of waiting in lockstep; the frame goes on");
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      client_.poll();
    }
  }
  for (std::size_t i = 0; i < bundles_.size(); ++i)
    if (auto request = bundles_[i].lock()) request->refresh(client_);
  std::erase_if(bundles_, [](const std::weak_ptr<BundleRequest>& weak) {
    auto request = weak.lock();
    return !request || request->done();
  });
}

int RequestService::add_observer(FinishedRequestObserver observer) {
  observers_.emplace_back(next_observer_, std::move(observer));
  return next_observer_++;
}

void RequestService::remove_observer(int id) {
  std::erase_if(observers_, [id](const auto& entry) { return entry.first == id; });
}

int RequestService::add_global_observer(FinishedRequestObserver observer) {
  global_observers().emplace_back(g_next_global, std::move(observer));
  return g_next_global++;
}

void RequestService::remove_global_observer(int id) {
  std::erase_if(global_observers(), [id](const auto& entry) { return entry.first == id; });
}

}  // namespace engine
