// The scanning line sweeps the scanning area up in `looptime` seconds and down again, without
// end, from a layout that sets its fields by name.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/core/layout.h"
#include "engine/core/log.h"
#include "engine/core/world.h"
#include "engine/ui/ui.h"
#include "recognition/ScanningBar.h"
#include "recognition/register_recognition_components.h"

namespace qel {
namespace {

TEST(ScanningBarTest, SweepsUpInLooptimeAndBackDownEndlessly) {
  // Both registrations come before the screen is opened, because the layout names its component
  // types as strings that must be known by then.
  engine::register_ui_components();
  register_recognition_components();
  engine::World world;
  world.use_fixed_step(0.1);
  world.add_screen("Scan", [] {
    return engine::build_nodes(engine::Json::parse(R"([
      {"name": "Canvas", "layer": "UI", "components": [{"type": "UiCanvas"}, {"type": "UiRect"}],
       "children": [
         {"name": "ScanningArea", "components": [
            {"type": "UiRect", "fields": {"size_delta": [600, 800]}},
            {"type": "ScanningBar", "fields": {"bar": "Canvas/ScanningArea/Bar", "looptime": 5}}],
          "children": [
            {"name": "Bar", "components": [
               {"type": "UiRect", "fields": {"size_delta": [600, 8], "anchored_position": [0, 123]}},
               {"type": "UiImage"}]}]}]}])"),
                               "scan.json");
  });
  ASSERT_TRUE(world.open_screen("Scan").ok());
  engine::Node* bar = world.find("Canvas/ScanningArea/Bar");
  auto* scanning = world.find("Canvas/ScanningArea")->get<ScanningBar>();
  ASSERT_TRUE(bar && scanning);
  // Reads the position anew at each call, so every check sees the current frame.
  auto y = [&] { return bar->get<engine::UiRect>()->anchored_position().y; };

  world.step();  // the screen starts: the line drops to the lowest edge at once
  const double start = world.time();
  // Positions count from the middle of the 800-high area, so its lower edge is -800 / 2 = -400 and
  // its upper edge 400. The 123 set in the layout is overwritten.
  EXPECT_FLOAT_EQ(scanning->parent.y, -400);
  EXPECT_FLOAT_EQ(scanning->parent.height, 800);
  EXPECT_FLOAT_EQ(y(), -400);
  struct {
    double after;
    float y;
  } expected[] = {{2.5, 0}, {5, 400}, {7.5, 0}, {10, -400}, {12.5, 0}, {15, 400}, {20, -400}};
  // A full cycle takes 10 s: up from -400 to 400 in 5 s, then back. 12.5 s is therefore the same
  // point as 2.5 s, and 20 s ends the second cycle.
  for (const auto& e : expected) {
    world.run_until(start + e.after);
    // The line moves 16 units per 0.1 s step on average, so being one frame off in mid-sweep would
    // exceed this tolerance.
    EXPECT_NEAR(y(), e.y, 0.5f) << "at " << e.after << " s";
  }
}

TEST(ScanningBarTest, WithoutABarItSaysSoAndDoesNothing) {
  // Created before the world runs, so the warning given by the component is caught.
  engine::LogCapture logged;
  engine::World world;
  world.use_fixed_step(0.1);
  auto& scanning = world.create("Area").add<ScanningBar>();
  world.run_until(1);
  // The area is never measured when there is no bar to move.
  EXPECT_EQ(scanning.parent.height, 0);
  EXPECT_TRUE(logged.contains("ScanningBar on 'Area': no bar", engine::LogLevel::Warning));
}

}  // namespace
}  // namespace qel
