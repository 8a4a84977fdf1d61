#include "engine/core/registry.h"

#include "engine/core/log.h"

namespace engine {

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
  if (!info || !info->create) return nullptr;
  std::unique_ptr<Component> made = info->create();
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

Status read_number(const Json& j, double& out, LoadContext& ctx) {
  if (!j.is_number()) return ctx.error("expected a number");
  out = j.get<double>();
  return {};
}

Status read_floats(const Json& j, float* out, std::size_t min_count, std::size_t max_count,
                   LoadContext& ctx, std::size_t* count) {
  if (!j.is_array() || j.size() < min_count || j.size() > max_count) {
    std::string expected = min_count == max_count
                               ? std::to_string(min_count)
                               : std::to_string(min_count) + " to " + std::to_string(max_count);
    return ctx.error("expected an array of " + expected + " numbers");
  }
  for (std::size_t i = 0; i < j.size(); ++i) {
    if (!j[i].is_number()) return ctx.error("expected numbers in the array");
    out[i] = j[i].get<float>();
  }
  if (count) *count = j.size();
  return {};
}

Status read_enum(const Json& j, std::type_index type, long long& out, LoadContext& ctx) {
  if (j.is_number_integer()) {
    out = j.get<long long>();
    return {};
  }
  const auto* names = component_registry().enum_names(type);
  if (j.is_string() && names) {
    for (const auto& [name, value] : *names)
      if (name == j.get<std::string>()) {
        out = value;
        return {};
      }
    return ctx.error("unknown value '" + j.get<std::string>() + "'");
  }
  return ctx.error(names ? "expected a member name or an integer" : "expected an integer");
}

Status read_node_path(const Json& j, std::string& path, bool& is_null, LoadContext& ctx) {
  is_null = j.is_null();
  if (is_null) return {};
  if (!j.is_string() || j.get<std::string>().empty())
    return ctx.error("expected an object path or null");
  path = j.get<std::string>();
  return {};
}

Node* resolve_node(const std::string& path, LoadContext& ctx, Status& status) {
  Node* n = ctx.resolve ? ctx.resolve(path) : nullptr;
  if (!n) status = Error{"unknown reference '" + path + "'"};
  return n;
}

std::string_view registered_name(std::type_index type) {
  const TypeInfo* info = component_registry().find(type);
  return info ? std::string_view(info->name) : std::string_view("component of the field's type");
}

Status check_listener(const Json& j, PersistentCall& call, std::type_index signature,
                      LoadContext& ctx) {
  if (!j.is_object()) return ctx.error("a listener is {\"target\", \"component\", \"method\"}");
  for (const auto& [key, value] : j.items())
    if (key != "target" && key != "component" && key != "method")
      return ctx.error("unknown listener key '" + key + "'");
  if (!j.contains("target") || !j["target"].is_string() || !j.contains("component") ||
      !j["component"].is_string() || !j.contains("method") || !j["method"].is_string())
    return ctx.error("a listener needs texts \"target\", \"component\" and \"method\"");
  call.component_type = j["component"].get<std::string>();
  call.method = j["method"].get<std::string>();
  const TypeInfo* type = component_registry().find(call.component_type);
  if (!type) return ctx.error("listener: unknown component type '" + call.component_type + "'");
  const MethodInfo* method = type->find_method(call.method);
  if (!method)
    return ctx.error("listener: " + call.component_type + " has no method '" + call.method + "'");
  if (method->signature != signature && method->signature != std::type_index(typeid(std::tuple<>)))
    return ctx.error("listener: " + call.component_type + "." + call.method +
                     " takes other arguments than this event passes");
  std::string path = j["target"].get<std::string>();
  ctx.fixups.push_back([&call, path, where = ctx.where(), &ctx]() -> Status {
    Status status;
    Node* n = resolve_node(path, ctx, status);
    if (!n) return Error{where + ": listener: " + status.error()};
    if (!n->get_by_type_name(call.component_type))
      return Error{where + ": listener: object '" + path + "' has no " + call.component_type};
    call.target = Ref<Node>(n);
    return {};
  });
  return {};
}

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
  if (method->signature == signature) {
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
