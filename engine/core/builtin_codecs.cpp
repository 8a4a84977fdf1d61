/*
 * Holds the parts of the field codecs that need no template: checking JSON values, converting
 * them, and looking up names in the component registry. References take two steps. Reading checks
 * only the path or the listener's description, and a function queued in ctx.fixups finds the
 * object later, so a reference may name an object further down the document.
 */
#include "engine/core/builtin_codecs.h"

#include <limits>
#include <tuple>

namespace engine {

namespace detail {

Status read_number(const Json& j, double& out, LoadContext& ctx) {
  if (!j.is_number()) return ctx.error("expected a number");
  out = j.get<double>();
  return {};
}

// out needs room for max_count floats; codecs pass the address of a first member such as &v.x.
// Elements past the array's size are left alone, which is how [1, 0, 0] keeps a colour's alpha at
// the 1 set beforehand.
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
  // Lets a caller tell the lengths apart: a rotation of 3 numbers is Euler angles, one of 4 a
  // quaternion.
  if (count) *count = j.size();
  return {};
}

Status read_enum(const Json& j, std::type_index type, long long& out, LoadContext& ctx) {
  // An integer is taken as it stands, so enums with no registered names can still be read.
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
  // null means no reference and leaves path alone, while an empty text is an error.
  if (is_null) return {};
  if (!j.is_string() || j.get<std::string>().empty())
    return ctx.error("expected an object path or null");
  path = j.get<std::string>();
  return {};
}

// status is set only on failure and names just the path. Callers add the place they saved earlier,
// because ctx may describe another field by the time a fix-up runs.
Node* resolve_node(const std::string& path, LoadContext& ctx, Status& status) {
  Node* n = ctx.resolve ? ctx.resolve(path) : nullptr;
  if (!n) status = Error{"unknown reference '" + path + "'"};
  return n;
}

std::string_view registered_name(std::type_index type) {
  const TypeInfo* info = component_registry().find(type);
  return info ? std::string_view(info->name) : std::string_view("component of the field's type");
}

namespace {

// What one-parameter method a constant from a layout can be handed to, and how it is read.
struct ConstantKind {
  std::type_index signature;
  const char* name;
  bool (*read)(const Json& j, CallArgument& out);
};

// The method's signature picks the row, not the JSON value: 3 given to a float method becomes 3.0,
// while 3.0 given to an int method is refused.
const ConstantKind kConstantKinds[] = {
    {typeid(std::tuple<bool>), "true or false",
     [](const Json& j, CallArgument& out) {
       if (!j.is_boolean()) return false;
       out = j.get<bool>();
       return true;
     }},
    {typeid(std::tuple<int>), "an integer",
     [](const Json& j, CallArgument& out) {
       if (!j.is_number_integer()) return false;
       const long long v = j.get<long long>();
       // 3000000000 is an integer in JSON but does not fit an int, and the cast would change it.
       if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) return false;
       out = static_cast<int>(v);
       return true;
     }},
    {typeid(std::tuple<float>), "a number",
     [](const Json& j, CallArgument& out) {
       if (!j.is_number()) return false;
       out = j.get<float>();
       return true;
     }},
    {typeid(std::tuple<std::string>), "a text",
     [](const Json& j, CallArgument& out) {
       if (!j.is_string()) return false;
       out = j.get<std::string>();
       return true;
     }},
};

Status read_argument(const Json& j, const MethodInfo& method, PersistentCall& call,
                     LoadContext& ctx) {
  const std::string name = "listener: " + call.component_type + "." + call.method;
  for (const ConstantKind& kind : kConstantKinds) {
    if (kind.signature != method.signature) continue;
    CallArgument value;
    if (!kind.read(j, value)) {
      std::string given = j.dump();
      // A longer text is cut to 37 characters plus three dots, 40 in all.
      if (given.size() > 40) given = given.substr(0, 37) + "...";
      return ctx.error(name + " takes " + kind.name + ", not the argument " + given);
    }
    call.argument = std::move(value);
    return {};
  }
  return ctx.error(name +
                   " does not take one argument of a layout's kinds (true or false, an "
                   "integer, a number, a text)");
}

}  // namespace

Status check_listener(const Json& j, PersistentCall& call, std::type_index signature,
                      LoadContext& ctx) {
  if (!j.is_object())
    return ctx.error("a listener is {\"target\", \"component\", \"method\"[, \"argument\"]}");
  // Refusing unknown keys catches a misspelled "argument", which would otherwise be dropped
  // silently.
  for (const auto& [key, value] : j.items())
    if (key != "target" && key != "component" && key != "method" && key != "argument")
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
  // A constant replaces the event's arguments, so only the method's own parameter counts. Without
  // one, an event passing a float accepts a method taking a float or nothing, but not one taking
  // an int.
  if (j.contains("argument")) {
    if (Status s = read_argument(j["argument"], *method, call, ctx); !s) return s;
  } else if (method->signature != signature &&
             method->signature != std::type_index(typeid(std::tuple<>))) {
    return ctx.error("listener: " + call.component_type + "." + call.method +
                     " takes other arguments than this event passes");
  }
  std::string path = j["target"].get<std::string>();
  // The queued function refers to call, so the listener must not move until it has run; the event
  // list codec sizes its list before reading for this reason. The place is copied now because ctx
  // moves on to other fields.
  ctx.fixups.push_back([&call, path, where = ctx.where(), &ctx]() -> Status {
    Status status;
    Node* n = resolve_node(path, ctx, status);
    if (!n) return Error{where + ": listener: " + status.error()};
    if (!n->get_by_type_name(call.component_type))
      return Error{where + ": listener: object '" + path + "' has no " + call.component_type};
    // The node is stored, not the component, so remap can redirect the target through its node
    // table.
    call.target = Ref<Node>(n);
    return {};
  });
  return {};
}

}  // namespace detail
}  // namespace engine
