// The gaze controller's time line, its pointer and the ray caster under it, on a small
// screen: a head at the origin looking along +z, triggers on quads in front of it.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/core/builtin_codecs.h"
#include "engine/core/layout.h"
#include "engine/core/registry.h"
#include "engine/core/world.h"
#include "vr/gaze/GazeObserver.h"
#include "vr/gaze/Raycaster.h"
#include "vr/gaze/VRBaseRaycaster.h"
#include "vr/gaze/register_gaze_components.h"

namespace qel {
namespace {

using engine::Vec3;

// What the layout binds to the triggers' events: one line per event, with its frame time.
struct Heard {
  // The node's name, a space and the event's word, as in "Button enter"; count() and first()
  // compare the whole line.
  std::string event;
  double time;
};
// The layout creates the recorders by type name, so no test can hand them a list; they reach the
// running test's list through this pointer. While it is null, notes are dropped.
std::vector<Heard>* g_heard = nullptr;

class EventRecorder : public engine::Component {
 public:
  void Enter() { note("enter"); }
  void Hover() { note("hover"); }
  void Exit() { note("exit"); }
  void Process() { note("process"); }

 private:
  // Stamps the event with the world's time in the frame that raised it, so a test can compare it
  // with a time it read itself.
  void note(const char* what) {
    if (g_heard) g_heard->push_back({node().name() + " " + what, world().time()});
  }
};

// A quad facing the head, with a trigger whose events go to its recorder. `process` false
// leaves OnProcess without listeners.
std::string target(const std::string& name, Vec3 at, bool process = true,
                   const std::string& layer = "Default") {
  // Makes a listener list with one entry: the target's own node by name, its EventRecorder, and a
  // method under the name given in SetUpTestSuite.
  auto bind = [&](const char* method) {
    return R"([{"target": ")" + name + R"(", "component": "EventRecorder", "method": ")" + method +
           R"("}])";
  };
  return R"({"name": ")" + name + R"(", "layer": ")" + layer + R"(", "position": [)" +
         std::to_string(at.x) + "," + std::to_string(at.y) + "," + std::to_string(at.z) +
         R"(], "components": [
      {"type": "CollisionQuad", "fields": {"size": [1, 1]}},
      {"type": "EventRecorder"},
      {"type": "VRBaseEventTrigger", "fields": {
        "OnEnter": )" +
         bind("Enter") + R"(, "OnHover": )" + bind("Hover") + R"(, "OnExit": )" + bind("Exit") +
         (process ? R"(, "OnProcess": )" + bind("Process") : std::string()) + "}}]}";
}

class GazeTest : public ::testing::Test {
 protected:
  // A second is 64 steps, so the 0.5 s activation takes 32 of them and process comes 96 steps
  // after arrival.
  static constexpr double kStep = 1.0 / 64;  // exact in binary, so dwell sums are exact

  // Runs once, before the first test. The layouts name components and methods as strings, so the
  // names must be registered before build() parses anything.
  static void SetUpTestSuite() {
    register_gaze_components();
    engine::component_registry()
        .add<EventRecorder>("EventRecorder")
        .method("Enter", &EventRecorder::Enter)
        .method("Hover", &EventRecorder::Hover)
        .method("Exit", &EventRecorder::Exit)
        .method("Process", &EventRecorder::Process);
  }

  void SetUp() override {
    g_heard = &heard;
    // Time then moves by kStep a step whatever the real clock does, which is what lets the tests
    // count frames.
    world.use_fixed_step(kStep);
  }
  // `heard` is declared after `world` and so is destroyed before it. Clearing the pointer here
  // keeps an event raised while the world is torn down from writing to a dead vector.
  void TearDown() override { g_heard = nullptr; }

  // The head, the pointer (on the ignore layer, so the gaze passes it), the progress image
  // and the given targets; the gaze looks at nothing until the head is turned.
  void build(const std::vector<std::string>& targets) {
    // The half turn about y points the head down -z, away from the targets at positive z. No
    // trigger is entered until a test calls look_at().
    std::string objects = R"([
      {"name": "Head", "rotation": [0, 180, 0]},
      {"name": "Pointer", "layer": "Ignore",
       "components": [{"type": "CollisionQuad"}]},
      {"name": "Progress", "components": [{"type": "UiImage"}]},
      {"name": "Gaze", "components": [{"type": "VRBaseRaycaster", "fields": {
        "playerHead": "Head", "targetLayer": "Default", "gazePointer": "Pointer",
        "progress": "Progress"}}]})";
    for (const auto& t : targets) objects += "," + t;
    objects += "]";
    auto nodes = engine::build_nodes(nlohmann::json::parse(objects), "Gaze.json");
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    // The screen takes ownership of the nodes, so from here on they are reached through
    // world.find().
    for (auto& n : nodes.value()) world.screen().adopt_root(std::move(n));
    gaze = world.find("Gaze")->get<VRBaseRaycaster>();
    progress = world.find("Progress")->get<engine::UiImage>();
    progress->set_fill_amount(0);  // as the screen's layout leaves it
    // This step uses up a frame, so the tests measure from a world.time() they read later and not
    // from zero.
    world.step();                  // everything starts; the head still looks away
  }

  void look_at(const char* name) { head().look_at(world.find(name)->position()); }
  // A point behind the head, opposite the targets, so the ray meets none of them.
  void look_away() { head().look_at({0, 0, -10}); }
  engine::Node& head() { return *world.find("Head"); }
  engine::Node& pointer() { return *world.find("Pointer"); }

  // Steps until `seconds` have passed.
  void run_for(double seconds) { world.run_until(world.time() + seconds - kStep / 2); }

  int count(const std::string& event) const {
    int n = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const auto& h : heard) n += h.event == event;
    return n;
  }
  // The time of the first `event`, or -1.
  double first(const std::string& event) const {
    // Lines are appended as events happen, so the first match is also the earliest.
    for (const auto& h : heard)
      if (h.event == event) return h.time;
    return -1;
  }

  engine::World world;
  std::vector<Heard> heard;
  // Borrowed from nodes the world owns and null until build() has run; the same goes for
  // `progress`.
  VRBaseRaycaster* gaze = nullptr;
  engine::UiImage* progress = nullptr;
};

