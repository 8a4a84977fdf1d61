// `qel demo`: one built-in session from the application's start (the permission screen, the
// title screen's intro and notice, the cleared content), then on the AR screen it walks the
// sample markers (the web
// page, the model downloaded and placed, lost and found again, the movie that pauses and
// resumes with the marker, and the model again after the screen was left, from the bundle
// cache), and the reading of its trace into the moments a person is shown.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tools/qel/runner/script.h"

namespace qel::runner::demo {

// Pictures of the title screen's intro: the logo arriving, the controls popped, the notice in.
inline constexpr const char* kTitlePictures[] = {"title-1-logo-arriving", "title-2-controls-popped",
                                                 "title-3-notice-in"};

// The walk as a session script; `with_pictures` adds screenshot steps at the moments worth
// seeing (only where this runner can draw).
Json walk_script(bool with_pictures);

// The short phase on a slow link, in a session of its own with a fresh data folder (nothing
// cached), run after the walk against the walk's content server at `content_url`, still up:
// the model marker's bundle arrives over about a second of real time, and a picture is taken
// once the download display passes 40%. Needs pictures.
Json slow_link_script(const std::string& content_url);
inline constexpr int kSlowLinkBytesPerSecond = 12 * 1024;
inline constexpr char kDownloadingPicture[] = "5-downloading";
inline constexpr char kOfflinePicture[] = "offline";
inline constexpr char kPercentPath[] = "Canvas/LoadingUI/Percent";
inline constexpr char kSlowLinkFolder[] = "slow-link";

// One moment of the walk as the trace shows it.
struct Moment {
  std::string name;  // what should happen, for the report of a missing one
  std::optional<double> t;
  std::string text;  // what did happen, once found
};

// What the content server saw, which the trace alone cannot tell.
struct WireCounts {
  std::uint64_t model_bundle_requests = 0;  // of the model marker's bundle, whole walk
};

// The moments in walk order, each looked for after the one before it.
std::vector<Moment> read_moments(const std::vector<Json>& trace, const WireCounts& wire);
// The moments of the slow-link phase.
std::vector<Moment> read_slow_link_moments(const std::vector<Json>& trace);

}  // namespace qel::runner::demo
