// The demo's sticker phase: the sticker marker opens the sticker screen with its three
// stickers, two fingers spread and turn the selected one, and a tap on its delete button
// removes it, with pictures before, after the pinch-and-turn and after the delete; then the
// screen's capture control takes the decorated picture, and saving it shows the saved-photo
// dialog over the preview.
#include <cmath>
#include <cstdio>

#include "tools/qel/runner/demo_trace.h"

namespace qel::runner::demo {
namespace {

constexpr char kStickers[] = "sticker01";
constexpr char kFlower[] = "Canvas/SafeArea/sticker01/Board/Sticker3/stamp";
constexpr double kDt = 1.0 / 60.0;
constexpr char kBeforePicture[] = "sticker-1-before";
constexpr char kTurnedPicture[] = "sticker-2-pinched-and-turned";
constexpr char kDeletedPicture[] = "sticker-3-deleted";
constexpr char kPreviewPicture[] = "sticker-4-capture-preview";
constexpr char kSavedPicture[] = "sticker-5-saved";
constexpr char kPreview[] = "CaptureCanvas/CapturePreviewPortrait";
constexpr char kSave[] = "CaptureCanvas/CapturePreviewPortrait/SaveButton";
constexpr char kDialog[] = "CaptureCanvas/DialogSuccessPortrait";

// The flower sticker: its centre on the 1080 x 1920 screen and its side, as sticker01 lays it
// out; the fingers go from 240 to 360 pixels apart and turn by 45 degrees.
constexpr double kCentreX = 540, kCentreY = 610, kSide = 360;
constexpr double kStartHalf = 120, kEndHalf = 180, kTurnDegrees = 45;
constexpr int kPinchFrames = 15;

Json finger(double at, int id, const char* phase, double x, double y) {
  return step(at, "touch", {{"id", id}, {"phase", phase}, {"x", x}, {"y", y}});
}

Json stickers_script(const PhaseInput& input) {
  Json steps = Json::array(
      {step(0.2, "show_marker", {{"name", kStickers}}), step(2.0, "probe", {{"path", kFlower}})});
  if (input.pictures) steps.push_back(step(2.0, "screenshot", {{"name", kBeforePicture}}));
  // Both fingers down on the flower; the first one's drag begins as they are 240 apart.
  double t = 2.1;
  steps.push_back(finger(t, 0, "began", kCentreX - kStartHalf - 20, kCentreY));
  steps.push_back(finger(t, 1, "began", kCentreX + kStartHalf, kCentreY));
  t += kDt;
  steps.push_back(finger(t, 0, "moved", kCentreX - kStartHalf, kCentreY));
  for (int k = 1; k <= kPinchFrames; ++k) {
    t += kDt;
    double share = static_cast<double>(k) / kPinchFrames;
    double half = kStartHalf + (kEndHalf - kStartHalf) * share;
    double angle = kTurnDegrees * share * M_PI / 180;
    double dx = half * std::cos(angle), dy = half * std::sin(angle);
    // The second finger first, so the first one's drag sees both where they are.
    steps.push_back(finger(t, 1, "moved", kCentreX + dx, kCentreY + dy));
    steps.push_back(finger(t, 0, "moved", kCentreX - dx, kCentreY - dy));
  }
  t += kDt;
  double dx = kEndHalf * std::cos(kTurnDegrees * M_PI / 180);
  double dy = kEndHalf * std::sin(kTurnDegrees * M_PI / 180);
  steps.push_back(finger(t, 1, "ended", kCentreX + dx, kCentreY + dy));
  steps.push_back(finger(t, 0, "ended", kCentreX - dx, kCentreY - dy));
  steps.push_back(step(2.6, "probe", {{"path", kFlower}}));
  if (input.pictures) steps.push_back(step(2.6, "screenshot", {{"name", kTurnedPicture}}));
  // The delete button sits on the sticker's top-left corner, which turned with it.
  double half_side = kSide / 2 * kEndHalf / kStartHalf;
  double a = kTurnDegrees * M_PI / 180;
  double corner_x = kCentreX + (-half_side * std::cos(a) - half_side * std::sin(a));
  double corner_y = kCentreY + (-half_side * std::sin(a) + half_side * std::cos(a));
  steps.push_back(step(2.8, "tap", {{"x", corner_x}, {"y", corner_y}}));
  steps.push_back(step(3.0, "probe", {{"path", kFlower}}));
  if (input.pictures) steps.push_back(step(3.0, "screenshot", {{"name", kDeletedPicture}}));
  // The shared capture control at the bottom centre takes the decorated picture.
  steps.push_back(step(3.1, "tap", {{"x", 540}, {"y", 197}}));
  steps.push_back(step(3.9, "probe", {{"path", kPreview}}));
  if (input.pictures) steps.push_back(step(3.9, "screenshot", {{"name", kPreviewPicture}}));
  // The photo is stored about 0.1 s after the press; its dialog has grown in 1.5 s later.
  steps.push_back(step(4.0, "click", {{"path", kSave}}));
  steps.push_back(step(5.8, "probe", {{"path", kDialog}}));
  if (input.pictures) steps.push_back(step(5.8, "screenshot", {{"name", kSavedPicture}}));
  return ar_session(input, 6.0, std::move(steps), Json::object(), kDt);
}

// The turn about z in degrees of a probe's local rotation (x, y, z, w), and its size.
double turn_of(const Json& probe) {
  const Json& q = probe["localRotation"];
  return 2 * std::atan2(q[2].get<double>(), q[3].get<double>()) * 180 / M_PI;
}

std::vector<Moment> read_sticker_moments(const std::vector<Json>& trace) {
  TraceWalk w(trace);
  w.moment("the sticker marker opens the sticker screen", event_named("scene.load", "Sticker"),
           [](std::size_t) { return std::string("sticker01 opens the sticker screen"); });
  w.moment("the flower sticker placed and selected", event_at("probe", kFlower),
           [&](std::size_t i) -> std::optional<std::string> {
             const Json& p = w.at(i);
             if (!flag(p, "found") || !flag(p, "editing")) return std::nullopt;
             return "three stickers placed in the safe area; the last listed, the flower, "
                    "selected with its edit menu";
           });
  w.moment("two fingers spread and turn the flower", event_at("probe", kFlower),
           [&](std::size_t i) -> std::optional<std::string> {
             const Json& p = w.at(i);
             if (!flag(p, "found") || !p.contains("stickerSize")) return std::nullopt;
             double side = p["stickerSize"][0].get<double>(), turn = turn_of(p);
             double want = kSide * kEndHalf / kStartHalf;
             if (std::fabs(side - want) > 1 || std::fabs(turn - kTurnDegrees) > 0.5)
               return std::nullopt;
             char text[128];
             std::snprintf(text, sizeof text,
                           "pinch and turn: the flower from %.0f to %.0f pixels, turned %.1f "
                           "degrees counter-clockwise",
                           kSide, side, turn);
             return std::string(text);
           });
  w.moment("a tap on its delete button removes the flower", event_at("probe", kFlower),
           [&](std::size_t i) -> std::optional<std::string> {
             if (flag(w.at(i), "found")) return std::nullopt;
             return std::string("the delete button's tap removed the flower with its template");
           });
  w.moment("the capture control shows the decorated picture", event_at("probe", kPreview),
           [&](std::size_t i) -> std::optional<std::string> {
             if (!flag(w.at(i), "activeInHierarchy")) return std::nullopt;
             return std::string("the capture control's preview shows the decorated picture");
           });
  w.moment("saving shows the saved-photo dialog", event_at("probe", kDialog),
           [&](std::size_t i) -> std::optional<std::string> {
             const Json& scale = w.at(i)["localScale"];
             if (!flag(w.at(i), "activeInHierarchy") || !scale.is_array() ||
                 scale[0].get<double>() < 0.95)
               return std::nullopt;
             return std::string("the saved-photo dialog shown over the preview");
           });
  return std::move(w).moments();
}

const PhaseRegistrar kStickersPhase{{
    .folder = "stickers",
    .order = 20,
    .needs_pictures = false,
    .flag = "",
    .bundles = {kStickers},
    .summary = "the sticker marker: its three stickers, one spread and turned by two fingers,\n"
               "then removed by its delete button, with pictures before and after each; the\n"
               "decorated picture captured and saved, with its dialog",
    .script = stickers_script,
    .moments = read_sticker_moments,
}};

}  // namespace
}  // namespace qel::runner::demo
