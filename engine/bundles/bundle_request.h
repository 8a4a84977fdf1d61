// Bundle requests, which stream a bundle to a file, check it as it arrives and load it, or
// serve a cached copy without touching the network, and the world service that runs them on
// the world's web requests (engine/net/request_service.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/bundles/bundle_cache.h"
#include "engine/bundles/content_bundle.h"
#include "engine/core/world.h"
#include "engine/net/http_client.h"
#include "engine/net/request_service.h"

namespace engine {

class Device;

struct BundleRequestOptions {
  // Keep the bundle in the cache under this name and version, and serve it from there when a
  // copy is present. Absent: a plain request that keeps nothing on the device.
  std::optional<std::string> cache_name;
  std::uint32_t version = 0;
  // When not 0, the CRC-32 the bundle file must have; a cached copy that differs is replaced.
  std::uint32_t check = 0;
  // Free space the download must leave on the cache's file system. A bundle whose header
  // declares more than the free space less this is refused as soon as the header is in, and a
  // transfer stops when the free space runs short of what is still to come.
  std::uint64_t keep_free_bytes = 0;
  // Limit for a stalled transfer (no byte for this long, from the start too); however long a
  // transfer that keeps moving takes, it is never cut. 0 means none.
  double stall_seconds = 0;
  // The cache to use; nullptr: the world's, bundle_cache(world.context()).
  BundleCache* cache = nullptr;
};

namespace detail {
struct BundleDownload;
}

// One bundle request. Its state is updated by the world's BundleService poll, so it stays
// the same for a whole frame. Dropping the last reference (or cancel) releases it: the
// transfer stops and its partial file is removed. Main thread only.
class BundleRequest {
 public:
  ~BundleRequest();
  BundleRequest(const BundleRequest&) = delete;
  BundleRequest& operator=(const BundleRequest&) = delete;

  const std::string& url() const { return url_; }
  // True once it has succeeded or failed; never goes back to false.
  bool done() const { return done_; }
  // 0..1 while running, exactly 1 once done, also on failure: the share of the bundle received,
  // as its header gives its size (so a chunked or compressed answer shows progress too).
  float progress() const;
  std::uint64_t bytes_received() const { return bytes_; }
  // Absent while nothing went wrong; once failed, a text saying what and where.
  const std::optional<std::string>& error() const { return error_; }
  // The loaded bundle, once done without error.
  const std::shared_ptr<ContentBundle>& bundle() const { return bundle_; }
  // Whether the cached copy served it (no network request was made).
  bool served_from_cache() const { return from_cache_; }
  // Whether it failed because the bundle does not fit in the free space (less the reserve).
  bool out_of_storage() const { return out_of_storage_; }

  // Stops the request; it reads as done with an error from now on. Nothing once done.
  void cancel();

 private:
  friend class BundleService;
  struct Key {};

 public:
  BundleRequest(Key, std::string url, BundleRequestOptions options);

 private:
  BundleCache& cache() const;
  // Looks at the cache and starts the transfer (a bad cache name fails at once).
  void begin(HttpClient& client);
  bool open_cached(HttpClient& client);
  // Called by the service's poll; true when the request has finished in this poll.
  bool refresh(HttpClient& client);
  void start_download(HttpClient& client);
  void finish_download();
  // Reads the free space; false (the request has failed) when the bundle no longer fits.
  bool watch_storage();
  void fail_storage(std::uint64_t needed);
  void fail(std::string error);

  std::string url_;
  BundleRequestOptions options_;
  std::string name_;  // the cache name, or the URL's file name for messages
  std::optional<std::filesystem::path> cached_path_;  // a copy to open in the next poll
  bool done_ = false;
  bool from_cache_ = false;
  bool out_of_storage_ = false;
  std::uint64_t free_bytes_ = 0;  // at the last reading
  float progress_ = 0;
  std::uint64_t bytes_ = 0;
  std::optional<std::string> error_;
  std::shared_ptr<ContentBundle> bundle_;
  std::shared_ptr<WebRequest> web_;
  std::shared_ptr<detail::BundleDownload> download_;
  std::uint64_t link_speed_ = 0;  // the service's, when the request was made
  std::filesystem::path media_folder_;
  const Device* device_ = nullptr;  // its free storage is watched
};

// A world's bundle requests: started here, brought up to date in the world's Poll phase right
// after its RequestService has polled the network. Reach it as world.service<BundleService>().
class BundleService : public WorldService {
 public:
  explicit BundleService(World& world);

  // A bundle request, started at once: a bad cache name fails at once, a cached copy is
  // opened in the next poll, anything else is downloaded (at the RequestService's link speed).
  std::shared_ptr<BundleRequest> get(std::string url, BundleRequestOptions options = {});

  // Runs in the Poll phase of every frame, after the RequestService's poll.
  void poll();

 private:
  RequestService& requests_;
  Context& context_;
  Connection hook_;
  std::vector<std::weak_ptr<BundleRequest>> bundles_;
};

}  // namespace engine
