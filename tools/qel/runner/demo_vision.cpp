// The demo's vision phase (`qel demo --vision`): the AR screen on a movie-file camera of the
// printed poster marker moving in perspective; the session's own recognition service
// recognises it from the camera's picture, the device follows it with its pose, the pose
// places the screen's camera before the paper, and two pictures show the model on the paper
// at two poses.
#include <cmath>
#include <cstdio>

#include "tools/qel/runner/demo_trace.h"
#include "tools/qel/runner/script.h"

namespace qel::runner::demo {
namespace {

constexpr char kMarker[] = "poster01";
constexpr char kCamera[] = "ARCamera";
constexpr char kFirstPose[] = "vision-1";
constexpr char kSecondPose[] = "vision-2";
// Where the AR screen puts its camera; the pose moves it from there.
constexpr double kHome[3] = {0, 3.2, -3.2};

Json vision_script(const PhaseInput& input) {
  Json steps = Json::array();
  for (auto [at, name] : {std::pair{1.2, kFirstPose}, std::pair{2.5, kSecondPose}}) {
    steps.push_back(step(at, "probe", {{"path", kCamera}}));
    steps.push_back(step(at, "screenshot", {{"name", name}}));
  }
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
      {"steps", steps},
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
    w.moment(std::string("a picture of the model on the paper: ") + picture,
             event_at("probe", kCamera),
             [&w, picture](std::size_t i) -> std::optional<std::string> {
               // The camera stands where the pose puts it, and the picture is of that frame.
               const Json& probe = w.at(i);
               if (!probe.contains("position")) return std::nullopt;
               const Json& p = probe["position"];
               double moved = 0;
               for (int k = 0; k < 3; ++k) moved += std::pow(p[k].get<double>() - kHome[k], 2);
               if (std::sqrt(moved) < 0.01) return std::nullopt;
               auto shot = w.find(event_named("screenshot", picture), i);
               if (!shot || w.at(*shot)["frame"] != probe["frame"]) return std::nullopt;
               char text[128];
               std::snprintf(text, sizeof text,
                             "picture %s: the model on the paper, the camera placed by the pose "
                             "at (%.2f, %.2f, %.2f)",
                             picture, p[0].get<double>(), p[1].get<double>(), p[2].get<double>());
               return std::string(text);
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
               "perspective, recognised from the picture and followed with its pose, the\n"
               "model on the paper at two poses",
    .script = vision_script,
    .moments = read_vision_moments,
}};

}  // namespace
}  // namespace qel::runner::demo
