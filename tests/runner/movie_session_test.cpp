// The full-screen movies in sessions: taps and clicks reach the movie's controls through the
// touch screen, as a finger would, on the full-screen movie screen and on the tap-to-act
// content placed on the AR screen.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "temp_folder.h"
#include "tests/support/session_run.h"

namespace qel::runner {
namespace {

using nlohmann::json;
using test_support::run_session;
using test_support::SessionRun;

// The output folder is local to this call, so the tests work from the returned SessionRun and not
// from files in it. Relative paths in a script, such as ../samples/targets.json, start from the
// examples folder.
SessionRun run(const std::string& text) {
  TempFolder out;
  return run_session(text, QEL_SOURCE_DIR "/examples", out.path());
}

TEST(MovieSessionTest, ATapShowsTheHiddenControlsAndAClickOnTheirBackControlLeaves) {
  // The same back control is clicked twice, at 0.5 while hidden and at 1.5 after the tap in the
  // middle of the 540 by 960 screen. Only the second click may leave the movie.
  SessionRun r = run(R"({"screen": "FullScreenMovie", "dt": 0.0333333, "until": 3,
      "settings": {"screen_size": [540, 960]},
      "steps": [{"at": 0.5, "do": "click", "path": "Canvas/CommonUI/BackButton"},
                {"at": 0.6, "do": "probe", "path": "Canvas/CommonUI"},
                {"at": 1.0, "do": "tap", "x": 270, "y": 480},
                {"at": 1.1, "do": "probe", "path": "Canvas/CommonUI"},
                {"at": 1.5, "do": "click", "path": "Canvas/CommonUI/BackButton"}]})");
  // A click on a hidden control is logged and the session goes on; it is not a failed step.
  ASSERT_TRUE(r.status.ok()) << r.status.error();
  const auto probes = r.events("probe");
  ASSERT_EQ(probes.size(), 2u);
  EXPECT_FALSE(probes[0]["active"]) << "hidden while the movie plays";
  EXPECT_TRUE(probes[1]["active"]) << "shown by the tap on the movie";
  EXPECT_TRUE(r.logged("'Canvas/CommonUI/BackButton' is hidden; the click reaches nothing"));

  // The first load is the opening of the movie screen itself, so the second is the one the click
  // caused. The tolerance of 0.05 s leaves room for one frame of 0.0333 s.
  const auto loads = r.events("scene.load");
  ASSERT_EQ(loads.size(), 2u);
  EXPECT_EQ(loads[1]["name"], "AR");
  EXPECT_NEAR(loads[1]["t"].get<double>(), 1.5, 0.05) << "the back control, not the movie's end";
}

TEST(MovieSessionTest, AClickOnWhatIsNotThereFailsTheStepNamingIt) {
  struct Case {
    const char* path;
    const char* error;
  };
  // The first path matches no object at all; the second finds an object that cannot be clicked.
  for (const Case& c : {Case{"Canvas/Nowhere", "no object 'Canvas/Nowhere' on screen"},
                        Case{"FullScreenMovie", "'FullScreenMovie' is not an interface element"}}) {
    SessionRun r = run(std::string(R"({"screen": "FullScreenMovie", "until": 1,
        "steps": [{"at": 0.5, "do": "click", "path": ")") +
                       c.path + R"("}]})");
    ASSERT_FALSE(r.status.ok()) << c.path;
    EXPECT_NE(r.status.error().find(c.error), std::string::npos) << r.status.error();
  }
}

// chara01: opening to 3 s of movie time, then each accepted tap seeks to 3000 ms.
TEST(MovieSessionTest, TapsOnTheCharacterPlayItsActionOnlyFromTheIdlePicture) {
  // Taps come at 2.0 in the opening, at 5.0 on the idle picture and at 6.0 inside the action,
  // which lasts from 5.0 to 8.0. The close control is clicked at 11.0, well after the action has
  // ended.
  SessionRun r = run(R"({"screen": "AR", "dt": 0.0333333, "until": 12,
      "settings": {"serve": "@samples", "targets": "../samples/targets.json",
                   "recognition_delay": 0.1, "screen_size": [540, 960],
                   "permissions": {"android.permission.CAMERA": "granted"}},
      "steps": [{"at": 0.2, "do": "show_marker", "name": "chara01"},
                {"at": 2.0, "do": "tap", "x": 270, "y": 480},
                {"at": 5.0, "do": "tap", "x": 270, "y": 480},
                {"at": 6.0, "do": "tap", "x": 270, "y": 480},
                {"at": 11.0, "do": "click", "path": "ImageTarget/Content/chara01/Controls/CloseButton"}]})");
  ASSERT_TRUE(r.status.ok()) << r.status.error();
  const auto started = r.events("video.event", "Started");
  ASSERT_FALSE(started.empty());
  const double t0 = started[0]["t"];
  // Without this check the tap at 2.0 could come before the movie had started and would prove
  // nothing about the opening.
  ASSERT_LT(t0, 2.0) << "the movie plays before the first tap";

  // The tap in the opening and the one during the action change nothing.
  const auto seeks = r.events("video.event", "StartedSeeking");
  ASSERT_EQ(seeks.size(), 1u);
  EXPECT_NEAR(seeks[0]["t"].get<double>(), 5.0, 0.05);
  EXPECT_EQ(seeks[0]["timeMs"], 3000.0);
  const auto finished = r.events("video.event", "FinishedPlaying");
  // The movie runs 3 s beyond the point it seeks to, so the accepted tap at 5.0 ends it at 8.0. A
  // single finish also shows that the tap at 6.0 did not start the action over.
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_NEAR(finished[0]["t"].get<double>(), 5.0 + 3.0, 0.1);

  const auto loads = r.events("scene.load");
  ASSERT_EQ(loads.size(), 2u);
  EXPECT_EQ(loads[1]["name"], "AR");
  EXPECT_NEAR(loads[1]["t"].get<double>(), 11.0, 0.05);
}

}  // namespace
}  // namespace qel::runner
