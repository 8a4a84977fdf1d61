// The VR screen's own layout: its gaze controller looks out of the camera, its pointer and
// progress ring follow a trigger placed where the camera looks, and its close control opens
// the AR screen.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/core/log.h"
#include "engine/core/world.h"
#include "engine/device/device.h"
#include "engine/physics/physics.h"
#include "engine/prefs/prefs.h"
#include "engine/scene_render/scene_render.h"
#include "engine/ui/ui.h"
#include "engine/xr/xr.h"
#include "vr/gaze/VRBaseRaycaster.h"
#include "vr/gaze/register_gaze_components.h"
#include "vr/scene/VRSceneManager.h"
#include "vr/view/CloseButton.h"
#include "vr/view/register_view_components.h"

namespace qel {
namespace {

using NodeList = std::vector<std::unique_ptr<engine::Node>>;

class VRLayoutTest : public ::testing::Test {
 protected:
  static constexpr double kStep = 1.0 / 64;

  void SetUp() override {
    engine::register_scene_render_components();
    register_vr_scene_components();
    register_gaze_components();
    register_view_components();
    engine::use_preferences(context, engine::PreferenceStore::open_in_memory().value());
    world.use_fixed_step(kStep);
    engine::FrameRenderer::of(world).set_draw_mode(engine::DrawMode::WhenNeeded);
    world.set_screen_folder(QEL_SOURCE_DIR "/scenes");
    world.add_screen("AR", [] { return engine::Result<NodeList>(NodeList{}); });
    world.screen_loaded.add_listener([this](const std::string& name) { loaded.push_back(name); });
  }

  engine::Context context;
  engine::Context::Use in_use{context};
  engine::World world{context};
  std::vector<std::string> loaded;
};

TEST_F(VRLayoutTest, TheGazeWorksATriggerWhereTheCameraLooksAndTheCloseControlLeaves) {
  engine::LogCapture log;  // no marker record is stored: the screen says so and stays up
  ASSERT_TRUE(world.open_screen("VR"));
  loaded.clear();
  world.step();
  EXPECT_TRUE(log.contains("MARKER_INFO", engine::LogLevel::Error));
  engine::Node& head = *world.find("CameraRig/MainCamera");
  auto* gaze = world.find("GazeController")->get<VRBaseRaycaster>();
  ASSERT_NE(gaze, nullptr);
  engine::Node& pointer = *world.find("GazePointer");
  auto* progress = world.find("GazePointer/Ring/Progress")->get<engine::UiImage>();
  EXPECT_FALSE(pointer.active_self()) << "hidden until the gaze meets something";

  // A button 4 units out along the view, facing the head.
  engine::Node& button = world.create("Button");
  button.set_position(head.position() + head.forward() * 4);
  button.look_at(head.position());
  button.add<engine::CollisionQuad>();
  button.add<CloseButton>();
  auto& trigger = button.add<VRBaseEventTrigger>();
  // Looking at it long enough closes the screen.
  trigger.OnProcess.add_persistent(
      {engine::Ref<engine::Node>(&button), "CloseButton", "OnTapCloseButton"});
  world.step();
  const double arrival = world.time();
  EXPECT_EQ(gaze->CurrentTrigger(), &trigger);
  EXPECT_TRUE(pointer.active_self());
  EXPECT_NEAR(pointer.local_scale().x, 4, 1e-3f);
  world.run_until(arrival + 1.5 - kStep);
  EXPECT_GT(progress->fill_amount(), 0.9f);
  EXPECT_TRUE(loaded.empty());
  world.step();
  EXPECT_EQ(loaded, std::vector<std::string>{"AR"});

  ASSERT_TRUE(world.open_screen("VR"));
  world.step();
  auto* close = world.find("Canvas/ButtonClose")->get<engine::UiButton>();
  ASSERT_NE(close, nullptr);
  EXPECT_TRUE(close->click());
  world.step();
  EXPECT_EQ(loaded, (std::vector<std::string>{"AR", "VR", "AR"}));
}

// From the description screen, which leaves phone view stored and no headset, the VR screen
// still opens in headset view; its phone-view button leaves landscape-left at 75 degrees.
TEST_F(VRLayoutTest, AfterTheDescriptionTheVrScreenOpensInHeadsetViewAndSwitchesToPhoneView) {
  engine::LogCapture quiet;
  auto& xr = engine::XrDisplay::of(world);
  ASSERT_TRUE(world.open_screen("Description"));
  world.run_until(0.5);
  ASSERT_EQ(engine::preferences(context).find_int("VR_MODE"), 0);
  ASSERT_FALSE(xr.enabled());
  world.find("Canvas/SafeArea/ViewButtons/Phone")->get<engine::UiButton>()->click();
  world.run_until(world.time() + 0.5);
  ASSERT_EQ(world.screen().name(), "VR");
  world.step();
  EXPECT_EQ(xr.loaded_device(), "Cardboard");
  EXPECT_TRUE(xr.enabled());
  EXPECT_FALSE(world.find("Canvas/ButtonVR")->active_self());
  engine::Node& to_phone = *world.find("Canvas/ButtonSmartPhone");
  EXPECT_TRUE(to_phone.active_self());

  ASSERT_TRUE(to_phone.get<engine::UiButton>()->click());
  world.step();
  world.step();
  EXPECT_FALSE(xr.enabled());
  EXPECT_EQ(engine::device(context).orientation_setting(),
            engine::ScreenOrientation::LandscapeLeft);
  EXPECT_EQ(engine::ViewCamera::main_camera(world)->field_of_view(), 75);
  EXPECT_TRUE(world.find("Canvas/ButtonVR")->active_self());
  EXPECT_FALSE(to_phone.active_self());
}

}  // namespace
}  // namespace qel
