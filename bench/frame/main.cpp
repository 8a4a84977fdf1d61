// One frame (World::step) under a typical heavy screen: updating components, running tweens
// and waiting routines. The reference is the floor no frame can beat: the same number of
// Update calls made through a plain vector of heap objects with a virtual call.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/node.h"
#include "engine/core/routine.h"
#include "engine/core/world.h"
#include "engine/tween/tween.h"

namespace {

using namespace engine;

class Ticker : public Component {
 public:
  float value = 0;
  void Update() override { value += 0.5f; }
};

// Holds routines: half wait for a time far away, half come back every frame.
class Waiter : public Component {
 public:
  static Routine far_away() { co_await wait_seconds(1e9); }
  static Routine every_frame() {
    for (;;) co_await wait_next_frame();
  }
};

struct PlainObject {
  virtual ~PlainObject() = default;
  virtual void Update() = 0;
};
struct PlainTicker : PlainObject {
  float value = 0;
  void Update() override { value += 0.5f; }
};

// Arguments: updating components, running tweens, waiting routines.
void BM_Frame(benchmark::State& state) {
  const int components = static_cast<int>(state.range(0));
  const int tweens = static_cast<int>(state.range(1));
  const int routines = static_cast<int>(state.range(2));
  World world;
  world.use_fixed_step(1.0 / 60.0);
  Node& root = world.create("Root");
  for (int i = 0; i < components; ++i) root.add_child("Ticker").add<Ticker>();
  TweenService& service = TweenService::of(world);
  for (int i = 0; i < tweens; ++i) {
    Node& n = root.add_child("Tweened");
    service.move_local_x(n, 100, 1.0 + i % 7).with_ease(Ease::OutQuad).loop(kEndless);
  }
  Node& waiters = root.add_child("Waiters");
  for (int i = 0; i < routines; ++i) {
    Waiter& w = waiters.add_child("Waiter").add<Waiter>();
    w.start_routine(i % 2 ? Waiter::every_frame() : Waiter::far_away());
  }
  for (int i = 0; i < 10; ++i) world.step();  // past Start and the first tween steps
  for (auto _ : state) world.step();
  if (tweens && service.running_count() != static_cast<std::size_t>(tweens))
    state.SkipWithError("tweens stopped running");
  if (routines && world.routines().running() != static_cast<std::size_t>(routines))
    state.SkipWithError("routines stopped waiting");
}
BENCHMARK(BM_Frame)
    ->ArgNames({"components", "tweens", "routines"})
    ->Args({10000, 1000, 1000})
    ->Args({10000, 0, 0})
    ->Args({0, 1000, 0})
    ->Args({0, 0, 1000})
    ->Args({0, 0, 0})
    ->Unit(benchmark::kMicrosecond);

// Tearing down a world of `components` objects, each with a component holding one waiting
// routine (or none: the reference, the rest of a teardown). Only the destruction is timed.
void BM_Teardown(benchmark::State& state) {
  const int components = static_cast<int>(state.range(0));
  const bool with_routines = state.range(1) != 0;
  for (auto _ : state) {
    auto world = std::make_unique<World>();
    world->use_fixed_step(1.0 / 60.0);
    Node& root = world->create("Root");
    for (int i = 0; i < components; ++i) {
      Waiter& w = root.add_child("Waiter").add<Waiter>();
      if (with_routines) w.start_routine(Waiter::far_away());
    }
    world->step();
    auto start = std::chrono::steady_clock::now();
    world.reset();
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}
BENCHMARK(BM_Teardown)
    ->ArgNames({"components", "routines"})
    ->Args({1000, 1})
    ->Args({10000, 1})
    ->Args({100000, 1})
    ->Args({1000, 0})
    ->Args({10000, 0})
    ->Args({100000, 0})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Reading the world placement of every object in 1,000 chains 8 deep, as drawing reads each
// drawable's: with the roots still, or with every root moved first (as tweens move them).
void BM_WorldPlacement(benchmark::State& state) {
  const bool moving = state.range(0) != 0;
  World world;
  std::vector<Node*> roots, all;
  for (int chain = 0; chain < 1000; ++chain) {
    Node* n = &world.create("Root");
    roots.push_back(n);
    for (int depth = 0; depth < 8; ++depth) {
      n->set_local_position({0.1f, 0.2f, 0.3f});
      n->set_local_euler_angles({0, 10, 0});
      all.push_back(n);
      if (depth < 7) n = &n->add_child("Link");
    }
  }
  float x = 0;
  for (auto _ : state) {
    if (moving) {
      x += 0.001f;
      for (Node* r : roots) r->set_local_position({x, 0, 0});
    }
    for (Node* n : all) benchmark::DoNotOptimize(n->local_to_world());
  }
}
BENCHMARK(BM_WorldPlacement)->ArgName("moving")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_PlainVirtualUpdates(benchmark::State& state) {
  std::vector<std::unique_ptr<PlainObject>> objects;
  for (int i = 0; i < state.range(0); ++i) objects.push_back(std::make_unique<PlainTicker>());
  for (auto _ : state) {
    for (auto& o : objects) o->Update();
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_PlainVirtualUpdates)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
