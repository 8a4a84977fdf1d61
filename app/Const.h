// The names screens share: the content server's base address, the scene names, the keys of a
// marker's metadata and the keys of the preference store. Read-only once the program has
// started; only the base address may be replaced, once per engine context, at start.
#pragma once

#include <string>

#include "engine/core/context.h"
#include "engine/core/result.h"

namespace qel::Const {

namespace URL {
// The content server's base address in `context` (HTTPS, path "/kavendi/QEL/android/",
// ending in "/"); a bundle's address is this followed directly by the bundle name.
const std::string& AssetBundleURL(engine::Context& context);
inline constexpr char MarkerDownloadURL[] = "";

// Replaces AssetBundleURL in `context` for the rest of its run: the runner's content_url, the
// embedded content server, tests. Allowed once per context; it must be an http or https
// address ending in "/". A refused address leaves the current one in place.
engine::Status OverrideAssetBundleURL(engine::Context& context, std::string url);
}  // namespace URL

namespace Scene {
inline constexpr char Permission[] = "Permission";
inline constexpr char Top[] = "Top";
inline constexpr char AR[] = "AR";
inline constexpr char VR[] = "VR";
inline constexpr char Photoframe[] = "Photoframe";
inline constexpr char FullScreenMovie[] = "FullScreenMovie";
inline constexpr char Sticker[] = "Sticker";
inline constexpr char Description[] = "Description";
}  // namespace Scene

namespace PARAMETER_KEY {
inline constexpr char URL[] = "url";
inline constexpr char COMPLETE[] = "complete";
inline constexpr char IS_READY[] = "isready";
inline constexpr char IS_TAKESCREENSHOT[] = "istakescreenshot";
inline constexpr char IS_LOOP[] = "isloop";
}  // namespace PARAMETER_KEY

namespace PREFS_KEY {
inline constexpr char VR_MODE[] = "VR_MODE";          // integer: 1 headset view, 0 phone view
inline constexpr char CONTENT_ID[] = "CONTENT_ID";    // text: the recognised target's name
inline constexpr char META_DATA[] = "META_DATA";      // text: the marker record as JSON
inline constexpr char MARKER_INFO[] = "MARKER_INFO";  // text: the marker record as JSON
}  // namespace PREFS_KEY

}  // namespace qel::Const
