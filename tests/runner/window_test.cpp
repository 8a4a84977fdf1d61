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

namespace {

TEST(WindowTest, PermissionQuestionShowsTheSystemDialogOverTheScreen) {
  if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "no xvfb-run";
  TempFolder out;
  const auto picture = out / "last.png";
  const std::string command = std::string("SDL_AUDIODRIVER=dummy xvfb-run -a ") + QEL_PROGRAM +
                              " run --screen Permission --size 270x480 --frames 20 --out " +
                              (out / "trace").string() + " --last-picture " + picture.string() +
                              " >" + (out / "log.txt").string() + " 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << std::ifstream(out / "log.txt").rdbuf();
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
  if (std::system("command -v xvfb-run >/dev/null 2>&1 && command -v xdotool >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no xvfb-run or xdotool";
  TempFolder out;
  const std::string command = std::string("xvfb-run -a ") + QEL_SOURCE_DIR +
                              "/tests/runner/window_clicks.sh " + QEL_PROGRAM + " " +
                              out.path().string() + " 2>" + (out / "errors.txt").string();
  const int status = std::system(command.c_str());
  std::ifstream trace_file(out / "trace.jsonl");
  std::string trace((std::istreambuf_iterator<char>(trace_file)), {});
  ASSERT_EQ(status, 0) << std::ifstream(out / "errors.txt").rdbuf() << trace;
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
  if (std::system("command -v xvfb-run >/dev/null 2>&1 && command -v xdotool >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no xvfb-run or xdotool";
  TempFolder out;
  const std::string command = std::string("xvfb-run -a ") + QEL_SOURCE_DIR +
                              "/tests/runner/window_movie_taps.sh " + QEL_PROGRAM + " " +
                              out.path().string() + " 2>" + (out / "errors.txt").string();
  const int status = std::system(command.c_str());
  std::ifstream trace_file(out / "trace.jsonl");
  std::string trace((std::istreambuf_iterator<char>(trace_file)), {});
  ASSERT_EQ(status, 0) << std::ifstream(out / "errors.txt").rdbuf() << trace;
  // The back control left, not the movie's end (four seconds).
  EXPECT_NE(trace.find("\"scene.load\",\"name\":\"AR\""), std::string::npos) << trace;
  EXPECT_EQ(trace.find("FinishedPlaying"), std::string::npos) << trace;
}

TEST(WindowTest, OnTheVrScreenVSwitchesToPhoneViewAndARightDragLooksAway) {
  if (std::system("command -v xvfb-run >/dev/null 2>&1 && command -v xdotool >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no xvfb-run or xdotool";
  TempFolder out;
  const std::string command = std::string("xvfb-run -a -s '-screen 0 1000x1000x24' ") +
                              QEL_SOURCE_DIR + "/tests/runner/window_vr_look.sh " + QEL_PROGRAM +
                              " " + out.path().string() + " 2>" + (out / "errors.txt").string();
  const int status = std::system(command.c_str());
  std::ifstream trace_file(out / "trace.jsonl");
  std::string trace((std::istreambuf_iterator<char>(trace_file)), {});
  ASSERT_EQ(status, 0) << std::ifstream(out / "errors.txt").rdbuf() << trace;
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
