// Node: a scene object. It has a name, a tag, a layer, an active flag, a place in the
// hierarchy (parent and ordered children, which it owns), a local position / rotation /
// scale with the world values derived from its parents, and an ordered list of components
// (which it owns).
//
// The world values are cached: a node that moves (or changes parent) marks itself and its
// subtree stale, and the next read recomputes only the stale part of the path to the root.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/ref.h"
#include "engine/math/math.h"

namespace engine {

class Component;
class Scene;
class World;

// How set_parent treats the node's placement.
enum class Placement { KeepWorld, KeepLocal };
// The axes a turn is made about.
enum class Space { Self, World };

class Node : public Tracked {
 public:
  explicit Node(std::string name = "Node");
  ~Node() override;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  // --- identity
  const std::string& name() const { return name_; }
  void set_name(std::string name) { name_ = std::move(name); }
  const std::string& tag() const { return tag_; }
  void set_tag(std::string tag) { tag_ = std::move(tag); }
  int layer() const { return layer_; }
  void set_layer(int layer) { layer_ = layer; }

  // --- activity
  bool active_self() const { return active_; }
  bool active_in_hierarchy() const { return hierarchy_active_; }
  // Wakes, enables or disables the components whose effective state changes, and ends the
  // routines of components that become inactive.
  void set_active(bool active);

  // --- where it lives
  // The scene holding this node's root, or nullptr while the node is detached.
  Scene* scene() const;
  // The world of a live scene, or nullptr for detached and template nodes.
  World* world() const;
  bool pending_destroy() const { return pending_destroy_; }

  // --- hierarchy
  Node* parent() const { return parent_; }
  Node& root();
  std::size_t child_count() const { return children_.size(); }
  Node& child(std::size_t index) const { return *children_[index]; }
  const std::vector<std::unique_ptr<Node>>& children() const { return children_; }
  // A descendant by a relative path of names separated by "/", or nullptr.
  Node* find_child(std::string_view path) const;
  // Creates a child at the end of the siblings.
  Node& add_child(std::string name);
  // Takes a detached node as the last child; in a live scene its components wake.
  Node& add_child(std::unique_ptr<Node> child);
  // Moves this node under `parent` (nullptr: a root of its scene), at the end of the siblings.
  void set_parent(Node* parent, Placement placement);
  std::size_t sibling_index() const;
  void set_sibling_index(std::size_t index);
  void move_to_last_sibling();
  void move_to_first_sibling();
  bool is_descendant_of(const Node& other) const;
  // Names from the scene root down to this node, separated by "/".
  std::string path() const;

  // --- placement, relative to the parent
  Vec3 local_position() const { return local_position_; }
  void set_local_position(Vec3 p) {
    local_position_ = p;
    mark_moved();
  }
  Quat local_rotation() const { return local_rotation_; }
  void set_local_rotation(Quat q) {
    local_rotation_ = q.normalized();
    mark_moved();
  }
  Vec3 local_scale() const { return local_scale_; }
  void set_local_scale(Vec3 s) {
    local_scale_ = s;
    mark_moved();
  }
  Vec3 local_euler_angles() const { return local_rotation_.euler_angles(); }
  void set_local_euler_angles(Vec3 degrees) {
    local_rotation_ = Quat::euler(degrees);
    mark_moved();
  }

  // --- placement in the world
  Vec3 position() const;
  void set_position(Vec3 p);
  Quat rotation() const {
    refresh_world();
    return world_rotation_;
  }
  void set_rotation(Quat q);
  Vec3 euler_angles() const { return rotation().euler_angles(); }
  void set_euler_angles(Vec3 degrees) { set_rotation(Quat::euler(degrees)); }
  // The product of the scales down the hierarchy (exact without rotated non-uniform parents).
  Vec3 lossy_scale() const {
    refresh_world();
    return world_scale_;
  }
  const Mat4& local_to_world() const {
    refresh_world();
    return world_matrix_;
  }
  Mat4 world_to_local() const { return local_to_world().inverse(); }
  Vec3 forward() const { return rotation() * Vec3::forward(); }
  Vec3 up() const { return rotation() * Vec3::up(); }
  Vec3 right() const { return rotation() * Vec3::right(); }

  // Turns by Euler angles (degrees) about the node's own axes or the world's.
  void rotate(Vec3 degrees, Space space = Space::Self);
  void rotate_about(Vec3 axis, float degrees, Space space = Space::Self);
  void translate(Vec3 offset, Space space = Space::Self);
  void look_at(Vec3 target, Vec3 up = Vec3::up());

