/*
 * Keeps complete bundle files on disk under entries/, one folder per encoded name and one file per
 * version; lookups read the folders themselves. Paths come from the same name check and encoding
 * throughout, which ties a name to one place. store() moves a finished file in with a rename and
 * then tells the observer. bundle_cache() picks the cache a context uses: one handed to
 * use_bundle_cache, otherwise one under the device's data folder.
 */
#include "engine/bundles/bundle_cache.h"

#include <algorithm>
#include <cstdio>

#include "engine/core/context.h"
#include "engine/core/log.h"
#include "engine/device/device.h"

namespace engine {
namespace {

constexpr std::size_t kMaxBundleNameLength = 200;
constexpr const char* kSuffix = ".bundle";

// File names keep letters, digits, "-", "_" and inner dots; every other byte is written %XX,
// so names that differ only in case-folding or odd characters stay distinct and portable.
std::string encode_name(std::string_view name) {
  // "%" itself is encoded, as %25, so two different names cannot give the same result. The i > 0
  // test turns a leading dot into %2E: ".a b" becomes "%2Ea%20b", which is not a hidden file.
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '_' || (c == '.' && i > 0);
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// A context's cache, and whether a caller chose it rather than the device's folder.
struct ContextCache {
  std::unique_ptr<BundleCache> cache;
  bool chosen = false;
};

}  // namespace

Status check_bundle_name(std::string_view name) {
  auto refuse = [&](std::string_view why) {
    return Error{"bundle name '" + std::string(name.substr(0, 80)) +
                 "' is not allowed: " + std::string(why)};
  };
  if (name.empty()) return Error{"bundle name is empty"};
  if (name.size() > kMaxBundleNameLength) return refuse("longer than 200 bytes");
  for (unsigned char c : name) {
    if (c == 0) return refuse("it contains NUL");
    if (c < 0x20 || c == 0x7f) return refuse("it contains a control character");
    if (c == '/' || c == '\\') return refuse("it contains a path separator");
  }
  if (name.find("..") != std::string_view::npos) return refuse("it contains \"..\"");
  return {};
}

std::string_view bundle_cache_action_name(BundleCacheAction action) {
  switch (action) {
    case BundleCacheAction::Hit:
      return "hit";
    case BundleCacheAction::Store:
      return "store";
    case BundleCacheAction::Clear:
      return "clear";
  }
  return "unknown";
}

BundleCache::BundleCache(std::filesystem::path folder) : folder_(std::move(folder)) {
  if (Status s = prepare(); !s) log_error("bundle cache: ", s.error());
}

Status BundleCache::prepare() {
  std::error_code ec;
  std::filesystem::create_directories(folder_ / "entries", ec);
  if (ec) return Error{"cannot create " + (folder_ / "entries").string() + ": " + ec.message()};
  // Whatever is in incoming/ was never finished: a download cut short by a crash.
  std::filesystem::remove_all(incoming_folder(), ec);
  std::filesystem::create_directories(incoming_folder(), ec);
  if (ec) return Error{"cannot create " + incoming_folder().string() + ": " + ec.message()};
  ready_ = true;
  return {};
}

bool BundleCache::ready() {
  // Tries again only while preparing has not succeeded: once ready_ is set, a further prepare()
  // would sweep away downloads still in incoming/.
  if (!ready_) (void)prepare();
  return ready_;
}

Result<std::filesystem::path> BundleCache::entry_path(std::string_view name,
                                                      std::uint32_t version) const {
  if (Status s = check_bundle_name(name); !s) return Error{s.error()};
  // For "town" and version 3 this is entries/town/3.bundle; versions() reads the number back from
  // that form.
  return folder_ / "entries" / encode_name(name) / (std::to_string(version) + kSuffix);
}

bool BundleCache::has(std::string_view name, std::uint32_t version) const {
  auto path = entry_path(name, version);
  std::error_code ec;
  return path && std::filesystem::is_regular_file(path.value(), ec);
}

std::vector<std::uint32_t> BundleCache::versions(std::string_view name) const {
  std::vector<std::uint32_t> out;
  if (!check_bundle_name(name)) return out;
  // A name that was never stored has no folder; with ec the iterator then starts at its end, and
  // the result is empty rather than an exception.
  std::error_code ec;
  for (const auto& item :
       std::filesystem::directory_iterator(folder_ / "entries" / encode_name(name), ec)) {
    std::string file = item.path().filename().string();
    if (!file.ends_with(kSuffix)) continue;
    std::string digits = file.substr(0, file.size() - std::string_view(kSuffix).size());
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) continue;
    unsigned long long v = std::stoull(digits);
    if (v <= UINT32_MAX) out.push_back(static_cast<std::uint32_t>(v));
  }
  // Directory order is unspecified; sorting the numbers puts 2 before 10, which sorting file names
  // would not.
  std::sort(out.begin(), out.end());
  return out;
}

Status BundleCache::clear(std::string_view name) {
  if (Status s = check_bundle_name(name); !s) return s;
  std::error_code ec;
  // Removing a folder that does not exist is no error, so an unknown name succeeds and the
  // observer is still told. The event carries version 0 because no single version is meant.
  std::filesystem::remove_all(folder_ / "entries" / encode_name(name), ec);
  if (ec) return Error{"bundle cache: cannot clear '" + std::string(name) + "': " + ec.message()};
  notify({std::string(name), BundleCacheAction::Clear, 0});
  return {};
}

Status BundleCache::store(const std::filesystem::path& complete_file, std::string_view name,
                          std::uint32_t version) {
  auto target = entry_path(name, version);
  if (!target) return Error{target.error()};
  std::error_code ec;
  std::filesystem::create_directories(target->parent_path(), ec);
  if (ec) return Error{"bundle cache: cannot create " + target->parent_path().string()};
  // On POSIX a rename replaces an existing file of the same version in one step, and fails if
  // complete_file is on another filesystem. After success the caller's path no longer exists.
  std::filesystem::rename(complete_file, *target, ec);
  if (ec) return Error{"bundle cache: cannot store '" + std::string(name) + "': " + ec.message()};
  notify({std::string(name), BundleCacheAction::Store, version});
  return {};
}

void BundleCache::note_hit(std::string_view name, std::uint32_t version) {
  notify({std::string(name), BundleCacheAction::Hit, version});
}

void BundleCache::notify(BundleCacheEvent event) const {
  if (observer_) observer_(event);
}

BundleCache& bundle_cache(Context& context) {
  ContextCache& state = context.service<ContextCache>();
  if (state.chosen) return *state.cache;
  // The default follows the device's data folder, which a session may set after start.
  std::filesystem::path folder = device(context).data_folder() / "bundles";
  // When the folder has changed, the old cache is destroyed here, so a reference kept from an
  // earlier call ends with it.
  if (!state.cache || state.cache->folder() != folder)
    state.cache = std::make_unique<BundleCache>(folder);
  return *state.cache;
}

void use_bundle_cache(Context& context, std::unique_ptr<BundleCache> cache) {
  ContextCache& state = context.service<ContextCache>();
  // Read before the move empties cache. Passing null drops the present cache and returns to the
  // default, which the next bundle_cache() call builds.
  state.chosen = cache != nullptr;
  state.cache = std::move(cache);
}

}  // namespace engine
