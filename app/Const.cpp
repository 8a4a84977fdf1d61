#include "app/Const.h"

#include "engine/core/log.h"

namespace qel::Const::URL {
namespace {

constexpr char kBuiltInAssetBundleURL[] =
    "https://qel-content.storage.example.com/kavendi/QEL/android/";

std::string g_asset_bundle_url = kBuiltInAssetBundleURL;
bool g_overridden = false;

bool starts_with(const std::string& s, const char* prefix) {
  return s.rfind(prefix, 0) == 0;
}

}  // namespace

// Bound at constant initialisation, so the name is valid from the first instruction on.
const std::string& AssetBundleURL = g_asset_bundle_url;

engine::Status OverrideAssetBundleURL(std::string url) {
  if (g_overridden)
    return engine::Error{"the content base address has already been set to '" + g_asset_bundle_url +
                         "'; it can be set once"};
  bool http = starts_with(url, "http://") && url.size() > 7;
  bool https = starts_with(url, "https://") && url.size() > 8;
  if (!http && !https)
    return engine::Error{"content base address '" + url + "' is not an http or https address"};
  if (url.back() != '/')
    return engine::Error{"content base address '" + url + "' must end with \"/\""};
  g_asset_bundle_url = std::move(url);
  g_overridden = true;
  engine::log_info("content base address: ", g_asset_bundle_url);
  return {};
}

namespace testing {
void RestoreAssetBundleURL() {
  g_asset_bundle_url = kBuiltInAssetBundleURL;
  g_overridden = false;
}
}  // namespace testing

}  // namespace qel::Const::URL