  // --- components, in the order they were added
  template <class T, class... Args>
  T& add(Args&&... args) {
    auto owned = std::make_unique<T>(std::forward<Args>(args)...);
    T& component = *owned;
    attach_component(std::move(owned));
    return component;
  }
  // Takes ownership of a component made elsewhere (layouts, copies).
  Component& attach_component(std::unique_ptr<Component> component);

  template <class T>
  T* get() const {
    for (const auto& c : components_)
      if (auto* t = dynamic_cast<T*>(c.get()); t && t->alive()) return t;
    return nullptr;
  }
  template <class T>
  std::vector<T*> get_all() const {
    std::vector<T*> out;
    for (const auto& c : components_)
      if (auto* t = dynamic_cast<T*>(c.get())) out.push_back(t);
    return out;
  }
  // This node's and its descendants' components of type T, depth first.
  template <class T>
  std::vector<T*> get_in_children(bool include_inactive) const {
    std::vector<T*> out;
    collect_in_children<T>(*this, include_inactive, out);
    return out;
  }
  template <class T>
  T* get_in_children_first(bool include_inactive) const {
    auto all = get_in_children<T>(include_inactive);
    return all.empty() ? nullptr : all.front();
  }
  template <class T>
  T* get_in_parents() const {
    for (const Node* n = this; n; n = n->parent_)
      if (T* t = n->get<T>()) return t;
    return nullptr;
  }
  // The first component whose registered type name is `type_name`.
  Component* get_by_type_name(std::string_view type_name) const;
  const std::vector<std::unique_ptr<Component>>& components() const { return components_; }

 private:
  friend class Scene;
  friend class World;

  template <class T>
  static void collect_in_children(const Node& n, bool include_inactive, std::vector<T*>& out) {
    if (!include_inactive && !n.active_in_hierarchy()) return;
    for (const auto& c : n.components_)
      if (auto* t = dynamic_cast<T*>(c.get())) out.push_back(t);
    for (const auto& child : n.children_) collect_in_children<T>(*child, include_inactive, out);
  }

  std::unique_ptr<Node> detach_from_owner();
  void adopt(std::unique_ptr<Node> child);
  // Brings the components of this subtree in line with its activity (wake, enable, disable).
  void refresh_activity(bool was_active);
  // Recomputes the cached hierarchy flag of this subtree after a flag or parent change.
  void update_hierarchy_flags();
  // Marks the world values of this subtree stale. A stale node's descendants are all stale,
  // so marking stops at the first node that already is (a node moved every frame and never
  // read costs one test).
  void mark_moved() {
    if (!world_stale_) mark_subtree_moved();
  }
  void mark_subtree_moved();
  void refresh_world() const {
    if (world_stale_) compute_world();
  }
  void compute_world() const;

  std::string name_;
  std::string tag_ = "Untagged";
  int layer_ = 0;
  bool active_ = true;
  bool hierarchy_active_ = true;  // active_ and every parent's: read every frame, so cached
  bool pending_destroy_ = false;

  Node* parent_ = nullptr;
  Scene* scene_ = nullptr;  // set on roots only
  std::vector<std::unique_ptr<Node>> children_;
  std::vector<std::unique_ptr<Component>> components_;

  Vec3 local_position_;
  Quat local_rotation_;
  Vec3 local_scale_ = Vec3::one();
  // Derived from the local values and the parent's, valid while !world_stale_.
  mutable bool world_stale_ = true;
  mutable Mat4 world_matrix_;
  mutable Quat world_rotation_;
  mutable Vec3 world_scale_;
};

// An owned set of root nodes: a screen, the objects kept across screens, or the templates
// of a loaded bundle. Only scenes that belong to a world are live (their components run).
class Scene {
 public:
  explicit Scene(std::string name, World* world = nullptr)
      : name_(std::move(name)), world_(world) {}
  ~Scene();
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  const std::string& name() const { return name_; }
  World* world() const { return world_; }
  const std::vector<std::unique_ptr<Node>>& roots() const { return roots_; }

  Node& add_root(std::string name);
  // Takes a detached node as a new root (at the end). Live scenes wake its components.
  Node& adopt_root(std::unique_ptr<Node> node);
  // A node by a path of names from one of the roots ("Canvas/Panel/Button"), or nullptr.
  Node* find(std::string_view path) const;

 private:
  friend class Node;
  friend class World;
  std::string name_;
  World* world_;
  std::vector<std::unique_ptr<Node>> roots_;
};

}  // namespace engine
