/*
 * Downloads content bundles, keeps the loaded ones in a table and hands out their assets. The
 * static calls find their state through the current engine context, while the routines Download,
 * Load and AsyncLoadAsset run on a host component that Initialize creates and that survives screen
 * changes. The order is Initialize, then a download or load, then asset lookups; before Initialize
 * the calls that need the table return empty-handed. Download compares each manifest's checksum
 * with the stored one to decide whether cached copies are cleared, then adds the bundle to the
 * table and reports to its callback and to one observer per context.
 */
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

// The bundle name is appended, so "forest" is kept under km_assetbundleversioncache_forest.
// Changing the prefix makes every stored checksum unknown, and an unknown one is stored without
// clearing the cache unless the storing fails.
constexpr char kVersionKeyPrefix[] = "km_assetbundleversioncache_";
constexpr std::string_view kCrcMarker = "CRC: ";

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

}  // namespace

// Makes the URL differ from one second to the next by adding the local time as 14 digits: "forest"
// becomes "forest?t=" plus the digits, and "forest?x=1" becomes "forest?x=1&t=" plus the digits.
std::string add_time_stamp_query(const std::string& url) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
  return url + (url.find('?') != std::string::npos ? "&" : "?") + "t=" + stamp;
}

// Reads the number after the first marker: "CRC: 77" followed by blanks and a line end gives 77. A
// missing marker, an empty value or anything but a plain decimal that fits 32 bits gives nullopt,
// and Download then leaves the cache alone.
std::optional<std::uint32_t> parse_manifest_crc(std::string_view manifest) {
  std::size_t at = manifest.find(kCrcMarker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = manifest.substr(at + kCrcMarker.size());
  // find returns npos, the largest size_t, when nothing is found, so min takes whichever end
  // exists; with neither, the value runs to the end of the text.
  std::size_t end = std::min(rest.find('\n'), rest.find(kCrcMarker));
  std::string_view value = rest.substr(0, end);
  while (!value.empty() && is_space(value.front())) value.remove_prefix(1);
  while (!value.empty() && is_space(value.back())) value.remove_suffix(1);
  if (value.empty() ||
      !std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint32_t crc = 0;
  auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), crc);
  // The digits are checked already, so what fails here is overflow: 4294967295 passes, 4294967296
  // does not.
  if (ec != std::errc() || ptr != value.data() + value.size()) return std::nullopt;
  return crc;
}

// ---- class-level state

const AssetBundleManager::ClassState& AssetBundleManager::StateOf(engine::Context& context) {
  return context.service<ClassState>();
}

// Gives the static calls their state. Without a current context it logs the name of the operation
// and returns nullptr, which each caller has to test.
AssetBundleManager::ClassState* AssetBundleManager::Current(const char* operation) {
  engine::Context* context = engine::Context::current();
  if (!context) {
    engine::log_error("AssetBundleManager: ", operation, " needs a current engine context");
    return nullptr;
  }
  return &context->service<ClassState>();
}

AssetBundleManager::ClassState& AssetBundleManager::Own() const {
  return context().service<ClassState>();
}

void AssetBundleManager::set_download_observer(engine::Context& context,
                                               OnDownloadProgressUpdate observer) {
  context.service<ClassState>().downloadObserver = std::move(observer);
}

void AssetBundleManager::report(const ClassState& state, const OnDownloadProgressUpdate& update,
                                float progress, std::int32_t index, bool isComplete,
                                std::optional<std::string> error) {
  // The observer comes first because the second call moves error away.
  if (state.downloadObserver) state.downloadObserver(progress, index, isComplete, error);
  if (update) update(progress, index, isComplete, std::move(error));
}

// ---- initialisation

