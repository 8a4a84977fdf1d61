// The demo's vision phase (`qel demo --vision`): the AR screen on a movie-file camera of the
// printed poster marker moving in perspective; the session's own recognition service
// recognises it from the camera's picture, the device follows it with its pose, and two
// pictures show it at two poses.
#include <cstdio>

#include "tools/qel/runner/demo_trace.h"
#include "tools/qel/runner/script.h"

namespace qel::runner::demo {
namespace {

constexpr char kMarker[] = "poster01";
constexpr char kFirstPose[] = "vision-1";
constexpr char kSecondPose[] = "vision-2";

Json vision_script(const PhaseInput& input) {
  return Json{
      {"screen", "AR"},
      {"until", 2.6},
      {"settings",
       {{"targets", "targets.json"},
        {"recognizer", "targets.json"},
        {"recognition", "vision"},
        {"camera", QEL_MARKER_CAMERA_MOVIE},
        {"screen_size", {1080, 1920}},
        {"orientation", "Portrait"},
        {"reachable", true},
        {"content_url", input.content_url}}},
      {"steps", Json::array({step(1.2, "screenshot", {{"name", kFirstPose}}),
                             step(2.5, "screenshot", {{"name", kSecondPose}})})},
  };
}

std::vector<Moment> read_vision_moments(const std::vector<Json>& trace) {
  TraceWalk w(trace);
  const std::string marker = kMarker;
  w.moment(marker + " recognised in the movie camera's picture",
           event_named("recognition.result", marker),
           [&](std::size_t) { return marker + " recognised by the recognition service"; });
  w.moment(marker + " followed with a pose", event_named("tracking.found", marker),
           [&](std::size_t i) -> std::optional<std::string> {
             const Json& l = w.at(i);
             if (!l.contains("pose")) return std::nullopt;
             char text[96];
             std::snprintf(text, sizeof text, "%s found, %.2f of its widths before the camera",
                           kMarker, l["pose"]["translation"][2].get<double>());
             return std::string(text);
           });
  for (const char* picture : {kFirstPose, kSecondPose})
    w.moment(std::string("a picture of the marker: ") + picture, event_named("screenshot", picture),
             [picture](std::size_t) {
               return std::string("picture ") + picture + " of the marker in perspective";
             });
  return std::move(w).moments();
}

const PhaseRegistrar kVision{{
    .folder = "vision",
    .order = 40,
    .needs_pictures = true,
    .flag = "--vision",
    .bundles = {kMarker},
    .summary = "the AR screen on a movie camera of the printed poster marker moving in\n"
               "perspective, recognised from the picture and followed with its pose",
    .script = vision_script,
    .moments = read_vision_moments,
}};

}  // namespace
}  // namespace qel::runner::demo
