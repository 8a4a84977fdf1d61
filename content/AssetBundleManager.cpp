#include "content/AssetBundleManager.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <ctime>

#include "content/MobileStorageChecker.h"
#include "engine/bundles/bundle_cache.h"
#include "engine/bundles/bundle_request.h"
#include "engine/core/log.h"
#include "engine/core/node.h"
#include "engine/core/world.h"
#include "engine/net/request_service.h"
#include "engine/prefs/prefs.h"

namespace qel {
namespace {

constexpr char kVersionKeyPrefix[] = "km_assetbundleversioncache_";
constexpr std::string_view kCrcMarker = "CRC: ";

AssetBundleManager::OnDownloadProgressUpdate& download_observer() {
  static AssetBundleManager::OnDownloadProgressUpdate observer;
  return observer;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

}  // namespace

bool AssetBundleManager::initialized = false;
std::string AssetBundleManager::baseURL;
std::optional<AssetBundleManager::BundleTable> AssetBundleManager::bundleDic;
engine::Ref<AssetBundleManager> AssetBundleManager::instance;
std::int32_t AssetBundleManager::fileIndex = 0;
std::uint32_t AssetBundleManager::ver = 1;

std::string add_time_stamp_query(const std::string& url) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
  return url + (url.find('?') != std::string::npos ? "&" : "?") + "t=" + stamp;
}

std::optional<std::uint32_t> parse_manifest_crc(std::string_view manifest) {
  std::size_t at = manifest.find(kCrcMarker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = manifest.substr(at + kCrcMarker.size());
  std::size_t end = std::min(rest.find('\n'), rest.find(kCrcMarker));
  std::string_view value = rest.substr(0, end);
  while (!value.empty() && is_space(value.front())) value.remove_prefix(1);
  while (!value.empty() && is_space(value.back())) value.remove_suffix(1);
  if (value.empty() ||
      !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint32_t crc = 0;
  auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), crc);
  if (ec != std::errc() || ptr != value.data() + value.size()) return std::nullopt;
  return crc;
}

void AssetBundleManager::set_download_observer(OnDownloadProgressUpdate observer) {
  download_observer() = std::move(observer);
}

void AssetBundleManager::report(const OnDownloadProgressUpdate& update, float progress,
                                std::int32_t index, bool isComplete,
                                std::optional<std::string> error) {
  if (auto& observer = download_observer()) observer(progress, index, isComplete, error);
  if (update) update(progress, index, isComplete, std::move(error));
}

// ---- initialisation

void AssetBundleManager::Initialize(const std::string& assetBundleDirectoryURL,
                                    std::uint32_t version) {
  if (initialized && instance) {
    engine::log_info("AssetBundleManager: already initialized");
    return;
  }
  // Initialised, but the host went with its world (a new world in the same process): the
  // manager starts afresh rather than staying unable to run anything.
  if (initialized)
    engine::log_warning("AssetBundleManager: the host object is gone; starting again");
  engine::World* world = engine::World::current();
  if (!world) {
    engine::log_error("AssetBundleManager: Initialize needs a running world");
    return;
  }
  // A fresh start replaces the host: the previous one (if any) has nothing left to run, and
  // keeping every old host alive across retries would pile them up.
  if (AssetBundleManager* previous = instance.get()) world->destroy(previous->node());
  engine::Node& host = world->create("AssetBundleManager");
  world->keep_across_screens(host);
  instance = &host.add<AssetBundleManager>();
  initialized = true;
  baseURL = assetBundleDirectoryURL;
  ver = version;
  if (bundleDic) {
    Unload();
  } else {
    bundleDic.emplace();
  }
}

bool AssetBundleManager::Initialized() {
  if (!initialized && baseURL.empty())
    engine::log_warning("AssetBundleManager: not initialized and no base URL set");
  return initialized;
}

void AssetBundleManager::Initialized(bool value) {
  initialized = value;
}

// ---- downloads

engine::Status AssetBundleManager::CheckBundleName(const std::string& assetBundleName) {
  return engine::check_bundle_name(assetBundleName);
}

void AssetBundleManager::DownloadAssetBundle(const std::string& assetBundleName,
                                             OnDownloadProgressUpdate update) {
  DownloadAssetBundle(std::vector<std::string>{assetBundleName}, std::move(update));
}

void AssetBundleManager::DownloadAssetBundle(const std::vector<std::string>& assetBundleNames,
                                             OnDownloadProgressUpdate update) {
  if (!initialized) return;
  if (!instance) {
    engine::log_error("AssetBundleManager: the host object is gone; call Initialize again");
    return;
  }
  instance->start_routine(instance->Download(assetBundleNames, std::move(update)));
}

engine::Routine AssetBundleManager::Download(std::vector<std::string> assetBundleNames,
                                             OnDownloadProgressUpdate update) {
  while (!engine::bundle_cache().ready()) co_await engine::wait_next_frame();
  engine::RequestService& requests = world().service<engine::RequestService>();
  fileIndex = 0;
  while (fileIndex < static_cast<std::int32_t>(assetBundleNames.size())) {
    bool storageShort = false;
    const std::string name = assetBundleNames[static_cast<std::size_t>(fileIndex)];
    // A name from outside must not reach the preference store or the cache's folders.
    if (engine::Status s = CheckBundleName(name); !s) {
      engine::log_error("AssetBundleManager: ", s.error());
      report(update, 0, fileIndex, false, s.error());
      co_return;
    }
    const std::string bundleURL = baseURL + name;
    const std::string manifestURL = bundleURL + ".manifest";
    const std::string bundleQueryURL = add_time_stamp_query(bundleURL);
    const std::string manifestQueryURL = add_time_stamp_query(manifestURL);

    std::shared_ptr<engine::WebRequest> manifest = requests.get(manifestQueryURL, NETWORK_TIMEOUT);
    co_await engine::wait_until([&manifest] { return manifest->done(); });
    if (!manifest->error()) {
      std::optional<std::uint32_t> crc = parse_manifest_crc(manifest->body_text());
      if (!crc) {
        engine::log_warning("AssetBundleManager: manifest of '", name,
                            "' has no valid \"CRC: \" line; cache left as it is");
      } else {
        const std::string key = kVersionKeyPrefix + name;
        const std::string text = std::to_string(*crc);
        engine::PreferenceStore& prefs = engine::preferences();
        const bool known = prefs.has_key(key);
        bool clear = known && prefs.get_text(key) != text;
        if (!known || clear) {
          // A checksum that cannot be kept cannot tell a later change: the cached copies
          // are not trusted then, so the bundle comes from the server.
          if (engine::Status s = prefs.set_text(key, text); !s) {
            engine::log_error(
                "AssetBundleManager: the checksum of '", name,
                "' could not be stored, so its cached copies are cleared: ", s.error());
            clear = true;
          }
        }
        if (clear) {
          if (engine::Status s = engine::bundle_cache().clear(name); !s)
            engine::log_error("AssetBundleManager: ", s.error());
        }
      }
    } else if (manifest->is_network_error()) {
      engine::log_warning("AssetBundleManager: manifest of '", name,
                          "' not reached (network): ", *manifest->error());
    } else {
      engine::log_warning("AssetBundleManager: manifest of '", name, "' refused (HTTP ",
                          manifest->status(), "): ", *manifest->error());
    }

    engine::BundleRequestOptions options;
    options.cache_name = name;
    options.version = ver;
    options.check = 0;  // the checksum only invalidates the cache; the bundle is not tested
    // A large bundle on a slow link takes as long as it takes; only a stalled one is cut.
    options.stall_seconds = NETWORK_TIMEOUT;
    // A bundle that cannot fit is refused at its header, not after filling the storage.
    options.keep_free_bytes = STORAGE_OFFSET;
    std::shared_ptr<engine::BundleRequest> request =
        world().service<engine::BundleService>().get(bundleQueryURL, std::move(options));
    while (request->progress() < 1) {
      if (MobileStorageChecker::StorageAvailable() < STORAGE_OFFSET) storageShort = true;
      report(update, request->progress() > 0 ? request->progress() : 0, fileIndex, false,
             request->error());
      co_await engine::wait_end_of_frame();
    }
    manifest.reset();
    if (request->out_of_storage()) storageShort = true;
    if (storageShort || request->error()) {
      std::string error = storageShort ? std::string("STORAGE") : *request->error();
      request.reset();
      report(update, 0, fileIndex, false, std::move(error));
      co_return;
    }
    if (LoadedAssetBundle* existing = find_loaded(name)) {
      engine::log_warning("AssetBundleManager: '", name, "' was loaded already; replaced");
      existing->m_AssetBundle->unload();
      *existing = LoadedAssetBundle(request->bundle());
    } else {
      bundleDic->emplace_back(name, LoadedAssetBundle(request->bundle()));
    }
    request.reset();
    ++fileIndex;
  }
  report(update, 1, fileIndex, true, std::nullopt);
}

// ---- plain loads

void AssetBundleManager::LoadAssetBundle(const std::string& assetBundleName, OnLoadComplete cb) {
  LoadAssetBundle(std::vector<std::string>{assetBundleName}, std::move(cb));
}

void AssetBundleManager::LoadAssetBundle(const std::vector<std::string>& assetBundleNames,
                                         OnLoadComplete cb) {
  if (!initialized) return;
  if (!instance) {
    engine::log_error("AssetBundleManager: the host object is gone; call Initialize again");
    return;
  }
  std::vector<std::string> urlList;
  for (const auto& name : assetBundleNames) urlList.push_back(baseURL + name);
  instance->start_routine(instance->Load(std::move(urlList), assetBundleNames, std::move(cb)));
}

engine::Routine AssetBundleManager::Load(std::vector<std::string> urlList,
                                         std::vector<std::string> assetBundleNames,
                                         OnLoadComplete cb) {
  while (!engine::bundle_cache().ready()) co_await engine::wait_next_frame();
  engine::BundleService& bundles = world().service<engine::BundleService>();
  for (std::size_t index = 0; index < urlList.size(); ++index) {
    if (find_loaded(assetBundleNames[index])) continue;
    std::shared_ptr<engine::BundleRequest> request = bundles.get(urlList[index]);
    co_await engine::wait_until([&request] { return request->done(); });
    if (request->error()) {
      std::string error = *request->error();
      if (cb) cb(false, error);
      request.reset();
      engine::log_error("error : ", error);
      co_return;
    }
    bundleDic->emplace_back(assetBundleNames[index], LoadedAssetBundle(request->bundle()));
  }
  if (cb) cb(true, std::nullopt);
}

// ---- assets

LoadedAssetBundle* AssetBundleManager::find_loaded(const std::string& bundleName) {
  if (!bundleDic) return nullptr;
  for (auto& [name, loaded] : *bundleDic)
    if (name == bundleName) return &loaded;
  return nullptr;
}

engine::BundleAsset AssetBundleManager::GetAsset(const std::string& bundleName,
                                                 const std::string& assetName,
                                                 std::optional<std::type_index> type) {
  if (!initialized) return {};
  if (LoadedAssetBundle* loaded = find_loaded(bundleName))
    return loaded->m_AssetBundle->load(assetName, type);
  engine::log_error("AssetBundleManager: no asset '", assetName, "': bundle '", bundleName,
                    "' is not loaded");
  return {};
}

engine::BundleAsset AssetBundleManager::GetAsset(const std::string& bundleName,
                                                 const std::string& assetName) {
  return GetAsset(bundleName, assetName, std::nullopt);
}

void AssetBundleManager::GetAssetAsync(const std::string& bundleName, const std::string& assetName,
                                       OnAsyncLoadAssetComplete cb) {
  if (!initialized) return;
  if (!bundleDic) {
    engine::log_error("AssetBundleManager: no bundle table for '", bundleName, "'");
    if (cb) cb({}, false);
    return;
  }
  if (find_loaded(bundleName) && instance) {
    instance->start_routine(instance->AsyncLoadAsset(bundleName, assetName, std::move(cb)));
    return;
  }
  if (cb) cb({}, false);
}

engine::Routine AssetBundleManager::AsyncLoadAsset(std::string bundleName, std::string assetName,
                                                   OnAsyncLoadAssetComplete cb) {
  LoadedAssetBundle* loaded = find_loaded(bundleName);
  if (!loaded) co_return;
  std::shared_ptr<engine::AssetLoad> load = loaded->m_AssetBundle->load_async(assetName);
  co_await engine::wait_until([&load] { return load->done(); });
  if (cb) cb(load->asset(), true);
}

std::optional<std::vector<std::string>> AssetBundleManager::GetAllAssetBundleName() {
  if (!initialized) return std::nullopt;
  if (!bundleDic) {
    engine::log_error("AssetBundleManager: no bundle table");
    return std::nullopt;
  }
  std::vector<std::string> names;
  for (const auto& [name, loaded] : *bundleDic) names.push_back(name);
  return names;
}

bool AssetBundleManager::Contains(const std::string& bundleName, const std::string& assetName) {
  if (!initialized) return false;
  if (LoadedAssetBundle* loaded = find_loaded(bundleName))
    return loaded->m_AssetBundle->contains(assetName);
  engine::log_error("AssetBundleManager: cannot look for '", assetName, "': bundle '", bundleName,
                    "' is not loaded");
  return false;
}

void AssetBundleManager::Unload() {
  if (!initialized || !bundleDic) return;
  for (auto& [name, loaded] : *bundleDic) loaded.m_AssetBundle->unload();
  bundleDic->clear();
}

void AssetBundleManager::Unload(const std::string& bundleName) {
  if (!initialized || !bundleDic) return;
  auto it = std::find_if(bundleDic->begin(), bundleDic->end(),
                         [&](const auto& entry) { return entry.first == bundleName; });
  if (it == bundleDic->end()) return;
  it->second.m_AssetBundle->unload();
  bundleDic->erase(it);
}

namespace testing {
void ResetAssetBundleManager() {
  if (AssetBundleManager::bundleDic)
    for (auto& [name, loaded] : *AssetBundleManager::bundleDic) loaded.m_AssetBundle->unload();
  AssetBundleManager::initialized = false;
  AssetBundleManager::baseURL.clear();
  AssetBundleManager::bundleDic.reset();
  AssetBundleManager::instance.reset();
  AssetBundleManager::fileIndex = 0;
  AssetBundleManager::ver = 1;
  AssetBundleManager::set_download_observer(nullptr);
}
}  // namespace testing

}  // namespace qel
