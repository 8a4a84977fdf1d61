// BundleCache: the bundles kept on the device, by name and version, across runs. A copy
// enters only complete and checked (downloaded to the cache's incoming folder, then renamed
// into place), so a dropped connection or a crash never leaves a bad copy behind.
//
// Layout under the cache folder:
//   entries/<encoded name>/<version>.bundle   a cached copy
//   incoming/                                 downloads in progress (emptied when opened)
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/result.h"

namespace engine {

class Context;

// Whether a bundle name from outside may be used: not empty, at most 200 bytes, no "/",
// "\", "..", NUL or other control characters (so it can never name a path outside the cache).
Status check_bundle_name(std::string_view name);

enum class BundleCacheAction { Hit, Store, Clear };
std::string_view bundle_cache_action_name(BundleCacheAction action);  // "hit", "store", "clear"

struct BundleCacheEvent {
  std::string name;
  BundleCacheAction action;
  std::uint32_t version = 0;  // 0 for Clear (every version)
};

class BundleCache {
 public:
  // Prepares `folder` (created when missing, leftovers of unfinished downloads removed).
  // A folder that cannot be prepared is logged and leaves the cache not ready.
  explicit BundleCache(std::filesystem::path folder);

  // True once the cache can serve requests; tries to prepare the folder again when not.
  bool ready();
  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path incoming_folder() const { return folder_ / "incoming"; }

  // The file of the copy (name, version), present or not; an error for a bad name.
  Result<std::filesystem::path> entry_path(std::string_view name, std::uint32_t version) const;
  bool has(std::string_view name, std::uint32_t version) const;
  // The versions cached for a name, ascending.
  std::vector<std::uint32_t> versions(std::string_view name) const;

  // Removes every cached version of `name`. An unknown name is not an error.
  Status clear(std::string_view name);
  // Moves a complete, checked file (in the incoming folder) in as (name, version), replacing
  // an older copy of that version.
  Status store(const std::filesystem::path& complete_file, std::string_view name,
               std::uint32_t version);
  // Tells the observer that a request was served from the copy.
  void note_hit(std::string_view name, std::uint32_t version);

  // One observer (the runner's trace); an empty function removes it.
  void set_observer(std::function<void(const BundleCacheEvent&)> observer) {
    observer_ = std::move(observer);
  }

 private:
  Status prepare();
  void notify(BundleCacheEvent event) const;

  std::filesystem::path folder_;
  bool ready_ = false;
  std::function<void(const BundleCacheEvent&)> observer_;
};

// The context's cache: in "bundles" under its device's data folder (followed when that
// changes) unless one was given. Main thread.
BundleCache& bundle_cache(Context& context);
// Makes `cache` the context's cache (nullptr: the default again).
void use_bundle_cache(Context& context, std::unique_ptr<BundleCache> cache);

}  // namespace engine
