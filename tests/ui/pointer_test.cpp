// What lies under a screen point, in drawing order, and the clicks and drags delivered to it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "engine/core/layout.h"
#include "engine/ui/ui.h"

namespace engine {
namespace {

std::vector<std::string> g_events;

class ClickCounter : public Component {
 public:
  int clicks = 0;
  void Count() { ++clicks; }
};

// Takes drags and clicks and writes them down.
class Pad : public Component, public DragReceiver, public ClickReceiver {
 public:
  void on_drag_begin(const PointerEvent& e) override { note("begin", e); }
  void on_drag(const PointerEvent& e) override { note("drag", e); }
  void on_drag_end(const PointerEvent& e) override { note("end", e); }
  void on_pointer_click(const PointerEvent& e) override {
    note(e.dragging ? "click(dragged)" : "click", e);
  }

 private:
  void note(const char* what, const PointerEvent& e) {
    g_events.push_back(node().name() + " " + what + " " + std::to_string(e.pointer_id) + " " +
                       std::to_string(static_cast<int>(e.position.x)));
  }
};

class UiPointerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    register_ui_components();
    component_registry().add<ClickCounter>("ClickCounter").method("Count", &ClickCounter::Count);
  }
  void SetUp() override {
    g_events.clear();
    world.use_fixed_step(1.0 / 60.0);
  }
  Node& canvas(const char* name, int sort_order = 0) {
    Node& n = world.create(name);
    n.add<UiRect>();
    n.add<UiCanvas>().sort_order = sort_order;
    return n;
  }
  // An image element with its lower-left corner at (x, y) in screen pixels.
  UiImage& box(Node& parent, const char* name, float x, float y, float w, float h) {
    Node& n = parent.add_child(name);
    UiRect& r = n.add<UiRect>();
    r.set_pivot({0, 0});
    r.set_size_delta({w, h});
    n.set_position({x, y, 0});
    return n.add<UiImage>();
  }
  static std::vector<std::string> names(const std::vector<UiHit>& hits) {
    std::vector<std::string> out;
    for (const UiHit& h : hits) out.push_back(h.node->name());
    return out;
  }
  World world;
};

TEST_F(UiPointerTest, RayCastListsHitsTopmostFirstAndRespectsGroups) {
  Node& main = canvas("Main");
  UiImage& back = box(main, "Back", 0, 0, 1080, 1920);
  UiImage& card = box(back.node(), "Card", 100, 100, 400, 400);
  box(main, "Cover", 300, 300, 400, 400);
  box(main, "Label", 0, 0, 1080, 1920).raycast_target = false;
  box(main, "Hidden", 0, 0, 1080, 1920).node().set_active(false);

  using Names = std::vector<std::string>;
  EXPECT_EQ(names(UiService::of(world).ray_cast_all({350, 350})), (Names{"Cover", "Card", "Back"}));
  EXPECT_EQ(names(UiService::of(world).ray_cast_all({150, 150})), (Names{"Card", "Back"}));
  EXPECT_EQ(names(UiService::of(world).ray_cast_all({-5, 150})), Names{});

  // A group that lets rays through hides its whole branch from the ray cast, not its alpha.
  auto& group = back.node().add<UiGroup>();
  group.blocks_raycasts = false;
  EXPECT_EQ(names(UiService::of(world).ray_cast_all({350, 350})), (Names{"Cover"}));
  group.blocks_raycasts = true;
  group.alpha = 0;
  EXPECT_EQ(names(UiService::of(world).ray_cast_all({350, 350})), (Names{"Cover", "Card", "Back"}));

  // Sibling order is drawing order: the last sibling's whole branch lies on top.
  back.node().move_to_last_sibling();
  EXPECT_EQ(names(UiService::of(world).ray_cast_all({350, 350})), (Names{"Card", "Back", "Cover"}));
  card.set_enabled(false);
  EXPECT_EQ(names(UiService::of(world).ray_cast_all({350, 350})), (Names{"Back", "Cover"}));

  // A canvas with a higher sort order lies above, whatever the order they were made in.
  Node& low = canvas("Low", -1);
  box(low, "Under", 0, 0, 1080, 1920);
  Node& popup = canvas("Popup", 5);
  box(popup, "Dialog", 200, 200, 600, 600);
  EXPECT_EQ(names(UiService::of(world).ray_cast_all({350, 350})),
            (Names{"Dialog", "Back", "Cover", "Under"}));
  std::vector<UiGraphic*> order = UiService::of(world).draw_order();
  ASSERT_EQ(order.size(), 5u);
  EXPECT_EQ(order.front()->node().name(), "Under");
  EXPECT_EQ(order.back()->node().name(), "Dialog");
}

