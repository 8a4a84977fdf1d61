// Context: everything one run of the engine shares that is not a scene object: the preference
// store, the device, the bundle cache and media folder, the application's class-level state
// and the observers the runner's trace puts on them.
// The runner or a test makes one, hands it to its World and ends it after the world; two
// contexts in one process share nothing.
//
// Core knows none of those services: it holds them by type, made on first use and destroyed
// with the context, newest first, and each module offers the typed accessor for its own
// (engine::device(context), engine::preferences(context), engine::bundle_cache(context)...).
//
// Class-level state of the application (managers reached through static functions) finds its
// context through Context::current(): the context a Use scope made current. When that scope
// ends, the context that was current before it is current again; a context that has been
// destroyed is never current. Main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

namespace engine {

class World;

class Context {
 public:
  Context();
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // The service of type S, made on first use (from the context when S takes one).
  template <class S>
  S& service() {
    if (S* found = find<S>()) return *found;
    if constexpr (std::is_constructible_v<S, Context&>)
      return install(std::make_unique<S>(*this));
    else
      return install(std::make_unique<S>());
  }
  template <class S>
  S* find() const {
    for (const auto& slot : slots_)
      if (slot->type == std::type_index(typeid(S))) return static_cast<S*>(slot->get());
    return nullptr;
  }
  // Makes `service` the context's S, destroying the one it replaces.
  template <class S>
  S& install(std::unique_ptr<S> service) {
    S& made = *service;
    replace(std::make_unique<Held<S>>(std::move(service)));
    return made;
  }

  // The world running on this context: the last one made on it, while it lives.
  World* world() const { return world_; }

  // The current context, or nullptr.
  static Context* current();

  // Makes a context current for the scope's life.
  class Use {
   public:
    explicit Use(Context& context);
    ~Use();
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

   private:
    std::uint64_t id_;
  };

 private:
  friend class World;

  struct Slot {
    explicit Slot(std::type_index t) : type(t) {}
    virtual ~Slot() = default;
    virtual void* get() = 0;
    std::type_index type;
  };
  template <class S>
  struct Held final : Slot {
    explicit Held(std::unique_ptr<S> s) : Slot(typeid(S)), service(std::move(s)) {}
    void* get() override { return service.get(); }
    std::unique_ptr<S> service;
  };
  void replace(std::unique_ptr<Slot> slot);

  std::vector<std::unique_ptr<Slot>> slots_;
  World* world_ = nullptr;
};

}  // namespace engine
