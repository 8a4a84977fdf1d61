// The view switch behind its cover, the stored view, the screen orientation each variant of
// the device switch leaves, the fading controls, the close controls, the safe-area panel and
// the description screen's hand-over.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/world.h"
#include "engine/device/device.h"
#include "engine/prefs/prefs.h"
#include "engine/ui/touches.h"
#include "engine/ui/ui.h"
#include "engine/xr/xr.h"
#include "vr/view/CameraModeController.h"
#include "vr/view/CloseButton.h"
#include "vr/view/DescriptionSceneController.h"
#include "vr/view/DisplayOrientationController.h"
#include "vr/view/SetCanvasBounds.h"
#include "vr/view/UIFadeController.h"
#include "vr/view/ViewButton.h"
#include "vr/view/register_view_components.h"

namespace qel {
namespace {

using O = engine::ScreenOrientation;
using NodeList = std::vector<std::unique_ptr<engine::Node>>;

// Fixture shared by the tests below. Each test gets its own context with preferences held in
// memory and a world that advances only when stepped, so nothing depends on the wall clock. Screen
// loads and writes of the stored view are logged with the world time at which they happen. The
// tests build components by hand or open a layout, step the world, and compare these logs and the
// components' state.
class ViewTest : public ::testing::Test {
 protected:
  // A power of two, so whole numbers of steps add up without rounding and two times can be
  // compared exactly. A duration such as 0.2 s is 12.8 steps, so it is over at the 13th step, at
  // 0.203125 s.
  static constexpr double kStep = 1.0 / 64;

  static void SetUpTestSuite() { register_view_components(); }

  void SetUp() override {
    engine::use_preferences(context, engine::PreferenceStore::open_in_memory().value());
    world.use_fixed_step(kStep);
    // Empty screens are enough for the hand-over tests: opening one by name succeeds, and the
    // listener below records it.
    for (const char* name : {"AR", "VR", "Here"})
      world.add_screen(name, [] { return engine::Result<NodeList>(NodeList{}); });
    // Opened before the listener is attached, so this opening is not in the log and a test starts
    // with no loads.
    ASSERT_TRUE(world.open_screen("Here"));
    world.screen_loaded.add_listener([this](const std::string& name) {
      loads.push_back({name, world.time()});
    });
    // Removals are left out: the kind is tested first, so the value is read only for a set. The
    // integer must be the type held, since std::get throws on any other.
    prefs().set_observer([this](const engine::PrefsChange& change) {
      if (change.key == "VR_MODE" && change.kind == engine::PrefsChangeKind::Set)
        vr_mode_writes.push_back({std::get<std::int64_t>(change.value), world.time()});
    });
  }

  engine::PreferenceStore& prefs() { return engine::preferences(context); }
  engine::Device& device() { return engine::device(context); }
  engine::XrDisplay& xr() { return engine::XrDisplay::of(world); }
  // Steps until `seconds` after `since` have passed.
  void run_to(double since, double seconds) { world.run_until(since + seconds - kStep / 2); }

  engine::Node& button(const char* name) { return world.create(name); }

  struct At {
    std::string name;
    double time;
  };
  struct Write {
    std::int64_t value;
    double time;
  };