TEST_F(UiPointerTest, ClickReachesTheButtonsListeners) {
  // The button's persistent listener comes from a layout, as a screen file binds it.
  auto nodes = build_nodes(Json::parse(R"([
    {"name": "Canvas", "components": [{"type": "UiRect"}, {"type": "UiCanvas"}],
     "children": [
       {"name": "Start", "components": [
          {"type": "UiRect", "fields": {"anchored_position": [0, 0], "size_delta": [200, 100]}},
          {"type": "UiImage"},
          {"type": "UiButton", "fields": {"on_click": [
             {"target": "Counter", "component": "ClickCounter", "method": "Count"}]}}],
        "children": [{"name": "Caption", "components": [
          {"type": "UiRect", "fields": {"size_delta": [150, 50]}},
          {"type": "UiText", "fields": {"text": "START"}}]}]}]},
    {"name": "Counter", "components": [{"type": "ClickCounter"}]}])"),
                           "Top.json");
  ASSERT_TRUE(nodes.ok()) << nodes.error();
  for (auto& n : nodes.value()) world.screen().adopt_root(std::move(n));
  auto* counter = world.find("Counter")->get<ClickCounter>();
  Node* start = world.find("Canvas/Start");
  auto* button = start->get<UiButton>();
  int runtime_clicks = 0;
  button->on_click.add_listener([&] { ++runtime_clicks; });

  UiService& ui = UiService::of(world);
  EXPECT_TRUE(ui.click_at({540, 960}));  // on the caption: the click goes up to the button
  EXPECT_TRUE(ui.click_at({630, 1000}));
  EXPECT_EQ(counter->clicks, 2);
  EXPECT_EQ(runtime_clicks, 2);
  EXPECT_FALSE(ui.click_at({700, 960}));  // beside the button
  EXPECT_EQ(counter->clicks, 2);

  // Switched off by a group above or by its own flag: the click is taken but does nothing.
  auto& group = world.find("Canvas")->add<UiGroup>();
  group.interactable = false;
  EXPECT_FALSE(button->click());
  ui.click_at({540, 960});
  group.interactable = true;
  button->interactable = false;
  ui.click_at({540, 960});
  EXPECT_EQ(counter->clicks, 2);
  button->interactable = true;

  // A press and release over the button clicks it; a release elsewhere does not.
  ui.pointer_down(0, {540, 960});
  ui.pointer_up(0, {545, 962});
  ui.pointer_down(1, {540, 960});
  ui.pointer_up(1, {100, 100});
  EXPECT_EQ(counter->clicks, 3);
  // The runner's click step calls the button directly.
  EXPECT_TRUE(button->click());
  EXPECT_EQ(counter->clicks, 4);
}

TEST_F(UiPointerTest, DragsGoToTheReceiverUnderThePress) {
  Node& main = canvas("Main");
  UiImage& area = box(main, "Area", 0, 0, 1080, 1920);
  area.node().add<Pad>();
  UiImage& handle = box(area.node(), "Handle", 100, 100, 50, 50);  // no receiver of its own
  UiImage& other = box(main, "Other", 600, 600, 100, 100);
  other.node().add<Pad>();
  (void)handle;
  UiService& ui = UiService::of(world);

  ui.pointer_down(3, {120, 120});  // on the handle: its parent's pad receives
  ui.pointer_move(3, {125, 120});  // under the threshold
  ui.pointer_move(3, {140, 120});
  ui.pointer_move(3, {650, 650});  // drags keep going to the pad that took the press
  ui.pointer_up(3, {650, 650});
  std::vector<std::string> expected = {"Area begin 3 140", "Area drag 3 140", "Area drag 3 650",
                                       "Area end 3 650"};
  EXPECT_EQ(g_events, expected) << "released over another receiver: no click";

  g_events.clear();
  ui.pointer_down(4, {300, 300});
  ui.pointer_move(4, {330, 300});
  ui.pointer_up(4, {330, 300});
  ui.pointer_down(5, {300, 300});
  ui.pointer_up(5, {302, 300});
  expected = {"Area begin 4 330", "Area drag 4 330", "Area end 4 330", "Area click(dragged) 4 330",
              "Area click 5 302"};
  EXPECT_EQ(g_events, expected);

  // A receiver destroyed in the middle of a drag gets nothing more.
  g_events.clear();
  ui.pointer_down(6, {650, 650});
  ui.pointer_move(6, {700, 650});
  world.destroy(other.node());
  world.step();
  ui.pointer_move(6, {720, 650});
  ui.pointer_up(6, {720, 650});
  expected = {"Other begin 6 700", "Other drag 6 700"};
  EXPECT_EQ(g_events, expected);
}

}  // namespace
}  // namespace engine
