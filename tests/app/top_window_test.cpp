// The title screen in a real window under a virtual X server: it is drawn (the logo and the
// start control in their colours once the notice is closed), and its start control opens the
// AR screen.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "engine/image/codec.h"
#include "tests/support/temp_folder.h"
#include "tests/support/virtual_display.h"

namespace {

TEST(TopWindow, TitleScreenIsDrawnAndItsStartControlOpensTheARScreen) {
  if (auto missing = test_support::missing_window_program({"xdotool", "ffmpeg"}))
    GTEST_SKIP() << *missing;
  test_support::TempFolder out;
  const std::string command =
      std::string("bash ") + TOP_WINDOW_RUN + " " + QEL_PROGRAM + " " + out.path().string();
  ASSERT_EQ(test_support::run_in_virtual_display(command, out / "run.txt"), 0)
      << std::ifstream(out / "run.txt").rdbuf() << std::ifstream(out / "trace" / "qel.log").rdbuf();

  auto grab = engine::load_image(out / "title.png");
  ASSERT_TRUE(grab.ok()) << grab.error();
  ASSERT_EQ(grab.value().width, 540);
  auto is_cyan = [&](int x, int y) {
    const std::uint8_t* p = grab.value().pixel(x, y);
    return p[0] < 110 && p[1] > 190 && p[2] > 210;
  };
  auto is_dark = [&](int x, int y) {
    const std::uint8_t* p = grab.value().pixel(x, y);
    return p[0] + p[1] + p[2] < 150;
  };
  EXPECT_TRUE(is_cyan(160, 524)) << "the start control, left of its label";
  EXPECT_TRUE(is_dark(270, 40)) << "the screen's background above the logo";
  EXPECT_TRUE(is_dark(270, 480)) << "between the logo and the controls: the notice is gone";

  std::ifstream trace(out / "trace/trace.jsonl");
  std::string all((std::istreambuf_iterator<char>(trace)), {});
  EXPECT_NE(all.find(R"("event":"scene.load","name":"Top")"), std::string::npos) << all;
  EXPECT_NE(all.find(R"("event":"scene.load","name":"AR")"), std::string::npos) << all;
}

}  // namespace
