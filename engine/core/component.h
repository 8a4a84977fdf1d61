// Component: behaviour attached to a node. The world calls Awake when the component first
// lives in an active part of a live scene, Start once before its first Update (only while
// active and enabled), Update and LateUpdate every frame while active and enabled, and
// OnDestroy when it or its node is destroyed (or its screen torn down).
#pragma once

#include <cstdint>
#include <string>

#include "engine/core/ref.h"
#include "engine/core/routine.h"

namespace engine {

class Context;
class Node;
class World;

class Component : public Tracked {
 public:
  Component() = default;
  // Copies carry no identity: a new component with its own liveness, not yet awake.
  Component(const Component& other) : Tracked(other), enabled_(other.enabled_) {}
  Component& operator=(const Component&) = delete;
  ~Component() override = default;

  virtual void Awake() {}
  virtual void Start() {}
  virtual void Update() {}
  virtual void LateUpdate() {}
  virtual void OnDestroy() {}
  virtual void OnEnable() {}
  virtual void OnDisable() {}

  // The owning node; valid while the component is alive.
  Node& node() const { return *node_; }
  // The world of the node's live scene; only valid while it lives in one (always true in
  // the lifecycle hooks).
  World& world() const;
  bool in_world() const;
  // The context of that world.
  Context& context() const;

  bool enabled() const { return enabled_; }
  void set_enabled(bool enabled);
  bool active_and_enabled() const;
  bool started() const { return started_; }

  // The registered type name (or a readable compiler name for unregistered types).
  std::string type_name() const;

  // Starts a routine owned by this component: it runs at once up to its first wait and
  // ends at the latest when this component is destroyed or its node deactivated.
  // Returns an id for stop_routine, or 0 when the component cannot run routines now.
  std::uint64_t start_routine(Routine routine);
  void stop_routine(std::uint64_t id);
  void stop_all_routines();

 private:
  friend class Node;
  friend class World;
  Node* node_ = nullptr;
  bool enabled_ = true;
  bool awake_ = false;
  bool started_ = false;
  bool registered_ = false;  // in the world's update list
  std::size_t live_index_ = 0;
  bool was_running_ = false;  // active and enabled when last refreshed (OnEnable/OnDisable)
};

}  // namespace engine
