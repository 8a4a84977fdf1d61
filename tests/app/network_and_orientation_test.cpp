// The offline overlay follows each frame's reachability reading; the AR screen holds
// portrait for 0.3 s, then turns with the phone.
#include <gtest/gtest.h>

#include <vector>

#include "app/ARSceneController.h"
#include "app/NetworkManager.h"
#include "app/NetworkUtil.h"
#include "engine/core/world.h"
#include "engine/device/device.h"
#include "engine/ui/ui.h"

namespace qel {
namespace {

using engine::NetworkReach;
using O = engine::ScreenOrientation;

// Members are built in the order written: the context first, then its use as the current one, then
// the world that runs on it. Changing the order would hand the world a context that does not exist
// yet.
class ShellTest : public ::testing::Test {
 protected:
  engine::Device& device() { return engine::device(context); }
  engine::Context context;
  engine::Context::Use in_use{context};
  engine::World world{context};
};

// Alpha starts at 0.5, a value the manager is not expected to write, so even the first frame's 0
// proves a write. The list holds Offline twice in a row to check that the overlay stays up, and
// goes both ways more than once.
TEST_F(ShellTest, OverlayIsShownExactlyInTheFramesTheNetworkCannotBeReached) {
  engine::Node& overlay = world.create("NetworkOverlay");
  auto& group = overlay.add<engine::UiGroup>();
  group.alpha = 0.5f;
  overlay.add<NetworkManager>();
  // The reading each frame sees (set before the frame) and the alpha after it.
  const std::vector<std::pair<NetworkReach, float>> frames = {
      {NetworkReach::ViaLocalNetwork, 0}, {NetworkReach::Offline, 1},
      {NetworkReach::Offline, 1},         {NetworkReach::ViaCarrierData, 0},
      {NetworkReach::Offline, 1},         {NetworkReach::ViaLocalNetwork, 0},
  };
  for (std::size_t i = 0; i < frames.size(); ++i) {
    device().set_network_reach(frames[i].first);
    world.step();
    EXPECT_EQ(group.alpha, frames[i].second) << "frame " << i;
    // m_ref is the opposite of the overlay: true in the frames where alpha is 0.
    EXPECT_EQ(NetworkUtil::StateOf(context).m_ref, frames[i].second == 0);
  }
}

// An alpha of 0.25 is neither of the manager's two values, so a write to the wrong group would be
// seen. The second frame covers an update after the first one.
TEST_F(ShellTest, WithoutACanvasGroupTheManagerChangesNothing) {
  engine::Node& overlay = world.create("NetworkOverlay");
  overlay.add<NetworkManager>();
  engine::Node& child = world.create("Other");
  auto& elsewhere = child.add<engine::UiGroup>();  // not on the manager's object
  elsewhere.alpha = 0.25f;
  device().set_network_reach(NetworkReach::Offline);
  world.step();
  world.step();
  EXPECT_EQ(elsewhere.alpha, 0.25f);
  EXPECT_EQ(NetworkUtil::StateOf(context).m_ref, false);
}

TEST_F(ShellTest, ArScreenShowsPortraitForAThirdOfASecondThenTurnsWithThePhone) {
  world.use_fixed_step(0.05);
  // Turned before the observer is set, so the list of changes holds only what the screen itself
  // causes.
  device().turn_device(O::LandscapeLeft);  // held sideways when the screen opens
  std::vector<std::pair<double, O>> changes;
  device().set_orientation_observer(
      [&](const engine::OrientationChange& c) { changes.emplace_back(world.time(), c.shown); });
  world.create("ARScene").add<ARSceneController>();
  world.step();  // t = 0.05: Start
  EXPECT_EQ(device().screen_orientation(), O::Portrait);
  // The lock starts at 0.05 s and lasts 0.3 s, so it ends in the frame at 0.35 s; this stops
  // before that frame.
  world.run_until(0.3 - 1e-6);
  EXPECT_EQ(device().screen_orientation(), O::Portrait) << "still locked";
  EXPECT_EQ(device().orientation_setting(), O::Portrait);
  world.run_until(0.4);
  EXPECT_EQ(device().orientation_setting(), O::AutoRotation);
  EXPECT_EQ(device().screen_orientation(), O::LandscapeLeft);
  // Exactly two changes: to portrait at the start and back to landscape at the release. The size
  // is asserted first because the next checks index the list.
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_NEAR(changes[0].first, 0.05, 1e-9);
  EXPECT_NEAR(changes[1].first, 0.35, 1e-9) << "0.3 s after the start";
  // No frame is run after this turn: with auto rotation on, the screen follows the phone at once.
  device().turn_device(O::Portrait);
  EXPECT_EQ(device().screen_orientation(), O::Portrait) << "free to turn";
}

}  // namespace
}  // namespace qel
