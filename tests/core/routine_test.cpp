// Stopping routines: by id, by owner and by destroying the owner, with the rest resuming in
// start order, and routine frames whose destructors stop other routines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/node.h"
#include "engine/core/world.h"

namespace engine {
namespace {

struct Holder : Component {};

// Waits before it logs, so a label appears only once a later frame resumes the routine. The label
// is copied into the routine's frame, but the log is held by reference and has to exist whenever
// the routine resumes.
Routine tick(std::vector<std::string>& log, std::string label) {
  for (;;) {
    co_await wait_next_frame();
    log.push_back(label);
  }
}

class RoutineTest : public ::testing::Test {
 protected:
  // A fixed step keeps the frames independent of how fast the test runs.
  void SetUp() override { world.use_fixed_step(1.0 / 60.0); }
  Holder& holder(const std::string& name) { return world.create(name).add<Holder>(); }
  std::vector<std::string> one_frame() {
    log.clear();
    world.step();
    return log;
  }
  World world;
  std::vector<std::string> log;
};

TEST_F(RoutineTest, StoppedRoutinesEndAndTheRestKeepTheirStartOrder) {
  Holder& a = holder("a");
  Holder& b = holder("b");
  Holder& c = holder("c");
  a.start_routine(tick(log, "a1"));
  std::uint64_t a2 = a.start_routine(tick(log, "a2"));
  b.start_routine(tick(log, "b1"));
  c.start_routine(tick(log, "c1"));
  b.start_routine(tick(log, "b2"));
  c.start_routine(tick(log, "c2"));
  EXPECT_EQ(one_frame(), (std::vector<std::string>{"a1", "a2", "b1", "c1", "b2", "c2"}));

  a.stop_routine(a2);
  a.stop_routine(a2);  // twice: nothing more happens
  b.stop_all_routines();
  world.destroy(c.node());
  // Six were started, and a2, b1 and b2 are stopped. c1 and c2 still count because the destroy of
  // their node is deferred.
  EXPECT_EQ(world.routines().running(), 3u);
  EXPECT_EQ(one_frame(), (std::vector<std::string>{"a1", "c1", "c2"}))
      << "a destroyed object's routines run up to the end of that frame";
  EXPECT_EQ(world.routines().running(), 1u);

  b.start_routine(tick(log, "b3"));
  EXPECT_EQ(one_frame(), (std::vector<std::string>{"a1", "b3"}));
  a.stop_routine(a2);  // an id compacted away still stops nothing
  EXPECT_EQ(one_frame(), (std::vector<std::string>{"a1", "b3"}));
  a.stop_all_routines();  // what an owner started before compactions
  EXPECT_EQ(one_frame(), (std::vector<std::string>{"b3"}));
}

TEST_F(RoutineTest, ManyOwnersEachEndOnlyTheirOwn) {
  std::vector<Holder*> holders;
  // Sized up front and never resized, because the routines keep references to its elements.
  std::vector<int> ticks(200);
  for (int i = 0; i < 200; ++i) {
    holders.push_back(&holder("h" + std::to_string(i)));
    // The lambda captures nothing, since the lambda object is gone by the time its routine
    // resumes. The counter comes in as a parameter, which the routine's frame keeps.
    for (int r = 0; r < 3; ++r)
      holders.back()->start_routine([](int& t) -> Routine {
        for (;;) {
          co_await wait_next_frame();
          ++t;
        }
      }(ticks[i]));
  }
  // Destroys the 100 even holders; the next line deactivates 1, 5, 9 and so on, another 50. That
  // leaves the 50 with i % 4 == 3, running 3 routines each, 150 in all.
  for (int i = 0; i < 200; i += 2) world.destroy(holders[i]->node());
  for (int i = 1; i < 200; i += 4) holders[i]->node().set_active(false);
  world.step();
  // Destroyed holders may still tick during the first step, so counting starts afresh after it.
  std::fill(ticks.begin(), ticks.end(), 0);
  world.step();
  for (int i = 0; i < 200; ++i) EXPECT_EQ(ticks[i], i % 4 == 3 ? 3 : 0) << "holder " << i;
  EXPECT_EQ(world.routines().running(), 150u);
}

// Stops a routine when the frame holding it is destroyed.
struct StopsOnExit {
  // Must still exist when the frame is destroyed, because the destructor calls through it.
  Component* owner;
  std::uint64_t other;
  ~StopsOnExit() { owner->stop_routine(other); }
};

TEST_F(RoutineTest, ARoutineEndingMayStopAnother) {
  Holder& a = holder("a");
  Holder& b = holder("b");
  std::uint64_t b1 = b.start_routine(tick(log, "b1"));
  // The guard lives in the routine's frame, so destroying that frame stops b1 while other routines
  // are being ended. The request goes through a although b1 was started by b: the id alone selects
  // the routine.
  a.start_routine([](Component& owner, std::uint64_t other) -> Routine {
    StopsOnExit guard{&owner, other};
    for (;;) co_await wait_next_frame();
  }(a, b1));
  b.start_routine(tick(log, "b2"));
  world.destroy(a.node());
  // The destroy of a takes effect at the end of this frame, so b1 still gets its turn here and is
  // missing from the next one.
  EXPECT_EQ(one_frame(), (std::vector<std::string>{"b1", "b2"}));
  EXPECT_EQ(one_frame(), (std::vector<std::string>{"b2"}));
  EXPECT_EQ(world.routines().running(), 1u);
}

}  // namespace
}  // namespace engine
