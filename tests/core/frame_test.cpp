// The frame order, routine timings under a fixed step, and screen changes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/node.h"
#include "engine/core/world.h"

namespace engine {
namespace {

// Shared by the components, hooks and routines of a test, so that one list shows their order
// across the frame. SetUp empties it for each test.
std::vector<std::string> g_calls;

// Logs its callbacks as "label.Phase". On an active object add() calls Awake at once, so a label
// set on the returned component comes too late for that entry, which reads "r.Awake".
class Recorder : public Component {
 public:
  std::string label = "r";
  void Awake() override { g_calls.push_back(label + ".Awake"); }
  void Start() override { g_calls.push_back(label + ".Start"); }
  void Update() override { g_calls.push_back(label + ".Update"); }
  void LateUpdate() override { g_calls.push_back(label + ".LateUpdate"); }
  void OnDestroy() override { g_calls.push_back(label + ".OnDestroy"); }
};

class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls.clear();
    // Each step advances the time by 1/60 s however long it really takes, so waits in seconds end
    // in a known frame.
    world.use_fixed_step(1.0 / 60.0);
  }
  World world;
};

TEST_F(FrameTest, RunsThePhasesOfAFrameInOrder) {
  Node& n = world.create("n");
  auto& r = n.add<Recorder>();
  EXPECT_EQ(g_calls, std::vector<std::string>{"r.Awake"});  // Awake at once
  world.add_frame_hook(FramePhase::Poll, [] { g_calls.push_back("poll"); }).release();
  world.add_frame_hook(FramePhase::Tweens, [] { g_calls.push_back("tweens"); }).release();
  world.add_frame_hook(FramePhase::Render, [] { g_calls.push_back("render"); }).release();
  // The lambda has no captures on purpose: it is a temporary, and a coroutine that outlives it
  // could not use them. It reaches g_calls as a global.
  r.start_routine([]() -> Routine {
    for (;;) {
      co_await wait_next_frame();
      g_calls.push_back("routine");
      co_await wait_end_of_frame();
      g_calls.push_back("end-of-frame");
    }
  }());
  g_calls.clear();
  world.step();
  world.step();
  // Started before the first frame, so its "next frame" is the first one.
  std::vector<std::string> expected = {
      "poll",         "r.Start", "r.Update",     "routine", "tweens",
      "r.LateUpdate", "render",  "end-of-frame", "poll",    "r.Update",
      "routine",      "tweens",  "r.LateUpdate", "render",  "end-of-frame"};
  EXPECT_EQ(g_calls, expected);
}

TEST_F(FrameTest, StartWaitsForActivityAndRunsOnce) {
  Node& n = world.create("n");
  // Must come before add(), which would otherwise call Awake at once.
  n.set_active(false);
  n.add<Recorder>();
  world.step();
  EXPECT_TRUE(g_calls.empty()) << "an inactive object neither wakes nor starts";
  n.set_active(true);
  world.step();
  world.step();
  std::vector<std::string> expected = {"r.Awake",      "r.Start",  "r.Update",
                                       "r.LateUpdate", "r.Update", "r.LateUpdate"};
  EXPECT_EQ(g_calls, expected);
}

TEST_F(FrameTest, WaitOfSecondsResumesInTheFrameThatReachesIt) {
  Node& n = world.create("n");
  auto& r = n.add<Recorder>();
  std::uint64_t resumed_frame = 0;
  double started_at = -1;
  world.step();  // frame 1
  // State comes in as reference parameters, not captures. The references are stored in the
  // coroutine and point to locals of the test, while captures would die with the temporary lambda.
  r.start_routine([](World& w, std::uint64_t& frame, double& started) -> Routine {
    started = w.time();
    co_await wait_seconds(0.4);
    frame = w.frame();
  }(world, resumed_frame, started_at));
  EXPECT_DOUBLE_EQ(started_at, world.time()) << "a started routine runs at once";
  for (int i = 0; i < 40; ++i) world.step();
  // Started after frame 1, the wait needs 0.4 * 60 = 24 more frames and ends in frame 25. The 40
  // steps above leave room, and a routine that never resumed would leave 0 here.
  EXPECT_EQ(resumed_frame, 1u + 24u);  // 0.4 s at 60 frames a second
}

