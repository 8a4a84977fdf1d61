/*
 * Drives one download from its start to the placed model. Start hands the bundle name to
 * ConnectAssetBundle, which prepares the manager and starts the download with a callback bound to
 * this component; the manager then calls Downloading with progress, an error or completion. An
 * error leads through waitTimer to a new attempt, completion to a copy of the template in the
 * scene.
 */
#include "content/AssetBundleLoader.h"

#include "app/Const.h"
#include "content/AssetBundleManager.h"
#include "engine/core/log.h"
#include "engine/core/world.h"

namespace qel {
namespace {

constexpr char kBundle[] = "forest";

// The manager's host outlives this screen, so its calls reach the loader only while the
// loader still exists.
AssetBundleManager::OnDownloadProgressUpdate downloading(AssetBundleLoader& loader) {
  return [self = engine::Ref<AssetBundleLoader>(loader)](float progress, std::int32_t fileIndex,
                                                         bool isComplete,
                                                         std::optional<std::string> error) {
    if (self) self->Downloading(progress, fileIndex, isComplete, std::move(error));
  };
}

}  // namespace

void AssetBundleLoader::Start() {
  ConnectAssetBundle(MarkerInfo(kBundle, {}));
}

void AssetBundleLoader::ConnectAssetBundle(MarkerInfo info) {
  // Set before the Initialized test, which logs a warning while the manager is not initialized and
  // has no base URL.
  AssetBundleManager::AssetBundleDirectoryURL(Const::URL::AssetBundleURL(context()));
  while (!AssetBundleManager::Initialized())
    AssetBundleManager::Initialize(Const::URL::AssetBundleURL(context()), 1);
  auto loaded = AssetBundleManager::GetAllAssetBundleName();
  if (loaded && !loaded->empty()) return;
  AssetBundleManager::DownloadAssetBundle(info.trackerName, downloading(*this));
}

void AssetBundleLoader::Downloading(float progress, std::int32_t fileIndex, bool isComplete,
                                    std::optional<std::string> error) {
  if (error && !error->empty()) {
    engine::log_warning("AssetBundleLoader: download of '", kBundle, "' failed (", *error,
                        "); retrying in 1.3 s");
    start_routine(waitTimer(1.3f, [this] {
      // Initialize returns early while the manager counts as initialized and has a live host, so
      // the flag is cleared first; the new start then replaces the host and empties the bundle
      // table.
      AssetBundleManager::Initialized(false);
      AssetBundleManager::Initialize(AssetBundleManager::AssetBundleDirectoryURL(), 1);
      AssetBundleManager::DownloadAssetBundle(kBundle, downloading(*this));
    }));
  }
  if (isComplete) {
    auto model = AssetBundleManager::GetAsset<engine::Node>(kBundle, kBundle);
    if (!model) {
      engine::log_error("AssetBundleLoader: bundle '", kBundle, "' has no template '", kBundle,
                        "'");
      return;
    }
    if (!mCloudImageTarget) {
      engine::log_error("AssetBundleLoader: no cloud image target to place '", kBundle, "' under");
      return;
    }
    engine::Node& placed = world().instantiate(*model, mCloudImageTarget.get());
    // Zero relative to its parent puts the model at the target's own origin.
    placed.set_local_position({0, 0, 0});
    return;
  }
  if (!error || error->empty())
    engine::log_debug("AssetBundleLoader: '", kBundle, "' ", progress * 100, "% (file ", fileIndex,
                      ")");
}

engine::Routine AssetBundleLoader::waitTimer(float delay, std::function<void()> action) {
  // delay and action are parameters by value, so they live in the coroutine's frame across the
  // wait.
  co_await engine::wait_seconds(delay);
  action();
}

}  // namespace qel