TEST_F(GazeTest, WithTheDefaultsProcessFiresOnceOneAndAHalfSecondsAfterArrival) {
  build({target("Button", {0, 0, 4})});
  look_at("Button");
  world.step();
  // Enter is raised in the very frame the ray first hits, so this time is the zero point for the
  // sums below.
  const double arrival = world.time();
  EXPECT_EQ(first("Button enter"), arrival);
  EXPECT_EQ(count("Button hover"), 0);

  // Takes 31 steps, one short of 0.5 s. run_for() aims half a step below the wanted time, so a
  // rounding error can't add or drop a frame.
  run_for(0.5 - kStep);
  EXPECT_EQ(count("Button hover"), 0) << "still counting the activation";
  world.step();
  EXPECT_DOUBLE_EQ(first("Button hover"), arrival + 0.5);
  // The first hover frame already counts towards process: one step of 1/64 s out of the 1 s
  // process time.
  EXPECT_EQ(progress->fill_amount(), 1.0f / 64);

  run_for(0.5 - kStep);
  EXPECT_FLOAT_EQ(progress->fill_amount(), 0.5f) << "half the process time has passed";
  // Another 32 steps lead to step 95 after arrival. Process is due on step 96, which is 1.5 s, so
  // it must still be silent.
  run_for(0.5);
  EXPECT_EQ(count("Button process"), 0);
  world.step();
  EXPECT_DOUBLE_EQ(first("Button process"), arrival + 1.5);
  EXPECT_EQ(progress->fill_amount(), 1);
  EXPECT_TRUE(gaze->isProcess);

  const int hovers = count("Button hover");
  run_for(3);
  EXPECT_EQ(count("Button process"), 1) << "once per visit, however long the gaze stays";
  // Three seconds are 192 frames, and hover goes on in all of them after process has fired.
  EXPECT_EQ(count("Button hover"), hovers + 3 * 64) << "hover every frame";
  EXPECT_EQ(count("Button exit"), 0);
}

TEST_F(GazeTest, ATriggerWithoutProcessListenersHoversButNeverFills) {
  build({target("Sign", {0, 0, 4}, /*process=*/false)});
  look_at("Sign");
  world.step();
  const double arrival = world.time();
  run_for(3);
  EXPECT_EQ(count("Sign enter"), 1);
  EXPECT_DOUBLE_EQ(first("Sign hover"), arrival + 0.5);
  // Of the 192 steps after arrival, hover starts on the 32nd and includes it: 192 - 32 + 1 = 161.
  EXPECT_EQ(count("Sign hover"), 3 * 64 - 32 + 1);
  EXPECT_EQ(progress->fill_amount(), 0);
  // Without listeners for OnProcess the process clock doesn't run at all, so the image has nothing
  // to show.
  EXPECT_EQ(gaze->processTime, 0);
}

