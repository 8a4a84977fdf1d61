// SingletonComponent<T>: gives a screen component one findable instance. The first T found on
// the current screen is the instance; a second T made while it lives removes itself.
#pragma once

#include <string>
#include <typeinfo>

#include "engine/core/component.h"
#include "engine/core/log.h"
#include "engine/core/node.h"
#include "engine/core/ref.h"
#include "engine/core/registry.h"
#include "engine/core/world.h"

namespace qel {

template <class T>
class SingletonComponent : public engine::Component {
 public:
  // The instance; empty until found, and again once its component was destroyed.
  static inline engine::Ref<T> instance;

  // The instance, looked for on the current screen when none is remembered; nullptr (after
  // logging an error) when the screen has none.
  static T* Instance() {
    if (!instance) {
      instance = find_on_screen();
      if (!instance) engine::log_error("SingletonComponent: no ", type_label(), " on the screen");
    }
    return instance.get();
  }

  // The duplicate check: a component that is not the instance removes itself (only the
  // component; its object stays).
  void Awake() override {
    T* kept = Instance();
    if (kept == static_cast<T*>(this)) return;
    engine::log_error("SingletonComponent: a second ", type_label(), " on '", node().path(),
                      "' removes itself; the instance is on '",
                      kept ? kept->node().path() : std::string("(none)"), "'");
    world().destroy(*this);
  }

 private:
  static T* find_on_screen() {
    engine::World* world = engine::World::current();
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
