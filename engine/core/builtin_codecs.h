// The codecs of the built-in field types: numbers, booleans, texts, enums (a member name or
// an integer), vectors, rectangles, colours, rotations, references to objects and
// components (object paths), media (asset names), arrays and event lists. Included by the
// sources that register fields and by the layout reader; it brings in the JSON library.
#pragma once

#include <cstddef>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <vector>

#include "engine/core/event.h"
#include "engine/core/node.h"
#include "engine/core/ref.h"
#include "engine/core/registry.h"
#include "engine/core/result.h"
#include "engine/math/math.h"

namespace engine {

namespace detail {
Status read_number(const Json& j, double& out, LoadContext& ctx);
Status read_floats(const Json& j, float* out, std::size_t min_count, std::size_t max_count,
                   LoadContext& ctx, std::size_t* count = nullptr);
Status read_enum(const Json& j, std::type_index type, long long& out, LoadContext& ctx);
Status read_node_path(const Json& j, std::string& path, bool& is_null, LoadContext& ctx);
Node* resolve_node(const std::string& path, LoadContext& ctx, Status& status);
std::string_view registered_name(std::type_index type);
Status check_listener(const Json& j, PersistentCall& call, std::type_index signature,
                      LoadContext& ctx);
}  // namespace detail

template <class T>
struct FieldCodec<T, std::enable_if_t<std::is_arithmetic_v<T> && !std::is_same_v<T, bool>>> {
  static Status read(const Json& j, T& out, LoadContext& ctx) {
    double v = 0;
    if (Status s = detail::read_number(j, v, ctx); !s) return s;
    if constexpr (std::is_integral_v<T>) {
      if (v != static_cast<double>(static_cast<long long>(v)))
        return ctx.error("expected an integer");
    }
    out = static_cast<T>(v);
    return {};
  }
  static void remap(T&, const RemapTable&) {}
};

template <>
struct FieldCodec<bool> {
  static Status read(const Json& j, bool& out, LoadContext& ctx) {
    if (!j.is_boolean()) return ctx.error("expected true or false");
    out = j.get<bool>();
    return {};
  }
  static void remap(bool&, const RemapTable&) {}
};

template <>
struct FieldCodec<std::string> {
  static Status read(const Json& j, std::string& out, LoadContext& ctx) {
    if (!j.is_string()) return ctx.error("expected a text");
    out = j.get<std::string>();
    return {};
  }
  static void remap(std::string&, const RemapTable&) {}
};

template <class E>
struct FieldCodec<E, std::enable_if_t<std::is_enum_v<E>>> {
  static Status read(const Json& j, E& out, LoadContext& ctx) {
    long long v = 0;
    if (Status s = detail::read_enum(j, std::type_index(typeid(E)), v, ctx); !s) return s;
    out = static_cast<E>(v);
    return {};
  }
  static void remap(E&, const RemapTable&) {}
};

template <>
struct FieldCodec<Vec2> {
  static Status read(const Json& j, Vec2& v, LoadContext& ctx) {
    return detail::read_floats(j, &v.x, 2, 2, ctx);
  }
  static void remap(Vec2&, const RemapTable&) {}
};
template <>
struct FieldCodec<Vec3> {
  static Status read(const Json& j, Vec3& v, LoadContext& ctx) {
    return detail::read_floats(j, &v.x, 3, 3, ctx);
  }
  static void remap(Vec3&, const RemapTable&) {}
};
template <>
struct FieldCodec<Rect> {
  static Status read(const Json& j, Rect& r, LoadContext& ctx) {
    return detail::read_floats(j, &r.x, 4, 4, ctx);
  }
  static void remap(Rect&, const RemapTable&) {}
};
// Colours as [r, g, b] or [r, g, b, a], components 0..1.
template <>
struct FieldCodec<Color> {
  static Status read(const Json& j, Color& c, LoadContext& ctx) {
    c.a = 1;
    return detail::read_floats(j, &c.r, 3, 4, ctx);
  }
  static void remap(Color&, const RemapTable&) {}
};
// Rotations as Euler angles [x, y, z] in degrees or a quaternion [x, y, z, w].
template <>
struct FieldCodec<Quat> {
  static Status read(const Json& j, Quat& q, LoadContext& ctx) {
    float v[4] = {0, 0, 0, 1};
    std::size_t n = 0;
    if (Status s = detail::read_floats(j, v, 3, 4, ctx, &n); !s) return s;
    q = n == 3 ? Quat::euler({v[0], v[1], v[2]}) : Quat{v[0], v[1], v[2], v[3]}.normalized();
    return {};
  }
  static void remap(Quat&, const RemapTable&) {}
};

// References as a path of object names in the same document, or null.
template <>
struct FieldCodec<Ref<Node>> {
  static Status read(const Json& j, Ref<Node>& ref, LoadContext& ctx) {
    std::string path;
    bool is_null = false;
    if (Status s = detail::read_node_path(j, path, is_null, ctx); !s) return s;
    ref.reset();
    if (is_null) return {};
    ctx.fixups.push_back([&ref, path, ctx_where = ctx.where(), &ctx]() -> Status {
      Status status;
      Node* n = detail::resolve_node(path, ctx, status);
      if (!n) return Error{ctx_where + ": " + status.error()};
      ref = Ref<Node>(n);
      return {};
    });
    return {};
  }
  static void remap(Ref<Node>& ref, const RemapTable& table) {
    if (auto it = table.nodes.find(ref.identity()); it != table.nodes.end())
      ref = Ref<Node>(it->second);
  }
};

// A reference to a component: the path of its node; the field's type picks the component.
template <class T>
struct FieldCodec<Ref<T>, std::enable_if_t<std::is_base_of_v<Component, T>>> {
  static Status read(const Json& j, Ref<T>& ref, LoadContext& ctx) {
    std::string path;
    bool is_null = false;
    if (Status s = detail::read_node_path(j, path, is_null, ctx); !s) return s;
    ref.reset();
    if (is_null) return {};
    ctx.fixups.push_back([&ref, path, ctx_where = ctx.where(), &ctx]() -> Status {
      Status status;
      Node* n = detail::resolve_node(path, ctx, status);
      if (!n) return Error{ctx_where + ": " + status.error()};
      T* c = n->get<T>();
      if (!c)
        return Error{ctx_where + ": object '" + path + "' has no " +
                     std::string(detail::registered_name(std::type_index(typeid(T))))};
      ref = Ref<T>(c);
      return {};
    });
    return {};
  }
  static void remap(Ref<T>& ref, const RemapTable& table) {
    auto it = table.components.find(ref.identity());
    if (it != table.components.end()) ref = Ref<T>(dynamic_cast<T*>(it->second));
  }
};

// Media (pictures, sounds, meshes, movies) as the name of an asset of the layout's
// AssetSource, or null. The source decides what it hands out for the kind T.
template <class T>
struct FieldCodec<std::shared_ptr<const T>> {
  static Status read(const Json& j, std::shared_ptr<const T>& out, LoadContext& ctx) {
    out.reset();
    if (j.is_null()) return {};
    if (!j.is_string()) return ctx.error("expected the name of an asset, or null");
    const std::string name = j.get<std::string>();
    if (!ctx.assets) return ctx.error("no assets to find '" + name + "' in");
    std::shared_ptr<void> found = ctx.assets->find_asset(name, std::type_index(typeid(T)));
    if (!found) return ctx.error("no asset '" + name + "' of the kind this field takes");
    out = std::static_pointer_cast<const T>(found);
    return {};
  }
  static void remap(std::shared_ptr<const T>&, const RemapTable&) {}
};

template <class T>
struct FieldCodec<std::vector<T>> {
  static Status read(const Json& j, std::vector<T>& out, LoadContext& ctx) {
    if (!j.is_array()) return ctx.error("expected an array");
    out.clear();
    out.resize(j.size());  // sized first: deferred fix-ups keep pointers into it
    for (std::size_t i = 0; i < j.size(); ++i) {
      std::string outer = ctx.field;
      ctx.field = outer + "[" + std::to_string(i) + "]";
      Status s = FieldCodec<T>::read(j[i], out[i], ctx);
      ctx.field = outer;
      if (!s) return s;
    }
    return {};
  }
  static void remap(std::vector<T>& items, const RemapTable& table) {
    for (auto& item : items) FieldCodec<T>::remap(item, table);
  }
};

// Event lists as [{"target": path, "component": type, "method": name}, ...]; a listener may
// add "argument": a constant (true/false, an integer, a number or a text) that a method of
// one parameter of that kind is called with instead of the event's arguments.
template <class... Args>
struct FieldCodec<EventList<Args...>> {
  static Status read(const Json& j, EventList<Args...>& list, LoadContext& ctx) {
    if (!j.is_array()) return ctx.error("expected an array of listeners");
    list = EventList<Args...>();
    list.persistent().resize(j.size());
    for (std::size_t i = 0; i < j.size(); ++i) {
      Status s = detail::check_listener(
          j[i], list.persistent()[i],
          std::type_index(typeid(typename EventList<Args...>::Signature)), ctx);
      if (!s) return s;
    }
    return {};
  }
  static void remap(EventList<Args...>& list, const RemapTable& table) {
    for (auto& call : list.persistent()) FieldCodec<Ref<Node>>::remap(call.target, table);
  }
};

}  // namespace engine
