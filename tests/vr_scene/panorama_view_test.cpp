// The sample panorama seen through the VR screen's own pieces: the movie decoded onto an
// inward sphere around a camera rig that the gyroscope turns. Held upright the viewer sees
// the front label, turned right the right label, turned round the back one.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/core/context.h"
#include "engine/core/world.h"
#include "engine/device/device.h"
#include "engine/device/gyroscope.h"
#include "engine/scene_render/frame_renderer.h"
#include "engine/scene_render/mesh_drawer.h"
#include "engine/scene_render/view_camera.h"
#include "engine/video/movie_component.h"
#include "vr/scene/PlayerRotation.h"
#include "vr/scene/VRSceneManager.h"

namespace qel {
namespace {

const std::string kPanorama = QEL_BINARY_DIR "/samples/movies/pano.mp4";

// The labels' colours as the panorama draws them.
struct Label {
  const char* what;
  int r, g, b;
};
constexpr Label kFront{"front", 255, 217, 51}, kRight{"right", 102, 255, 128},
    kBack{"back", 255, 115, 102};

// Pixels within a small distance of the label's colour in the upper half of the screen,
// where the label stands above the horizon.
int pixels_of(const engine::Image& screen, const Label& label) {
  int n = 0;
  for (int y = 0; y < screen.height / 2; ++y)
    for (int x = screen.width / 4; x < screen.width * 3 / 4; ++x) {
      const std::uint8_t* p = screen.pixel(x, y);
      n += std::abs(p[0] - label.r) + std::abs(p[1] - label.g) + std::abs(p[2] - label.b) < 60;
    }
  return n;
}

// The attitude of a phone held up before the eyes and turned `yaw` degrees to the right.
engine::Quat held_up(float yaw) {
  return engine::Quat::angle_axis(-yaw, {0, 0, 1}) * engine::Quat::angle_axis(90, {1, 0, 0});
}

TEST(PanoramaView, EachDirectionShowsItsLabel) {
  engine::register_scene_render_components();
  register_vr_scene_components();
  engine::Context context;
  engine::World world{context};
  world.use_fixed_step(1.0 / 30);
  engine::device(context).set_screen_size({240, 320});
  engine::device(context).set_screen_orientation(engine::ScreenOrientation::LandscapeLeft);

  engine::Node& rig = world.create("CameraRig");
  rig.add<PlayerRotation>();
  rig.add_child("MainCamera").add<engine::ViewCamera>().main = true;
  engine::Node& sphere = world.create("Sphere");
  sphere.set_local_scale({20, 20, 20});
  auto& drawer = sphere.add<engine::MeshDrawer>();
  drawer.shape = engine::MeshShape::InwardSphere;
  drawer.lit = false;
  auto& movie = sphere.add<engine::MovieComponent>();
  movie.set_lockstep(true);
  movie.set_media_file(kPanorama);
  for (int i = 0; i < 30 && movie.frame_index() < 1; ++i) world.step();
  ASSERT_GE(movie.frame_index(), 1) << "the panorama did not play";

  engine::Gyroscope& gyro = engine::gyroscope(context);
  engine::FrameRenderer& renderer = engine::FrameRenderer::of(world);
  struct Look {
    float yaw;
    const Label& seen;
    const Label& unseen;
  };
  const Look looks[] = {{0, kFront, kRight}, {90, kRight, kFront}, {180, kBack, kRight}};
  for (const Look& look : looks) {
    SCOPED_TRACE(look.seen.what);
    gyro.set_attitude(held_up(look.yaw));
    world.step();
    renderer.draw_frame();
    const engine::Image& screen = renderer.screen().color();
    ASSERT_EQ(screen.width, 320);
    EXPECT_GT(pixels_of(screen, look.seen), 40);
    EXPECT_EQ(pixels_of(screen, look.unseen), 0);
  }
}

}  // namespace
}  // namespace qel
