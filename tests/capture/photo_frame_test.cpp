// The photo-frame screen: the marker's content from the loaded bundle placed on the main
// camera and removed with the screen, the portrait lock and the storage question; and
// TextureGenerator's offscreen read-back of the cameras.
#include <gtest/gtest.h>

#include "app/MarkerInfo.h"
#include "capture/PhotoFrameSceneController.h"
#include "capture/TextureGenerator.h"
#include "engine/scene_render/view_camera.h"
#include "tests/capture/capture_fixture.h"

namespace capture_test {
namespace {

using engine::ScreenOrientation;

// With storage_granted off the fixture grants nothing, so the screen has to ask for the storage
// permission itself.
TEST_F(CaptureTest, TheMarkersContentFollowsTheMainCameraUntilTheScreenIsLeft) {
  std::vector<std::string> asked;
  engine::RuntimePermissions::of(world).answered.add_listener(
      [&](const engine::PermissionResult& r) { asked.push_back(r.permission); });
  storage_granted = false;
  serve("frame01");
  initialize();
  ASSERT_TRUE(download({"frame01"}));
  // The record and the id are both stored, and the content downloaded, before the screen opens,
  // because the placed content is checked right after opening. The id "frame01" comes back as
  // targetname and as the placed node's name.
  qel::MarkerInfo info("frame01", {});
  info.type = qel::MarkerInfo::TYPE::sprite_movie;
  ASSERT_TRUE(prefs().set_text(qel::Const::PREFS_KEY::META_DATA, qel::MarkerInfoToJson(info)));
  ASSERT_TRUE(prefs().set_text(qel::Const::PREFS_KEY::CONTENT_ID, "frame01"));

  open_photoframe();
  auto* controller = world.find("PhotoFrameScene")->get<qel::PhotoFrameSceneController>();
  EXPECT_EQ(device().orientation_setting(), ScreenOrientation::Portrait);
  EXPECT_EQ(controller->targetname, "frame01");
  engine::Node& camera = at("MainCamera");
  ASSERT_EQ(camera.child_count(), 1u);
  engine::Node& placed = camera.child(0);
  EXPECT_EQ(placed.name(), "frame01");
  EXPECT_EQ(controller->m_target.get(), &placed);
  EXPECT_NE(placed.find_child("Body"), nullptr) << "a copy of the bundle's template";
  EXPECT_EQ(placed.local_position(), engine::Vec3(0, 0, 0));
  EXPECT_EQ(placed.local_scale(), engine::Vec3(1, 1, 1));

  // The content is a child of the camera with a zero offset and unit scale, so its world position
  // equals the camera's, (1, 2, 3), at once and without a step in between.
  camera.set_position({1, 2, 3});
  camera.set_rotation(engine::Quat::euler({0, 90, 0}));
  EXPECT_EQ(placed.position(), engine::Vec3(1, 2, 3));
  EXPECT_NEAR(placed.rotation().y, camera.rotation().y, 1e-6);
  world.step();
  // Comparing the whole list also fails if the question was answered twice.
  EXPECT_EQ(asked, std::vector<std::string>{engine::kWriteStoragePermission});

  // A Ref is taken while the node still exists, because the plain reference would dangle once the
  // screen is gone. The Ref tests false after the node is destroyed.
  engine::Ref<engine::Node> content(placed);
  world.load_screen(qel::Const::Scene::AR);
  world.step();
  EXPECT_FALSE(content);
  EXPECT_EQ(device().orientation_setting(), ScreenOrientation::AutoRotation);
}

TEST_F(CaptureTest, WithoutAMarkerRecordTheScreenOpensEmptyAndSaysWhy) {
  // The capture starts before the screen opens, as the message is logged while it is opening.
  engine::LogCapture log;
  open_photoframe();
  EXPECT_EQ(at("MainCamera").child_count(), 0u);
  EXPECT_TRUE(log.contains("META_DATA"));
}

TEST_F(CaptureTest, TextureGeneratorReadsTheCamerasBackLeavingTheirTargetsAlone) {
  open_photoframe();
  engine::Node& holder = world.screen().add_root("Generator");
  auto& generator = holder.add<qel::TextureGenerator>();
  auto* own_camera = at("MainCamera").get<engine::ViewCamera>();
  // A plain red clear gives the read-back a known colour: a pixel with no geometry over it must
  // come out as 255, 0.
  own_camera->background = {1, 0, 0, 1};
  own_camera->clear_mode = engine::ClearMode::Color;
  auto own = std::make_shared<engine::RenderTarget>(8, 8);
  engine::Node& second = world.screen().add_root("Offscreen");
  auto& offscreen = second.add<engine::ViewCamera>();
  offscreen.set_target(own);
  offscreen.culling_mask = 0;  // draws nothing: skipped
  world.step();
  EXPECT_EQ(generator.GetAppliedTexture(), nullptr);
  EXPECT_EQ(generator.srcPoints.size(), 5u);

  // A point straight ahead of the camera projects to the middle of the 270 x 480 screen, which is
  // (135, 240) whatever the distance. Two points are fewer than the five that srcPoints holds,
  // which is accepted.
  const engine::Vec3 ahead = own_camera->node().position() + own_camera->node().forward() * 10;
  const engine::Vec3 points[] = {ahead, ahead};
  generator.CreateTexture(points);
  EXPECT_NEAR(generator.srcPoints[0].x, 135, 1e-3) << "the screen's middle";
  EXPECT_NEAR(generator.srcPoints[0].y, 240, 1e-3);
  // The picture is looked at only after two steps, since CreateTexture does not promise it on
  // return.
  world.step();
  world.step();
  const auto& picture = generator.renderedTexture();
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->width, 270);
  EXPECT_EQ(picture->height, 480);
  const std::uint8_t* p = picture->pixel(100, 100);
  EXPECT_EQ(p[0], 255);
  EXPECT_EQ(p[1], 0);
  EXPECT_EQ(own_camera->target(), nullptr) << "still draws to the screen";
  EXPECT_EQ(offscreen.target(), own);
  EXPECT_EQ(own->color().pixel(0, 0)[0], 0) << "the skipped camera's target is untouched";

  // One point more than the five slots of srcPoints, so the call must log its limit.
  const engine::Vec3 six[6] = {};
  engine::LogCapture log;
  generator.CreateTexture(six);
  EXPECT_TRUE(log.contains("at most 5"));
}

}  // namespace
}  // namespace capture_test
