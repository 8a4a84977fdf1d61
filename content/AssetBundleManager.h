// AssetBundleManager: downloads content bundles with the manifest checksum test, keeps them
// in the bundle cache by name and version, holds the loaded ones in one table that outlives
// screen changes and hands out their assets. Its state is class-level: one set per engine
// context, which the static operations find as the current context and the routines as the
// context of their world. The one component on the host object "AssetBundleManager" (kept
// across screens) only runs the routines. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "content/LoadedAssetBundle.h"
#include "engine/bundles/content_bundle.h"
#include "engine/core/component.h"
#include "engine/core/context.h"
#include "engine/core/ref.h"
#include "engine/core/result.h"
#include "engine/core/routine.h"

namespace qel {

class AssetBundleManager : public engine::Component {
 public:
  // progress 0..1, the index of the bundle in transfer, completion, the error text (absent
  // or empty while fine; "STORAGE" when free storage ran short).
  using OnDownloadProgressUpdate = std::function<void(
      float progress, std::int32_t fileIndex, bool isComplete, std::optional<std::string> error)>;
  using OnLoadComplete = std::function<void(bool isSuccess, std::optional<std::string> error)>;
  using OnAsyncLoadAssetComplete = std::function<void(engine::BundleAsset asset, bool isSuccess)>;

  // The table keeps the order in which bundles were added.
  using BundleTable = std::vector<std::pair<std::string, LoadedAssetBundle>>;

  static constexpr std::int32_t NETWORK_TIMEOUT = 30;
  static constexpr std::uint64_t STORAGE_OFFSET = 83886080;

  // The class-level fields of one context.
  struct ClassState {
    bool initialized = false;
    std::string baseURL;
    std::optional<BundleTable> bundleDic;  // absent until the first Initialize
    engine::Ref<AssetBundleManager> instance;
    std::int32_t fileIndex = 0;
    std::uint32_t ver = 1;
    OnDownloadProgressUpdate downloadObserver;
  };
  // The fields as they stand in `context` (tests, the runner's probes).
  static const ClassState& StateOf(engine::Context& context);

  static void Initialize(const std::string& assetBundleDirectoryURL, std::uint32_t version);

  static bool Initialized();
  static void Initialized(bool value);
  static std::string AssetBundleDirectoryURL();
  static void AssetBundleDirectoryURL(std::string value);

  // Whether `assetBundleName` can be downloaded at all: a name the bundle store refuses
  // (path separators, "..", control characters, too long) fails on every attempt.
  static engine::Status CheckBundleName(const std::string& assetBundleName);

  static void DownloadAssetBundle(const std::string& assetBundleName,
                                  OnDownloadProgressUpdate update);
  static void DownloadAssetBundle(const std::vector<std::string>& assetBundleNames,
                                  OnDownloadProgressUpdate update);

  static void LoadAssetBundle(const std::string& assetBundleName, OnLoadComplete cb);
  static void LoadAssetBundle(const std::vector<std::string>& assetBundleNames, OnLoadComplete cb);

  // The asset as T (engine::Node for an object template), or nullptr.
  template <class T>
  static std::shared_ptr<const T> GetAsset(const std::string& bundleName,
                                           const std::string& assetName) {
    return GetAsset(bundleName, assetName, std::type_index(typeid(T))).template as<T>();
  }
  // The asset of any kind, or an empty asset.
  static engine::BundleAsset GetAsset(const std::string& bundleName, const std::string& assetName);
  static void GetAssetAsync(const std::string& bundleName, const std::string& assetName,
                            OnAsyncLoadAssetComplete cb);

  // The names in the table, in its order; absent before initialisation.
  static std::optional<std::vector<std::string>> GetAllAssetBundleName();
  static bool Contains(const std::string& bundleName, const std::string& assetName);

  // Unloads every bundle (objects made from them stay) and empties the table.
  static void Unload();
  static void Unload(const std::string& bundleName);

  // The routines run by `instance`.
  engine::Routine Download(std::vector<std::string> assetBundleNames,
                           OnDownloadProgressUpdate update);
  engine::Routine Load(std::vector<std::string> urlList, std::vector<std::string> assetBundleNames,
                       OnLoadComplete cb);
  engine::Routine AsyncLoadAsset(std::string bundleName, std::string assetName,
                                 OnAsyncLoadAssetComplete cb);

  // Hears every call a download in `context` makes to its caller's callback, just before it
  // (the runner's download.callback trace). Empty: none.
  static void set_download_observer(engine::Context& context, OnDownloadProgressUpdate observer);

 private:
  // The current context's fields; nullptr, after an error naming `operation`, when no
  // context is current.
  static ClassState* Current(const char* operation);
  ClassState& Own() const;
  static engine::BundleAsset GetAsset(const std::string& bundleName, const std::string& assetName,
                                      std::optional<std::type_index> type);
  static LoadedAssetBundle* find_loaded(ClassState& state, const std::string& bundleName);
  static void report(const ClassState& state, const OnDownloadProgressUpdate& update,
                     float progress, std::int32_t index, bool isComplete,
                     std::optional<std::string> error);
};

// "t=" and the local time as yyyyMMddHHmmss, after "&" when the URL has a "?" already.
std::string add_time_stamp_query(const std::string& url);

// The checksum a manifest names: the text after the first "CRC: " up to a line feed, the
// end or a second "CRC: ", white space around the digits allowed. Absent when there is no
// such line or the value is not an unsigned 32-bit decimal number.
std::optional<std::uint32_t> parse_manifest_crc(std::string_view manifest);

}  // namespace qel
