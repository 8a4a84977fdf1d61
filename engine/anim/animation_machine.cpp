/*
 * Plays one clip at a time on a node and the nodes below it, and switches clips by triggers, flags
 * or the clip's end. Enabling a machine adds it to its world's AnimationService, whose tween-phase
 * hook advances the started, active ones. A pass moves the clip, fires the events it crosses,
 * applies the pose, then tries the transitions and clears the triggers. Entering a state only
 * resets the clock and finds the track objects; run_entry applies the first pose, within the same
 * pass after a transition, or in the next pass after Start or play.
 */
#include <algorithm>
#include <cmath>
#include <tuple>

#include "engine/anim/anim.h"
#include "engine/core/log.h"
#include "engine/core/node.h"
#include "engine/core/registry.h"
#include "engine/ui/ui.h"

namespace engine {
namespace {

void set_alpha(Node& node, float alpha) {
  if (auto* group = node.get<UiGroup>()) {
    group->alpha = alpha;
  } else if (auto* graphic = node.get<UiGraphic>()) {
    graphic->color.a = alpha;
  }
}

void apply(const AnimationTrack& track, Node& node, float time) {
  Vec3 v = track.sample(time);
  switch (track.property) {
    case AnimatedProperty::Position:
      node.set_local_position(v);
      break;
    case AnimatedProperty::Rotation:
      node.set_local_rotation(Quat::euler(v));
      break;
    case AnimatedProperty::Scale:
      node.set_local_scale(v);
      break;
    case AnimatedProperty::Active:
      // Values above 0.5 count as on, and set_active is called only when the state differs, not on
      // every pass.
      if (bool on = v.x > 0.5f; node.active_self() != on) node.set_active(on);
      break;
    case AnimatedProperty::Alpha:
      set_alpha(node, v.x);
      break;
  }
}

}  // namespace

Vec3 AnimationTrack::sample(float time) const {
  if (keys.empty()) return {};
  if (time <= keys.front().time) return keys.front().value;
  if (time >= keys.back().time) return keys.back().value;
  // The time lies strictly between the first and last key here, so next - 1 exists. With keys 0 at
  // time 0 and 360 at time 2, time 0.5 is a quarter of the span and gives 90.
  auto next = std::upper_bound(keys.begin(), keys.end(), time,
                               [](float t, const AnimationKey& k) { return t < k.time; });
  const AnimationKey& b = *next;
  const AnimationKey& a = *(next - 1);
  if (property == AnimatedProperty::Active) return a.value;
  float span = b.time - a.time;
  return span > 0 ? lerp(a.value, b.value, (time - a.time) / span) : b.value;
}

int AnimationStates::find(std::string_view name) const {
  if (!states) return -1;
  for (std::size_t i = 0; i < states->size(); ++i)
    if ((*states)[i].name == name) return static_cast<int>(i);
  return -1;
}

void AnimationMachine::set_trigger(const std::string& name) {
  if (std::find(triggers_.begin(), triggers_.end(), name) == triggers_.end())
    triggers_.push_back(name);
}

void AnimationMachine::reset_trigger(const std::string& name) {
  std::erase(triggers_, name);
}

void AnimationMachine::set_flag(const std::string& name, bool value) {
  flags_[name] = value;
}

bool AnimationMachine::flag(const std::string& name) const {
  auto it = flags_.find(name);
  return it != flags_.end() && it->second;
}

std::string AnimationMachine::state_name() const {
  return state_ >= 0 ? (*states.states)[state_].name : std::string();
}

bool AnimationMachine::play(std::string_view name) {
  int index = states.find(name);
  if (index < 0) {
    log_warning("AnimationMachine on '", node().path(), "': no state '", name, "'");
    return false;
  }
  enter(index);
  return true;
}

void AnimationMachine::Start() {
  // A play call made before Start has already set state_, and the entry state does not override
  // it.
  if (!states.empty() && state_ < 0) enter(0);
}

void AnimationMachine::OnEnable() {
  world().service<AnimationService>().add(*this);
}

void AnimationMachine::enter(int state) {
  state_ = state;
  time_ = 0;
  fresh_ = true;
  ended_ = false;
  targets_.clear();
  // One entry goes in per track, even when its object is not found, so that indices match the
  // tracks in apply_pose, which skips empty entries.
  for (const AnimationTrack& track : (*states.states)[state].tracks)
    targets_.emplace_back(track.path.empty() ? &node() : node().find_child(track.path));
}

bool AnimationMachine::holds(const AnimationTransition& t) const {
  if (t.at_end && !ended_) return false;
  if (!t.trigger.empty() &&
      std::find(triggers_.begin(), triggers_.end(), t.trigger) == triggers_.end())
    return false;
  for (const auto& [name, value] : t.when)
    if (flag(name) != value) return false;
  return true;
}

void AnimationMachine::apply_pose() {
  const AnimationState& s = (*states.states)[state_];
  for (std::size_t i = 0; i < s.tracks.size() && i < targets_.size(); ++i)
    if (Node* target = targets_[i].get()) apply(s.tracks[i], *target, time_);
}

bool AnimationMachine::fire_events(float from, float to, bool include_from) {
  const int state = state_;
  const AnimationState& s = (*states.states)[state];
  for (const AnimationEvent& event : s.events) {
    // Leaving out the start keeps an event from firing twice: if one pass ends at 0.4 and the next
    // at 0.6, an event at 0.4 fires only in the first.
    bool passed = include_from ? event.time >= from && event.time <= to
                               : event.time > from && event.time <= to;
    if (!passed) continue;
    call_event(event);
    // A method may switch the state or end the machine: the old clip's events stop there.
    if (!alive() || state_ != state) return false;
  }
  return true;
}

void AnimationMachine::call_event(const AnimationEvent& event) {
  static const std::tuple<> kNoArguments;
  const auto& components = node().components();
  // By index: a method may add components to the object.
  for (std::size_t i = 0, n = components.size(); i < n && i < components.size(); ++i) {
    Component* c = components[i].get();
    if (!c || !c->alive()) continue;
    const TypeInfo* info = component_registry().find_for(*c);
    if (!info || (!event.component.empty() && info->name != event.component)) continue;
    const MethodInfo* m = info->find_method(event.method);
    // A method of the right name that takes parameters is skipped, because the empty tuple is all
    // there is to pass.
    if (m && m->signature == std::type_index(typeid(std::tuple<>))) m->call(*c, &kNoArguments);
  }
}

bool AnimationMachine::run_entry() {
  fresh_ = false;
  apply_pose();
  if (!fire_events(0, 0, true)) return false;
  const AnimationState& s = (*states.states)[state_];
  // A clip of no length that does not loop has ended on entry, so an at_end transition can leave
  // it.
  ended_ = !s.loop && s.length <= 0;
  return true;
}

void AnimationMachine::advance(float dt) {
  if (state_ < 0) return;
  if (fresh_) {
    // Returning here, as after the event calls below, skips the clearing of triggers, so the state
    // an event switched to can still take them in the next pass.
    if (!run_entry()) return;
  } else {
    const AnimationState& s = (*states.states)[state_];
    // The step is never negative, so a negative speed holds the clip still instead of rewinding
    // it.
    float to = time_ + std::max(0.0f, dt * speed);
    ended_ = false;
    // A looping clip of length 0 must take the other branch: subtracting 0 would never end the
    // while loop.
    if (s.loop && s.length > 0) {
      // Every pass over the end fires the events up to it and starts the clip again.
      while (to >= s.length) {
        if (!fire_events(time_, s.length, false)) return;
        if (!fire_events(0, 0, true)) return;
        ended_ = true;
        to -= s.length;
        time_ = 0;
      }
      if (!fire_events(time_, to, false)) return;
      time_ = to;
    } else {
      to = std::min(to, s.length);
      if (!fire_events(time_, to, false)) return;
      time_ = to;
      ended_ = time_ >= s.length;
    }
    apply_pose();
  }

  const AnimationState& s = (*states.states)[state_];
  for (const AnimationTransition& t : s.transitions) {
    if (!holds(t)) continue;
    if (!t.trigger.empty()) reset_trigger(t.trigger);
    enter(t.to);
    run_entry();
    break;
  }
  // This also drops triggers set by the events at time 0 of a state entered just above.
  triggers_.clear();
}

AnimationService::AnimationService(World& world)
    : world_(world), hook_(world.add_frame_hook(FramePhase::Tweens, [this] { step(); })) {}

AnimationService::~AnimationService() = default;

void AnimationService::add(AnimationMachine& machine) {
  // OnEnable can run again for a machine still in the list; a second entry would advance it twice
  // per frame.
  for (const auto& m : machines_)
    if (m.get() == &machine) return;
  machines_.emplace_back(machine);
}

void AnimationService::step() {
  const float dt = static_cast<float>(world_.delta_time());
  // Machines enabled during the pass run from the next one.
  const std::size_t count = machines_.size();
  // Indexing stays valid when an event enables another machine and machines_ grows during the
  // loop.
  for (std::size_t i = 0; i < count; ++i) {
    AnimationMachine* m = machines_[i].get();
    if (m && m->started() && m->active_and_enabled()) m->advance(dt);
  }
  // Entries of destroyed machines go only after the loop, so no index shifts under it. Disabled
  // machines keep their place.
  std::erase_if(machines_, [](const Ref<AnimationMachine>& m) { return !m; });
}

}  // namespace engine
