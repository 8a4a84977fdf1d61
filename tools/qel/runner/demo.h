// `qel demo`: one built-in session from the application's start (the permission screen, the
// title screen's intro and notice, the cleared content), then on the AR screen it walks the
// sample markers (the web page, the model downloaded and placed, lost and found again, the
// movie that pauses and resumes with the marker, and the model again after the screen was
// left, from the bundle cache), and the reading of its trace into the moments a person is
// shown. After the walk come the phases: sessions of their own, each registered from its own
// file, against the walk's content server.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/qel/runner/script.h"

namespace qel::runner::demo {

// Pictures of the title screen's intro: the logo arriving, the controls popped, the notice in.
inline constexpr const char* kTitlePictures[] = {"title-1-logo-arriving", "title-2-controls-popped",
                                                 "title-3-notice-in"};
inline constexpr char kOfflinePicture[] = "offline";

// The walk as a session script; `with_pictures` adds screenshot steps at the moments worth
// seeing (only where this runner can draw).
Json walk_script(bool with_pictures);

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

// What a phase's script is made from.
struct PhaseInput {
  std::string content_url;  // the walk's content server (still up), serving the packed samples
  bool pictures = false;    // this runner draws pictures: screenshot steps write files
};

// A phase of the demo after the walk: a session of its own with a fresh data folder, its
// trace and pictures in OUT/<folder>, and the moments read back from that trace.
struct Phase {
  std::string folder;                // OUT/<folder>; also names the phase in messages
  int order = 0;                     // phases run by increasing order (the slow link: 10)
  bool needs_pictures = false;       // skipped where this runner draws no pictures
  std::string flag;                  // when set, runs only with this argument ("--vision")
  std::vector<std::string> bundles;  // sample bundles it needs packed ("tissue01")
  std::string summary;               // one line for `qel demo --help`
  std::function<Json(const PhaseInput&)> script;
  std::function<std::vector<Moment>(const std::vector<Json>& trace)> moments;
};

// Registers a phase from its own file: `const demo::PhaseRegistrar kMine{{...}};`.
struct PhaseRegistrar {
  explicit PhaseRegistrar(Phase phase);
};

// The registered phases in their order.
std::vector<const Phase*> phases();

}  // namespace qel::runner::demo
