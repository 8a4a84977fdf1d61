// qel run in a real window under a virtual X server: the permission screen's question is
// drawn as the system's dialog over the screen, the run waits for its answer, mouse clicks
// answer it, and R turns the phone and the window with it; on the full-screen movie the mouse
// is the finger that brings the controls back and presses them; on the VR screen V switches
// the view and a right-button drag turns the phone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "engine/image/codec.h"
#include "temp_folder.h"
#include "tests/support/virtual_display.h"

namespace {

std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), {}};
}

// What one of this folder's window scripts left: its exit status, its output and the trace.
struct ScriptRun {
  int status;
  std::string log, trace;
};

// Runs `script QEL OUT [ARGS]` in a virtual X server.
ScriptRun run_window_script(const std::string& script, const TempFolder& out,
                            const std::string& args = {}) {
  const std::string command = std::string("bash ") + QEL_SOURCE_DIR + "/tests/runner/" + script +
                              " " + QEL_PROGRAM + " " + out.path().string() + " " + args;
  const int status = test_support::run_in_virtual_display(command, out / "log.txt");
  return {status, read_text(out / "log.txt"), read_text(out / "trace.jsonl")};
}

TEST(WindowTest, PermissionQuestionShowsTheSystemDialogOverTheScreen) {
  if (auto missing = test_support::missing_window_program()) GTEST_SKIP() << *missing;
  TempFolder out;
  const auto picture = out / "last.png";
  const std::string command = std::string("env SDL_AUDIODRIVER=dummy ") + QEL_PROGRAM +
                              " run --screen Permission --size 270x480 --frames 20 --out " +
                              (out / "trace").string() + " --last-picture " + picture.string();
  ASSERT_EQ(test_support::run_in_virtual_display(command, out / "log.txt"), 0)
      << std::ifstream(out / "log.txt").rdbuf();
  auto image = engine::load_image(picture);
  ASSERT_TRUE(image.ok()) << image.error();
  ASSERT_EQ(image.value().width, 270);
  ASSERT_EQ(image.value().height, 480);
  auto brightness = [&](int x, int y) {
    const std::uint8_t* p = image.value().pixel(x, y);
    return (p[0] + p[1] + p[2]) / 3;
  };
  EXPECT_GT(brightness(20, 180), 230) << "the dialog's panel, near white";
  EXPECT_LT(brightness(135, 20), 40) << "the screen above it, dimmed";

  // Nobody answered in the window: the camera question is still open, Top not asked for.
  std::ifstream trace(out / "trace/trace.jsonl");
  std::string all((std::istreambuf_iterator<char>(trace)), {});
  EXPECT_NE(all.find("\"scene.load\",\"name\":\"Permission\""), std::string::npos) << all;
  EXPECT_EQ(all.find("permission.request"), std::string::npos);
  EXPECT_EQ(all.find("\"Top\""), std::string::npos);
}

TEST(WindowTest, ClicksAnswerTheDialogsInTurnAndRTurnsThePhoneAndTheWindow) {
  if (auto missing = test_support::missing_window_program({"xdotool"})) GTEST_SKIP() << *missing;
  TempFolder out;
  const ScriptRun run = run_window_script("window_clicks.sh", out);
  ASSERT_EQ(run.status, 0) << run.log << run.trace;
  const std::string& trace = run.trace;
  std::vector<std::string> asked;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    auto j = nlohmann::json::parse(line);
    if (j["event"] == "permission.request")
      asked.push_back(j["permission"].get<std::string>() + " " + j["answer"].get<std::string>());
  }
  EXPECT_EQ(asked, (std::vector<std::string>{"android.permission.CAMERA deny",
                                             "android.permission.WRITE_EXTERNAL_STORAGE allow"}));
}

TEST(WindowTest, MouseClicksOnTheMovieShowItsControlsAndTheirBackControlLeaves) {
  if (auto missing = test_support::missing_window_program({"xdotool"})) GTEST_SKIP() << *missing;
  TempFolder out;
  const ScriptRun run = run_window_script("window_movie_taps.sh", out);
  ASSERT_EQ(run.status, 0) << run.log << run.trace;
  const std::string& trace = run.trace;
  // The back control left, not the movie's end (four seconds).
  EXPECT_NE(trace.find("\"scene.load\",\"name\":\"AR\""), std::string::npos) << trace;
  EXPECT_EQ(trace.find("FinishedPlaying"), std::string::npos) << trace;
}

TEST(WindowTest, OnTheVrScreenVSwitchesToPhoneViewAndARightDragLooksAway) {
  if (auto missing = test_support::missing_window_program({"xdotool"})) GTEST_SKIP() << *missing;
  TempFolder out;
  const ScriptRun run = run_window_script("window_vr_look.sh", out,
                                          std::string(QEL_STAGED_PANORAMA) + " " + QEL_MAKE_MOVIE);
  ASSERT_EQ(run.status, 0) << run.log << run.trace;
  const std::string& trace = run.trace;
  EXPECT_EQ(trace.find("FinishedPlaying"), std::string::npos) << "the long movie ended";
  // In this order: headset view, the key's switch to phone view at 75 degrees, the gaze
  // leaving its target as the drag turns the phone away, and where the drag left it.
  std::size_t at = 0;
  for (const char* next :
       {R"("scene.load","name":"VR")", R"("xr.device","device":"Cardboard","enabled":true)",
        "window: the view mode is switched", R"("xr.device","device":"None","enabled":false)",
        R"("camera.fov","path":"CameraRig/MainCamera","fov":75.0)",
        R"("exit","path":"pano01/GazeTarget")",
        "window: the phone looks 30 degrees right and 10 up"}) {
    at = trace.find(next, at);
    ASSERT_NE(at, std::string::npos) << "missing, or out of order: " << next << "\n" << trace;
  }
}

}  // namespace