void AssetBundleManager::Initialize(const std::string& assetBundleDirectoryURL,
                                    std::uint32_t version) {
  ClassState* state = Current("Initialize");
  if (!state) return;
  if (state->initialized && state->instance) {
    engine::log_info("AssetBundleManager: already initialized");
    return;
  }
  // Initialised, but the host went with its world (a new world on the same context): the
  // manager starts afresh rather than staying unable to run anything.
  if (state->initialized)
    engine::log_warning("AssetBundleManager: the host object is gone; starting again");
  engine::World* world = engine::Context::current()->world();
  if (!world) {
    engine::log_error("AssetBundleManager: Initialize needs a running world");
    return;
  }
  // A fresh start replaces the host: the previous one (if any) has nothing left to run, and
  // keeping every old host alive across retries would pile them up.
  if (AssetBundleManager* previous = state->instance.get()) world->destroy(previous->node());
  engine::Node& host = world->create("AssetBundleManager");
  world->keep_across_screens(host);
  state->instance = &host.add<AssetBundleManager>();
  // Must be set before the Unload below, which does nothing while the flag is false and would
  // leave the old bundles in the table.
  state->initialized = true;
  state->baseURL = assetBundleDirectoryURL;
  state->ver = version;
  if (state->bundleDic) {
    Unload();
  } else {
    state->bundleDic.emplace();
  }
}

bool AssetBundleManager::Initialized() {
  ClassState* state = Current("Initialized");
  if (!state) return false;
  if (!state->initialized && state->baseURL.empty())
    engine::log_warning("AssetBundleManager: not initialized and no base URL set");
  return state->initialized;
}

// Changes the flag alone; host, base URL and table stay. After false, the next Initialize in a
// running world makes a new host.
void AssetBundleManager::Initialized(bool value) {
  if (ClassState* state = Current("Initialized")) state->initialized = value;
}

std::string AssetBundleManager::AssetBundleDirectoryURL() {
  ClassState* state = Current("AssetBundleDirectoryURL");
  return state ? state->baseURL : std::string();
}

void AssetBundleManager::AssetBundleDirectoryURL(std::string value) {
  if (ClassState* state = Current("AssetBundleDirectoryURL")) state->baseURL = std::move(value);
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
  ClassState* state = Current("DownloadAssetBundle");
  if (!state || !state->initialized) return;
  if (!state->instance) {
    engine::log_error("AssetBundleManager: the host object is gone; call Initialize again");
    return;
  }
  state->instance->start_routine(state->instance->Download(assetBundleNames, std::move(update)));
}

