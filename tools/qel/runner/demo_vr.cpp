// The demo's VR phase: the 360-degree marker pano01 opens the description screen, its
// go-ahead the VR screen in headset view (a picture of the split screen), the gaze rests on
// the target until its process event plays a tone, phone view (a picture), a look around
// with the gyroscope (a picture), and the movie's end back on the AR screen.
#include <cmath>
#include <cstdio>
#include <string>

#include "tools/qel/runner/demo_trace.h"

namespace qel::runner::demo {
namespace {

constexpr char kPano[] = "pano01";
constexpr char kHeadsetPicture[] = "vr-1-headset";
constexpr char kPhonePicture[] = "vr-2-phone";
constexpr char kLookPicture[] = "vr-3-look-around";
constexpr char kTargetPath[] = "pano01/GazeTarget";
constexpr char kRigPath[] = "CameraRig";

// The gyroscope's attitude for a phone held up before the eyes, turned `yaw` degrees to the
// right and tilted `pitch` up: about the sensor's vertical after standing up about its x.
Json held_up(double yaw, double pitch) {
  const double a = (90 + pitch) * M_PI / 360, b = -yaw * M_PI / 360;
  // (0, 0, sin b, cos b) * (sin a, 0, 0, cos a)
  return Json::array({std::cos(b) * std::sin(a), std::sin(b) * std::sin(a),
                      std::sin(b) * std::cos(a), std::cos(b) * std::cos(a)});
}

Json vr_script(const PhaseInput& input) {
  Json steps = Json::array({
      step(0.2, "show_marker", {{"name", kPano}}),
      step(2.0, "gyro", {{"attitude", held_up(0, 0)}}),
      step(2.5, "call",
           {{"path", "DescriptionScene"},
            {"component", "DescriptionSceneController"},
            {"method", "SceneManage"}}),
      step(3.6, "screenshot", {{"name", kHeadsetPicture}}),
      step(4.7, "call",
           {{"path", "VRScene"}, {"component", "VRSceneManager"}, {"method", "ChangeVRMode"}}),
      step(5.1, "screenshot", {{"name", kPhonePicture}}),
      step(5.3, "gyro", {{"attitude", held_up(-100, 15)}}),
      step(5.5, "probe", {{"path", kRigPath}}),
      step(5.6, "screenshot", {{"name", kLookPicture}}),
  });
  // The four-second movie starts at about 2.9 s and ends at about 6.9 s.
  return ar_session(input, 8.0, std::move(steps));
}

bool xr_line(const Json& l, const char* device, bool enabled) {
  return is(l, "xr.device") && text_of(l, "device") == device && flag(l, "enabled") == enabled;
}

std::vector<Moment> read_vr_moments(const std::vector<Json>& trace) {
  TraceWalk w(trace);
  w.moment("pano01 found: the description screen opens", event_named("scene.load", "Description"),
           [&](std::size_t) { return std::string("pano01 found: the description screen opens"); });
  w.moment("the go-ahead opens the VR screen in headset view", event_named("scene.load", "VR"),
           [&](std::size_t i) -> std::optional<std::string> {
             auto up = w.find([](const Json& l) { return xr_line(l, "Cardboard", true); }, i);
             auto shot = w.find(event_named("screenshot", kHeadsetPicture), i);
             if (!up || !shot) return std::nullopt;
             const Json& size = w.at(*shot)["size"];
             return "the VR screen in headset view, split in two at " + size[0].dump() + " x " +
                    size[1].dump() + " (picture " + kHeadsetPicture + ")";
           });
  w.moment("the gaze rests on the target and its process event plays the tone",
           event_at("audio.play", kTargetPath), [&](std::size_t i) {
             char text[96];
             std::snprintf(text, sizeof text,
                           "the gaze dwelt on %s: its process event played a tone at %.2f s",
                           kTargetPath, number(w.at(i), "t"));
             return std::optional<std::string>(text);
           });
  w.moment(
      "phone view: XR off, field of view 75",
      [](const Json& l) { return xr_line(l, "None", false); },
      [&](std::size_t i) -> std::optional<std::string> {
        auto fov =
            w.find([](const Json& l) { return is(l, "camera.fov") && number(l, "fov") == 75; }, i);
        if (!fov || !w.find(event_named("screenshot", kPhonePicture), i)) return std::nullopt;
        return std::string("phone view: one camera at 75 degrees (picture ") + kPhonePicture + ")";
      });
  w.moment("a look around with the gyroscope turns the camera", event_at("probe", kRigPath),
           [&](std::size_t i) -> std::optional<std::string> {
             const Json& r = w.at(i)["localRotation"];
             // Held up and turned left: the rig turned about the vertical, away from identity.
             if (!r.is_array() || r.size() != 4 || std::abs(r[3].get<double>()) > 0.95 ||
                 !w.find(event_named("screenshot", kLookPicture), i))
               return std::nullopt;
             return std::string("the gyroscope turned the view to the left (picture ") +
                    kLookPicture + ")";
           });
  w.moment(
      "the movie's end returns to the AR screen",
      [](const Json& l) {
        return is(l, "video.event") && text_of(l, "type") == "FinishedPlaying" &&
               text_of(l, "path") == "pano01/Sphere";
      },
      [&](std::size_t i) -> std::optional<std::string> {
        if (!w.find(event_named("scene.load", "AR"), i)) return std::nullopt;
        return std::string("the 360-degree movie ended and the AR screen opened");
      });
  return std::move(w).moments();
}

const PhaseRegistrar kVr{{
    .folder = "vr",
    .order = 50,
    .needs_pictures = true,
    .flag = {},
    .bundles = {kPano},
    .summary = "the 360-degree marker: description, headset view (picture), the gaze's dwell on\n"
               "the target, phone view (picture), a look around (picture), back to AR",
    .script = vr_script,
    .moments = read_vr_moments,
}};

}  // namespace
}  // namespace qel::runner::demo