  // Must stay before the world, which is built from it: members are constructed in this order and
  // destroyed in reverse, so the context outlives the world.
  engine::Context context;
  engine::World world{context};
  std::vector<At> loads;
  std::vector<Write> vr_mode_writes;
};

TEST_F(ViewTest, ViewButtonShowsTheStoredViewAndStoresPhoneViewWhenThereIsNone) {
  struct Case {
    const char* why;
    std::optional<std::int64_t> stored;
    bool headset;
  };
  for (const Case& c :
       {Case{"fresh installation", std::nullopt, false}, Case{"phone view stored", 0, false},
        Case{"headset stored", 1, true}, Case{"any other number reads as headset", 7, true}}) {
    SCOPED_TRACE(c.why);
    if (c.stored)
      ASSERT_TRUE(prefs().set_int("VR_MODE", *c.stored));
    else
      ASSERT_TRUE(prefs().remove("VR_MODE"));
    engine::Node& headset = button("Headset");
    engine::Node& phone = button("Phone");
    auto& view = world.create("View").add<ViewButton>();
    // The order matters: the first entry is shown for headset view, the second for phone view.
    view.buttonObjs = {engine::Ref<engine::Node>(&headset), engine::Ref<engine::Node>(&phone)};
    world.step();
    EXPECT_EQ(view.IsVRMode(), c.headset);
    EXPECT_EQ(headset.active_self(), c.headset);
    EXPECT_EQ(phone.active_self(), !c.headset);
    // Only a missing value is filled in, with 0. A stored 7 reads as headset but stays 7; it is
    // not rewritten as 1.
    EXPECT_EQ(prefs().find_int("VR_MODE"), c.stored ? *c.stored : 0);
    // The buttons of this round stay in the world, but the component goes, so that it cannot act
    // on the next round's stored value.
    world.destroy(view.node());
  }
}

TEST_F(ViewTest, TheViewIsStoredWhenTheCoverHasClosedAndTheDeviceChangesBehindIt) {
  ASSERT_TRUE(prefs().set_int("VR_MODE", 0));
  // The observer has logged the line above as well; without clearing, the later checks for no
  // writes would fail.
  vr_mode_writes.clear();
  engine::Node& cover = world.create("Cover");
  auto& group = cover.add<engine::UiGroup>();
  engine::Node& to_headset = button("ToHeadset");
  engine::Node& to_phone = button("ToPhone");
  auto& modes = world.create("Modes").add<CameraModeController>();
  modes.canvas = engine::Ref<engine::UiGroup>(&group);
  modes.button_VR = engine::Ref<engine::Node>(&to_headset);
  modes.button_Smartphone = engine::Ref<engine::Node>(&to_phone);
  world.step();  // starts in phone view: the cover closes, "None" loads, the cover opens
  // Long enough for the whole start sequence to finish, so that the cover movement measured below
  // belongs to the tap alone.
  run_to(world.time(), 1);
  EXPECT_EQ(group.alpha, 0);
  EXPECT_TRUE(vr_mode_writes.empty()) << "the start neither reads nor writes the stored view";

  const double tap = world.time();
  modes.ChangeButtons(true);
  EXPECT_TRUE(modes.IsVRMode());
  EXPECT_TRUE(vr_mode_writes.empty()) << "not at the call";
  // Stops one frame short of the end: 12 steps, 0.1875 s after the tap. The single step further
  // down is the 13th and completes the fade, which pins the write to one exact frame.
  run_to(tap, 0.2 - kStep);
  EXPECT_TRUE(vr_mode_writes.empty());
  EXPECT_GT(group.alpha, 0.9f);
  EXPECT_EQ(device().orientation_setting(), O::AutoRotation);
  world.step();
  ASSERT_EQ(vr_mode_writes.size(), 1u) << "when the 0.2 s cover fade completes";
  EXPECT_EQ(vr_mode_writes[0].value, 1);
  EXPECT_GE(vr_mode_writes[0].time, tap + 0.2);
  EXPECT_EQ(group.alpha, 1);
  EXPECT_EQ(device().orientation_setting(), O::LandscapeLeft) << "pinned for the headset";
  EXPECT_FALSE(to_headset.active_self());
  EXPECT_TRUE(to_phone.active_self());
  EXPECT_FALSE(xr().enabled()) << "the device comes up in the next frame";
  // The switch takes two frames: the stored view, the orientation and the buttons change in the
  // frame that closes the cover, the XR device in this one, while the cover still hides the
  // picture.
  world.step();
  EXPECT_EQ(xr().loaded_device(), "Cardboard");
  EXPECT_TRUE(xr().enabled());
  run_to(world.time(), 0.25);
  EXPECT_EQ(group.alpha, 0) << "and the cover opens again";

  modes.ChangeButtons(false);
  // Covers the closing, the change of device and the opening in one go; the frame-by-frame order
  // was checked on the way into headset view.
  run_to(world.time(), 0.5);
  ASSERT_EQ(vr_mode_writes.size(), 2u);
  EXPECT_EQ(vr_mode_writes[1].value, 0);
  EXPECT_EQ(xr().loaded_device(), "None");
  EXPECT_FALSE(xr().enabled());
  EXPECT_EQ(device().orientation_setting(), O::AutoRotation) << "phone view is free to rotate";
  EXPECT_TRUE(to_headset.active_self());
  EXPECT_FALSE(to_phone.active_self());
}

TEST_F(ViewTest, CameraModeControllerWithoutCoverOrButtonsKeepsItsTiming) {
  // The cover and both buttons are left unset, so the controller has to skip them and still count
  // the 0.2 s. The expected frames are those of the test above: nothing at step 12, the write at
  // step 13, the XR device at step 14.
  auto& modes = world.create("Modes").add<CameraModeController>();
  world.step();
  const double tap = world.time();
  modes.ChangeButtons(true);
  run_to(tap, 0.2 - kStep);
  EXPECT_TRUE(vr_mode_writes.empty());
  world.step();
  ASSERT_EQ(vr_mode_writes.size(), 1u);
  world.step();
  EXPECT_TRUE(xr().enabled());
}

// The list of orientation changes is compared whole, with frame numbers, so an extra, missing or
// late change fails as surely as a wrong one.
TEST_F(ViewTest, DisplayOrientationEndsInPortraitOneFrameAfterEnablingWhateverTheDevice) {
  for (bool portrait : {true, false}) {
    SCOPED_TRACE(portrait ? "portrait screen" : "headset screen");
    std::vector<std::pair<std::uint64_t, O>> changes;
    device().set_orientation_observer([&](const engine::OrientationChange& c) {
      changes.emplace_back(world.frame(), c.setting);
    });
    auto& display = world.create("Display").add<DisplayOrientationController>();
    display.IsPortrait = portrait;
    world.step();
    // Taken after the first step, so it is the number of the frame in which the controller
    // started, and the expected changes count from there.
    const std::uint64_t start = world.frame();
    world.step();
    EXPECT_EQ(xr().enabled(), !portrait);
    EXPECT_EQ(xr().loaded_device(), portrait ? "None" : "Cardboard");
    world.step();
    // One frame beyond the last expected change, so that a further change would show up in the
    // list.
    world.step();
    EXPECT_EQ(device().orientation_setting(), O::Portrait);
    EXPECT_EQ(xr().enabled(), !portrait) << "the headset stays enabled in portrait";
    std::vector<std::pair<std::uint64_t, O>> expected = {{start, O::LandscapeLeft}};
    // With the portrait screen the setting is made twice, in frames start + 1 and start + 2, and
    // the observer reports both although the value is the same. With the headset, XR is on by then
    // and only the later one comes.
    if (portrait) expected.push_back({start + 1, O::Portrait});  // XR reads as off
    expected.push_back({start + 2, O::Portrait});
    EXPECT_EQ(changes, expected);
    world.destroy(display.node());
    world.step();
  }
}

TEST_F(ViewTest, FadeControllerFlipsTheViewAndForwardsItToTheCameraModeController) {
  engine::Node& to_headset = button("ToHeadset");
  engine::Node& to_phone = button("ToPhone");
  auto& modes = world.create("Modes").add<CameraModeController>();
  auto& fade = world.create("Fade").add<UIFadeController>();
  fade.cameraModeController = engine::Ref<CameraModeController>(&modes);
  // The buttons are given to the fade controller only. The camera mode controller's own references
  // stay unset, so the button states checked below come from the fade controller.
  fade.button_vr = engine::Ref<engine::Node>(&to_headset);
  fade.button_smartphone = engine::Ref<engine::Node>(&to_phone);
  world.step();
  EXPECT_TRUE(fade.isVR);
  EXPECT_TRUE(modes.IsVRMode()) << "the start asks for headset view";
  EXPECT_FALSE(to_headset.active_self());
  EXPECT_TRUE(to_phone.active_self());

  fade.OnTapSwichVRButton();
  EXPECT_FALSE(fade.isVR);
  EXPECT_FALSE(modes.IsVRMode());
  EXPECT_TRUE(to_headset.active_self());
  EXPECT_FALSE(to_phone.active_self());
  // No step lies between the two taps, so the first switch is still waiting for its cover fade
  // when the second comes. The mode and the buttons follow at once; the stored value must end as
  // the second tap asks.
  fade.OnTapSwichVRButton();
  EXPECT_TRUE(fade.isVR);
  EXPECT_TRUE(modes.IsVRMode());
  EXPECT_FALSE(to_headset.active_self());
  EXPECT_TRUE(to_phone.active_self());
  run_to(world.time(), 1);
  EXPECT_EQ(prefs().find_int("VR_MODE"), 1) << "the last switch won";
  EXPECT_TRUE(xr().enabled());
}

TEST_F(ViewTest, AFingerComingDownFadesTheControlsIn) {
  engine::Node& controls = world.create("Controls");
  auto& group = controls.add<engine::UiGroup>();
  auto& fade = world.create("Fade").add<UIFadeController>();
  fade.uiGroup = engine::Ref<engine::UiGroup>(&group);
  world.step();
  fade.HideUI();
  run_to(world.time(), 0.5);
  EXPECT_EQ(group.alpha, 0);
  // Any value but 0 will do: it lets the check after the touch show that the touch reset it.
  fade.nowTime = 2;

  // A finger comes down in the next frame's input step, as the platform delivers it.
  bool pressed = false;
  // The touch begins inside the frame's input phase, so the controller sees it as new in that same
  // frame. The flag lets it begin only once, and it is never ended, so the finger counts as held
  // from then on.
  engine::Connection input = world.add_frame_hook(engine::FramePhase::Poll, [&] {
    if (!pressed) engine::TouchScreen::of(world).begin(1, {100, 100});
    pressed = true;
  });
  world.step();
  EXPECT_EQ(fade.nowTime, 0);
  run_to(world.time(), 0.3 + kStep);
  EXPECT_EQ(group.alpha, 1);
  fade.HideUI();
  // The finger is down during all of these frames; if a held finger counted as a touch, the
  // controls would come back here.
  run_to(world.time(), 0.5);
  world.step();  // the finger stays down: no new touch, no fade
  EXPECT_EQ(group.alpha, 0);
}

TEST_F(ViewTest, CloseControlsOpenTheArScreenAfterTheFadeOrAtOnce) {
  engine::Node& cover = world.create("Cover");
  auto& image = cover.add<engine::UiImage>();
  // Made opaque first, so that the check for 0 after the first step proves the start cleared it.
  image.color.a = 1;
  auto& fade = world.create("Fade").add<UIFadeController>();
  fade.fadeCover = engine::Ref<engine::UiImage>(&image);
  world.step();
  EXPECT_EQ(image.color.a, 0) << "the cover is cleared at start";
  const double tap = world.time();
  fade.OnTapCloseButton();
  // 0.5 s is exactly 32 steps. This stops after 31 with nothing loaded, and the next step brings
  // the load.
  run_to(tap, 0.5 - kStep);
  EXPECT_TRUE(loads.empty());
  world.step();
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_EQ(loads[0].name, "AR");
  EXPECT_NEAR(loads[0].time - tap, 0.5, kStep);

  auto& close = world.create("Close").add<CloseButton>();
  world.step();
  const double now = world.time();
  close.OnTapCloseButton();
  world.step();
  ASSERT_EQ(loads.size(), 2u);
  EXPECT_EQ(loads[1].name, "AR");
  // Exact equality works here because both times are whole multiples of the step.
  EXPECT_EQ(loads[1].time, now + kStep) << "at the end of the next frame";
}

TEST_F(ViewTest, DescriptionScreenLiftsItsCoverAndHandsOverToVrIn04Seconds) {
  engine::Node& cover = world.create("Cover");
  auto& group = cover.add<engine::UiGroup>();
  auto& description = world.create("Description").add<DescriptionSceneController>();
  description.canvas = engine::Ref<engine::UiGroup>(&group);
  world.step();
  const double start = world.time();
  run_to(start, 0.2 - kStep);
  EXPECT_EQ(group.alpha, 1) << "the fade waits 0.2 s";
  // The wait of 0.2 s and a lift of at most 0.2 s: 0.4 s is 25.6 steps, so this runs to the 26th.
  run_to(start, 0.4);
  EXPECT_EQ(group.alpha, 0);

  const double tap = world.time();
  description.SceneManage();
  // Stops after 25 steps, when the cover is mostly back and the load is one frame away.
  run_to(tap, 0.4 - kStep);
  EXPECT_TRUE(loads.empty());
  EXPECT_GT(group.alpha, 0.5f);
  world.step();
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_EQ(loads[0].name, "VR");
  EXPECT_NEAR(loads[0].time - tap, 0.4, kStep);
}

TEST_F(ViewTest, SafeAreaPanelIsAnchoredToTheScreenFromTheFirstFrameAndOnEveryResize) {
  engine::Node& canvas = world.create("Canvas");
  canvas.add<engine::UiCanvas>();
  canvas.add<engine::UiRect>();
  engine::Node& panel_node = canvas.add_child("Panel");
  auto& panel = panel_node.add<engine::UiRect>();
  // Set away from the expected result, so that the anchors after the first step can only come from
  // the component.
  panel.set_anchors({0.3f, 0.3f}, {0.4f, 0.4f});
  auto& bounds = panel_node.add<SetCanvasBounds>();
  bounds.panel = engine::Ref<engine::UiRect>(&panel);
  world.step();
  EXPECT_EQ(panel.anchor_min(), (engine::Vec2{0, 0}));
  EXPECT_EQ(panel.anchor_max(), (engine::Vec2{1, 1}));
  EXPECT_EQ(bounds.lastSafeArea, (engine::Rect{0, 0, 1080, 1920}));

  // Anchors are fractions of the 1080 x 1920 screen: the lower corner is 108/1080 = 0.1 and
  // 192/1920 = 0.1, the upper (108 + 540)/1080 = 0.6 and (192 + 960)/1920 = 0.6.
  bounds.ApplySafeArea({108, 192, 540, 960});
  EXPECT_EQ(panel.anchor_min(), (engine::Vec2{0.1f, 0.1f}));
  EXPECT_EQ(panel.anchor_max(), (engine::Vec2{0.6f, 0.6f}));
  // Turning swaps the sides to 1920 x 1080, so the safe area differs from the one last applied and
  // the panel is anchored again, replacing the anchors set by hand above.
  device().turn_device(O::LandscapeLeft);
  world.step();
  EXPECT_EQ(bounds.lastSafeArea, (engine::Rect{0, 0, 1920, 1080}));
  EXPECT_EQ(panel.anchor_min(), (engine::Vec2{0, 0}));
  EXPECT_EQ(panel.anchor_max(), (engine::Vec2{1, 1}));
}

// The description screen's own layout: portrait without a headset, the go-ahead for the
// stored view, the cover lifted, and the VR screen 0.4 s after the go-ahead.
TEST_F(ViewTest, TheDescriptionLayoutLeadsIntoTheVrScreen) {
  world.set_screen_folder(QEL_SOURCE_DIR "/scenes");
  ASSERT_TRUE(world.open_screen("Description"));
  // Opening the layout is itself a load and would otherwise be counted with the hand-over.
  loads.clear();
  world.step();
  const double start = world.time();
  run_to(start, 0.4 + kStep);
  EXPECT_EQ(world.find("Canvas/Cover")->get<engine::UiGroup>()->alpha, 0);
  EXPECT_EQ(device().orientation_setting(), O::Portrait);
  EXPECT_FALSE(xr().enabled());
  EXPECT_EQ(prefs().find_int("VR_MODE"), 0) << "a fresh installation stores phone view";
  EXPECT_FALSE(world.find("Canvas/SafeArea/ViewButtons/Headset")->active_self());
  engine::Node& go = *world.find("Canvas/SafeArea/ViewButtons/Phone");
  EXPECT_TRUE(go.active_self());

  const double tap = world.time();
  // Goes through the button's click as the layout wires it, so this also checks that the scene
  // file binds the go-ahead to the hand-over.
  EXPECT_TRUE(go.get<engine::UiButton>()->click());
  run_to(tap, 0.4 - kStep);
  EXPECT_TRUE(loads.empty());
  world.step();
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_EQ(loads[0].name, "VR");
}

// The description screen's view buttons, tapped where they are drawn: each shows the other
// view's go-ahead through ViewButton.ChangeButtons with the constant its layout gives.
TEST_F(ViewTest, TheDescriptionViewButtonsShowTheOtherViewsGoAhead) {
  world.set_screen_folder(QEL_SOURCE_DIR "/scenes");
  ASSERT_TRUE(world.open_screen("Description"));
  loads.clear();
  // Past the 0.4 s the cover needs to lift, so the taps below meet the uncovered screen.
  run_to(world.time(), 0.5);
  auto* view = world.find("Canvas/SafeArea/ViewButtons")->get<ViewButton>();
  engine::Node& headset = *world.find("Canvas/SafeArea/ViewButtons/Headset");
  engine::Node& phone = *world.find("Canvas/SafeArea/ViewButtons/Phone");
  // Looks the rectangle up at the time of the tap and clicks its centre through the UI service, so
  // the element must really be hit there. The step afterwards lets the change settle before the
  // next tap.
  auto tap = [&](const char* path) {
    const engine::Rect r = world.find(path)->get<engine::UiRect>()->screen_rect();
    EXPECT_TRUE(engine::UiService::of(world).click_at(r.center())) << path;
    world.step();
  };
  ASSERT_TRUE(phone.active_self());

  tap("Canvas/SafeArea/ViewButtons/Phone/ToHeadset");
  EXPECT_TRUE(view->IsVRMode());
  EXPECT_TRUE(headset.active_self());
  EXPECT_FALSE(phone.active_self());

  tap("Canvas/SafeArea/ViewButtons/Headset/ToPhone");
  EXPECT_FALSE(view->IsVRMode());
  EXPECT_FALSE(headset.active_self());
  EXPECT_TRUE(phone.active_self());
  EXPECT_TRUE(loads.empty()) << "a view button is not the go-ahead";

  tap("Canvas/SafeArea/ViewButtons/Phone/ToHeadset");
  // The go-ahead is the parent of the small switch button tapped earlier. A tap on its own centre
  // has to reach the parent, while a tap on the child must switch the view without loading
  // anything.
  tap("Canvas/SafeArea/ViewButtons/Headset");
  run_to(world.time(), 0.4);
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_EQ(loads[0].name, "VR");
}

}  // namespace
}  // namespace qel
