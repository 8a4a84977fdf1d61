// The names screens share: the content server's base address, the scene names, the keys of a
// marker's metadata and the keys of the preference store. Read-only once the program has
// started; only the base address may be replaced, once, at start.
#pragma once

#include <string>

#include "engine/core/result.h"

namespace qel::Const {

namespace URL {
// The content server's base address (HTTPS, path "/kavendi/QEL/android/", ending in "/"); a
// bundle's address is this followed directly by the bundle name.
extern const std::string& AssetBundleURL;
inline constexpr char MarkerDownloadURL[] = "";

// Replaces AssetBundleURL for the rest of the run: the runner's content_url, the embedded
// content server, tests. Allowed once per run; it must be an http or https address ending in
// "/". A refused address leaves the current one in place.
engine::Status OverrideAssetBundleURL(std::string url);

namespace testing {
// Back to the built-in address, so that the next test may override it again.
void RestoreAssetBundleURL();
}  // namespace testing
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