// Works through the names one at a time: check the name, fetch the manifest, clear the cached
// copies if its checksum changed, fetch the bundle, put it in the table. The first bad name or
// failed bundle ends the routine with a report; bundles already in the table stay there and later
// names are not tried.
engine::Routine AssetBundleManager::Download(std::vector<std::string> assetBundleNames,
                                             OnDownloadProgressUpdate update) {
  ClassState& state = Own();
  engine::Context& context = this->context();
  while (!engine::bundle_cache(context).ready()) co_await engine::wait_next_frame();
  engine::RequestService& requests = world().service<engine::RequestService>();
  std::int32_t& fileIndex = state.fileIndex;
  fileIndex = 0;
  while (fileIndex < static_cast<std::int32_t>(assetBundleNames.size())) {
    bool storageShort = false;
    const std::string name = assetBundleNames[static_cast<std::size_t>(fileIndex)];
    // A name from outside must not reach the preference store or the cache's folders.
    if (engine::Status s = CheckBundleName(name); !s) {
      engine::log_error("AssetBundleManager: ", s.error());
      report(state, update, 0, fileIndex, false, s.error());
      co_return;
    }
    // Plain joining: the base URL has to end with its separator. The manifest suffix goes on
    // before the time stamp, giving "forest.manifest?t=" and the digits.
    const std::string bundleURL = state.baseURL + name;
    const std::string manifestURL = bundleURL + ".manifest";
    const std::string bundleQueryURL = add_time_stamp_query(bundleURL);
    const std::string manifestQueryURL = add_time_stamp_query(manifestURL);

    std::shared_ptr<engine::WebRequest> manifest = requests.get(manifestQueryURL, NETWORK_TIMEOUT);
    co_await engine::wait_until([&manifest] { return manifest->done(); });
    // A manifest that cannot be had is logged and no more: the bundle is still requested and the
    // cache stays as it is.
    if (!manifest->error()) {
      std::optional<std::uint32_t> crc = parse_manifest_crc(manifest->body_text());
      if (!crc) {
        engine::log_warning("AssetBundleManager: manifest of '", name,
                            "' has no valid \"CRC: \" line; cache left as it is");
      } else {
        const std::string key = kVersionKeyPrefix + name;
        const std::string text = std::to_string(*crc);
        engine::PreferenceStore& prefs = engine::preferences(context);
        const bool known = prefs.has_key(key);
        // Three cases: with no stored checksum, the new one is stored and the cache kept; stored
        // 77 and read 77, nothing to do; stored 77 and read 78, the new one is stored and the
        // cached copies are cleared.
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
          if (engine::Status s = engine::bundle_cache(context).clear(name); !s)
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
    // The request URL changes with the time stamp, so the cache gets the bare name, the same one
    // that clear uses above.
    options.cache_name = name;
    options.version = state.ver;
    options.check = 0;  // the checksum only invalidates the cache; the bundle is not tested
    // A large bundle on a slow link takes as long as it takes; only a stalled one is cut.
    options.stall_seconds = NETWORK_TIMEOUT;
    // A bundle that cannot fit is refused at its header, not after filling the storage.
    options.keep_free_bytes = STORAGE_OFFSET;
    std::shared_ptr<engine::BundleRequest> request =
        world().service<engine::BundleService>().get(bundleQueryURL, std::move(options));
    // The loop ends when progress reaches 1; failures are dealt with after it. storageShort stays
    // set once free space has been seen below STORAGE_OFFSET, even if space comes back before the
    // end. A negative progress is reported as 0.
    while (request->progress() < 1) {
      if (MobileStorageChecker::StorageAvailable(context) < STORAGE_OFFSET) storageShort = true;
      report(state, update, request->progress() > 0 ? request->progress() : 0, fileIndex, false,
             request->error());
      co_await engine::wait_end_of_frame();
    }
    manifest.reset();
    if (request->out_of_storage()) storageShort = true;
    if (storageShort || request->error()) {
      // A storage shortage outranks the request's own error and is reported as the exact text
      // STORAGE. The text is copied before the request is let go.
      std::string error = storageShort ? std::string("STORAGE") : *request->error();
      request.reset();
      report(state, update, 0, fileIndex, false, std::move(error));
      co_return;
    }
    // No co_await lies between this lookup and the last use of the pointer, so no other routine
    // can change the table in between.
    if (LoadedAssetBundle* existing = find_loaded(state, name)) {
      engine::log_warning("AssetBundleManager: '", name, "' was loaded already; replaced");
      existing->m_AssetBundle->unload();
      *existing = LoadedAssetBundle(request->bundle());
    } else {
      state.bundleDic->emplace_back(name, LoadedAssetBundle(request->bundle()));
    }
    request.reset();
    ++fileIndex;
  }
  // The index is now the number of names: two bundles report 0 and 1 while loading and 2 here. An
  // empty list comes straight here with 0.
  report(state, update, 1, fileIndex, true, std::nullopt);
}

// ---- plain loads

void AssetBundleManager::LoadAssetBundle(const std::string& assetBundleName, OnLoadComplete cb) {
  LoadAssetBundle(std::vector<std::string>{assetBundleName}, std::move(cb));
}

void AssetBundleManager::LoadAssetBundle(const std::vector<std::string>& assetBundleNames,
                                         OnLoadComplete cb) {
  ClassState* state = Current("LoadAssetBundle");
  if (!state || !state->initialized) return;
  if (!state->instance) {
    engine::log_error("AssetBundleManager: the host object is gone; call Initialize again");
    return;
  }
  std::vector<std::string> urlList;
  for (const auto& name : assetBundleNames) urlList.push_back(state->baseURL + name);
  state->instance->start_routine(
      state->instance->Load(std::move(urlList), assetBundleNames, std::move(cb)));
}

// The plain way: no manifest, no time stamp, no version and no progress reports. Bundles are
// fetched one after another, those already in the table are kept where Download would replace
// them, and cb is called once, with false at the first failure or with true at the end, also for
// an empty list.
engine::Routine AssetBundleManager::Load(std::vector<std::string> urlList,
                                         std::vector<std::string> assetBundleNames,
                                         OnLoadComplete cb) {
  ClassState& state = Own();
  while (!engine::bundle_cache(context()).ready()) co_await engine::wait_next_frame();
  engine::BundleService& bundles = world().service<engine::BundleService>();
  for (std::size_t index = 0; index < urlList.size(); ++index) {
    if (find_loaded(state, assetBundleNames[index])) continue;
    std::shared_ptr<engine::BundleRequest> request = bundles.get(urlList[index]);
    co_await engine::wait_until([&request] { return request->done(); });
    if (request->error()) {
      std::string error = *request->error();
      if (cb) cb(false, error);
      request.reset();
      engine::log_error("error : ", error);
      co_return;
    }
    state.bundleDic->emplace_back(assetBundleNames[index], LoadedAssetBundle(request->bundle()));
  }
  if (cb) cb(true, std::nullopt);
}

// ---- assets

LoadedAssetBundle* AssetBundleManager::find_loaded(ClassState& state,
                                                   const std::string& bundleName) {
  // The pointer handed out leads into the table, so it holds until the table changes; look it up
  // again after a co_await.
  if (!state.bundleDic) return nullptr;
  for (auto& [name, loaded] : *state.bundleDic)
    if (name == bundleName) return &loaded;
  return nullptr;
}

// An empty asset stands for failure: an uninitialized manager gives it silently, a bundle missing
// from the table gives it with an error in the log.
engine::BundleAsset AssetBundleManager::GetAsset(const std::string& bundleName,
                                                 const std::string& assetName,
                                                 std::optional<std::type_index> type) {
  ClassState* state = Current("GetAsset");
  if (!state || !state->initialized) return {};
  if (LoadedAssetBundle* loaded = find_loaded(*state, bundleName))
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
  ClassState* state = Current("GetAssetAsync");
  if (!state || !state->initialized) return;
  if (!state->bundleDic) {
    engine::log_error("AssetBundleManager: no bundle table for '", bundleName, "'");
    if (cb) cb({}, false);
    return;
  }
  if (find_loaded(*state, bundleName) && state->instance) {
    state->instance->start_routine(
        state->instance->AsyncLoadAsset(bundleName, assetName, std::move(cb)));
    return;
  }
  if (cb) cb({}, false);
}

engine::Routine AssetBundleManager::AsyncLoadAsset(std::string bundleName, std::string assetName,
                                                   OnAsyncLoadAssetComplete cb) {
  // Looked up by name again here rather than passed in as a pointer, and not used after the wait;
  // the load is held by its own shared pointer.
  LoadedAssetBundle* loaded = find_loaded(Own(), bundleName);
  if (!loaded) co_return;
  std::shared_ptr<engine::AssetLoad> load = loaded->m_AssetBundle->load_async(&world(), assetName);
  co_await engine::wait_until([&load] { return load->done(); });
  // true says that the load has finished, not that it found an asset.
  if (cb) cb(load->asset(), true);
}

// nullopt means there is no usable table, an empty list means that nothing is loaded yet;
// AssetBundleLoader starts its download in both cases.
std::optional<std::vector<std::string>> AssetBundleManager::GetAllAssetBundleName() {
  ClassState* state = Current("GetAllAssetBundleName");
  if (!state || !state->initialized) return std::nullopt;
  if (!state->bundleDic) {
    engine::log_error("AssetBundleManager: no bundle table");
    return std::nullopt;
  }
  std::vector<std::string> names;
  for (const auto& [name, loaded] : *state->bundleDic) names.push_back(name);
  return names;
}

bool AssetBundleManager::Contains(const std::string& bundleName, const std::string& assetName) {
  ClassState* state = Current("Contains");
  if (!state || !state->initialized) return false;
  if (LoadedAssetBundle* loaded = find_loaded(*state, bundleName))
    return loaded->m_AssetBundle->contains(assetName);
  engine::log_error("AssetBundleManager: cannot look for '", assetName, "': bundle '", bundleName,
                    "' is not loaded");
  return false;
}

void AssetBundleManager::Unload() {
  ClassState* state = Current("Unload");
  if (!state || !state->initialized || !state->bundleDic) return;
  // Each bundle is unloaded before its entry goes. The table itself stays, empty, so later
  // downloads can add to it.
  for (auto& [name, loaded] : *state->bundleDic) loaded.m_AssetBundle->unload();
  state->bundleDic->clear();
}

void AssetBundleManager::Unload(const std::string& bundleName) {
  ClassState* state = Current("Unload");
  if (!state || !state->initialized || !state->bundleDic) return;
  auto it = std::find_if(state->bundleDic->begin(), state->bundleDic->end(),
                         [&](const auto& entry) { return entry.first == bundleName; });
  // A name that is not in the table is ignored without a message.
  if (it == state->bundleDic->end()) return;
  it->second.m_AssetBundle->unload();
  state->bundleDic->erase(it);
}

}  // namespace qel
