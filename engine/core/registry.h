// The component registry: for each component type its name, its data fields (values,
// references, arrays, enums, event lists) and its callable methods, so that layouts and
// downloaded bundles can create components, set their fields and bind methods by name, and
// copies of a hierarchy can remap references that point inside it.
//
// Looking types up needs this header only. Registering fields instantiates their codecs, so
// a registering source also includes engine/core/builtin_codecs.h (and the header of any
// module whose field types it registers):
//
//   component_registry().add<Spinner>("Spinner")
//       .field("speed", &Spinner::speed)
//       .field("target", &Spinner::target)        // Ref<Node>: a path in the layout
//       .method("Toggle", &Spinner::Toggle);
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/event.h"
#include "engine/core/field_codec.h"
#include "engine/core/node.h"
#include "engine/core/result.h"

namespace engine {

// Old-to-new pointers of a copied hierarchy.
struct RemapTable {
  std::unordered_map<const Node*, Node*> nodes;
  std::unordered_map<const Component*, Component*> components;
};

// Media a layout can name (pictures, clips, movies, meshes), looked up by name and kind.
class AssetSource {
 public:
  virtual ~AssetSource() = default;
  virtual std::shared_ptr<void> find_asset(std::string_view name, std::type_index kind) const = 0;
};

// State of one layout load: where we are (for error texts) and the reference fix-ups that
// run once every object of the document exists.
struct LoadContext {
  std::string source;       // file or bundle name
  std::string object_path;  // the object being read
  std::string field;        // the field being read
  const AssetSource* assets = nullptr;
  std::function<Node*(std::string_view path)> resolve;  // a node of the document by path
  std::vector<std::function<Status()>> fixups;

  // "AR.json: object 'Canvas/Bar': field 'bar'" — the prefix of every load error.
  std::string where() const;
  Error error(std::string_view what) const { return Error{where() + ": " + std::string(what)}; }
};

// A field type with a codec visible here (a complete FieldCodec<F> with a `read`).
template <class F>
concept HasFieldCodec = requires {
  &FieldCodec<F>::read;
};

struct FieldInfo {
  std::string name;
  std::function<Status(const Json&, Component&, LoadContext&)> read;
  std::function<void(Component& dst, const Component& src)> copy;
  std::function<void(Component&, const RemapTable&)> remap;
};

struct MethodInfo {
  std::string name;
  std::type_index signature;  // std::tuple of the decayed parameter types
  std::function<void(Component&, const void* packed_args)> call;
};

struct TypeInfo {
  std::string name;
  std::type_index type;
  std::function<std::unique_ptr<Component>()> create;
  std::vector<FieldInfo> fields;
  std::vector<MethodInfo> methods;

  const FieldInfo* find_field(std::string_view field) const;
  const MethodInfo* find_method(std::string_view method) const;
};

template <class T>
class TypeBuilder {
 public:
  explicit TypeBuilder(TypeInfo& info) : info_(info) {}

  template <class F>
  TypeBuilder& field(std::string name, F T::*member) {
    static_assert(HasFieldCodec<F>,
                  "no FieldCodec for this field type here: include engine/core/builtin_codecs.h, "
                  "or the header of the module that declares the type's codec");
    if constexpr (HasFieldCodec<F>) {
      FieldInfo f;
      f.name = std::move(name);
      f.read = [member](const Json& j, Component& c, LoadContext& ctx) {
        return FieldCodec<F>::read(j, static_cast<T&>(c).*member, ctx);
      };
      f.copy = [member](Component& dst, const Component& src) {
        static_cast<T&>(dst).*member = static_cast<const T&>(src).*member;
      };
      f.remap = [member](Component& c, const RemapTable& table) {
        FieldCodec<F>::remap(static_cast<T&>(c).*member, table);
      };
      replace_or_add(info_.fields, std::move(f));
    }
    return *this;
  }

  template <class R, class... A>
  TypeBuilder& method(std::string name, R (T::*fn)(A...)) {
    using Packed = std::tuple<std::decay_t<A>...>;
    MethodInfo m{std::move(name), std::type_index(typeid(Packed)),
                 [fn](Component& c, const void* packed) {
                   std::apply([&](const auto&... a) { (static_cast<T&>(c).*fn)(a...); },
                              *static_cast<const Packed*>(packed));
                 }};
    replace_or_add(info_.methods, std::move(m));
    return *this;
  }

  // Takes over the fields and methods registered for a base class.
  template <class Base>
  TypeBuilder& inherits();

 private:
  template <class Item>
  static void replace_or_add(std::vector<Item>& items, Item item) {
    for (auto& existing : items)
      if (existing.name == item.name) {
        existing = std::move(item);
        return;
      }
    items.push_back(std::move(item));
  }
  TypeInfo& info_;
};

class ComponentRegistry {
 public:
  // Registers (or re-registers) T under `name`. T must be default-constructible.
  template <class T>
  TypeBuilder<T> add(std::string name) {
    static_assert(std::is_base_of_v<Component, T>);
    TypeInfo& info = entry(std::type_index(typeid(T)), std::move(name));
    if constexpr (std::is_default_constructible_v<T> && !std::is_abstract_v<T>)
      info.create = [] { return std::make_unique<T>(); };
    return TypeBuilder<T>(info);
  }

  const TypeInfo* find(std::string_view name) const;
  const TypeInfo* find(std::type_index type) const;
  const TypeInfo* find_for(const Component& c) const { return find(std::type_index(typeid(c))); }

  // A new component of the same type with the registered fields copied (references still
  // point where the original's do), or nullptr for unregistered types.
  std::unique_ptr<Component> copy(const Component& original) const;

  // Names for an enum's members, so layouts may write "Web" as well as 0.
  template <class E>
  void add_enum(std::vector<std::pair<std::string, E>> names) {
    auto& table = enums_[std::type_index(typeid(E))];
    table.clear();
    for (auto& [n, v] : names) table.emplace_back(n, static_cast<long long>(v));
  }
  const std::vector<std::pair<std::string, long long>>* enum_names(std::type_index e) const;

 private:
  TypeInfo& entry(std::type_index type, std::string name);
  std::vector<std::unique_ptr<TypeInfo>> types_;
  std::map<std::type_index, std::vector<std::pair<std::string, long long>>> enums_;
};

// The process-wide registry. Modules register their types through a register_*() function
// that the program calls at start.
ComponentRegistry& component_registry();

template <class T>
template <class Base>
TypeBuilder<T>& TypeBuilder<T>::inherits() {
  static_assert(std::is_base_of_v<Base, T>);
  if (const TypeInfo* base = component_registry().find(std::type_index(typeid(Base)))) {
    for (const auto& f : base->fields) replace_or_add(info_.fields, FieldInfo(f));
    for (const auto& m : base->methods) replace_or_add(info_.methods, MethodInfo(m));
  }
  return *this;
}

}  // namespace engine
