// Single tweens: when a zero-length tween lands, delays and start values, completion,
// repetitions, and the end of tweens whose targets are destroyed.
#include <gtest/gtest.h>

#include <functional>

#include "engine/core/log.h"
#include "engine/tween/tween.h"
#include "engine/ui/ui.h"

namespace engine {
namespace {

// Runs test code from inside the frame.
class Probe : public Component {
 public:
  // The update and late-update actions are one-shot and fire in the next matching phase after they
  // are set. on_destroy is not cleared by its call, and any of the three may stay empty.
  std::function<void()> on_update, on_late_update, on_destroy;
  void Update() override {
    // The exchange empties the slot before the action runs, so the action cannot repeat in later
    // frames, and one that installs a successor does not have it wiped afterwards.
    if (on_update) std::exchange(on_update, nullptr)();
  }
  void LateUpdate() override {
    if (on_late_update) std::exchange(on_late_update, nullptr)();
  }
  void OnDestroy() override {
    if (on_destroy) on_destroy();
  }
};

class TweenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A step of a tenth of a second puts the times used below on frame boundaries, apart from
    // rounding in the sum.
    world.use_fixed_step(0.1);
    image = &world.create("Image").add<UiImage>();
  }
  TweenService& tweens() { return TweenService::of(world); }
  World world;
  UiImage* image = nullptr;
};

TEST_F(TweenTest, ZeroDurationLandsInTheNextTweenPhase) {
  Probe& probe = world.create("Probe").add<Probe>();
  int completions = 0;
  float alpha_right_after = -1;
  // The alpha is read inside the same callback, straight after creation, which separates what
  // creating the tween does from what the later tween phase does.
  probe.on_update = [&] {
    tweens().fade_image(*image, 0, 0).on_complete([&] { ++completions; });
    alpha_right_after = image->color.a;
  };
  world.step();
  EXPECT_EQ(alpha_right_after, 1) << "nothing changes at creation";
  EXPECT_EQ(image->color.a, 0) << "made in Update: lands in the same frame's tween phase";
  EXPECT_EQ(completions, 1);

  // LateUpdate comes after the tween phase, so this zero-length tween misses its own frame. Alpha
  // is still 0 after one step and becomes 1 only in the second.
  probe.on_late_update = [&] {
    tweens().fade_image(*image, 1, 0).on_complete([&] { ++completions; });
  };
  world.step();
  EXPECT_EQ(image->color.a, 0) << "made after this frame's tween phase";
  world.step();
  EXPECT_EQ(image->color.a, 1);
  EXPECT_EQ(completions, 2);
  // One more frame shows that a finished tween neither completes twice nor stays in the service's
  // count.
  world.step();
  EXPECT_EQ(completions, 2);
  EXPECT_EQ(tweens().running_count(), 0u);
}

TEST_F(TweenTest, DelayRunsFirstAndTheStartValueIsTakenAfterIt) {
  Node& n = world.create("Mover");
  int completions = 0;
  // The whole life is 0.5 s of delay plus 1 s of movement, so the tween ends at 1.5 s.
  Tween& t = tweens().move_local_x(n, 10, 1).with_delay(0.5).with_ease(Ease::Linear);
  t.on_complete([&] { ++completions; });
  TweenHandle handle = t.handle();
  world.run_until(0.3);
  EXPECT_EQ(n.local_position().x, 0) << "still waiting";
  n.set_local_position({4, 2, 0});  // moved by someone else during the delay
  // At 1.0 s the movement is 0.5 s in. The start value was read when the delay ended, so x is 4 +
  // (10 - 4) * 0.5 = 7; a start value taken at creation would give 5.
  world.run_until(1.0);             // half way through the run
  EXPECT_NEAR(n.local_position().x, 7, 1e-4f);
  EXPECT_EQ(n.local_position().y, 2) << "a tween of x leaves y alone";
  EXPECT_TRUE(handle.running());
  world.run_until(1.6);
  EXPECT_EQ(n.local_position().x, 10) << "the end value exactly";
  EXPECT_EQ(completions, 1);
  EXPECT_FALSE(handle.running());
  world.run_until(3);
  EXPECT_EQ(completions, 1);
  handle.kill();  // harmless once it has ended
}

TEST_F(TweenTest, DefaultEaseAndRepetitions) {
  Node& n = world.create("Pulse");
  int completions = 0;
  // The completion action belongs to the whole set of three runs, so it fires once at 3 s and not
  // at the end of each run.
  tweens().scale_to(n, {3, 3, 3}, 1).loop(3).on_complete([&] { ++completions; });
  // Out-quad maps f to f * (2 - f), so half way through a run gives 0.75 and a scale of 1 + 2 *
  // 0.75 = 2.5. The same value must come back at 2.5 s.
  world.run_until(0.5);
  EXPECT_NEAR(n.local_scale().x, 1 + 2 * 0.75f, 1e-4f) << "out-quad by default";
  world.run_until(2.5);  // the third run, half way: each run starts again from 1
  EXPECT_NEAR(n.local_scale().x, 2.5f, 1e-4f);
  EXPECT_EQ(completions, 0);
  world.run_until(3.2);
  EXPECT_EQ(n.local_scale(), (Vec3{3, 3, 3}));
  EXPECT_EQ(completions, 1);
}