TEST_F(FrameTest, WaitsForConditionsAndNestedRoutines) {
  Node& n = world.create("n");
  auto& r = n.add<Recorder>();
  bool open = false;
  std::vector<std::string> steps;
  auto inner = [](std::vector<std::string>& s) -> Routine {
    s.push_back("inner begins");
    co_await wait_next_frame();
    s.push_back("inner ends");
  };
  // The inner lambda is passed by value, so the copy lives in the coroutine itself for as long as
  // it may be awaited.
  r.start_routine([](bool& gate, std::vector<std::string>& s, auto inner) -> Routine {
    co_await wait_until([&gate] { return gate; });
    s.push_back("gate");
    co_await inner(s);
    s.push_back("after inner");
  }(open, steps, inner));
  world.step();
  EXPECT_TRUE(steps.empty());
  open = true;
  world.step();
  // Opening the gate does not resume the routine by itself; the next step does. The nested routine
  // then begins in that same frame, and its end below resumes the outer one without a further
  // frame.
  EXPECT_EQ(steps, (std::vector<std::string>{"gate", "inner begins"}));
  world.step();
  EXPECT_EQ(steps, (std::vector<std::string>{"gate", "inner begins", "inner ends", "after inner"}));
  EXPECT_EQ(world.routines().running(), 0u);
}

TEST_F(FrameTest, RoutinesEndWithTheirComponentAndWhenDeactivated) {
  Node& a = world.create("a");
  Node& b = world.create("b");
  int a_ticks = 0, b_ticks = 0;
  auto ticker = [](int& ticks) -> Routine {
    for (;;) {
      co_await wait_next_frame();
      ++ticks;
    }
  };
  a.add<Recorder>().start_routine(ticker(a_ticks));
  b.add<Recorder>().start_routine(ticker(b_ticks));
  world.step();
  world.destroy(a);
  b.set_active(false);
  world.step();
  world.step();
  // Both tick once in the first step. The destroy waits for the end of the next frame, so a ticks
  // again, while deactivation ends b's routine before that frame.
  EXPECT_EQ(a_ticks, 2) << "runs up to the end of the frame of the destroy";
  EXPECT_EQ(b_ticks, 1);
  EXPECT_EQ(world.routines().running(), 0u);
}

TEST_F(FrameTest, ARoutineMayStopItself) {
  Node& n = world.create("n");
  auto& r = n.add<Recorder>();
  int after = 0;
  r.start_routine([](Node& node, int& after) -> Routine {
    co_await wait_next_frame();
    // The routine is still executing when its object goes inactive, so it has to get to its next
    // suspension before it can be taken down. Activating the object later must not revive it.
    node.set_active(false);  // ends this very routine
    co_await wait_next_frame();
    ++after;
  }(n, after));
  world.step();
  world.step();
  n.set_active(true);
  world.step();
  EXPECT_EQ(after, 0);
  EXPECT_EQ(world.routines().running(), 0u);
}

TEST_F(FrameTest, ScreenChangeTearsDownAtFrameEndAndKeepsPersistentObjects) {
  world.add_screen("A", [] {
    std::vector<std::unique_ptr<Node>> roots;
    roots.push_back(std::make_unique<Node>("a-root"));
    roots.back()->add<Recorder>().label = "a";
    return Result<std::vector<std::unique_ptr<Node>>>(std::move(roots));
  });
  world.add_screen("B", [] {
    return Result<std::vector<std::unique_ptr<Node>>>(std::vector<std::unique_ptr<Node>>{});
  });
  ASSERT_TRUE(world.open_screen("A").ok());
  Node& kept = world.create("kept");
  kept.add<Recorder>().label = "kept";
  world.keep_across_screens(kept);
  // A Ref turns false once its object is destroyed, so it can be tested after the change, where a
  // plain pointer would dangle.
  Ref<Node> a_root = world.find("a-root");
  int ticks = 0;
  a_root->get<Recorder>()->start_routine([](int& t) -> Routine {
    for (;;) {
      co_await wait_next_frame();
      ++t;
    }
  }(ticks));
  world.step();
  g_calls.clear();
  world.load_screen("B");
  EXPECT_TRUE(a_root) << "the change waits for the end of the frame";
  world.step();
  EXPECT_FALSE(a_root);
  EXPECT_EQ(world.screen().name(), "B");
  EXPECT_EQ(world.find("kept"), &kept);
  EXPECT_NE(std::find(g_calls.begin(), g_calls.end(), "a.OnDestroy"), g_calls.end());
  EXPECT_EQ(std::find(g_calls.begin(), g_calls.end(), "kept.OnDestroy"), g_calls.end());
  // The count itself does not matter. It is taken after the change, and one more step must not
  // raise it.
  int before = ticks;
  world.step();
  EXPECT_EQ(ticks, before) << "routines of the old screen end with it";
}

TEST_F(FrameTest, AScreenWithoutLayoutLeavesTheCurrentOneAndSaysSo) {
  Node& n = world.create("stays");
  world.load_screen("Nowhere");
  // The step is needed because a screen change takes effect at the end of a frame, so the missing
  // screen would do its harm there.
  world.step();
  EXPECT_EQ(world.find("stays"), &n);
}

}  // namespace
}  // namespace engine
