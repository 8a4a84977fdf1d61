/*
 * Holds the content base address as a service of the engine context, starting from the built-in
 * one. The getter and the override reach the same object, so a replacement shows in the next read.
 */
#include "app/Const.h"

#include "engine/core/log.h"

namespace qel::Const::URL {
namespace {

constexpr char kBuiltInAssetBundleURL[] =
    "https://qel-content.storage.example.com/kavendi/QEL/android/";

// A context's base address, and whether it was replaced already.
struct ContentAddress {
  std::string url = kBuiltInAssetBundleURL;
  bool overridden = false;
};

bool starts_with(const std::string& s, const char* prefix) {
  return s.rfind(prefix, 0) == 0;
}

}  // namespace

const std::string& AssetBundleURL(engine::Context& context) {
  return context.service<ContentAddress>().url;
}

engine::Status OverrideAssetBundleURL(engine::Context& context, std::string url) {
  ContentAddress& address = context.service<ContentAddress>();
  // Tested first, so once an address is set even a valid new one is refused. A call refused for
  // its form leaves the flag down, and a later one can still succeed.
  if (address.overridden)
    return engine::Error{"the content base address has already been set to '" + address.url +
                         "'; it can be set once"};
  bool http = starts_with(url, "http://") && url.size() > 7;
  bool https = starts_with(url, "https://") && url.size() > 8;
  if (!http && !https)
    return engine::Error{"content base address '" + url + "' is not an http or https address"};
  if (url.back() != '/')
    return engine::Error{"content base address '" + url + "' must end with \"/\""};
  address.url = std::move(url);
  address.overridden = true;
  engine::log_info("content base address: ", address.url);
  return {};
}

}  // namespace qel::Const::URL
