/*
 * Looks up component types by name or C++ type, copies components field by field and delivers
 * events to listeners named in layouts. Type lookups scan in registration order, and the first
 * match wins. invoke_persistent resolves the object, component and method anew on each call, so a
 * listener follows the scene as it is at that moment; one that cannot be resolved is logged and
 * skipped.
 */
#include "engine/core/registry.h"

#include "engine/core/log.h"

namespace engine {

// Empty parts are left out; a full one reads "hud.json: object 'Canvas/Bar': field 'speed'".
std::string LoadContext::where() const {
  std::string out = source;
  if (!object_path.empty()) out += ": object '" + object_path + "'";
  if (!field.empty()) out += ": field '" + field + "'";
  return out;
}

const FieldInfo* TypeInfo::find_field(std::string_view field) const {
  for (const auto& f : fields)
    if (f.name == field) return &f;
  return nullptr;
}

const MethodInfo* TypeInfo::find_method(std::string_view method) const {
  for (const auto& m : methods)
    if (m.name == method) return &m;
  return nullptr;
}

// Registering a type again renames its entry and keeps its fields and methods. Entries are held by
// pointer, so a TypeInfo's address stays valid as types_ grows.
TypeInfo& ComponentRegistry::entry(std::type_index type, std::string name) {
  for (auto& t : types_)
    if (t->type == type) {
      t->name = std::move(name);
      return *t;
    }
  types_.push_back(std::make_unique<TypeInfo>(TypeInfo{std::move(name), type, {}, {}, {}}));
  return *types_.back();
}

const TypeInfo* ComponentRegistry::find(std::string_view name) const {
  for (const auto& t : types_)
    if (t->name == name) return t.get();
  return nullptr;
}

const TypeInfo* ComponentRegistry::find(std::type_index type) const {
  for (const auto& t : types_)
    if (t->type == type) return t.get();
  return nullptr;
}

std::unique_ptr<Component> ComponentRegistry::copy(const Component& original) const {
  const TypeInfo* info = find_for(original);
  // An unregistered type, or one without a factory, gives null, which callers must handle.
  if (!info || !info->create) return nullptr;
  std::unique_ptr<Component> made = info->create();
  // Only registered fields carry over; other members keep what create() gave them.
  for (const auto& f : info->fields) f.copy(*made, original);
  made->set_enabled(original.enabled());
  return made;
}

const std::vector<std::pair<std::string, long long>>* ComponentRegistry::enum_names(
    std::type_index e) const {
  auto it = enums_.find(e);
  return it == enums_.end() ? nullptr : &it->second;
}

ComponentRegistry& component_registry() {
  static ComponentRegistry registry;
  return registry;
}

namespace detail {

void invoke_persistent(const PersistentCall& call, const void* args, std::type_index signature) {
  Node* target = call.target.get();
  if (!target) {
    log_warning("event listener ", call.component_type, ".", call.method,
                " skipped: its object is gone");
    return;
  }
  Component* c = target->get_by_type_name(call.component_type);
  const TypeInfo* type = c ? component_registry().find_for(*c) : nullptr;
  const MethodInfo* method = type ? type->find_method(call.method) : nullptr;
  if (!method) {
    log_warning("event listener ", call.component_type, ".", call.method, " skipped: '",
                target->path(), "' has no such component or method");
    return;
  }
  if (call.argument) {
    std::visit(
        [&](const auto& value) {
          using Packed = std::tuple<std::decay_t<decltype(value)>>;
          // The match is exact, without conversion: the constant 1 held as an int packs into
          // std::tuple<int>, which a method taking a float refuses.
          if (method->signature != std::type_index(typeid(Packed))) {
            log_error("event listener ", call.component_type, ".", call.method,
                      " does not take the layout's constant");
            return;
          }
          const Packed packed(value);
          method->call(*c, &packed);
        },
        *call.argument);
  } else if (method->signature == signature) {
    // args is untyped, so equal signatures are what makes it valid to hand to the method.
    method->call(*c, args);
  } else if (method->signature == std::type_index(typeid(std::tuple<>))) {
    static const std::tuple<> none;
    method->call(*c, &none);
  } else {
    log_error("event listener ", call.component_type, ".", call.method,
              " takes other arguments than the event passes");
  }
}

}  // namespace detail
}  // namespace engine
