// The XR layer: devices come up in the frame after they are asked for, the enabled flag
// reads true only with a headset up, unknown names leave no device, and the device stays
// across screen changes.
#include "engine/xr/xr.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/core/log.h"
#include "engine/core/world.h"

namespace engine {
namespace {

class XrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world.use_fixed_step(1.0 / 60);
    xr().changed.add_listener(
        [this](const std::string& d, bool on) { changes.emplace_back(d, on); });
  }
  XrDisplay& xr() { return XrDisplay::of(world); }
  World world;
  std::vector<std::pair<std::string, bool>> changes;
};

// What LoadDevice does: ask, wait one frame, switch the flag, read it back.
struct DeviceSwitch : Component {
  std::string device;
  bool flag_after = false;
  bool loaded_same_frame = true;
  void Start() override { start_routine(load()); }
  Routine load() {
    XrDisplay& xr = XrDisplay::of(world());
    xr.load_device(device);
    loaded_same_frame = xr.loaded_device() == device;
    co_await wait_next_frame();
    xr.set_enabled(device != "None");
    flag_after = xr.enabled();
  }
};

TEST_F(XrTest, TheDeviceComesUpInTheNextFrameAndTheFlagFollows) {
  EXPECT_EQ(xr().loaded_device(), "None");
  EXPECT_FALSE(xr().enabled());
  DeviceSwitch& s = world.create("Switch").add<DeviceSwitch>();
  s.device = "Cardboard";
  world.step();
  EXPECT_FALSE(s.loaded_same_frame);
  EXPECT_TRUE(xr().loading());
  world.step();
  EXPECT_EQ(xr().loaded_device(), "Cardboard");
  EXPECT_TRUE(s.flag_after);
  EXPECT_TRUE(xr().stereo());
  EXPECT_EQ(changes,
            (std::vector<std::pair<std::string, bool>>{{"Cardboard", false}, {"Cardboard", true}}));
}

TEST_F(XrTest, TheFlagStaysOffWithoutAHeadsetAndComesOnWhenOneIsUp) {
  xr().set_enabled(true);
  EXPECT_FALSE(xr().enabled());
  EXPECT_TRUE(changes.empty());
  xr().load_device("Cardboard");
  world.step();
  EXPECT_TRUE(xr().enabled());  // asked for before the device came up
  xr().load_device("None");
  EXPECT_TRUE(xr().enabled());  // until the next frame
  world.step();
  EXPECT_FALSE(xr().enabled());
  EXPECT_EQ(changes,
            (std::vector<std::pair<std::string, bool>>{{"Cardboard", true}, {"None", false}}));
}

TEST_F(XrTest, AnUnknownDeviceIsLoggedAndLeavesNone) {
  xr().load_device("Cardboard");
  world.step();
  LogCapture log;
  xr().load_device("Daydream");
  EXPECT_TRUE(log.contains("Daydream", LogLevel::Warning));
  world.step();
  EXPECT_EQ(xr().loaded_device(), "None");
  xr().set_enabled(true);
  EXPECT_FALSE(xr().enabled());  // a headset that did not come up
  xr().load_device("");
  world.step();
  EXPECT_EQ(xr().loaded_device(), "None");
}

TEST_F(XrTest, TheDeviceStaysAcrossScreens) {
  world.add_screen("A", [] {
    return Result<std::vector<std::unique_ptr<Node>>>(std::vector<std::unique_ptr<Node>>{});
  });
  world.add_screen("B", [] {
    return Result<std::vector<std::unique_ptr<Node>>>(std::vector<std::unique_ptr<Node>>{});
  });
  ASSERT_TRUE(world.open_screen("A").ok());
  xr().load_device("Cardboard");
  xr().set_enabled(true);
  world.step();
  world.load_screen("B");
  world.step();
  world.step();
  EXPECT_EQ(world.screen().name(), "B");
  EXPECT_TRUE(xr().enabled());
  EXPECT_EQ(xr().loaded_device(), "Cardboard");
}

}  // namespace
}  // namespace engine
