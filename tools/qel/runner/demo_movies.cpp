// The demo's tap-to-act phase: the marker chara01 places a character movie with an alpha
// channel that stands on the marker over the camera picture; its opening plays and it rests
// on the idle picture (a picture), a tap in the opening is ignored, a tap on the idle
// character plays the action from 3000 ms (a picture), the movie's end leaves it idle again,
// and a further tap plays the action once more.
#include <cmath>
#include <cstdio>
#include <string>

#include "tools/qel/runner/demo_trace.h"

namespace qel::runner::demo {
namespace {

constexpr char kChara[] = "chara01";
constexpr char kCharacterPath[] = "ImageTarget/Content/chara01/Character";
constexpr char kIdlePicture[] = "movies-1-idle-over-camera";
constexpr char kActionPicture[] = "movies-2-action";
constexpr double kTapX = 540, kTapY = 960;  // the middle of the screen: the tap area

Json movies_script(const PhaseInput& input) {
  // Found at about 0.7 s: the opening plays to about 3.8 s, the idle picture rests from there.
  Json steps = Json::array({
      step(0.2, "show_marker", {{"name", kChara}}),
      step(2.0, "tap", {{"x", kTapX}, {"y", kTapY}}),  // in the opening: ignored
      step(4.5, "probe", {{"path", kCharacterPath}}),
      step(4.6, "screenshot", {{"name", kIdlePicture}}),
      step(5.0, "tap", {{"x", kTapX}, {"y", kTapY}}),
      step(6.0, "screenshot", {{"name", kActionPicture}}),
      step(6.5, "tap", {{"x", kTapX}, {"y", kTapY}}),  // during the action: ignored
      step(8.6, "probe", {{"path", kCharacterPath}}),
      step(9.0, "tap", {{"x", kTapX}, {"y", kTapY}}),
  });
  return ar_session(input, 10.0, std::move(steps),
                    {{"permissions", {{"android.permission.CAMERA", "granted"}}}});
}

bool movie_event(const Json& l, const char* type) {
  return is(l, "video.event") && text_of(l, "path") == kCharacterPath && text_of(l, "type") == type;
}

// The probe's movie, when it rests (paused) at `near_ms` within a frame of the movie.
std::optional<Json> resting_movie(const TraceWalk& w, std::size_t from, double near_ms) {
  auto movie = w.probe_after(from, kCharacterPath, "movie");
  if (!movie || !movie->is_object() || flag(*movie, "playing") ||
      std::abs(number(*movie, "timeMs") - near_ms) > 40)
    return std::nullopt;
  return movie;
}

std::vector<Moment> read_movies_moments(const std::vector<Json>& trace) {
  TraceWalk w(trace);
  std::size_t started_at = 0;
  w.moment(
      "chara01 found: its character movie starts on the marker",
      [](const Json& l) { return movie_event(l, "Started"); },
      [&](std::size_t i) -> std::optional<std::string> {
        started_at = i;
        return std::string("chara01 found: its character movie (VP9 with alpha) plays");
      });
  w.moment(
      "the opening ends and the character rests on its idle picture over the camera picture",
      event_named("screenshot", kIdlePicture), [&](std::size_t i) -> std::optional<std::string> {
        // Nothing sought in the opening: the tap at 2 s was ignored.
        auto seek =
            w.find([](const Json& l) { return movie_event(l, "StartedSeeking"); }, started_at);
        if (seek && *seek < i) return std::nullopt;
        auto movie = resting_movie(w, started_at, 3000 + 1000.0 / 60);
        if (!movie) return std::nullopt;
        char text[160];
        std::snprintf(text, sizeof text,
                      "a tap in the opening was ignored; the character rests at %.0f ms, drawn "
                      "with its transparency over the camera picture (picture %s)",
                      number(*movie, "timeMs"), kIdlePicture);
        return std::optional<std::string>(text);
      });
  std::size_t action_at = 0;
  w.moment(
      "a tap plays the action from 3000 ms",
      [](const Json& l) { return movie_event(l, "StartedSeeking"); },
      [&](std::size_t i) -> std::optional<std::string> {
        if (number(w.at(i), "timeMs") != 3000 ||
            !w.find(event_named("screenshot", kActionPicture), i))
          return std::nullopt;
        action_at = i;
        return std::string("a tap on the character plays its action from 3000 ms (picture ") +
               kActionPicture + ")";
      });
  w.moment(
      "the action plays to the end and the character is idle again",
      [](const Json& l) { return movie_event(l, "FinishedPlaying"); },
      [&](std::size_t i) -> std::optional<std::string> {
        // The tap during the action sought nothing.
        auto next_seek =
            w.find([](const Json& l) { return movie_event(l, "StartedSeeking"); }, action_at + 1);
        if (next_seek && *next_seek < i) return std::nullopt;
        auto movie = resting_movie(w, i, number(w.at(i), "timeMs"));
        if (!movie) return std::nullopt;
        return std::string(
            "a tap during the action was ignored; at its end the character rests "
            "again");
      });
  w.moment(
      "the next tap plays the action again",
      [](const Json& l) { return movie_event(l, "StartedSeeking"); },
      [&](std::size_t i) -> std::optional<std::string> {
        if (number(w.at(i), "timeMs") != 3000) return std::nullopt;
        return std::string("the next tap plays the action again from 3000 ms");
      });
  return std::move(w).moments();
}

const PhaseRegistrar kMovies{{
    .folder = "movies",
    .order = 55,
    .needs_pictures = true,
    .flag = {},
    .bundles = {kChara},
    .summary = "the tap-to-act character with an alpha channel over the camera picture: idle\n"
               "(picture), a tap plays the action (picture), back to idle, taps in the opening\n"
               "and during the action ignored",
    .script = movies_script,
    .moments = read_movies_moments,
}};

}  // namespace
}  // namespace qel::runner::demo
