// The screen drawn in tiles on one thread and on several: the same picture, bit for bit.
#include <gtest/gtest.h>

#include <memory>

#include "engine/ui/ui.h"
#include "scene_fixture.h"

namespace engine {
namespace {

using namespace scene_test;

// The scene mixes a camera picture, a lit sphere, a see-through cube and UI with text. Blended
// pixels depend on the order of drawing, so a tile that drew its parts in another order would show
// up as a difference.
TEST_F(SceneTest, OneThreadAndSeveralDrawTheSameScreen) {
  register_ui_components();
  device().set_screen_size({300, 420});  // several tiles, neither side a whole number of them
  camera->clear_mode = ClearMode::CameraPicture;
  renderer().set_camera_feed(std::make_shared<SampleCameraFeed>(240, 320));
  MeshDrawer& ball = drawer("Ball", MeshShape::Sphere, {0.2f, 0.1f, 2.5f}, {1, 0.8f, 0.6f, 1});
  ball.lit = true;
  ball.node().set_local_rotation(Quat::euler({20, 30, 0}));
  drawer("Glass", MeshShape::Cube, {-0.5f, -0.4f, 2}, {0.3f, 0.9f, 0.5f, 0.5f}).transparent = true;
  Node& canvas = world.create("Canvas");
  canvas.add<UiRect>();
  canvas.add<UiCanvas>();
  Node& panel = canvas.add_child("Panel");
  UiRect& rect = panel.add<UiRect>();
  rect.set_anchors({0.1f, 0.1f}, {0.9f, 0.3f});
  panel.add<UiImage>().color = {0, 0, 0, 0.6f};
  Node& label = panel.add_child("Label");
  label.add<UiRect>().set_anchors({0, 0}, {1, 1});
  UiText& text = label.add<UiText>();
  text.text = "42%";
  text.font_size = 40;

  Image pictures[2];
  for (int i = 0; i < 2; ++i) {
    // One thread gives the reference picture, three the one compared with it; nothing in the scene
    // changes between the two steps.
    renderer().set_render_threads(i == 0 ? 1 : 3);
    world.step();
    pictures[i] = renderer().screen().read_back();
  }
  EXPECT_EQ(renderer().render_threads(), 3);
  ASSERT_EQ(pictures[0].width, 300);
  // Compared inside EXPECT_TRUE so that a failure doesn't print both pictures, 300 * 420 * 4 =
  // 504000 bytes each.
  EXPECT_TRUE(pictures[0].rgba == pictures[1].rgba);
  // Two equally blank pictures would pass the comparison above.
  EXPECT_FALSE(at(pictures[0], 150, 210) == at(pictures[0], 5, 5)) << "something was drawn";
}

}  // namespace
}  // namespace engine
