// The headset view: with "Cardboard" up and enabled the screen splits into one eye per
// half, each seeing the scene from its own side; the UI still covers the whole screen.
#include <gtest/gtest.h>

#include "engine/ui/ui.h"
#include "engine/xr/xr.h"
#include "scene_fixture.h"

namespace engine {
namespace {

using namespace scene_test;

// The middle column of the red pixels in columns [x0, x1) of row y, or -1.
float red_centre(const RenderTarget& t, int x0, int x1, int y) {
  int sum = 0, count = 0;
  for (int x = x0; x < x1; ++x)
    if (at(t, x, y) == kRed) {
      sum += x;
      ++count;
    }
  return count ? static_cast<float>(sum) / count : -1;
}

class StereoTest : public SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    device().set_screen_size({128, 64});  // landscape, as a viewer box holds the phone
    drawer("Box", MeshShape::Cube, {0, 0, 0.5f}, {1, 0, 0, 1}, {0.1f, 0.1f, 0.1f});
  }
  void headset(bool on) {
    XrDisplay& xr = XrDisplay::of(world);
    xr.load_device(on ? "Cardboard" : "None");
    world.step();
    xr.set_enabled(on);
    world.step();
  }
};

TEST_F(StereoTest, EachEyeSeesTheMeshInItsOwnHalfFromItsOwnSide) {
  headset(true);
  ASSERT_TRUE(XrDisplay::of(world).stereo());
  const float left = red_centre(screen(), 0, 64, 32);
  const float right = red_centre(screen(), 64, 128, 32);
  ASSERT_GT(left, 0) << "nothing in the left eye";
  ASSERT_GT(right, 0) << "nothing in the right eye";
  // The left eye stands to the left, so the mesh lies right of its half's middle (pixel
  // 31.5), and the other way round for the right eye (95.5).
  EXPECT_GT(left, 31.5f + 1);
  EXPECT_LT(right, 95.5f - 1);
  EXPECT_NEAR(left - 31.5f, 95.5f - right, 0.6f);
  EXPECT_NE(at(screen(), 64, 5), kBlack);  // the divider between the halves

  headset(false);
  EXPECT_FALSE(XrDisplay::of(world).stereo());
  EXPECT_NEAR(red_centre(screen(), 0, 128, 32), 63.5f, 0.6f);  // one view, centred
  EXPECT_EQ(at(screen(), 64, 5), kBlack);
}

TEST_F(StereoTest, NoneEnabledOrCardboardSwitchedOffDrawsOneView) {
  XrDisplay& xr = XrDisplay::of(world);
  xr.set_enabled(true);  // with no device up: stays off
  world.step();
  EXPECT_NEAR(red_centre(screen(), 0, 128, 32), 63.5f, 0.6f);
  xr.load_device("Cardboard");
  xr.set_enabled(false);
  world.step();
  EXPECT_NEAR(red_centre(screen(), 0, 128, 32), 63.5f, 0.6f);
}

TEST_F(StereoTest, TheInterfaceCoversBothHalves) {
  register_ui_components();
  Node& canvas = world.create("Canvas");
  canvas.add<UiRect>();
  canvas.add<UiCanvas>();
  Node& bar = canvas.add_child("Bar");
  UiRect& r = bar.add<UiRect>();
  r.set_anchors({0, 0}, {1, 0});
  r.set_pivot({0.5f, 0});
  r.set_size_delta({0, 6});
  bar.add<UiImage>().color = {0, 1, 0, 1};
  headset(true);
  EXPECT_EQ(at(screen(), 2, 2), kGreen);
  EXPECT_EQ(at(screen(), 64, 2), kGreen);
  EXPECT_EQ(at(screen(), 125, 2), kGreen);
}

}  // namespace
}  // namespace engine
