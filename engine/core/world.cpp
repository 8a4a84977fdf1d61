/*
 * Drives the engine frame by frame and carries nodes and components from registration to
 * destruction. step() sets the clock, runs hooks, Start, Update, routines and LateUpdate in a
 * fixed order, and only then applies queued destroys and a requested screen change. Components are
 * found through live_, a list of raw pointers in update order. Teardown blanks a component's slot
 * instead of removing it, so that loops over the list keep their positions, and compact() closes
 * the gaps later. Joining a scene takes two passes, registering all components of the subtree
 * before waking those on active nodes.
 */
#include "engine/core/world.h"

#include <algorithm>
#include <utility>

#include "engine/core/layout.h"
#include "engine/core/log.h"
#include "engine/core/registry.h"

namespace engine {
namespace {

// Visits parents before their children. The child count is read again on each turn, so children
// that a visit appends are reached too.
void for_each_node(Node& root, const std::function<void(Node&)>& visit) {
  visit(root);
  for (std::size_t i = 0; i < root.child_count(); ++i) for_each_node(root.child(i), visit);
}

// Depth-first search in scene order with an explicit stack. Nodes are pushed in reverse because
// the last one pushed is popped first: roots A, B go in as B, A, so A and its whole subtree are
// searched before B.
Node* find_active(const Scene& scene, const std::function<bool(const Node&)>& match) {
  std::vector<Node*> stack;
  for (auto it = scene.roots().rbegin(); it != scene.roots().rend(); ++it)
    stack.push_back(it->get());
  while (!stack.empty()) {
    Node* n = stack.back();
    stack.pop_back();
    if (!n->active_self()) continue;  // an inactive node hides its whole subtree
    if (match(*n)) return n;
    for (auto it = n->children().rbegin(); it != n->children().rend(); ++it)
      stack.push_back(it->get());
  }
  return nullptr;
}

}  // namespace

// Exactly one of the two arguments is non-null: an owned context here, a borrowed one in the
// constructor below. The shared constructor relies on that when it binds context_.
World::World() : World(std::make_unique<Context>(), nullptr) {}

World::World(Context& context) : World(nullptr, &context) {}

// own_context_ is declared before context_ and so is initialised first, which lets the reference
// bind to it. self_ has a deleter that does nothing: it exists only so that handle() can give out
// weak pointers, and never frees the world.
World::World(std::unique_ptr<Context> own, Context* context)
    : own_context_(std::move(own)),
      context_(own_context_ ? *own_context_ : *context),
      screen_(std::make_unique<Scene>("", this)),
      persistent_("(kept across screens)", this),
      self_(this, [](const World*) {}) {
  context_.world_ = this;
  last_real_ = std::chrono::steady_clock::now();
}

World::~World() {
  // Components see their world in OnDestroy, so tear down before anything else goes.
  for (auto& root : screen_->roots_) tear_down(*root);
  for (auto& root : persistent_.roots_) tear_down(*root);
  routines_.stop_all();
  screen_->roots_.clear();
  persistent_.roots_.clear();
  while (!services_.empty()) services_.pop_back();
  // Another world may have taken over the context since, and its pointer must stay.
  if (context_.world_ == this) context_.world_ = nullptr;
  self_.reset();
}

void World::use_fixed_step(double dt) {
  fixed_dt_ = dt;
  real_time_ = false;
}

void World::use_real_time() {
  real_time_ = true;
  // Restarting the reference point keeps the time spent in fixed steps out of the next delta.
  last_real_ = std::chrono::steady_clock::now();
}

// The clock is set before any callback runs, so hooks, components and routines of one frame agree
// on time and frame number. The first frame is number 1.
void World::step() {
  if (real_time_) {
    auto now = std::chrono::steady_clock::now();
    delta_ = std::chrono::duration<double>(now - last_real_).count();
    last_real_ = now;
  } else {
    delta_ = fixed_dt_;
  }
  time_ += delta_;
  ++frame_;
  routines_.set_clock(frame_, time_);

  phase_ = FramePhase::Poll;
  run_hooks(FramePhase::Poll);
  run_starts();
  run_components(&Component::Update);
  routines_.resume(RoutineScheduler::Point::AfterUpdate);
  phase_ = FramePhase::Tweens;
  run_hooks(FramePhase::Tweens);
  run_components(&Component::LateUpdate);
  phase_ = FramePhase::Render;
  run_hooks(FramePhase::Render);
  routines_.resume(RoutineScheduler::Point::EndOfFrame);
  // Destroys go first so that a screen change never tears down an object twice.
  flush_destroys();
  // Comes after the destroys and before compact(), so slots blanked by either are removed
  // together.
  apply_screen_load();
  compact();
  routines_.compact();
}

// The body runs before the test, so one frame passes even if t is already reached. The small
// tolerance absorbs rounding: sixty steps of 1/60 may add up to just under 1.0, and without it a
// run to 1.0 would take a 61st frame.
void World::run_until(double t) {
  do {
    step();
  } while (time_ + 1e-9 < t);
}

void World::run_starts() {
  if (to_start_.empty()) return;
  // Components made by a Start wait for the next frame, like those made in Update.
  std::vector<Ref<Component>> waiting;
  // Taking the list away first leaves to_start_ free to receive new entries while this batch is
  // walked.
  waiting.swap(to_start_);
  for (auto& ref : waiting) {
    Component* c = ref.get();
    if (!c) continue;
    if (!c->active_and_enabled()) {
      to_start_.push_back(ref);  // inactive or disabled: starts when it first runs
      continue;
    }
    // Set before Update is run in step(), so a component gets its first Update in the same frame
    // as its Start.
    c->started_ = true;
    c->Start();
  }
}

// With 5 entries at the start and 2 added by an Update, the loop still ends after index 4.
// LateUpdate then counts 7, but skips the new two because started_ is still false. Slots blanked
// during the loop read as null and are passed over.
void World::run_components(void (Component::*hook)()) {
  std::size_t count = live_.size();  // components added meanwhile run from the next frame
  for (std::size_t i = 0; i < count; ++i) {
    Component* c = live_[i];
    if (c && c->started_ && c->active_and_enabled()) (c->*hook)();
  }
}

void World::run_hooks(FramePhase phase) {
  hooks_[static_cast<int>(phase)].raise();
}

Connection World::add_frame_hook(FramePhase phase, std::function<void()> hook) {
  return hooks_[static_cast<int>(phase)].connect(std::move(hook));
}

// live_index_ remembers the slot so that tear_down can blank it without a search. It must match
// the position in live_, which is why compact() renumbers.
void World::register_component(Component& c) {
  if (c.registered_) return;
  c.registered_ = true;
  c.live_index_ = live_.size();
  live_.push_back(&c);
  if (!c.started_) to_start_.emplace_back(&c);
}

// Awake runs at most once per component, guarded by awake_. The conditions are tested again
// afterwards because Awake may have disabled or ended the component. was_running_ pairs OnEnable
// with OnDisable: tear_down calls the latter only if it is set.
void World::wake(Component& c) {
  if (c.awake_ || !c.alive()) return;
  c.awake_ = true;
  c.Awake();
  if (c.alive() && c.enabled_ && c.node_->active_in_hierarchy() && !c.was_running_) {
    c.was_running_ = true;
    c.OnEnable();
  }
}

void World::enter(Node& subtree) {
  std::vector<Component*> woken;
  for_each_node(subtree, [&](Node& n) {
    for (auto& c : n.components_) {
      register_component(*c);
      woken.push_back(c.get());
    }
  });
  // Every component is registered before any Awake runs, so Awake can find its siblings.
  for (Component* c : woken)
    if (c->alive() && c->node_->active_in_hierarchy()) wake(*c);
}

// Routines stop first, so none resumes on a component being taken down. A component that never
// woke gets neither OnDisable nor OnDestroy. Life ends last, so callbacks still run on a live
// object, and a later call returns at once.
void World::tear_down(Component& c) {
  if (!c.alive()) return;
  routines_.stop_owned_by(c);
  if (c.awake_) {
    if (c.was_running_) {
      c.was_running_ = false;
      c.OnDisable();
    }
    c.OnDestroy();
  }
  if (c.registered_) {
    live_[c.live_index_] = nullptr;
    live_dirty_ = true;
    c.registered_ = false;
  }
  c.end_life();
}

void World::tear_down(Node& node) {
  if (!node.alive()) return;
  // Loops by index because a callback may add to these vectors, which would invalidate iterators.
  // Components go before children, and the node itself ends last.
  for (std::size_t i = 0; i < node.components_.size(); ++i) tear_down(*node.components_[i]);
  for (std::size_t i = 0; i < node.children_.size(); ++i) tear_down(*node.children_[i]);
  node.end_life();
}

void World::destroy(Node& node) {
  if (node.pending_destroy_) return;
  node.pending_destroy_ = true;
  node_destroys_.emplace_back(&node);
}

// Needs no pending flag like the one on nodes: a second request finds its Ref empty in
// flush_destroys and is skipped.
void World::destroy(Component& component) {
  component_destroys_.emplace_back(&component);
}

void World::flush_destroys() {
  // OnDestroy may destroy more: keep going until nothing is left, in the order asked.
  while (!component_destroys_.empty() || !node_destroys_.empty()) {
    // The batch is moved out, so requests made by OnDestroy land in a fresh list and are handled
    // by the next turn of the outer loop.
    for (auto& ref : std::exchange(component_destroys_, {})) {
      Component* c = ref.get();
      if (!c) continue;  // destroyed already, with its object or twice
      Node& owner = c->node();
      tear_down(*c);
      std::erase_if(owner.components_, [c](const auto& p) { return p.get() == c; });
    }
    for (auto& ref : std::exchange(node_destroys_, {})) {
      Node* n = ref.get();
      if (!n) continue;
      tear_down(*n);
      // Detaching hands over ownership, and the reset frees the node with everything below it.
      n->detach_from_owner().reset();
    }
  }
}

// Moves entries, so step() calls it only after its component loops. From A, null, C it makes A, C
// and changes the index of C from 2 to 1; update order is kept.
void World::compact() {
  if (!live_dirty_) return;
  std::erase(live_, nullptr);
  for (std::size_t i = 0; i < live_.size(); ++i) live_[i]->live_index_ = i;
  live_dirty_ = false;
}

void World::add_screen(std::string name, ScreenBuilder builder) {
  screen_builders_[std::move(name)] = std::move(builder);
}

// Looks in the same places as build_screen, but a true answer does not promise that the layout
// will load.
bool World::has_screen(const std::string& name) const {
  if (screen_builders_.count(name)) return true;
  return !screen_folder_.empty() && std::filesystem::exists(screen_folder_ / (name + ".json"));
}

// Observers hear of each request, but only the last name asked for before the end of the frame is
// opened.
void World::load_screen(std::string name) {
  screen_requested.invoke(name);
  pending_screen_ = std::move(name);
  screen_requested_ = true;
}

// A registered builder wins over a layout file of the same name.
Result<std::vector<std::unique_ptr<Node>>> World::build_screen(const std::string& name) const {
  if (auto it = screen_builders_.find(name); it != screen_builders_.end()) return it->second();
  if (!screen_folder_.empty()) {
    auto file = screen_folder_ / (name + ".json");
    if (std::filesystem::exists(file)) return load_layout_file(file);
  }
  return Error{"no layout for screen '" + name + "'"};
}

void World::apply_screen_load() {
  if (!screen_requested_) return;
  // Cleared, and the name moved out, before the change: a load_screen call from an Awake of the
  // new screen is then kept for the next frame.
  screen_requested_ = false;
  std::string name = std::move(pending_screen_);
  if (Status s = replace_screen(name); !s) log_error("screen '", name, "' not opened: ", s.error());
}

// Leaves a pending load_screen request in place, which still takes effect at the end of the frame.
Status World::open_screen(const std::string& name) {
  return replace_screen(name);
}

Status World::replace_screen(const std::string& name) {
  // Built aside first: a bad layout leaves the current screen as it was.
  auto roots = build_screen(name);
  if (!roots) return Error{roots.error()};
  for (auto& root : screen_->roots_) tear_down(*root);
  screen_->roots_.clear();
  // Drops the old screen's slots now, so the new components follow directly after those of the
  // kept objects.
  compact();
  screen_ = std::make_unique<Scene>(name, this);
  std::vector<Node*> entered;
  for (auto& root : roots.value()) {
    Node& r = *root;
    r.scene_ = screen_.get();
    screen_->roots_.push_back(std::move(root));
    entered.push_back(&r);
  }
  // Registered as a whole before any Awake, so Awake can find every object of the screen.
  std::vector<Component*> woken;
  for (Node* r : entered)
    for_each_node(*r, [&](Node& n) {
      for (auto& c : n.components_) {
        register_component(*c);
        woken.push_back(c.get());
      }
    });
  for (Component* c : woken)
    if (c->alive() && c->node_->active_in_hierarchy()) wake(*c);
  screen_loaded.invoke(name);
  return {};
}

// Only ownership and scene change hands. Components stay registered and are not woken again, and
// replace_screen tears down only the roots of screen_.
void World::keep_across_screens(Node& root) {
  if (root.parent() || root.scene_ != screen_.get()) {
    if (root.scene_ == &persistent_) return;
    log_warning("only a root object of the current screen can be kept across screens: '",
                root.path(), "'");
    return;
  }
  std::unique_ptr<Node> owned = root.detach_from_owner();
  owned->scene_ = &persistent_;
  persistent_.roots_.push_back(std::move(owned));
}

Node& World::create(std::string name) {
  return screen_->add_root(std::move(name));
}

namespace {

// Copies a detached tree and notes each original with its copy in the table. Ended components are
// left out, and one of an unregistered type is logged and dropped while the rest is still copied.
std::unique_ptr<Node> copy_tree(const Node& original, RemapTable& table) {
  auto copy = std::make_unique<Node>(original.name());
  copy->set_tag(original.tag());
  copy->set_layer(original.layer());
  copy->set_local_position(original.local_position());
  copy->set_local_rotation(original.local_rotation());
  copy->set_local_scale(original.local_scale());
  if (!original.active_self()) copy->set_active(false);  // detached: nothing to notify
  table.nodes[&original] = copy.get();
  for (const auto& c : original.components()) {
    if (!c->alive()) continue;
    std::unique_ptr<Component> made = component_registry().copy(*c);
    if (!made) {
      log_error("cannot copy ", c->type_name(), " of '", original.path(),
                "': its type is not registered");
      continue;
    }
    table.components[c.get()] = made.get();
    copy->attach_component(std::move(made));
  }
  for (const auto& child : original.children()) copy->add_child(copy_tree(*child, table));
  return copy;
}

}  // namespace

Node& World::instantiate(const Node& original, Node* parent) {
  RemapTable table;
  std::unique_ptr<Node> copy = copy_tree(original, table);
  // Remapping waits for the full table, since a parent's field may refer to a child copied after
  // it. It is done before the copy joins a scene.
  for (auto& [from, to] : table.components)
    if (const TypeInfo* info = component_registry().find_for(*to))
      for (const auto& f : info->fields) f.remap(*to, table);
  if (parent) return parent->add_child(std::move(copy));
  return screen_->adopt_root(std::move(copy));
}

Node* World::find(std::string_view path) const {
  if (Node* n = screen_->find(path)) return n;
  return persistent_.find(path);
}

Node* World::find_by_name(std::string_view name) const {
  auto match = [name](const Node& n) { return n.name() == name; };
  if (Node* n = find_active(*screen_, match)) return n;
  return find_active(persistent_, match);
}

Node* World::find_with_tag(std::string_view tag) const {
  auto match = [tag](const Node& n) { return n.tag() == tag; };
  if (Node* n = find_active(*screen_, match)) return n;
  return find_active(persistent_, match);
}

std::vector<Node*> World::find_all_with_tag(std::string_view tag) const {
  std::vector<Node*> out;
  for (const Scene* scene : {static_cast<const Scene*>(screen_.get()), &persistent_})
    for (const auto& root : scene->roots())
      for_each_node(*root, [&](Node& n) {
        // for_each_node does not skip inactive subtrees as find_active does, so the whole chain of
        // parents must be checked here.
        if (n.tag() == tag && n.active_in_hierarchy()) out.push_back(&n);
      });
  return out;
}

}  // namespace engine
