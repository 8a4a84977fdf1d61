/*
 * Ties a component to the scene through its owning node: the world and context are looked up
 * through that node on each call, and enabling, disabling and starting routines depend on the
 * state they find there.
 */
#include "engine/core/component.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

#include "engine/core/log.h"
#include "engine/core/node.h"
#include "engine/core/registry.h"
#include "engine/core/world.h"

namespace engine {

World& Component::world() const {
  return *node_->world();
}
Context& Component::context() const {
  return world().context();
}
// Also covers a component that has no node yet; world() has no such check and needs this to be
// true first.
bool Component::in_world() const {
  return node_ && node_->world();
}

void Component::set_enabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  // Testing awake_ first matters: a component still being built has no node, so only the flag is
  // stored and node_ is not read.
  if (!awake_ || !node_->active_in_hierarchy()) return;
  if (enabled && !was_running_) {
    // Set before the hook runs, so an OnEnable that calls set_enabled(false) gets its matching
    // OnDisable.
    was_running_ = true;
    OnEnable();
  } else if (!enabled && was_running_) {
    was_running_ = false;
    OnDisable();
  }
}

bool Component::active_and_enabled() const {
  return enabled_ && awake_ && alive() && node_->active_in_hierarchy();
}

std::string Component::type_name() const {
  if (const TypeInfo* info = component_registry().find_for(*this)) return info->name;
  int status = 0;
  // The demangler allocates its result with malloc, hence std::free as the deleter.
  std::unique_ptr<char, void (*)(void*)> readable(
      abi::__cxa_demangle(typeid(*this).name(), nullptr, nullptr, &status), std::free);
  return status == 0 && readable ? readable.get() : typeid(*this).name();
}

std::uint64_t Component::start_routine(Routine routine) {
  if (!in_world() || !awake_ || !node_->active_in_hierarchy() || !alive()) {
    log_warning("cannot start a routine on ", type_name(), " of '", node_ ? node_->path() : "?",
                "': it is not active in a running scene");
    return 0;
  }
  return world().routines().start(*this, std::move(routine));
}

void Component::stop_routine(std::uint64_t id) {
  if (in_world()) world().routines().stop(id);
}

void Component::stop_all_routines() {
  if (in_world()) world().routines().stop_owned_by(*this);
}

}  // namespace engine
