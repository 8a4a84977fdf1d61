// The fingers on the screen frame by frame, what the pointer layer makes of them, and where a
// screen point lands on a rectangle's plane.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/ui/touches.h"
#include "engine/ui/ui.h"

namespace engine {
namespace {

// Writes down what it receives, with the number of fingers down at that moment.
class FingerPad : public Component, public DragReceiver, public ClickReceiver {
 public:
  std::vector<std::string> events;
  void on_drag_begin(const PointerEvent& e) override { note("begin", e); }
  void on_drag(const PointerEvent& e) override { note("drag", e); }
  void on_drag_end(const PointerEvent& e) override { note("end", e); }
  void on_pointer_click(const PointerEvent& e) override { note("click", e); }

 private:
  void note(const char* what, const PointerEvent& e) {
    events.push_back(std::string(what) + " " + std::to_string(e.pointer_id) + " of " +
                     std::to_string(TouchScreen::of(world()).touch_count()));
  }
};

class TouchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world.use_fixed_step(1.0 / 60.0);
    Node& canvas = world.create("Canvas");
    canvas.add<UiRect>();
    canvas.add<UiCanvas>();
    Node& area = canvas.add_child("Area");
    area.add<UiRect>().set_anchors({0, 0}, {1, 1});
    area.get<UiRect>()->set_size_delta({0, 0});
    area.add<UiImage>();
    pad = &area.add<FingerPad>();
    world.step();
  }
  std::vector<TouchPhase> phases() const {
    std::vector<TouchPhase> out;
    for (const Touch& t : touches().touches()) out.push_back(t.phase);
    return out;
  }
  TouchScreen& touches() const { return TouchScreen::of(const_cast<World&>(world)); }
  World world;
  FingerPad* pad = nullptr;
};

using P = TouchPhase;
using Phases = std::vector<TouchPhase>;

TEST_F(TouchTest, FingersKeepTheirOrderPhasesAndThePrimaryPress) {
  TouchScreen& t = touches();
  t.begin(7, {100, 100});
  EXPECT_TRUE(t.primary_pressed_this_frame());
  t.begin(3, {500, 500});
  t.move(3, {520, 500});  // moved in the frame it went down: still Began
  EXPECT_EQ(phases(), (Phases{P::Began, P::Began}));
  ASSERT_EQ(t.touch_count(), 2);
  EXPECT_EQ(t.touch(0).id, 7);
  EXPECT_EQ(t.touch(1).position, (Vec2{520, 500}));

  world.step();
  EXPECT_FALSE(t.primary_pressed_this_frame());
  EXPECT_EQ(phases(), (Phases{P::Stationary, P::Stationary}));
  t.move(7, {110, 100});
  t.move(7, {130, 90});
  EXPECT_EQ(phases(), (Phases{P::Moved, P::Stationary}));
  EXPECT_EQ(t.touch(0).delta, (Vec2{30, -10})) << "the whole frame's movement";
  EXPECT_EQ(t.primary_position(), (Vec2{130, 90}));

  // The primary finger lifts: the other one does not become primary.
  world.step();
  EXPECT_TRUE(t.end(7, {130, 90}));
  EXPECT_TRUE(t.primary_released_this_frame());
  EXPECT_FALSE(t.primary_down());
  EXPECT_EQ(phases(), (Phases{P::Ended, P::Stationary})) << "listed until the frame ends";
  EXPECT_EQ(t.touch_count(), 1);
  EXPECT_EQ(t.touch(0).id, 3);
  EXPECT_FALSE(t.end(7, {0, 0})) << "not down any more";
  EXPECT_FALSE(t.move(42, {0, 0}));

  world.step();
  EXPECT_EQ(phases(), (Phases{P::Stationary}));
  t.begin(9, {0, 0});
  EXPECT_FALSE(t.primary_pressed_this_frame()) << "another finger was down";
  t.cancel(3);
  t.cancel(9);
  world.step();
  t.begin(1, {10, 10});
  EXPECT_TRUE(t.primary_pressed_this_frame());
  EXPECT_EQ(t.find(1)->phase, P::Began);
  EXPECT_FALSE(t.find(3).has_value());
}

