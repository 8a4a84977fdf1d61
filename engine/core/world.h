// World: the running engine. It owns the current screen, the objects kept across screens,
// the clock, the routines and the services of the other modules, and runs the frame:
//
//   1. time advances; poll hooks run (touches, network, AR tracking, video players)
//   2. Start for components that have not started
//   3. Update
//   4. routines waiting for the next frame, for seconds or for a condition resume
//   5. tween hooks
//   6. LateUpdate
//   7. render hooks (capture requests are served after drawing)
//   8. routines waiting for the end of the frame resume
//   9. deferred destroys are applied, then a requested screen load happens
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/context.h"
#include "engine/core/event.h"
#include "engine/core/node.h"
#include "engine/core/result.h"
#include "engine/core/routine_scheduler.h"
#include "engine/core/signal.h"

namespace engine {

enum class FramePhase { Poll, Tweens, Render };

// A per-world service of another module (tweens, web requests, the AR backend...), made on
// first use by World::service<S>() and destroyed with the world, newest first.
class WorldService {
 public:
  virtual ~WorldService() = default;
};

// Builds a screen's root nodes (detached); an error leaves the current screen in place.
using ScreenBuilder = std::function<Result<std::vector<std::unique_ptr<Node>>>()>;

class World {
 public:
  // Runs on `context`, which must outlive the world.
  explicit World(Context& context);
  // Runs on a context of its own (tests and tools that share nothing).
  World();
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  Context& context() const { return context_; }
  // Reads as expired once the world is gone, for things that may outlive it.
  std::weak_ptr<const World> handle() const { return self_; }

  // --- time
  // Every frame advances by `dt` seconds (tests, sessions).
  void use_fixed_step(double dt);
  // Every frame advances by the real time passed since the previous one.
  void use_real_time();
  double time() const { return time_; }
  double delta_time() const { return delta_; }
  std::uint64_t frame() const { return frame_; }
  FramePhase phase() const { return phase_; }

  // Runs one frame.
  void step();
  // Runs frames until time() has reached `t` (at least one frame when t > time()).
  void run_until(double t);

  // --- screens
  // Screens by name from layout files "<folder>/<name>.json", or from registered builders.
  void set_screen_folder(std::filesystem::path folder) { screen_folder_ = std::move(folder); }
  void add_screen(std::string name, ScreenBuilder builder);
  bool has_screen(const std::string& name) const;
  // Asks for a screen; the change happens at the end of the frame.
  void load_screen(std::string name);
  // Builds a screen right away (start of a session or a test): same as a load at frame end.
  Status open_screen(const std::string& name);
  Scene& screen() { return *screen_; }
  const Scene& screen() const { return *screen_; }
  Scene& persistent() { return persistent_; }
  // Moves a root object of the current screen to the set kept across screen changes.
  void keep_across_screens(Node& root);

  // --- objects
  // A new, empty root object in the current screen.
  Node& create(std::string name);
  // Copies `original` (and everything below it) under `parent` (nullptr: a root of the
  // current screen). References inside the copied hierarchy point at the copies.
  Node& instantiate(const Node& original, Node* parent);
  // Destroyed at the end of the frame: OnDestroy runs, then every Ref reads as absent.
  void destroy(Node& node);
  void destroy(Component& component);

  // A node by a path of names from a root of the current screen or of the kept objects.
  Node* find(std::string_view path) const;
  Node* find_by_name(std::string_view name) const;  // first active one
  Node* find_with_tag(std::string_view tag) const;  // first active one
  std::vector<Node*> find_all_with_tag(std::string_view tag) const;

  // --- hooks and services
  // Runs `hook` in every frame's `phase`, in the order added, until the connection ends.
  Connection add_frame_hook(FramePhase phase, std::function<void()> hook);

  template <class S>
  S& service() {
    auto key = std::type_index(typeid(S));
    for (auto& [type, s] : services_)
      if (type == key) return static_cast<S&>(*s);
    auto owned = std::make_unique<S>(*this);
    S& made = *owned;
    services_.emplace_back(key, std::move(owned));
    return made;
  }
  template <class S>
  S* find_service() const {
    for (auto& [type, s] : services_)
      if (type == std::type_index(typeid(S))) return static_cast<S*>(s.get());
    return nullptr;
  }

  RoutineScheduler& routines() { return routines_; }

  // Observers for the runner's trace.
  EventList<const std::string&> screen_requested;
  EventList<const std::string&> screen_loaded;

  // --- used by Node and Component
  void enter(Node& subtree);  // a subtree joined a live scene: register and wake
  void wake(Component& c);
  void register_component(Component& c);

 private:
  World(std::unique_ptr<Context> own, Context* context);

  // Declared before the scenes and services, so it outlives them.
  std::unique_ptr<Context> own_context_;
  Context& context_;

  void run_starts();
  void run_components(void (Component::*hook)());
  void run_hooks(FramePhase phase);
  void flush_destroys();
  void apply_screen_load();
  Status replace_screen(const std::string& name);
  void tear_down(Node& node);
  void tear_down(Component& c);
  void compact();
  Result<std::vector<std::unique_ptr<Node>>> build_screen(const std::string& name) const;

  double time_ = 0;
  double delta_ = 0;
  double fixed_dt_ = 1.0 / 60.0;
  bool real_time_ = false;
  std::chrono::steady_clock::time_point last_real_;
  std::uint64_t frame_ = 0;
  FramePhase phase_ = FramePhase::Poll;

  std::unique_ptr<Scene> screen_;
  Scene persistent_;
  std::filesystem::path screen_folder_;
  std::unordered_map<std::string, ScreenBuilder> screen_builders_;
  std::string pending_screen_;
  bool screen_requested_ = false;

  std::vector<Component*> live_;          // update order; destroyed entries become nullptr
  std::vector<Ref<Component>> to_start_;  // registered but not started yet
  bool live_dirty_ = false;
  std::vector<Ref<Node>> node_destroys_;
  std::vector<Ref<Component>> component_destroys_;

  Signal<> hooks_[3];  // by FramePhase

  RoutineScheduler routines_;
  std::vector<std::pair<std::type_index, std::unique_ptr<WorldService>>> services_;
  std::shared_ptr<const World> self_;
};

}  // namespace engine