TEST_F(TweenTest, KillStopsWithoutCompletion) {
  int completions = 0;
  Tween& t = tweens().fade_image(*image, 0, 1).with_ease(Ease::Linear);
  t.on_complete([&] { ++completions; });
  world.run_until(0.5);
  // Killing leaves the target where the last step put it, here half faded, and does not jump to
  // the end value.
  t.kill();
  world.run_until(2);
  EXPECT_NEAR(image->color.a, 0.5f, 1e-4f);
  EXPECT_EQ(completions, 0);
}

TEST_F(TweenTest, EndsWithItsTargetAndCallsNothingMore) {
  Node& group_node = world.create("Notice");
  auto& group = group_node.add<UiGroup>();
  Node& owner = world.create("Owner");
  float value = 0;
  int completions = 0;
  // Each of the three tweens depends on a different kind of object: the component it changes, a
  // node given only as owner, and a component it is tied to.
  tweens().fade_group(group, 0, 1).on_complete([&] { ++completions; });
  tweens()
      .tween_float(
          owner, [&] { return value; }, [&](float v) { value = v; }, 5, 1)
      .on_complete([&] { ++completions; });
  Node& keeper = world.create("Keeper");
  Probe& listener = world.create("Listener").add<Probe>();
  tweens().move_local_y(keeper, 9, 1).tie_to(listener).on_complete([&] { ++completions; });
  world.run_until(0.3);
  // Without this check the final count of zero would also pass if the tweens had never been
  // running.
  ASSERT_EQ(tweens().running_count(), 3u);
  world.destroy(group_node);
  world.destroy(owner);
  // The node being moved survives, so only the tie to the listener can end this tween.
  world.destroy(listener);
  world.step();  // destroyed at the end of this frame
  world.run_until(2);
  EXPECT_EQ(completions, 0);
  EXPECT_EQ(tweens().running_count(), 0u);
  EXPECT_LT(keeper.local_position().y, 9) << "the tween tied to the listener stopped too";
}

TEST_F(TweenTest, TweensMadeDuringTeardownDieWithTheScreen) {
  Node& kept = world.create("Kept");
  // The node outlives screen A, so the tween made on it during teardown could run on under screen
  // B if its tie did not end it.
  world.keep_across_screens(kept);
  int completions = 0;
  world.add_screen("A", [&]() -> Result<std::vector<std::unique_ptr<Node>>> {
    std::vector<std::unique_ptr<Node>> roots;
    roots.push_back(std::make_unique<Node>("Panel"));
    Node& panel = *roots.back();
    // The image is added before the probe because the refused tween below relies on the image
    // being torn down first.
    auto& img = panel.add<UiImage>();
    Probe& probe = panel.add<Probe>();
    probe.on_destroy = [&] {
      TweenService& t = TweenService::of(world);
      // The image was torn down just before this component: refused at once.
      Tween& refused = t.fade_image(img, 0, 0.2).on_complete([&] { ++completions; });
      EXPECT_FALSE(refused.running());
      t.scale_to(panel, {0, 0, 0}, 0).on_complete([&] { ++completions; });
      // A tween of a surviving object whose callback uses the dying component.
      t.move_local_x(kept, 5, 0.2).tie_to(probe).on_complete([&] { ++completions; });
    };
    return roots;
  });
  world.add_screen("B", [] {
    return Result<std::vector<std::unique_ptr<Node>>>(std::vector<std::unique_ptr<Node>>{});
  });
  ASSERT_TRUE(world.open_screen("A").ok());
  world.step();
  world.load_screen("B");
  // The capture has to be open before this step, since the teardown that logs the refusal happens
  // inside it.
  LogCapture log;
  world.step();  // A is torn down at the end of this frame
  EXPECT_TRUE(log.contains("already been destroyed", LogLevel::Warning));
  world.run_until(1);
  EXPECT_EQ(completions, 0);
  // The surviving node has not moved at all, so the tied tween died before its first step.
  EXPECT_EQ(kept.local_position().x, 0);
  EXPECT_EQ(tweens().running_count(), 0u);
}

TEST_F(TweenTest, BadTimesAreLoggedAndTreatedAsZero) {
  LogCapture log;
  // Both values count as zero, so the fade behaves like a zero-length tween and reaches 0.25 in
  // the next step.
  tweens().fade_image(*image, 0.25f, -3).with_delay(NAN);
  world.step();
  EXPECT_EQ(image->color.a, 0.25f);
  EXPECT_TRUE(log.contains("duration -3 s is not a time", LogLevel::Warning));
  EXPECT_TRUE(log.contains("delay nan s is not a time", LogLevel::Warning));

  Tween& running = tweens().fade_image(*image, 1, 1);
  world.step();
  // The tween has already been stepped, so its delay can no longer change: the call is logged and
  // the old value of 0 stays.
  running.with_delay(5);
  EXPECT_EQ(running.delay(), 0);
  EXPECT_TRUE(log.contains("delay refused", LogLevel::Warning));
}

}  // namespace
}  // namespace engine