TEST_F(TouchTest, PointerEventsSeeTheFingersAlreadyDown) {
  TouchScreen& t = touches();
  // Two fingers go down, then the first moves: its drag begins with two fingers down.
  t.begin(0, {400, 400});
  t.begin(1, {600, 600});
  t.move(0, {380, 380});
  t.move(1, {640, 640});
  t.end(1, {640, 640});
  t.move(0, {360, 360});
  t.end(0, {360, 360});
  std::vector<std::string> expected = {"begin 0 of 2", "drag 0 of 2", "begin 1 of 2",
                                       "drag 1 of 2",  "end 1 of 1",  "click 1 of 1",
                                       "drag 0 of 1",  "end 0 of 0",  "click 0 of 0"};
  EXPECT_EQ(pad->events, expected);

  // A tap clicks; a canceled finger ends its drag without a click.
  pad->events.clear();
  world.step();
  t.begin(0, {500, 500});
  t.end(0, {500, 500});
  t.begin(2, {500, 500});
  t.move(2, {560, 500});
  t.cancel(2);
  expected = {"click 0 of 0", "begin 2 of 1", "drag 2 of 1", "end 2 of 0"};
  EXPECT_EQ(pad->events, expected);
}

// Looks from z = -1000 along +z through a 1:1 picture of the plane z = 0.
class StraightCamera : public Component, public UiViewpoint {
 public:
  std::pair<Vec3, Vec3> screen_ray(Vec2 screen) const override {
    return {{screen.x, screen.y, -1000}, {0, 0, 1}};
  }
};

TEST_F(TouchTest, AScreenPointLandsOnTheRectanglesPlane) {
  Node& panel = world.find("Canvas")->add_child("Panel");
  UiRect& rect = panel.add<UiRect>();
  panel.set_position({300, 300, 0});
  // A panel tilted about y: the straight-down projection slides along the tilt.
  panel.set_rotation(Quat::angle_axis(60, {0, 1, 0}));
  Node& eye = world.create("Eye");
  auto& camera = eye.add<StraightCamera>();

  for (const Component* cam :
       {static_cast<const Component*>(nullptr), static_cast<const Component*>(&camera)}) {
    auto p = rect.screen_to_world({350, 320}, cam);
    ASSERT_TRUE(p.has_value());
    EXPECT_NEAR(p->x, 350, 1e-3);
    EXPECT_NEAR(p->y, 320, 1e-3);
    // The point is on the panel's plane.
    Vec3 normal = panel.rotation() * Vec3::forward();
    EXPECT_NEAR(dot(*p - panel.position(), normal), 0, 1e-3);
  }
  // Seen edge-on, and a plane behind the camera: no point.
  panel.set_rotation(Quat::angle_axis(90, {0, 1, 0}));
  EXPECT_FALSE(rect.screen_to_world({350, 320}, &camera).has_value());
  panel.set_rotation(Quat::identity());
  panel.set_position({300, 300, -2000});
  EXPECT_FALSE(rect.screen_to_world({350, 320}, &camera).has_value());
  EXPECT_TRUE(rect.screen_to_world({350, 320}, nullptr).has_value());

  // The canvas's camera is the press camera of the pointers that press on it.
  world.find("Canvas")->get<UiCanvas>()->camera = &camera;
  EXPECT_EQ(canvas_camera(panel), &camera);
  struct Catch : Component, DragReceiver {
    Ref<Component> seen;
    void on_drag_begin(const PointerEvent& e) override { seen = e.press_camera; }
  };
  Catch& c = world.find("Canvas/Area")->add<Catch>();
  pad->set_enabled(false);
  touches().begin(0, {50, 50});
  touches().move(0, {90, 50});
  EXPECT_EQ(c.seen.get(), &camera);
}

}  // namespace
}  // namespace engine
