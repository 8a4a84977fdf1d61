// The demo's behaviour phases. The tissue game: taps on the character's face make it jump into
// the jewels on the turning stage, each jewel with its sound, until the fifth clears the game
// (a picture of the cleared game). The robot: it talks while its speech plays, then the phone
// moves to the side of the marker and the robot turns its head toward it (a picture).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "engine/math/math.h"
#include "tools/qel/runner/demo_trace.h"

namespace qel::runner::demo {
namespace {

bool clip_played(const Json& l, const char* clip) {
  return is(l, "audio.play") && text_of(l, "clip") == clip;
}

// ------------------------------------------------------------------ the tissue game

constexpr char kTissue[] = "tissue01";
constexpr char kClearedPicture[] = "tissue-cleared";
constexpr char kCongText[] = "ImageTarget/Content/tissue01/Canvas/CongText";
constexpr char kTissueText[] = "ImageTarget/Content/tissue01/Canvas/TissueText";
// Where the face is on a 1080 x 1920 screen seen from the AR camera's place (pixels, y up).
constexpr double kFaceX = 540, kFaceY = 838;
// The stage turns a jewel's spacing (72 degrees, one a frame) in the 1.2 s between one jump's
// end and the next tap, and holds still while the character jumps (0.8 s).
constexpr double kFirstTap = 2.0, kTapEvery = 2.0;
constexpr int kJewels = 5;

Json tissue_script(const PhaseInput& input) {
  Json steps = Json::array({step(0.2, "show_marker", {{"name", kTissue}})});
  // One tap more than there are jewels: a tap after the clear still jumps.
  for (int k = 0; k <= kJewels; ++k)
    steps.push_back(step(kFirstTap + kTapEvery * k, "tap", {{"x", kFaceX}, {"y", kFaceY}}));
  const double after = kFirstTap + kTapEvery * (kJewels - 1) + 1.5;
  steps.push_back(step(after, "probe", {{"path", kCongText}}));
  steps.push_back(step(after, "probe", {{"path", kTissueText}}));
  steps.push_back(step(after, "screenshot", {{"name", kClearedPicture}}));
  return ar_session(input, kFirstTap + kTapEvery * (kJewels + 1), std::move(steps));
}

std::vector<Moment> read_tissue_moments(const std::vector<Json>& trace) {
  TraceWalk w(trace);
  w.moment(
      "tissue01 found: the tissue game on the marker", event_named("tracking.found", kTissue),
      [](std::size_t) { return std::string("tissue01 found: the tissue game on the marker"); });
  w.moment(
      "a tap on the face jumps, with the jump sound",
      [](const Json& l) { return clip_played(l, "jump.wav"); },
      [&](std::size_t i) -> std::optional<std::string> {
        char text[96];
        std::snprintf(text, sizeof text, "a tap on the face at %.1f s: the jump sound",
                      w.at(i).value("t", 0.0));
        return std::string(text);
      });
  w.moment(
      "five jewels collected, each with its sound, then the clear sound once",
      [](const Json& l) { return clip_played(l, "clear.wav"); },
      [&](std::size_t i) -> std::optional<std::string> {
        int jewels = 0, clears = 0, jumps = 0;
        for (std::size_t k = 0; k < w.size(); ++k) {
          jewels += k < i && clip_played(w.at(k), "jewel.wav");
          jumps += clip_played(w.at(k), "jump.wav");
          clears += clip_played(w.at(k), "clear.wav");
        }
        if (jewels != kJewels || clears != 1) return std::nullopt;
        char text[160];
        std::snprintf(text, sizeof text,
                      "%d jewel sounds, then the clear sound once at %.1f s (%d jumps in all)",
                      jewels, w.at(i).value("t", 0.0), jumps);
        return std::string(text);
      });
  w.moment("the cleared game: the congratulation shown, the instruction hidden (picture)",
           event_at("probe", kCongText), [&](std::size_t i) -> std::optional<std::string> {
             auto instruction = w.find(event_at("probe", kTissueText), i);
             auto shot = w.find(event_named("screenshot", kClearedPicture), i);
             if (!flag(w.at(i), "activeInHierarchy") || !instruction ||
                 flag(w.at(*instruction), "activeInHierarchy") || !shot)
               return std::nullopt;
             return std::string(
                        "the cleared game: the congratulation shown, the instruction "
                        "hidden (picture ") +
                    kClearedPicture + ")";
           });
  return std::move(w).moments();
}

const PhaseRegistrar kTissuePhase{{
    .folder = "tissue",
    .order = 70,
    .needs_pictures = true,
    .flag = {},
    .bundles = {kTissue},
    .summary = "the tissue game: taps on the face until five jewels clear it, with a picture\n"
               "of the cleared game",
    .script = tissue_script,
    .moments = read_tissue_moments,
}};

// ------------------------------------------------------------------ the robot

constexpr char kRobot[] = "robot01";
constexpr char kTurnedPicture[] = "robot-turned";
constexpr char kHead[] = "ImageTarget/Content/robot01/Body/Hips/Spine/Chest/Neck/Head";
constexpr char kSight[] = "ImageTarget/Content/robot01/Body/Hips/Spine/Chest/Neck/Head/Sight";
constexpr char kMouth[] = "ImageTarget/Content/robot01/Body/Hips/Spine/Chest/Neck/Head/Mouth";
// The phone moves to the marker's right, a little lower, looking at the robot's middle.
constexpr double kMovedCamera[] = {2.6, 2.4, -2.0};
constexpr double kRobotMiddle[] = {0, 0.9, 0};
constexpr double kMoveAt = 5.0;
// The head is turned toward the camera once its forward is within this many degrees of it.
constexpr double kFacingDegrees = 20;

Json robot_script(const PhaseInput& input) {
  const double settled = kMoveAt + 2.5;
  Json steps = Json::array({
      step(0.2, "show_marker", {{"name", kRobot}}),
      // The speech starts a second after the robot is placed and lasts 2.5 s.
      step(2.5, "probe", {{"path", kMouth}}),
      step(kMoveAt - 0.1, "probe", {{"path", kMouth}}),
      step(kMoveAt - 0.1, "probe", {{"path", kHead}}),
      step(kMoveAt - 0.1, "probe", {{"path", kSight}}),
      step(kMoveAt, "camera_pose", {{"position", kMovedCamera}, {"look_at", kRobotMiddle}}),
      step(settled, "probe", {{"path", kHead}}),
      step(settled, "probe", {{"path", kSight}}),
      step(settled, "screenshot", {{"name", kTurnedPicture}}),
  });
  return ar_session(input, settled + 0.5, std::move(steps));
}

// From one probed object's position to another's.
engine::Vec3 between(const Json& from, const Json& to) {
  const Json& a = from["position"];
  const Json& b = to["position"];
  return {b[0].get<float>() - a[0].get<float>(), b[1].get<float>() - a[1].get<float>(),
          b[2].get<float>() - a[2].get<float>()};
}

std::string mouth_state(const Json& probe) {
  return probe.value("animation", Json::object()).value("state", "");
}

std::vector<Moment> read_robot_moments(const std::vector<Json>& trace) {
  TraceWalk w(trace);
  w.moment("robot01 found: the robot on the marker", event_named("tracking.found", kRobot),
           [](std::size_t) { return std::string("robot01 found: the robot on the marker"); });
  w.moment(
      "the robot talks while its speech plays, and stops after it",
      [](const Json& l) { return clip_played(l, "speech.wav"); },
      [&](std::size_t i) -> std::optional<std::string> {
        auto talking = w.find(event_at("probe", kMouth), i);
        auto after = talking ? w.find(event_at("probe", kMouth), *talking + 1) : std::nullopt;
        if (!after || mouth_state(w.at(*talking)) != "Talk" ||
            mouth_state(w.at(*after)) != "Closed")
          return std::nullopt;
        return std::string("the speech plays with the mouth talking, closed after it");
      });
  w.moment("the phone moves aside and the robot turns its head toward it (picture)",
           event_named("screenshot", kTurnedPicture),
           [&](std::size_t i) -> std::optional<std::string> {
             std::optional<std::size_t> head_before, sight_before, head_after, sight_after;
             for (std::size_t k = 0; k < i; ++k) {
               const bool moved = w.at(k).value("t", 0.0) >= kMoveAt;
               if (is(w.at(k), "probe") && text_of(w.at(k), "path") == kHead)
                 (moved ? head_after : head_before) = k;
               if (is(w.at(k), "probe") && text_of(w.at(k), "path") == kSight)
                 (moved ? sight_after : sight_before) = k;
             }
             if (!head_before || !sight_before || !head_after || !sight_after) return std::nullopt;
             const engine::Vec3 before = between(w.at(*head_before), w.at(*sight_before));
             const engine::Vec3 after = between(w.at(*head_after), w.at(*sight_after));
             const Json& h = w.at(*head_after)["position"];
             const engine::Vec3 to_camera{static_cast<float>(kMovedCamera[0]) - h[0].get<float>(),
                                          static_cast<float>(kMovedCamera[1]) - h[1].get<float>(),
                                          static_cast<float>(kMovedCamera[2]) - h[2].get<float>()};
             const double off = engine::angle_between(after, to_camera);
             const double turned = engine::angle_between(before, after);
             if (off > kFacingDegrees || turned < 20) return std::nullopt;
             char text[160];
             std::snprintf(text, sizeof text,
                           "the head turned %.0f degrees, %.0f degrees off the moved camera "
                           "(picture %s)",
                           turned, off, kTurnedPicture);
             return std::string(text);
           });
  return std::move(w).moments();
}

const PhaseRegistrar kRobotPhase{{
    .folder = "robot",
    .order = 71,
    .needs_pictures = true,
    .flag = {},
    .bundles = {kRobot},
    .summary = "the robot: it talks while its speech plays, and turns its head toward the\n"
               "phone when the phone moves aside, with a picture",
    .script = robot_script,
    .moments = read_robot_moments,
}};

}  // namespace
}  // namespace qel::runner::demo
