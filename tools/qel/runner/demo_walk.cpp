// The demo's walk over the sample markers and the moments read back from its trace.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <functional>

#include "tools/qel/runner/demo_trace.h"

namespace qel::runner::demo {
namespace {

// Scripts one long session, from the application's start through the title screen to three markers
// on the AR screen, and reads its trace back as a list of named moments. The script places probes
// whose values the reading side later judges, so the two halves depend on each other: a step moved
// or dropped in one can make a moment go missing in the other. Moments are sought in script order
// through one TraceWalk cursor, and a few hand a line index or a movie time on to later ones. The
// last moment also checks the server's own count of bundle requests.
constexpr char kWeb[] = "web01";
constexpr char kModel[] = "poster01";
constexpr char kMovie[] = "movie01";
constexpr char kContent[] = "ImageTarget/Content";
// These paths are built at start-up in the order they are defined, and each uses strings above it:
// kHum needs kScreen, which needs kMoviePath. Moved above its source, a path would be built from a
// string not yet constructed.
const std::string kModelPath = std::string(kContent) + "/" + kModel;
const std::string kChime = kModelPath + "/Chime";
const std::string kMoviePath = std::string(kContent) + "/" + kMovie;
const std::string kScreen = kMoviePath + "/Screen";
const std::string kSoundtrack = kMoviePath + "/Soundtrack";
const std::string kHum = kScreen + "/Hum";
constexpr char kCamera[] = "android.permission.CAMERA";
constexpr char kStorage[] = "android.permission.WRITE_EXTERNAL_STORAGE";
constexpr char kTopUI[] = "TopUI";
constexpr char kLogo[] = "Canvas/Logo";
constexpr char kButtonPlay[] = "Canvas/ButtonPlay";
constexpr char kNotice[] = "Canvas/NoticeInfo";
constexpr char kOfflineOverlay[] = "Canvas/NetworkOverlay";
constexpr char kCacheClear[] = "Canvas/CacheClearComp";
// The title screen opens in the first frames; its intro lasts 4.8 s. The markers are walked
// from here on, so that everything before reads as it did on the AR screen alone.
constexpr double kWalkStart = 7.5;

// A title screen operation, as its control calls it.
Json call(double at, const char* method) {
  // Path, component and method are plain strings here, so a misspelt one is not caught when this
  // is compiled.
  return step(at, "call", {{"path", kTopUI}, {"component", "TopUIController"}, {"method", method}});
}

}  // namespace

// The title steps carry session times, while the walk's steps count from kWalkStart and are
// shifted at the end: 2.0 in the walk is 9.5 s in the session. Probes are timed to fall inside the
// state that read_moments tests. For example, poster01 is hidden at 3.5 and its Chime probed at
// 3.6; it is shown again at 4.0, recognised at about 4.5 and probed at 4.8.
Json walk_script(bool with_pictures) {
  // The title screen: the intro (the logo moves about 0.11 .. 0.44 s after the screen opens,
  // the controls pop by 1.41 s, the notice is in by 3.8 s), the notice closed, the loaded
  // content cleared, then the start control's AR screen.
  Json steps = Json::array({
      step(0.3, "probe", {{"path", kLogo}}),
      step(2.0, "probe", {{"path", kButtonPlay}}),
      step(5.0, "probe", {{"path", kNotice}}),
      call(5.2, "NoticeClose"),
      step(6.0, "probe", {{"path", kNotice}}),
      call(6.0, "ClearCache"),
      step(6.4, "probe", {{"path", kCacheClear}}),
      call(7.0, "TransitionToAR"),
  });
  // Each marker is recognised 0.5 s after it enters the view.
  Json walk = Json::array({
      step(0.5, "show_marker", {{"name", kWeb}}),
      step(1.5, "hide_marker", {{"name", kWeb}}),
      step(2.0, "show_marker", {{"name", kModel}}),
      step(3.0, "probe", {{"path", kChime}}),
      step(3.5, "hide_marker", {{"name", kModel}}),
      step(3.6, "probe", {{"path", kChime}}),
      step(4.0, "show_marker", {{"name", kModel}}),
      step(4.8, "probe", {{"path", kChime}}),
      step(5.0, "hide_marker", {{"name", kModel}}),
      step(5.5, "show_marker", {{"name", kMovie}}),
      step(7.0, "probe", {{"path", kScreen}}),
      step(7.0, "probe", {{"path", kHum}}),
      step(7.5, "hide_marker", {{"name", kMovie}}),
      step(7.6, "probe", {{"path", kScreen}}),
      step(7.6, "probe", {{"path", kSoundtrack}}),
      step(7.6, "probe", {{"path", kHum}}),
      step(8.5, "probe", {{"path", kScreen}}),
      step(9.0, "show_marker", {{"name", kMovie}}),
      step(10.0, "probe", {{"path", kScreen}}),
      step(10.0, "probe", {{"path", kSoundtrack}}),
      step(10.5, "hide_marker", {{"name", kMovie}}),
      // The phone loses its network for a moment: the offline overlay covers the screen.
      step(10.6, "network", {{"reachable", false}}),
      step(10.7, "probe", {{"path", kOfflineOverlay}}),
      step(10.9, "network", {{"reachable", true}}),
      step(10.95, "probe", {{"path", kOfflineOverlay}}),
      // The user leaves the AR screen and comes back: its start empties the bundle table.
      step(11.0, "load_screen", {{"name", "AR"}}),
      step(11.5, "show_marker", {{"name", kModel}}),
      step(12.5, "probe", {{"path", kModelPath}}),
  });
  // No moment reads a screenshot line, so read_moments looks for the same moments with or without
  // pictures.
  if (with_pictures) {
    // The title pictures go straight into steps because their times are session times already; in
    // walk they would be shifted by 7.5 s. They stand after the 7.0 s call, so the array is not in
    // time order.
    steps.push_back(step(0.3, "screenshot", {{"name", kTitlePictures[0]}}));
    steps.push_back(step(2.0, "screenshot", {{"name", kTitlePictures[1]}}));
    steps.push_back(step(5.0, "screenshot", {{"name", kTitlePictures[2]}}));
    walk.push_back(step(0.4, "screenshot", {{"name", "0-scanning"}}));
    walk.push_back(step(1.2, "screenshot", {{"name", "1-web-marker"}}));
    walk.push_back(step(3.0, "screenshot", {{"name", "2-model-placed"}}));
    walk.push_back(step(7.0, "screenshot", {{"name", "3-movie-playing"}}));
    walk.push_back(step(10.7, "screenshot", {{"name", kOfflinePicture}}));
    walk.push_back(step(12.5, "screenshot", {{"name", "4-model-from-cache"}}));
  }
  // Turns walk times into session times: the first show_marker goes from 0.5 to 8.0, a second
  // after TransitionToAR, and the last probe from 12.5 to 20.0, half a second before the session
  // ends at 20.5. A step later than 13.0 in walk time would fall past that end.
  for (Json& s : walk) {
    s["at"] = s["at"].get<double>() + kWalkStart;
    steps.push_back(std::move(s));
  }
  // No "screen": the application's start, the permission screen. The camera is refused, to
  // show that the chain goes on all the same.
  return Json{
      {"dt", 1.0 / 60.0},
      {"until", kWalkStart + 13.0},
      {"settings",
       {{"targets", "targets.json"},
        {"permissions", {{kCamera, "deny"}, {kStorage, "allow"}}},
        {"serve", "@samples"},
        {"recognition_delay", 0.5},
        {"platform", "Android"},
        {"screen_size", {1080, 1920}},
        {"orientation", "Portrait"},
        {"reachable", true},
        {"watch", {kContent}}}},
      {"steps", steps},
  };
}

namespace {

// A web request for `marker`'s bundle (not its manifest).
bool is_bundle_request(const Json& l, const std::string& marker) {
  // The name must stand between a slash and the query, so a URL with a suffix after the marker's
  // name does not match. A line without a url reads as an empty string and does not match either.
  return is(l, "http.request") && text_of(l, "url").find("/" + marker + "?t=") != std::string::npos;
}

std::string size_text(double bytes) {
  char text[32];
  // The units are powers of 1024: 1023 gives "1023 bytes", 2048 gives "2 KB" and 1572864 gives
  // "1.5 MB". A NaN from a missing member fails both comparisons and is printed by the MB branch.
  if (bytes < 1024)
    std::snprintf(text, sizeof text, "%.0f bytes", bytes);
  else if (bytes < 1024 * 1024)
    std::snprintf(text, sizeof text, "%.0f KB", bytes / 1024);
  else
    std::snprintf(text, sizeof text, "%.1f MB", bytes / (1024 * 1024));
  return text;
}

std::string seconds_text(double ms) {
  // Takes milliseconds, as the trace's timeMs gives them: 1234 becomes "1.23 s".
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", ms / 1000);
  return text;
}

std::string volume_text(double volume) {
  char text[32];
  // %g drops trailing zeros, so full volume reads "1" and half volume "0.5".
  std::snprintf(text, sizeof text, "%g", volume);
  return text;
}

}  // namespace

// Every moment call adds one entry, found or not, so the result has the same entries in the same
// order for any trace. The describe callbacks run inside that call, which is why they can capture
// these locals by reference.
std::vector<Moment> read_moments(const std::vector<Json>& trace, const WireCounts& wire) {
  TraceWalk w(trace);
  const std::string model = kModel, movie = kMovie;

  // --- the permission screen and the title screen
  auto asked = [](const char* permission) {
    // Copies the pointer, because the returned predicate is used after the parameter of asked has
    // gone.
    return [permission](const Json& l) {
      return is(l, "permission.request") && text_of(l, "permission") == permission;
    };
  };
  w.moment("the permission screen asks for the camera", asked(kCamera), [&](std::size_t i) {
    return "permission screen: camera asked, answered " + text_of(w.at(i), "answer");
  });
  w.moment("then for storage", asked(kStorage), [&](std::size_t i) {
    return std::string("then storage asked, answered ") + text_of(w.at(i), "answer");
  });
  w.moment("the title screen opens", event_named("scene.load", "Top"),
           [](std::size_t) { return std::string("the title screen opens"); });
  // The same predicate as the first moment, but the cursor is past that request by now, so only a
  // later one can match.
  w.moment(
      "the title screen asks for the refused camera again", asked(kCamera), [&](std::size_t i) {
        return "the title screen asks for the camera again, answered " + text_of(w.at(i), "answer");
      });
  // Height of a probe, or NaN when the position is missing or malformed. NaN fails == and passes
  // !=, so the tests below turn such a probe down instead of reading it as 0.
  auto local_y = [](const Json& probe) {
    const Json& p = probe.value("localPosition", Json::array());
    return p.is_array() && p.size() == 3 && p[1].is_number() ? p[1].get<double>() : std::nan("");
  };
  auto scale_x = [](const Json& probe) {
    const Json& s = probe.value("localScale", Json::array());
    return s.is_array() && s.size() == 3 && s[0].is_number() ? s[0].get<double>() : std::nan("");
  };
  w.moment("the logo arriving", event_at("probe", kLogo),
           [&](std::size_t i) -> std::optional<std::string> {
             double y = local_y(w.at(i));
             double alpha = number(w.at(i), "alpha");
             // Strict bounds on both values show the logo in mid-movement: y 195 at alpha 0.5
             // passes, while y 270 or alpha 1, an end position, does not. The negated form also
             // rejects NaN.
             if (!(y > 120 && y < 270) || !(alpha > 0 && alpha < 1)) return std::nullopt;
             char text[96];
             std::snprintf(text, sizeof text, "intro: the logo arriving (y %.0f of 120 to 270)", y);
             return std::string(text);
           });
  w.moment("the controls popped", event_at("probe", kButtonPlay),
           [&](std::size_t i) -> std::optional<std::string> {
             // Exactly 1, so a control still changing size does not count. The probe at 2.0 s
             // comes after the pop has ended at about 1.41 s.
             if (scale_x(w.at(i)) != 1) return std::nullopt;
             return std::string("intro: the start and how-to controls popped");
           });
  w.moment("the notice in", event_at("probe", kNotice),
           [&](std::size_t i) -> std::optional<std::string> {
             if (local_y(w.at(i)) != 0 || number(w.at(i), "alpha") != 1) return std::nullopt;
             return std::string("intro: the notice panel in over the dimmed backdrop");
           });
  // The search begins again at the probe that showed the notice in, but that one had alpha 1 and
  // is turned down here, so the later probe, taken after NoticeClose, has to match.
  w.moment("the notice closed", event_at("probe", kNotice),
           [&](std::size_t i) -> std::optional<std::string> {
             if (scale_x(w.at(i)) != 0 || number(w.at(i), "alpha") != 0) return std::nullopt;
             return std::string("the notice closed");
           });
  w.moment("the loaded content cleared, with its notice", event_at("probe", kCacheClear),
           [&](std::size_t i) -> std::optional<std::string> {
             // Checks the effect on screen, an active notice at full size, and not the unloading
             // of the bundles itself.
             if (!flag(w.at(i), "active") || scale_x(w.at(i)) != 1) return std::nullopt;
             return std::string("cache cleared: the loaded bundles unloaded, its notice shown");
           });
  w.moment("the start control opens the AR screen", event_named("scene.load", "AR"),
           [](std::size_t) { return std::string("the start control opens the AR screen"); });

  // --- the web marker
  w.moment(std::string(kWeb) + " found", event_named("tracking.found", kWeb),
           [](std::size_t) { return std::string(kWeb) + " found (type web)"; });
  // Any url.open line will do, since the cursor already stands at web01 being found.
  w.moment(
      "its page opens in the browser", [](const Json& l) { return is(l, "url.open"); },
      [&](std::size_t i) { return "web page opened: " + text_of(w.at(i), "url"); });

  // --- the model marker: downloaded, placed, lost, found again
  std::optional<double> model_bytes;
  w.moment(model + " found and its bundle downloaded", event_named("tracking.found", model),
           [&](std::size_t i) -> std::optional<std::string> {
             auto r = w.find([&](const Json& l) { return is_bundle_request(l, model); }, i);
             // Without a request after the found line this marker sighting is passed over and a
             // later one is tried.
             if (!r) return std::nullopt;
             model_bytes = number(w.at(*r), "bytes");
             return model + " found — downloading " + size_text(*model_bytes);
           });
  w.moment(
      "the download completes with progress",
      [](const Json& l) { return is(l, "download.callback") && flag(l, "isComplete"); },
      [&](std::size_t i) -> std::optional<std::string> {
        int calls = 0;
        // During describe the cursor still stands at the previous moment, here the line where the
        // marker was found, so this counts the unfinished callbacks between that and completion. A
        // callback without isComplete counts as unfinished.
        for (std::size_t k = w.cursor(); k < i; ++k)
          calls += is(w.at(k), "download.callback") && !flag(w.at(k), "isComplete");
        // A completion with no progress before it is not accepted; the search goes on to the next
        // one.
        if (calls == 0) return std::nullopt;
        return "download complete after " + std::to_string(calls) + " progress call" +
               (calls == 1 ? "" : "s");
      });
  std::optional<std::size_t> model_placed;
  w.moment("model " + model + " placed on the marker", event_at("object.added", kModelPath),
           [&](std::size_t i) -> std::optional<std::string> {
             // Kept for the moment where the marker is found again, which checks that nothing was
             // removed or fetched since this line.
             model_placed = i;
             return "model " + model + " placed on the marker";
           });
  w.moment("its Chime plays", event_at("audio.play", kChime),
           [&](std::size_t i) { return "its Chime plays (" + text_of(w.at(i), "clip") + ")"; });
  w.moment(model + " lost: its Chime muted", event_named("tracking.lost", model),
           [&](std::size_t i) -> std::optional<std::string> {
             // Uses the first Chime probe after the loss, the one scripted 0.1 s after the marker
             // is hidden. A probe without a volume gives NaN, which differs from 0 and is refused.
             auto sound = w.probe_after(i, kChime, "sound");
             if (!sound || number(*sound, "volume") != 0) return std::nullopt;
             return model + " lost — the model hides, its Chime muted (volume 0)";
           });
  w.moment(model + " found again: the same model, its Chime at volume 1",
           event_named("tracking.found", model), [&](std::size_t i) -> std::optional<std::string> {
             auto sound = w.probe_after(i, kChime, "sound");
             if (!sound || number(*sound, "volume") != 1) return std::nullopt;
             // The model must be the same one, so neither a removal nor a new bundle request may
             // lie between its placing and this line. With the placing at 100 and this line at
             // 140, a removal at 120 refuses it, while one at 200, when the movie replaces the
             // model, does not. Both fallbacks are chosen so that finding nothing passes. If the
             // placing was missed, the check is left out.
             if (model_placed &&
                 (w.find(event_at("object.removed", kModelPath), *model_placed).value_or(i) < i ||
                  w.find([&](const Json& l) { return is_bundle_request(l, model); }, *model_placed)
                          .value_or(trace.size()) < i))
               return std::nullopt;
             return model + " found again — the same model, its Chime back at volume 1";
           });

  // --- the movie marker: replaces the model, plays, pauses with the marker, resumes
  w.moment(movie + " found: " + model + "'s model removed, its bundle downloaded",
           event_named("tracking.found", movie), [&](std::size_t i) -> std::optional<std::string> {
             auto r = w.find([&](const Json& l) { return is_bundle_request(l, movie); }, i);
             // Both the download and the removal of the old model must follow the found line, but
             // their order between themselves is free.
             if (!r || !w.find(event_at("object.removed", kModelPath), i)) return std::nullopt;
             return movie + " found — " + model + "'s model removed, downloading " +
                    size_text(number(w.at(*r), "bytes"));
           });
  w.moment("model " + movie + " placed on the marker", event_at("object.added", kMoviePath),
           [&](std::size_t) { return "model " + movie + " placed on the marker"; });
  w.moment(
      "its movie starts",
      [&](const Json& l) {
        // The event type is tested as well, since the same path can report other video events.
        return event_at("video.event", kScreen)(l) && text_of(l, "type") == "Started";
      },
      [&](std::size_t) { return std::string("its movie starts"); });
  w.moment("the movie plays", event_at("probe", kScreen),
           [&](std::size_t i) -> std::optional<std::string> {
             const Json& m = w.at(i).value("movie", Json::object());
             // A missing timeMs is NaN and fails the > test, so the negation refuses it together
             // with a movie still at 0.
             if (!flag(m, "playing") || !(number(m, "timeMs") > 0)) return std::nullopt;
             return "the movie plays: " + seconds_text(number(m, "timeMs")) + " in";
           });
  // Set only when the loss below is found. Until then NaN makes the comparisons in the hold and
  // play-on moments fail, so a missed loss makes those two missing as well.
  double held_ms = std::nan("");
  std::size_t paused_probe = 0;
  w.moment(movie + " lost: the movie paused, the Soundtrack muted, the deeper Hum left alone",
           event_named("tracking.lost", movie), [&](std::size_t i) -> std::optional<std::string> {
             auto screen = w.probe_after(i, kScreen, "movie");
             auto soundtrack = w.probe_after(i, kSoundtrack, "sound");
             // The cursor stands at the probe that showed the movie playing, and the script probes
             // the Hum right after the Screen at 7.0. With those two steps swapped, the first Hum
             // probe after the cursor would be the one taken after the loss, and the volume would
             // be compared with itself.
             auto hum_before = w.probe_after(w.cursor(), kHum, "sound");
             auto hum = w.probe_after(i, kHum, "sound");
             if (!screen || flag(*screen, "playing") || !soundtrack ||
                 number(*soundtrack, "volume") != 0 || !hum || !hum_before ||
                 number(*hum, "volume") != number(*hum_before, "volume"))
               return std::nullopt;
             held_ms = number(*screen, "timeMs");
             // This is the same probe that screen was read from, so the dereference relies on the
             // test of screen above.
             paused_probe = *w.find(event_at("probe", kScreen), i);
             return movie + " lost — movie paused at " + seconds_text(held_ms) +
                    ", Soundtrack muted, Hum (one level deeper) still at volume " +
                    volume_text(number(*hum, "volume"));
           });
  w.moment("the movie holds while the marker is away", event_at("probe", kScreen),
           [&](std::size_t i) -> std::optional<std::string> {
             // The cursor rests on the tracking.lost line, so the first Screen probe met here is
             // the one held_ms came from. Skipping it makes the comparison use a later probe,
             // scripted at 8.5, 0.9 s after the first.
             if (i <= paused_probe) return std::nullopt;
             const Json& m = w.at(i).value("movie", Json::object());
             // The time must be exactly equal: held at 1600 ms, a later reading of 1601 ms means
             // the movie moved and is refused.
             if (flag(m, "playing") || number(m, "timeMs") != held_ms) return std::nullopt;
             return "the movie still holds at " + seconds_text(held_ms);
           });
  w.moment(movie + " found again: the movie resumes", event_named("tracking.found", movie),
           [&](std::size_t i) -> std::optional<std::string> {
             auto started = w.find(
                 [&](const Json& l) {
                   return event_at("video.event", kScreen)(l) && text_of(l, "type") == "Started";
                 },
                 i);
             // Resuming is recognised by another Started event on the Screen; the marker being
             // found is not enough.
             if (!started) return std::nullopt;
             return movie + " found again — the movie resumes";
           });
  w.moment("the movie plays on, the Soundtrack at volume 1", event_at("probe", kScreen),
           [&](std::size_t i) -> std::optional<std::string> {
             const Json& m = w.at(i).value("movie", Json::object());
             // probe_after begins one line past its argument, so i - 1 makes it search from this
             // probe's own line. The script places the Soundtrack probe right after the Screen
             // probe at 10.0.
             auto soundtrack = w.probe_after(i - 1, kSoundtrack, "sound");
             // The time must be beyond the held one: after a hold at 1500 ms, 2000 ms passes,
             // while a movie started over and now at 500 ms does not.
             if (!flag(m, "playing") || !(number(m, "timeMs") > held_ms) || !soundtrack ||
                 number(*soundtrack, "volume") != 1)
               return std::nullopt;
             return "the movie plays on: " + seconds_text(number(m, "timeMs")) +
                    " in, Soundtrack at volume 1";
           });

  // --- the network lost and back
  w.moment("the offline overlay shown while the network is lost",
           event_at("probe", kOfflineOverlay), [&](std::size_t i) -> std::optional<std::string> {
             // The probe's alpha carries the backdrop's own translucency.
             if (!(number(w.at(i), "alpha") > 0)) return std::nullopt;
             return std::string("network lost: the offline overlay shown");
           });
  // The search starts on the probe that showed the overlay, but its alpha above 0 fails the test
  // here, so the probe at 10.95 in the walk, after the network is back, is the one that can match.
  w.moment("the offline overlay gone with the network back", event_at("probe", kOfflineOverlay),
           [&](std::size_t i) -> std::optional<std::string> {
             // A probe without an alpha gives NaN, which differs from 0, so a missing value is not
             // taken for a hidden overlay.
             if (number(w.at(i), "alpha") != 0) return std::nullopt;
             return std::string("network back: the overlay gone");
           });

  // --- the model marker again, after the AR screen was left: from the bundle cache
  w.moment("the AR screen opened again", event_named("scene.load", "AR"),
           [](std::size_t) { return std::string("left the AR screen and came back"); });
  // Returning to the AR screen comes first, so the earlier sightings of the same marker lie behind
  // the cursor.
  w.moment(model + " found: its bundle served by the bundle cache",
           event_named("tracking.found", model), [&](std::size_t i) -> std::optional<std::string> {
             auto hit = w.find(
                 [&](const Json& l) {
                   return is(l, "bundle.cache") && text_of(l, "name") == model &&
                          text_of(l, "action") == "hit";
                 },
                 i);
             // No request for the model's bundle may appear from this line to the end of the
             // trace, not just before the model is placed. The manifest does not count, since
             // is_bundle_request passes it over.
             if (!hit || w.find([&](const Json& l) { return is_bundle_request(l, model); }, i))
               return std::nullopt;
             return model + " found — bundle.cache hit, only the manifest is fetched";
           });
  w.moment("model " + model + " placed again without its bundle on the wire",
           event_at("object.added", kModelPath), [&](std::size_t) -> std::optional<std::string> {
             // This count comes from the server's side, not from the trace, and covers the whole
             // walk: 0 means the bundle was never sent and 2 that it was fetched again, and either
             // leaves the moment missing.
             if (wire.model_bundle_requests != 1) return std::nullopt;
             return "model " + model + " placed on the marker; the server sent its bundle " +
                    "once in the whole walk";
           });
  // moments() can be called only on an rvalue and moves the list out, so the walk must not be used
  // after this.
  return std::move(w).moments();
}

}  // namespace qel::runner::demo
