// SingletonComponent<T>: gives a screen component one findable instance. The first T found on
// the current screen is the instance; a second T made while it lives removes itself. The
// class-level instance is kept per engine context: Instance() reads the current context's,
// a component its own world's.
#pragma once

#include <string>
#include <typeinfo>

#include "engine/core/component.h"
#include "engine/core/context.h"
#include "engine/core/log.h"
#include "engine/core/node.h"
#include "engine/core/ref.h"
#include "engine/core/registry.h"
#include "engine/core/world.h"

namespace qel {

template <class T>
class SingletonComponent : public engine::Component {
 public:
  // The class-level field of one context: the instance; empty until found, and again once
  // its component was destroyed.
  struct ClassState {
    engine::Ref<T> instance;
  };

  // The instance, looked for on the current screen when none is remembered; nullptr (after
  // logging an error) when the screen has none or no context is current.
  static T* Instance() {
    engine::Context* context = engine::Context::current();
    if (!context) {
      engine::log_error("SingletonComponent: no current engine context for ", type_label());
      return nullptr;
    }
    return InstanceIn(*context);
  }

  // The duplicate check: a component that is not the instance removes itself (only the
  // component; its object stays).
  void Awake() override {
    T* kept = InstanceIn(context());
    if (kept == static_cast<T*>(this)) return;
    engine::log_error("SingletonComponent: a second ", type_label(), " on '", node().path(),
                      "' removes itself; the instance is on '",
                      kept ? kept->node().path() : std::string("(none)"), "'");
    world().destroy(*this);
  }

 private:
  static T* InstanceIn(engine::Context& context) {
    engine::Ref<T>& instance = context.service<ClassState>().instance;
    if (!instance) {
      instance = find_on_screen(context.world());
      if (!instance) engine::log_error("SingletonComponent: no ", type_label(), " on the screen");
    }
    return instance.get();
  }
  static T* find_on_screen(engine::World* world) {
    if (!world) return nullptr;
    for (const auto& root : world->screen().roots())
      for (T* found : root->template get_in_children<T>(false))
        if (found->alive()) return found;
    return nullptr;
  }
  static std::string type_label() {
    if (const engine::TypeInfo* info = engine::component_registry().find(typeid(T)))
      return info->name;
    return typeid(T).name();
  }
};

}  // namespace qel
