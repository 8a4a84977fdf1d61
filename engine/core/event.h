// EventList: listeners called in order when the event is raised. Persistent listeners come
// from data (a target node, a component type name and a method name, bound through the
// component registry, and optionally a constant the method is called with in place of the
// event's arguments); runtime listeners are functions added by code. Copies of an event
// list keep the persistent listeners only, as a copied layout would.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <typeindex>
#include <variant>
#include <vector>

#include "engine/core/node.h"
#include "engine/core/ref.h"
#include "engine/core/signal.h"

namespace engine {

// The constants a layout can hand a one-parameter method.
using CallArgument = std::variant<bool, int, float, std::string>;

struct PersistentCall {
  Ref<Node> target;
  std::string component_type;
  std::string method;
  // When set, the method takes this one value whatever the event passes.
  std::optional<CallArgument> argument = std::nullopt;
};

namespace detail {
// Calls `call` with its constant if it has one, else with the packed arguments (a std::tuple
// whose type is `signature`); a method without parameters accepts any event. Logs and does
// nothing when the target is gone.
void invoke_persistent(const PersistentCall& call, const void* args, std::type_index signature);
}  // namespace detail

template <class... Args>
class EventList {
 public:
  using Listener = std::function<void(Args...)>;
  using Signature = std::tuple<std::decay_t<Args>...>;

  EventList() = default;
  EventList(const EventList& other) : persistent_(other.persistent_) {}
  EventList& operator=(const EventList& other) {
    persistent_ = other.persistent_;
    runtime_.clear();
    return *this;
  }

  // Returns an id for remove_listener.
  int add_listener(Listener listener) {
    runtime_.push_back({next_id_, signal_.connect(std::move(listener))});
    return next_id_++;
  }
  void remove_listener(int id) {
    std::erase_if(runtime_, [id](const RuntimeListener& r) { return r.id == id; });
  }
  void remove_all_listeners() { runtime_.clear(); }

  void add_persistent(PersistentCall call) { persistent_.push_back(std::move(call)); }
  int persistent_count() const { return static_cast<int>(persistent_.size()); }
  const std::vector<PersistentCall>& persistent() const { return persistent_; }
  std::vector<PersistentCall>& persistent() { return persistent_; }
  int listener_count() const { return static_cast<int>(runtime_.size()); }

  // Persistent listeners first, then runtime ones, each in the order added. Listeners added
  // while the event runs are not called this time; listeners removed are skipped.
  void invoke(Args... args) const {
    if (const std::size_t count = persistent_.size(); count > 0) {
      Signature packed(args...);
      // By index: a listener's method may change the list (the call does not read its
      // entry once the method runs).
      for (std::size_t i = 0; i < count && i < persistent_.size(); ++i)
        detail::invoke_persistent(persistent_[i], &packed, std::type_index(typeid(Signature)));
    }
    signal_.raise(args...);
  }

 private:
  struct RuntimeListener {
    int id;
    Connection connection;
  };
  std::vector<PersistentCall> persistent_;
  Signal<Args...> signal_;
  std::vector<RuntimeListener> runtime_;  // after signal_: disconnected before it goes
  int next_id_ = 1;
};

}  // namespace engine
