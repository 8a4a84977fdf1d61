// Signals: connections that end with their owner, and listeners that change the list while
// it is raised.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/signal.h"

namespace engine {
namespace {

using Log = std::vector<std::string>;

TEST(Signal, ListenersRunInOrderWhileTheirConnectionLives) {
  Signal<int> signal;
  Log log;
  Connection a = signal.connect([&](int v) { log.push_back("a" + std::to_string(v)); });
  std::optional<Connection> b =
      signal.connect([&](int v) { log.push_back("b" + std::to_string(v)); });
  Connection c = signal.connect([&](int v) { log.push_back("c" + std::to_string(v)); });
  signal.raise(1);
  b.reset();
  Connection moved = std::move(c);  // a moved connection keeps its listener
  signal.raise(2);
  a.disconnect();
  signal.raise(3);
  EXPECT_EQ(log, (Log{"a1", "b1", "c1", "a2", "c2", "c3"}));
  EXPECT_EQ(signal.listener_count(), 1u);
  EXPECT_FALSE(a.connected());
  EXPECT_TRUE(moved.connected());
  moved = Connection();  // assigning over a connection ends it
  signal.raise(4);
  EXPECT_EQ(log.back(), "c3");
}

TEST(Signal, ChangesDuringARaiseApplyAsTheRaiseBegan) {
  Signal<> signal;
  Log log;
  Connection first, second, third, added;
  first = signal.connect([&] {
    log.push_back("first");
    first.disconnect();  // itself: this call finishes, the next raise skips it
    third.disconnect();  // a later one: skipped already in this raise
    if (!added.connected()) added = signal.connect([&] { log.push_back("added"); });
  });
  bool nested = false;
  second = signal.connect([&] {
    log.push_back("second");
    if (!std::exchange(nested, true)) signal.raise();  // nested: the list as it is now
  });
  third = signal.connect([&] { log.push_back("third"); });
  signal.raise();
  EXPECT_EQ(log, (Log{"first", "second", "second", "added"}))
      << "the nested raise runs what was connected when it began; the outer one does not";
  log.clear();
  second.disconnect();
  signal.raise();
  EXPECT_EQ(log, (Log{"added"}));
}

TEST(Signal, TheOwnerMayBeDestroyedDuringARaise) {
  auto signal = std::make_unique<Signal<>>();
  Log log;
  Connection kept = signal->connect([&] {
    log.push_back("destroys");
    signal.reset();
  });
  Connection later = signal->connect([&] { log.push_back("later"); });
  signal->raise();
  EXPECT_EQ(log, (Log{"destroys"})) << "listeners after the owner went are not called";
  EXPECT_FALSE(kept.connected());
  later.disconnect();  // the signal is gone: nothing to do, no fault
}

TEST(Signal, AListenerMayEndItsOwnCapturesOnlyAfterItReturns) {
  Signal<> signal;
  auto alive = std::make_shared<int>(7);
  std::weak_ptr<int> watch = alive;
  int seen = 0;
  Connection self;
  self = signal.connect([&, alive = std::move(alive)] {
    self.disconnect();
    seen = *alive;  // its captures still exist until it returns
  });
  signal.raise();
  EXPECT_EQ(seen, 7);
  EXPECT_TRUE(watch.expired()) << "a disconnected listener is freed once the raise ends";
}

}  // namespace
}  // namespace engine