TEST_F(GazeTest, LookingStraightFromOneTriggerToAnotherEntersTheSecondWithoutExitingTheFirst) {
  std::vector<std::string> observed;
  // Connected before build(), so the observer's list is complete from the first enter.
  world.service<GazeObserver>().fired.add_listener(
      [&](const std::string& path, const std::string& event) {
        observed.push_back(path + " " + event);
      });
  build({target("Left", {-1, 0, 4}), target("Right", {1, 0, 4})});
  look_at("Left");
  // Arrival is the first of these 64 steps and hover starts on the 33rd, so Left's process is
  // about half done when the gaze moves on.
  run_for(1);
  // The reset checked below proves something only if the process clock had started.
  ASSERT_GT(gaze->processTime, 0);
  look_at("Right");
  world.step();
  const double moved = world.time();
  EXPECT_EQ(count("Left exit"), 0) << "only a gaze that hits nothing exits";
  EXPECT_EQ(first("Right enter"), moved) << "in the same frame, no frame without a target";
  EXPECT_EQ(progress->fill_amount(), 0);
  EXPECT_TRUE(pointer().active_self());

  run_for(2);
  EXPECT_DOUBLE_EQ(first("Right hover"), moved + 0.5) << "the second's timing starts at zero";
  EXPECT_DOUBLE_EQ(first("Right process"), moved + 1.5);
  EXPECT_EQ(count("Left process"), 0);
  EXPECT_EQ(count("Left exit"), 0);
  EXPECT_EQ(observed, (std::vector<std::string>{"Left enter", "Right enter", "Right process"}))
      << "the observer hears all but the hovers";
}

TEST_F(GazeTest, LookingAwayExitsOnceHidesThePointerAndResetsTheTiming) {
  build({target("Button", {0, 0, 4})});
  look_at("Button");
  // Long enough for hover and part of the process time, so the zeros below come from a reset and
  // not from a clock that never ran.
  run_for(1);
  EXPECT_TRUE(pointer().active_self());
  look_away();
  world.step();
  EXPECT_EQ(count("Button exit"), 1);
  EXPECT_FALSE(pointer().active_self());
  EXPECT_FALSE(gaze->isShowGazePointer);
  EXPECT_EQ(progress->fill_amount(), 0);
  EXPECT_EQ(gaze->activateTime, 0);
  EXPECT_EQ(gaze->processTime, 0);
  EXPECT_EQ(gaze->CurrentTrigger(), nullptr);
  const std::size_t lines = heard.size();
  run_for(1);
  EXPECT_EQ(heard.size(), lines) << "nothing more while nothing is hit";

  look_at("Button");  // a new visit starts from the beginning
  world.step();
  EXPECT_EQ(count("Button enter"), 2);
  EXPECT_TRUE(pointer().active_self());
}

TEST_F(GazeTest, ThePointerSitsOnTheHitPointScaledByItsDistance) {
  build({target("Far", {0, 0, 4})});
  look_at("Far");
  world.step();
  EXPECT_NEAR(pointer().position().z, 4, 1e-4f);
  EXPECT_NEAR(pointer().local_scale().x, 4, 1e-4f);
  EXPECT_NEAR(pointer().local_scale().y, 4, 1e-4f);
  EXPECT_NEAR(pointer().local_scale().z, 4, 1e-4f);

  // Moves the quad straight back along the line of sight, so the head needs no turn and only the
  // distance changes.
  world.find("Far")->set_local_position({0, 0, 10});
  world.step();
  EXPECT_NEAR(pointer().local_scale().x, 10, 1e-3f);
  // Turned before it moves, each frame: it faces the head from where it was.
  EXPECT_NEAR(pointer().forward().z, -1, 1e-4f);
}

