/*
 * Keeps a tree of owned nodes consistent while it is built, moved and switched on or off. A move
 * first transfers ownership between a parent's children and a scene's roots, then updates the
 * cached activity flags and marks the world values stale, and last tells a live world and brings
 * the components in line. World values are computed on the next read, which first brings stale
 * ancestors up to date. Component callbacks depend on the difference between old and new activity,
 * so callers record the old state before they change anything.
 */
#include "engine/core/node.h"

#include <algorithm>
#include <array>

#include "engine/core/component.h"
#include "engine/core/layers.h"
#include "engine/core/log.h"
#include "engine/core/registry.h"
#include "engine/core/world.h"

namespace engine {
namespace {

std::array<std::string, kLayerCount>& layer_names() {
  static std::array<std::string, kLayerCount> names = [] {
    std::array<std::string, kLayerCount> n;
    n[0] = "Default";
    n[2] = "Ignore";  // passed through by ray casts that name no layers
    n[5] = "UI";
    return n;
  }();
  return names;
}

// Splits "a/b/c" into its first name and the rest.
std::pair<std::string_view, std::string_view> split_first(std::string_view path) {
  auto slash = path.find('/');
  if (slash == std::string_view::npos) return {path, {}};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace

int layer_by_name(std::string_view name) {
  auto& names = layer_names();
  // Layers without a name hold an empty string; skipping them makes a search for "" give -1
  // instead of layer 1.
  for (int i = 0; i < kLayerCount; ++i)
    if (!names[i].empty() && names[i] == name) return i;
  return -1;
}

std::string layer_name(int layer) {
  return layer >= 0 && layer < kLayerCount ? layer_names()[layer] : std::string();
}

void set_layer_name(int layer, std::string name) {
  if (layer >= 0 && layer < kLayerCount) layer_names()[layer] = std::move(name);
}

Node::Node(std::string name) : name_(std::move(name)) {}
Node::~Node() = default;

// A node's flag is settled before its children's, since each child reads only its direct parent's
// cached flag.
void Node::update_hierarchy_flags() {
  hierarchy_active_ = active_ && (!parent_ || parent_->hierarchy_active_);
  for (auto& child : children_) child->update_hierarchy_flags();
}

void Node::set_active(bool active) {
  if (active == active_) return;
  // Read before the flags change, as refresh_activity acts only on a difference: a node under an
  // inactive parent changes its own flag and no component is called.
  bool was = active_in_hierarchy();
  active_ = active;
  update_hierarchy_flags();
  refresh_activity(was);
}

void Node::refresh_activity(bool was_active) {
  bool now = active_in_hierarchy();
  World* w = world();
  if (was_active == now || !w) return;
  // Only the part of the subtree whose own flags are on changes state.
  std::vector<Node*> stack{this};
  // The components are gathered before any is called, because OnEnable and OnDisable may change
  // the child and component lists being walked.
  std::vector<Component*> changed;
  while (!stack.empty()) {
    Node* n = stack.back();
    stack.pop_back();
    for (auto& c : n->components_) changed.push_back(c.get());
    for (auto& child : n->children_)
      if (child->active_) stack.push_back(child.get());
  }
  for (Component* c : changed) {
    // A callback earlier in this loop may have ended this component's life.
    if (!c->alive()) continue;
    if (now) {
      if (!c->awake_) {
        w->wake(*c);
      } else if (c->enabled_ && !c->was_running_) {
        // was_running_ pairs each OnEnable here with one OnDisable. It is set before the callback
        // so that an activity change made inside the callback sees the new state.
        c->was_running_ = true;
        c->OnEnable();
      }
    } else {
      w->routines().stop_owned_by(*c);
      if (c->was_running_) {
        c->was_running_ = false;
        c->OnDisable();
      }
    }
  }
}

Scene* Node::scene() const {
  const Node* n = this;
  while (n->parent_) n = n->parent_;
  return n->scene_;
}

World* Node::world() const {
  Scene* s = scene();
  return s ? s->world() : nullptr;
}

Node& Node::root() {
  Node* n = this;
  while (n->parent_) n = n->parent_;
  return *n;
}

Node* Node::find_child(std::string_view path) const {
  if (path.empty()) return const_cast<Node*>(this);
  auto [first, rest] = split_first(path);
  // Siblings may share a name, so a dead end moves on to the next match: with two children
  // "Panel", "Panel/Bar" finds the Bar of the second if the first has none.
  for (const auto& child : children_)
    if (child->name_ == first) {
      if (rest.empty()) return child.get();
      if (Node* found = child->find_child(rest)) return found;
    }
  return nullptr;
}

Node& Node::add_child(std::string name) {
  auto child = std::make_unique<Node>(std::move(name));
  Node& ref = *child;
  adopt(std::move(child));
  return ref;
}

Node& Node::add_child(std::unique_ptr<Node> child) {
  Node& ref = *child;
  bool was_active = ref.active_in_hierarchy();
  adopt(std::move(child));
  if (World* w = world()) {
    w->enter(ref);
    ref.refresh_activity(was_active);
  }
  return ref;
}

void Node::adopt(std::unique_ptr<Node> child) {
  child->parent_ = this;
  child->scene_ = nullptr;
  // Needs parent_ set above: an active child taken under an inactive parent becomes inactive,
  // along with its subtree.
  child->update_hierarchy_flags();
  child->mark_moved();
  children_.push_back(std::move(child));
}

// Unlinks this node and returns its ownership, or null if neither a parent nor a scene holds it.
// The pointer is moved out before the erase, which would otherwise destroy the node. The caller
// must keep the result, or the node dies with it.
std::unique_ptr<Node> Node::detach_from_owner() {
  auto take = [this](std::vector<std::unique_ptr<Node>>& list) -> std::unique_ptr<Node> {
    auto it = std::find_if(list.begin(), list.end(), [this](auto& p) { return p.get() == this; });
    if (it == list.end()) return nullptr;
    std::unique_ptr<Node> owned = std::move(*it);
    list.erase(it);
    return owned;
  };
  std::unique_ptr<Node> owned;
  if (parent_) {
    owned = take(parent_->children_);
    parent_ = nullptr;
    update_hierarchy_flags();
    mark_moved();
  } else if (scene_) {
    owned = take(scene_->roots_);
    scene_ = nullptr;
  }
  return owned;
}

void Node::set_parent(Node* parent, Placement placement) {
  if (parent == this || (parent && parent->is_descendant_of(*this))) {
    log_error("cannot move '", path(), "' under its own descendant");
    return;
  }
  Scene* old_scene = scene();
  if (!parent && !old_scene) {
    log_error("cannot make '", name_, "' a root: it belongs to no scene");
    return;
  }
  // The parent stays the same, so only the order changes; there is no need to touch placement or
  // activity.
  if (parent == parent_ && (parent || scene_)) {
    move_to_last_sibling();
    return;
  }
  World* old_world = old_scene ? old_scene->world() : nullptr;
  bool was_active = active_in_hierarchy();
  // World values must be read while the old parent is still linked; after the detach they would be
  // derived from the new place.
  Vec3 world_position = position();
  Quat world_rotation = rotation();
  Vec3 world_scale = lossy_scale();

  std::unique_ptr<Node> owned = detach_from_owner();
  if (!owned) {
    log_error("cannot move '", name_, "': it is not owned by a scene or a parent");
    return;
  }
  if (parent) {
    parent->adopt(std::move(owned));
  } else {
    // Only a former child gets here, since a root asked to become a root returned above. The
    // detach has already cleared parent_ and refreshed the flags.
    scene_ = old_scene;
    old_scene->roots_.push_back(std::move(owned));
  }

  if (placement == Placement::KeepWorld) {
    set_position(world_position);
    set_rotation(world_rotation);
    Vec3 parent_scale = parent_ ? parent_->lossy_scale() : Vec3::one();
    // Undoes the parent's scale per axis: world scale 6 under a parent scale of 2 gives local 3.
    // Under a parent scale of 0 no local value can restore it, so 6 is kept.
    auto safe_div = [](float a, float b) { return b != 0 ? a / b : a; };
    set_local_scale({safe_div(world_scale.x, parent_scale.x),
                     safe_div(world_scale.y, parent_scale.y),
                     safe_div(world_scale.z, parent_scale.z)});
  }
  World* new_world = world();
  // A move inside the same world skips enter, as the subtree is already part of that world.
  if (new_world && new_world != old_world) new_world->enter(*this);
  refresh_activity(was_active);
}

std::size_t Node::sibling_index() const {
  // A node without an owner searches its own children, where it cannot be, and so gets 0.
  const auto& list = parent_ ? parent_->children_ : (scene_ ? scene_->roots_ : children_);
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i].get() == this) return i;
  return 0;
}

// The index is the place after the move, clamped to the last one. Moving A to 2 in A, B, C, D
// first leaves B, C, D and then gives B, C, A, D.
void Node::set_sibling_index(std::size_t index) {
  auto* list = parent_ ? &parent_->children_ : (scene_ ? &scene_->roots_ : nullptr);
  if (!list) return;
  std::size_t from = sibling_index();
  index = std::min(index, list->size() - 1);
  if (from == index) return;
  std::unique_ptr<Node> owned = std::move((*list)[from]);
  list->erase(list->begin() + static_cast<std::ptrdiff_t>(from));
  list->insert(list->begin() + static_cast<std::ptrdiff_t>(index), std::move(owned));
}

void Node::move_to_last_sibling() {
  // The cast gives the largest size_t, which set_sibling_index clamps to the end.
  set_sibling_index(static_cast<std::size_t>(-1));
}
void Node::move_to_first_sibling() {
  set_sibling_index(0);
}

bool Node::is_descendant_of(const Node& other) const {
  for (const Node* n = parent_; n; n = n->parent_)
    if (n == &other) return true;
  return false;
}

std::string Node::path() const {
  std::string out = name_;
  for (const Node* n = parent_; n; n = n->parent_) out = n->name_ + "/" + out;
  return out;
}

void Node::mark_subtree_moved() {
  world_stale_ = true;
  for (auto& child : children_) child->mark_moved();
}

void Node::compute_world() const {
  const Mat4 local = Mat4::trs(local_position_, local_rotation_, local_scale_);
  if (parent_) {
    // Recurses up to the nearest ancestor that is up to date. Refreshing the parent first also
    // keeps the rule mark_moved relies on: a fresh node never sits below a stale one.
    parent_->refresh_world();
    world_matrix_ = parent_->world_matrix_ * local;
    world_rotation_ = (parent_->world_rotation_ * local_rotation_).normalized();
    world_scale_ = scale(parent_->world_scale_, local_scale_);
  } else {
    world_matrix_ = local;
    world_rotation_ = local_rotation_;
    world_scale_ = local_scale_;
  }
  world_stale_ = false;
}

// Goes through the parent's matrix only, so reading a position does not recompute this node's own
// world values.
Vec3 Node::position() const {
  return parent_ ? parent_->local_to_world().transform_point(local_position_) : local_position_;
}

void Node::set_position(Vec3 p) {
  set_local_position(parent_ ? parent_->world_to_local().transform_point(p) : p);
}

void Node::set_rotation(Quat q) {
  // World rotation is parent * local, so the local one is the parent's inverse * world.
  set_local_rotation(parent_ ? parent_->rotation().inverse() * q : q);
}

// Multiplying the turn on the right applies it about the node's own axes, on the left about the
// world's.
void Node::rotate(Vec3 degrees, Space space) {
  Quat turn = Quat::euler(degrees);
  if (space == Space::Self)
    set_local_rotation(local_rotation_ * turn);
  else
    set_rotation(turn * rotation());
}

void Node::rotate_about(Vec3 axis, float degrees, Space space) {
  Quat turn = Quat::angle_axis(degrees, axis);
  if (space == Space::Self)
    set_local_rotation(local_rotation_ * turn);
  else
    set_rotation(turn * rotation());
}

void Node::translate(Vec3 offset, Space space) {
  Vec3 world_offset = space == Space::Self ? rotation() * offset : offset;
  set_position(position() + world_offset);
}

void Node::look_at(Vec3 target, Vec3 up) {
  Vec3 direction = target - position();
  // With the target practically at the node there is no direction to face, so the rotation stays
  // as it is.
  if (direction.length() > 1e-9f) set_rotation(Quat::look_rotation(direction, up));
}

Component& Node::attach_component(std::unique_ptr<Component> component) {
  Component& c = *component;
  c.node_ = this;
  components_.push_back(std::move(component));
  if (World* w = world()) {
    w->register_component(c);
    // In an inactive node the component is registered but not woken; refresh_activity wakes it
    // once the node becomes active.
    if (active_in_hierarchy()) w->wake(c);
  }
  return c;
}

Component* Node::get_by_type_name(std::string_view type_name) const {
  const ComponentRegistry& registry = component_registry();
  for (const auto& c : components_) {
    if (!c->alive()) continue;
    const TypeInfo* info = registry.find_for(*c);
    if (info && info->name == type_name) return c.get();
  }
  return nullptr;
}

Scene::~Scene() = default;

Node& Scene::add_root(std::string name) {
  auto node = std::make_unique<Node>(std::move(name));
  Node& ref = *node;
  node->scene_ = this;
  roots_.push_back(std::move(node));
  return ref;
}

Node& Scene::adopt_root(std::unique_ptr<Node> node) {
  Node& ref = *node;
  node->parent_ = nullptr;
  // Cached world values may still stem from before the node became a root, so they are dropped
  // before the world sees it.
  node->mark_moved();
  node->scene_ = this;
  roots_.push_back(std::move(node));
  if (world_) world_->enter(ref);
  return ref;
}

Node* Scene::find(std::string_view path) const {
  auto [first, rest] = split_first(path);
  for (const auto& root : roots_)
    if (root->name() == first) {
      if (rest.empty()) return root.get();
      if (Node* found = root->find_child(rest)) return found;
    }
  return nullptr;
}

}  // namespace engine
