// Cameras and mesh drawers: where a known quad lands, projection both ways, depth between
// meshes, layers, camera order, offscreen targets, drawers coming and going, and what hides a
// drawer.
#include <gtest/gtest.h>

#include "engine/core/builtin_codecs.h"
#include "engine/core/layout.h"
#include "engine/core/showable.h"
#include "scene_fixture.h"

namespace engine {
namespace {

using namespace scene_test;

// The tests change cameras and drawers first, then call world.step(), and only after that read the
// screen: a change shows once the next frame is drawn. Pixel positions assume the 64 x 64 screen.
class CameraTest : public SceneTest {};

TEST_F(CameraTest, AQuadInFrontLandsOnTheExpectedPixels) {
  // 90 degrees on a square screen: at distance 2 the view spans -2..2, so a 2 x 2 quad
  // covers the middle half of the screen, pixels 16..47 on both axes.
  drawer("Quad", MeshShape::Quad, {0, 0, 2}, {1, 0, 0, 1}, {2, 2, 1});
  world.step();
  // 16 and 47 are the first and last covered pixels. The edge at x = -1 lands on (-1 / 2 + 1) * 32
  // = 16, and the one at x = 1 on 48, which is already outside.
  for (int v : {16, 31, 47}) {
    EXPECT_EQ(at(screen(), v, 32), kRed) << v;
    EXPECT_EQ(at(screen(), 32, v), kRed) << v;
  }
  for (int v : {15, 48}) {
    EXPECT_EQ(at(screen(), v, 32), kBlack) << v;
    EXPECT_EQ(at(screen(), 32, v), kBlack) << v;
  }
}

TEST_F(CameraTest, ProjectsWorldPointsToScreenPixelsAndBack) {
  world.step();
  // At depth 2 the view reaches 2 to each side, so x = 1 gives (1 / 2 + 1) * 32 = 48. y grows
  // upwards in screen points, and z carries the depth in world units.
  const Vec3 p = camera->world_to_screen_point({1, 1, 2});
  EXPECT_NEAR(p.x, 48, 1e-3f);
  EXPECT_NEAR(p.y, 48, 1e-3f);
  EXPECT_NEAR(p.z, 2, 1e-4f);

  // Turned and moved: the camera's own frame, not the world's.
  camera->node().set_local_position({10, 0, 0});
  camera->node().set_local_rotation(Quat::angle_axis(90, Vec3::up()));  // looks along +x
  const Vec3 ahead = camera->world_to_screen_point({13, 0, 0});
  EXPECT_NEAR(ahead.x, 32, 1e-3f);
  EXPECT_NEAR(ahead.y, 32, 1e-3f);
  EXPECT_NEAR(ahead.z, 3, 1e-4f);
  // The sign of z is what tells a point behind the camera from one ahead: 7 - 10 = -3.
  EXPECT_LT(camera->world_to_screen_point({7, 0, 0}).z, 0);  // behind

  const ViewRay ray = camera->screen_point_to_ray({48, 48});
  const Vec3 target{12, 1, -1};  // 2 ahead, 1 up, 1 to the camera's right (world -z)
  // Measured from the ray's own origin, so the check holds wherever along the line the ray starts.
  // Both vectors have length 1, so a dot product of 1 means the same direction.
  const Vec3 to_target = (target - ray.origin).normalized();
  EXPECT_NEAR(dot(ray.direction, to_target), 1, 1e-5f);
  EXPECT_NEAR(ray.direction.length(), 1, 1e-5f);
  // The third number is the depth along the view axis, not the distance along the ray: the target
  // is 2 deep but sqrt(4 + 1 + 1), about 2.45, away.
  const Vec3 back = camera->screen_to_world_point({48, 48, 2});
  EXPECT_NEAR((back - target).length(), 0, 1e-3f);
}

TEST_F(CameraTest, TheNearerMeshHidesTheFartherWhateverTheirOrder) {
  // Near is made first, so drawing in creation order without a depth test would let Far paint over
  // it.
  drawer("Near", MeshShape::Quad, {0, 0, 2}, {0, 1, 0, 1});
  drawer("Far", MeshShape::Quad, {0.5f, 0, 3}, {1, 0, 0, 1}, {3, 3, 1});
  world.step();
  EXPECT_EQ(at(screen(), 32, 32), kGreen);
  EXPECT_EQ(at(screen(), 50, 32), kRed);  // the far quad beside the near one
}

TEST_F(CameraTest, TransparentMeshesBlendOverWhatIsBehindThem) {
  drawer("Wall", MeshShape::Quad, {0, 0, 4}, {0, 0, 1, 1}, {8, 8, 1});
  MeshDrawer& glass = drawer("Glass", MeshShape::Quad, {0, 0, 2}, {1, 0, 0, 0.5f});
  glass.transparent = true;
  world.step();
  // Half of red over half of blue is 127.5 in both channels; the tolerance of 2 leaves room for
  // rounding either way.
  EXPECT_TRUE(at(screen(), 32, 32).near({128, 0, 127, 255}, 2)) << at(screen(), 32, 32);
  EXPECT_EQ(at(screen(), 5, 5), kBlue);
}

TEST_F(CameraTest, DrawersAreDrawnFromWhenTheyWakeUntilTheyAreDestroyed) {
  world.step();
  ASSERT_EQ(at(screen(), 32, 32), kBlack);
  // One made between frames, one below an inactive object that is switched on later.
  drawer("Left", MeshShape::Cube, {-1, 0, 3}, {1, 0, 0, 1});
  Node& holder = world.create("Holder");
  // Switched off before the child gets its drawer, so the drawer can't wake until the holder is
  // switched on.
  holder.set_active(false);
  Node& right = holder.add_child("Right");
  right.set_local_position({1, 0, 3});
  MeshDrawer& later = right.add<MeshDrawer>();
  later.shape = MeshShape::Cube;
  later.lit = false;
  world.step();
  // The centres at x = -1 and 1, depth 3, project to about 21.3 and 42.7, so these two pixels tell
  // the cubes apart.
  EXPECT_EQ(at(screen(), 21, 32), kRed);
  EXPECT_EQ(at(screen(), 43, 32), kBlack);
  holder.set_active(true);
  world.step();
  EXPECT_EQ(at(screen(), 43, 32), kWhite);
  world.destroy(*world.find("Left"));
  world.step();
  world.step();
  EXPECT_EQ(at(screen(), 21, 32), kBlack);
  EXPECT_EQ(at(screen(), 43, 32), kWhite);
}

TEST_F(CameraTest, HiddenDrawersAndOtherLayersAreNotDrawn) {
  MeshDrawer& d = drawer("Content", MeshShape::Cube, {0, 0, 3}, {1, 0, 0, 1});
  world.step();
  ASSERT_EQ(at(screen(), 32, 32), kRed);

  // As the AR relay hides a lost marker's content: through Showable.
  for (Showable* s : world.find("Content")->get_in_children<Showable>(true)) {
    EXPECT_EQ(s->showable_kind(), ShowableKind::Renderer);
    // Showable and Component are separate bases of the drawer, so getting from one to the other
    // takes a dynamic_cast; a Showable that is no Component would give null here.
    dynamic_cast<Component*>(s)->set_enabled(false);
  }
  world.step();
  EXPECT_EQ(at(screen(), 32, 32), kBlack);

  // Enabled again first, so that from here on only the layer and the mask decide what shows.
  d.set_enabled(true);
  d.node().set_layer(3);
  // The mask has one bit per layer; clearing bit 3 drops this drawer's layer and keeps the others.
  camera->culling_mask = kAllLayers & ~(1u << 3);
  world.step();
  EXPECT_EQ(at(screen(), 32, 32), kBlack);
  camera->culling_mask = 1u << 3;
  world.step();
  EXPECT_EQ(at(screen(), 32, 32), kRed);

  // The drawer is still enabled and its layer still in the mask: the inactive node alone hides it.
  d.node().set_active(false);
  world.step();
  EXPECT_EQ(at(screen(), 32, 32), kBlack);
}

TEST_F(CameraTest, CamerasDrawByDepthThenByCreation) {
  camera->background = {1, 0, 0, 1};
  ViewCamera& second = world.create("Second").add<ViewCamera>();
  second.background = {0, 0, 1, 1};
  second.viewport = {0, 0, 0.5f, 1};  // left half
  world.step();
  EXPECT_EQ(at(screen(), 10, 32), kBlue);  // same depth: the later camera draws over
  EXPECT_EQ(at(screen(), 50, 32), kRed);

  second.depth = -1;  // now first; the full-screen camera covers it
  world.step();
  EXPECT_EQ(at(screen(), 10, 32), kRed);
  // The list is kept in drawing order, not creation order, so the camera made later now comes
  // first.
  ASSERT_EQ(renderer().cameras().size(), 2u);
  EXPECT_EQ(renderer().cameras().front(), &second);
}

TEST_F(CameraTest, DepthOnlyCamerasDrawOverTheEarlierPicture) {
  camera->background = {0, 0, 1, 1};
  drawer("Far", MeshShape::Quad, {0, 0, 5}, {1, 0, 0, 1}, {2, 2, 1});
  ViewCamera& overlay = world.create("Overlay").add<ViewCamera>();
  overlay.set_field_of_view(90);
  overlay.depth = 1;
  overlay.clear_mode = ClearMode::DepthOnly;
  // Layer 8 belongs to the overlay alone, and the first camera's mask leaves it out below, so
  // green on the screen can only come from the overlay.
  overlay.culling_mask = 1u << 8;
  MeshDrawer& small = drawer("Near", MeshShape::Quad, {0, 0, 10}, {0, 1, 0, 1});
  small.node().set_layer(8);
  camera->culling_mask = kAllLayers & ~(1u << 8);
  world.step();
  // The overlay's quad lies behind the red one, but its depth was cleared: it shows.
  EXPECT_EQ(at(screen(), 32, 32), kGreen);
  // The red quad covers about pixels 26 to 37, so this one lies inside it but beside the smaller
  // green quad.
  EXPECT_EQ(at(screen(), 28, 28), kRed);
  EXPECT_EQ(at(screen(), 2, 2), kBlue);
}

TEST_F(CameraTest, ACameraThatKeepsTheScreenHidesBehindEarlierMeshesPastAnOffscreenCamera) {
  camera->culling_mask = kAllLayers & ~(1u << 8);
  drawer("Near", MeshShape::Quad, {0, 0, 2}, {1, 0, 0, 1}, {2, 2, 1});
  ViewCamera& offscreen = world.create("Offscreen").add<ViewCamera>();
  offscreen.set_target(std::make_shared<RenderTarget>(32, 32));
  // Depth 1 puts this camera between the two that draw to the screen, so the screen's depth has to
  // survive a switch to another target and back.
  offscreen.depth = 1;
  ViewCamera& overlay = world.create("Overlay").add<ViewCamera>();
  overlay.set_field_of_view(90);
  overlay.depth = 2;
  overlay.clear_mode = ClearMode::Nothing;
  overlay.culling_mask = 1u << 8;
  drawer("Far", MeshShape::Quad, {0, 0, 5}, {0, 1, 0, 1}, {8, 8, 1}).node().set_layer(8);
  world.step();
  // The overlay tests against the depth the first camera left, drawn before the offscreen one.
  EXPECT_EQ(at(screen(), 32, 32), kRed);
  // The green quad reaches 4 / 5 of the way to the screen's edge, from about pixel 6 to 57, while
  // the red one starts at 16. Here nothing stands before it.
  EXPECT_EQ(at(screen(), 10, 32), kGreen);
}

TEST_F(CameraTest, OffscreenTargetsKeepTheirSizeAndReadBackWhatWasDrawn) {
  auto target = std::make_shared<RenderTarget>(32, 16);
  ViewCamera& offscreen = world.create("Offscreen").add<ViewCamera>();
  offscreen.set_target(target);
  offscreen.background = {0, 1, 0, 1};
  offscreen.viewport = {0.5f, 0, 0.5f, 1};
  // The viewport is in fractions of the camera's own target, not of the screen: 0.5 * 32 = 16 for
  // both the left edge and the width.
  EXPECT_EQ(offscreen.pixel_viewport(), (PixelRect{16, 0, 16, 16}));
  world.step();
  EXPECT_EQ(at(*target, 20, 8), kGreen);
  EXPECT_EQ(at(*target, 4, 8), (Px{0, 0, 0, 0}));  // outside its viewport: untouched
  EXPECT_EQ(at(screen(), 32, 32), kBlack);         // the screen camera is not affected

  Result<Image> right = target->read_back({16, 0, 16, 16});
  ASSERT_TRUE(right.ok()) << right.error();
  EXPECT_EQ(right->width, 16);
  // Positions in the image read back count from the rectangle's corner, so this is the target's
  // pixel (16, 0).
  EXPECT_EQ(at(*right, 0, 0), kGreen);
  EXPECT_EQ(at(*right, 15, 15), kGreen);
  // 20 + 16 = 36 passes the width of 32, and the request is refused as a whole, not cut to fit.
  EXPECT_FALSE(target->read_back({20, 0, 16, 16}).ok());  // beyond the target
}

TEST_F(CameraTest, RenderingIntoAnotherTargetLeavesTheCamerasOwnTargetAlone) {
  drawer("Quad", MeshShape::Quad, {0, 0, 2}, {1, 0, 0, 1}, {2, 2, 1});
  RenderTarget picture(16, 16);
  renderer().render_camera(*camera, picture);
  EXPECT_EQ(camera->target(), nullptr);
  EXPECT_EQ(at(picture, 8, 8), kRed);  // the aspect and viewport follow the target drawn
  EXPECT_EQ(at(picture, 1, 1), kBlack);
  // A direct render_camera call is no frame of the world and isn't counted as one.
  EXPECT_EQ(renderer().frames_drawn(), 0u);
}

TEST_F(CameraTest, TheMainCameraIsTheFlaggedOneElseTheFirstOnTheScreen) {
  EXPECT_EQ(ViewCamera::main_camera(world), camera);
  ViewCamera& flagged = world.create("Flagged").add<ViewCamera>();
  flagged.depth = 5;
  flagged.main = true;
  EXPECT_EQ(ViewCamera::main_camera(world), &flagged);
  flagged.set_enabled(false);
  // The flag counts only while its camera is enabled; after that the choice falls back to the
  // unflagged one.
  EXPECT_EQ(ViewCamera::main_camera(world), camera);
}

TEST_F(CameraTest, FieldOfViewChangesReachTheObserver) {
  std::vector<float> seen;
  renderer().fov_changed.add_listener([&](const ViewCamera& c, float fov) {
    EXPECT_EQ(&c, camera);
    seen.push_back(fov);
  });
  camera->set_field_of_view(75);
  camera->set_field_of_view(500);  // held to 179
  // The observer gets the value after the limit is applied, once for each change.
  EXPECT_EQ(seen, (std::vector<float>{75, 179}));
}

TEST_F(CameraTest, DrawersComeFromLayouts) {
  const char* text = R"({"objects": [{"name": "Model", "position": [0, 0, 3], "components": [
      {"type": "MeshDrawer", "fields": {"shape": "Cube", "color": [0, 0, 1], "lit": false,
                                         "sides": "Both"}}]},
      {"name": "Eye", "components": [{"type": "ViewCamera", "fields": {
          "field_of_view": 40, "clear_mode": "Color", "background": [1, 1, 1], "depth": 2,
          "culling_mask": 1}}]}]})";
  Result<Json> json = parse_json(text, "test layout");
  ASSERT_TRUE(json.ok()) << json.error();
  Result<NodeList> nodes = build_nodes((*json)["objects"], "test layout");
  ASSERT_TRUE(nodes.ok()) << nodes.error();
  // The built nodes belong to the list until they are moved into the world's screen; the step
  // after this draws them.
  for (auto& n : *nodes) world.screen().adopt_root(std::move(n));
  world.step();
  ViewCamera* eye = world.find("Eye")->get<ViewCamera>();
  ASSERT_NE(eye, nullptr);
  EXPECT_EQ(eye->field_of_view(), 40);
  // Eye's depth of 2 makes it draw after the fixture's camera, and its Color clear wipes that
  // picture, so both pixels come from Eye. Its mask of 1 admits layer 0 only, where Model was
  // left.
  EXPECT_EQ(at(screen(), 32, 32), kBlue);
  EXPECT_EQ(at(screen(), 1, 1), kWhite);

  Result<Json> bad = parse_json(
      R"([{"name": "M", "components": [{"type": "MeshDrawer", "fields": {"shape": "Teapot"}}]}])",
      "bad layout");
  ASSERT_TRUE(bad.ok());
  // An unknown shape name fails the whole build, and the error names the field, so a mistake in a
  // layout can be found.
  Result<NodeList> refused = build_nodes(*bad, "bad layout");
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("shape"), std::string::npos) << refused.error();
}

}  // namespace
}  // namespace engine