TEST_F(GazeTest, ObjectsBeyondTheRayOrOffItsLayersAreNeverHit) {
  // Layer names are shared beyond this world, so the name is taken back at the end. It is set
  // before build() because the layout refers to the layer by name.
  engine::set_layer_name(9, "Scenery");
  // With x = -3 this gives z of about 49.41 and a distance of sqrt(9 + 2441.25) = 49.5, just
  // inside the ray. At three units to the side, the quad doesn't block the view of Far.
  const float near_z = std::sqrt(49.5f * 49.5f - 9);  // 49.5 units away, off to the left
  build({target("Near", {-3, 0, near_z}), target("Far", {0, 0, 50.5f}),
         target("Off", {3, 0, 4}, true, "Scenery")});
  for (const char* out : {"Far", "Off"}) {
    SCOPED_TRACE(out);
    look_at(out);
    // Two seconds are more than the 1.5 s a full visit needs, so a hit of any kind would have left
    // a line.
    run_for(2);
    EXPECT_TRUE(heard.empty());
    EXPECT_FALSE(gaze->isShowGazePointer);
  }
  look_at("Near");
  world.step();
  EXPECT_EQ(count("Near enter"), 1) << "within the ray's 50 units";
  engine::set_layer_name(9, "");
}

TEST(RaycasterTest, ReportsEveryHitAndEachLossOnceWithTheLastHitsRecord) {
  register_gaze_components();
  engine::World world;
  engine::Node& eye = world.create("Eye");
  engine::Node& wall = world.create("Wall");
  wall.set_local_position({0, 0, 3});
  wall.add<engine::CollisionQuad>().size = {2, 2};
  world.step();

  // Keeps plain copies, so a call can still be checked after the caster has dropped its record.
  struct Call {
    float distance;
    bool isHit;
    engine::Node* node;
  };
  std::vector<Call> calls;
  Raycaster ray;
  auto cast = [&] {
    ray.RaycastForward(eye, 50, std::string("Default"), [&](const engine::RayHit& hit, bool isHit) {
      calls.push_back({hit.distance, isHit, hit.node()});
    });
  };
  cast();
  cast();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(ray.IsHit());
  EXPECT_NEAR(calls[1].distance, 3, 1e-4f);

  // No world step follows: the next cast must already see the wall's new place.
  wall.set_local_position({0, 5, 3});  // out of the way
  cast();
  cast();
  cast();
  ASSERT_EQ(calls.size(), 3u) << "one loss, then silence";
  EXPECT_FALSE(calls[2].isHit);
  EXPECT_NEAR(calls[2].distance, 3, 1e-4f) << "the lost hit's record";
  EXPECT_EQ(calls[2].node, &wall);
  EXPECT_FALSE(ray.IsHit());
  // The callback was given the old record, but the caster's own is empty once the loss has been
  // reported.
  EXPECT_EQ(ray.RaycastHit().distance, 0);
  EXPECT_EQ(ray.RaycastHit().node(), nullptr);

  // Masks: a name no layer has matches nothing; the form without names skips "Ignore" only.
  wall.set_local_position({0, 0, 3});
  // A null callback is accepted; the result is then read from IsHit() alone.
  ray.RaycastForward(eye, 50, std::vector<std::string>{"NoSuchLayer"}, nullptr);
  EXPECT_FALSE(ray.IsHit());
  ray.RaycastForward(eye, 50, nullptr);
  EXPECT_TRUE(ray.IsHit());
  wall.set_layer(engine::kIgnoreLayer);
  ray.RaycastForward(eye, 50, nullptr);
  EXPECT_FALSE(ray.IsHit());

  // Grounded looks down and leaves the hit state alone.
  engine::Node& floor = world.create("Floor");
  floor.set_local_position({0, -1.5f, 0});
  // Pitched by 90 degrees, the upright quad lies flat, so a ray going down can meet it.
  floor.set_local_euler_angles({90, 0, 0});
  floor.add<engine::CollisionQuad>().size = {4, 4};
  world.step();
  // The floor lies 1.5 units below the eye: a reach of 2 finds it, a reach of 1 doesn't.
  EXPECT_TRUE(ray.RaycastGrounded(eye, 2));
  EXPECT_FALSE(ray.RaycastGrounded(eye, 1));
  EXPECT_FALSE(ray.RaycastGrounded(eye, 2, "NoSuchLayer"));
  // Still false from the cast before, although the first grounded ray did find the floor.
  EXPECT_FALSE(ray.IsHit());
}

}  // namespace
}  // namespace qel
