// The demo's photo-frame phases. photoframe01 is found: its character movie plays with the
// controls hidden (a picture); at its end the photo frame and the controls come back (a
// picture of the frame with the capture control); a tap on the capture control plays the
// shutter and opens the preview (a picture); two presses of save store one JPEG in the camera
// folder, announced to the media scanner, checked and kept in OUT/photoframe/photos/, and the
// saved-photo dialog grows in (a picture). Then,
// with storage refused, saving shows the Japanese alert (a picture).
#include <cstdio>
#include <string>

#include "tools/qel/runner/demo_trace.h"

namespace qel::runner::demo {
namespace {

// Two demo phases are set up here, each as a pair: a script of timed steps for the session, and a
// reader that walks the resulting trace and turns it into moments. The two halves meet in the
// names below: a script probes a path or takes a picture, and its reader looks for trace lines
// with the same path or picture name, so a step and its check have to change together. Readers
// also depend on the order of steps, since most pictures are searched for only from the matched
// line onwards. The second phase walks a shorter route to the same save button with the storage
// permission answered differently.
constexpr char kFrame[] = "photoframe01";
constexpr char kMoviePicture[] = "pf-1-movie";
constexpr char kFramePicture[] = "pf-2-frame";
constexpr char kPreviewPicture[] = "pf-3-preview";
constexpr char kSavedPicture[] = "pf-4-saved";
constexpr char kAlertPicture[] = "pf-5-storage-alert";
constexpr char kDialog[] = "CaptureCanvas/DialogSuccessPortrait";
constexpr char kCommonUI[] = "Canvas/CommonUI";
// Repeats the marker name inside the path, so a change to kFrame has to be made here as well.
constexpr char kFrameObject[] = "MainCamera/photoframe01/Frame";
constexpr char kSave[] = "CaptureCanvas/CapturePreviewPortrait/SaveButton";
constexpr char kAlertTitle[] = "CaptureCanvas/PhotoLibraryPermission/Panel/Title";
constexpr char kAlertMessage[] = "CaptureCanvas/PhotoLibraryPermission/Panel/Message";
// The capture control's middle on a 1080 x 1920 screen, y up from the bottom edge.
constexpr double kCaptureX = 540, kCaptureY = 197;

// The storage permission answered `storage_answer`.
Json storage_answered(const char* storage_answer) {
  // The outer object is passed to ar_session as its extra settings; the inner one maps a
  // permission to its answer, "allow" in one phase and "deny" in the other.
  return {{"permissions", {{"android.permission.WRITE_EXTERNAL_STORAGE", storage_answer}}}};
}

// The movie starts about 1.2 s in and runs four seconds; the frame is back at about 5.2 s.
Json photoframe_script(const PhaseInput& input) {
  // Steps that share a time are listed in the order the reader needs. At 6.0 s the frame is probed
  // first, then the controls, then the picture is taken, because the reader starts at the frame's
  // probe and looks forward for the other two. A picture listed before its probe would not be
  // found. The two save clicks are 0.1 s apart, so the second one tests a repeated press.
  Json steps = Json::array({
      step(0.2, "show_marker", {{"name", kFrame}}),
      step(3.0, "probe", {{"path", kCommonUI}}),
      step(3.0, "screenshot", {{"name", kMoviePicture}}),
      step(6.0, "probe", {{"path", kFrameObject}}),
      step(6.0, "probe", {{"path", kCommonUI}}),
      step(6.0, "screenshot", {{"name", kFramePicture}}),
      step(6.2, "tap", {{"x", kCaptureX}, {"y", kCaptureY}}),
      step(6.8, "screenshot", {{"name", kPreviewPicture}}),
      step(7.0, "click", {{"path", kSave}}),
      step(7.1, "click", {{"path", kSave}}),
      // The photo is stored about 7.1 s in, the dialog grows in a second later.
      step(8.9, "probe", {{"path", kDialog}}),
      step(8.9, "screenshot", {{"name", kSavedPicture}}),
  });
  // The save ends about 1.2 s after the press, its dialog 2.2 s later.
  return ar_session(input, 11.0, std::move(steps), storage_answered("allow"));
}

Json denied_script(const PhaseInput& input) {
  // The message is probed before the picture, as the reader looks for the picture from the
  // message's probe onwards. The title may come earlier because it is searched for from the start
  // of the trace.
  Json steps = Json::array({
      step(0.2, "show_marker", {{"name", kFrame}}),
      step(6.0, "tap", {{"x", kCaptureX}, {"y", kCaptureY}}),
      step(7.0, "click", {{"path", kSave}}),
      step(7.5, "probe", {{"path", kAlertTitle}}),
      step(7.5, "probe", {{"path", kAlertMessage}}),
      step(7.5, "screenshot", {{"name", kAlertPicture}}),
  });
  return ar_session(input, 8.0, std::move(steps), storage_answered("deny"));
}

// The controls are probed twice on one path, hidden at 3.0 s and shown at 6.0 s; `active` is what
// tells the two lines apart.
bool probe_active(const Json& l, const char* path, bool active) {
  return is(l, "probe") && text_of(l, "path") == path && flag(l, "activeInHierarchy") == active;
}

std::vector<Moment> read_photoframe_moments(const std::vector<Json>& trace) {
  TraceWalk w(trace);
  w.moment("photoframe01 found: the photo-frame screen opens",
           event_named("scene.load", "Photoframe"),
           [&](std::size_t) { return std::string("photoframe01 found: the photo-frame screen"); });
  w.moment(
      "the character movie plays full-screen with the controls hidden",
      [](const Json& l) { return probe_active(l, kCommonUI, false); },
      [&](std::size_t i) -> std::optional<std::string> {
        auto started = w.find(
            [](const Json& l) {
              return is(l, "video.event") && text_of(l, "type") == "Started" &&
                     text_of(l, "path").find(kFrame) != std::string::npos;
            },
            0);
        if (!started || *started > i || !w.find(event_named("screenshot", kMoviePicture), i))
          return std::nullopt;
        return std::string("the character movie plays, the controls hidden (picture ") +
               kMoviePicture + ")";
      });
  w.moment(
      "at the movie's end the frame and the capture control come back",
      [](const Json& l) { return probe_active(l, kFrameObject, true); },
      [&](std::size_t i) -> std::optional<std::string> {
        // Searching from the frame's probe passes over the earlier controls probe at 3.0 s.
        auto controls = w.find([](const Json& l) { return probe_active(l, kCommonUI, true); }, i);
        if (!controls || !w.find(event_named("screenshot", kFramePicture), i)) return std::nullopt;
        return std::string("the movie ended: the photo frame with the capture control (picture ") +
               kFramePicture + ")";
      });
  w.moment(
      "a tap on the capture control: the shutter, the capture and the preview",
      [](const Json& l) { return is(l, "audio.play") && text_of(l, "clip") == "shutter_click"; },
      [&](std::size_t i) -> std::optional<std::string> {
        // The capture has to be written after the shutter line; an earlier file.write is not
        // considered.
        auto file = w.find(
            [](const Json& l) {
              return is(l, "file.write") &&
                     text_of(l, "path").find("ScreenShot") != std::string::npos;
            },
            i);
        if (!file || !w.find(event_named("screenshot", kPreviewPicture), i)) return std::nullopt;
        return "the shutter sounded, " + text_of(w.at(*file), "path") +
               " was captured and the preview opened (picture " + kPreviewPicture + ")";
      });
  w.moment(
      "two presses of save store one JPEG in the camera folder, announced as image/jpeg",
      [](const Json& l) { return is(l, "photo.check"); },
      [&](std::size_t i) -> std::optional<std::string> {
        const Json& check = w.at(i);
        // The first announcement is taken from the whole trace, but one that follows the check
        // refuses the moment. The image/jpeg announcement must therefore come before the
        // photo.check line.
        auto scan = w.find([](const Json& l) { return is(l, "media.scan"); }, 0);
        if (!flag(check, "jpeg") || !scan || text_of(w.at(*scan), "type") != "image/jpeg" ||
            w.find([](const Json& l) { return is(l, "media.scan"); }, i + 1))
          return std::nullopt;
        const Json& size = check["size"];
        std::string text = "one photo saved: " + text_of(check, "path") + ", a valid JPEG of " +
                           size[0].dump() + " x " + size[1].dump();
        // The suffix is left out when `kept` is empty; the moment still counts.
        if (const std::string kept = text_of(check, "kept"); !kept.empty())
          text += " (kept as " + kept + ")";
        return text;
      });
  w.moment("the success dialog grows in", event_at("probe", kDialog),
           [&](std::size_t i) -> std::optional<std::string> {
             const Json& scale = w.at(i)["localScale"];
             // The dialog is still growing when it appears, so its x scale has to have reached
             // 0.95 by the probe at 8.9 s: 0.94 is refused, 0.95 passes. The array test comes
             // first so that scale[0] is read only from an array.
             if (!scale.is_array() || scale[0].get<double>() < 0.95 ||
                 !w.find(event_named("screenshot", kSavedPicture), i))
               return std::nullopt;
             return std::string("the saved-photo dialog shown (picture ") + kSavedPicture + ")";
           });
  // The walk is given up here, so `w` must not be used after this call.
  return std::move(w).moments();
}

std::vector<Moment> read_denied_moments(const std::vector<Json>& trace) {
  TraceWalk w(trace);
  w.moment(
      "storage refused on the photo-frame screen",
      [](const Json& l) {
        return is(l, "permission.request") && text_of(l, "answer") == "deny" &&
               text_of(l, "permission") == "android.permission.WRITE_EXTERNAL_STORAGE";
      },
      [&](std::size_t) { return std::string("the storage question answered with deny"); });
  w.moment("saving then shows the alert with the storage message", event_at("probe", kAlertMessage),
           [&](std::size_t i) -> std::optional<std::string> {
             const std::string message = text_of(w.at(i), "text");
             auto title = w.find(
                 [](const Json& l) {
                   return is(l, "probe") && text_of(l, "path") == kAlertTitle &&
                          text_of(l, "text") == "保存に失敗しました";
                 },
                 0);
             // The title has to match in full, while the message only has to begin with the
             // storage sentence (`find` returns 0) and may go on after it. A media.scan anywhere
             // in the trace refuses the moment, since a refused save must announce no photo.
             if (!title || !flag(w.at(i), "activeInHierarchy") ||
                 message.find("ストレージへのアクセスが許可されておりません。") != 0 ||
                 !w.find(event_named("screenshot", kAlertPicture), i) ||
                 w.find([](const Json& l) { return is(l, "media.scan"); }, 0))
               return std::nullopt;
             return std::string("save refused: 保存に失敗しました, the storage message (picture ") +
                    kAlertPicture + ")";
           });
  return std::move(w).moments();
}

// Pictures are required because several moments return nullopt when their screenshot line is
// absent. Order 60 lies between the movies phase's 55 and the refused phase's 61.
const PhaseRegistrar kPhotoframe{{
    .folder = "photoframe",
    .order = 60,
    .needs_pictures = true,
    .flag = {},
    .bundles = {kFrame},
    .summary =
        "the photo-frame marker: its movie (picture), the frame with the capture control\n"
        "(picture), the shutter and preview (picture), one JPEG saved from two presses, the\n"
        "saved-photo dialog (picture)",
    .script = photoframe_script,
    .moments = read_photoframe_moments,
}};

// Refusal needs a trace of its own: the reader turns down any media.scan, which the successful
// save in the other phase produces.
const PhaseRegistrar kPhotoframeDenied{{
    .folder = "photoframe-denied",
    .order = 61,
    .needs_pictures = true,
    .flag = {},
    .bundles = {kFrame},
    .summary = "the photo-frame marker with storage refused: the save-failure alert (picture)",
    .script = denied_script,
    .moments = read_denied_moments,
}};

}  // namespace
}  // namespace qel::runner::demo
