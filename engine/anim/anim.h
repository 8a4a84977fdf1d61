// engine/anim: state machines that play keyframed clips on an object and the objects below
// it, switched by named parameters, with events that call a component's method by name.
//
//   {"type": "AnimationMachine", "fields": {"states": [
//     {"name": "Idle", "loop": true,
//      "tracks": [{"path": "Body", "property": "rotation", "keys": [[0, [0, 0, 0]], [2, [0, 360,
//      0]]]}], "transitions": [{"to": "Jump", "trigger": "JUMP"}]},
//     {"name": "Jump", "length": 1,
//      "tracks": [{"path": "", "property": "position", "keys": [[0, [0, 0, 0]], [0.5, [0, 1, 0]],
//      [1, [0, 0, 0]]]}], "events": [{"time": 0.5, "method": "KeepPosY"}], "transitions": [{"to":
//      "Idle", "at_end": true}]}]}}
//
// A state is one clip: tracks of a property ("position", "rotation" as Euler degrees,
// "scale", "active", "alpha") of the object at a path below the machine's own ("" is the
// machine's object), keys [time, value] interpolated linearly ("active" holds each key's value
// until the next). The clip's length is "length" or its last key's time; "loop" repeats it.
// "alpha" sets the object's UiGroup alpha, or else its first drawn element's colour alpha.
// An event calls the named method (without arguments) on every component of the machine's
// object that has it, or only on those of "component" when given.
//
// Transitions are tried in order, from the current state only: "trigger" needs that trigger
// set, "when" needs bool parameters to hold the given values, "at_end" needs the clip to
// have played to its end (once per pass for loops); a transition with several conditions
// needs them all, and one with none is taken at once. The first state is the entry state.
//
// Timing. Machines advance in the tween phase of the frame (after Update and the routines,
// before LateUpdate), so a trigger set in Update switches the state in the same frame, and
// LateUpdate sees the pose the clips set. A state entered plays from time 0: its keys apply
// and its events at time 0 fire in that frame's pass. A trigger that no transition of the
// current state takes is dropped at the end of the pass, so a jump asked for in mid-jump is
// not queued for later. Each pass takes at most one transition.
//
// Bad input: a state naming a missing state, a track naming a missing object or an unknown
// property, an event naming a method no component of the object has, a duplicate state, keys
// out of time order: the layout is refused with the object and field named.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/field_codec.h"
#include "engine/core/ref.h"
#include "engine/core/world.h"
#include "engine/math/math.h"

namespace engine {

enum class AnimatedProperty { Position, Rotation, Scale, Active, Alpha };

struct AnimationKey {
  float time = 0;
  Vec3 value;  // floats and flags use x
};

struct AnimationTrack {
  std::string path;  // below the machine's object; "" is the object itself
  AnimatedProperty property = AnimatedProperty::Position;
  std::vector<AnimationKey> keys;  // by time

  // The value at `time` (held before the first key and after the last).
  Vec3 sample(float time) const;
};

struct AnimationEvent {
  float time = 0;
  std::string method;
  std::string component;  // empty: every component that has the method
};

struct AnimationTransition {
  int to = 0;                                      // state index
  std::string trigger;                             // empty: no trigger needed
  std::vector<std::pair<std::string, bool>> when;  // bool parameters and their values
  bool at_end = false;
};

struct AnimationState {
  std::string name;
  float length = 0;
  bool loop = false;
  std::vector<AnimationTrack> tracks;
  std::vector<AnimationEvent> events;  // by time
  std::vector<AnimationTransition> transitions;
};

// The states of a machine, shared read-only by every copy of it.
struct AnimationStates {
  std::shared_ptr<const std::vector<AnimationState>> states;

  int find(std::string_view name) const;
  bool empty() const { return !states || states->empty(); }
};

template <>
struct FieldCodec<AnimationStates> {
  static Status read(const Json& j, AnimationStates& out, LoadContext& ctx);
  static void remap(AnimationStates&, const RemapTable&) {}
};

class AnimationMachine : public Component {
 public:
  // --- settings (layout fields "states", "speed")
  AnimationStates states;
  float speed = 1;  // clip seconds per second

  // --- parameters. Names no transition uses are kept too (they change nothing).
  void set_trigger(const std::string& name);
  void reset_trigger(const std::string& name);
  void set_flag(const std::string& name, bool value);
  // false for a flag never set.
  bool flag(const std::string& name) const;

  // The current state's name ("" before the machine has started or without states), and
  // the time played in it, in clip seconds.
  std::string state_name() const;
  float state_time() const { return time_; }
  // Switches to a state by name at once, from its start; false when there is none of that name.
  bool play(std::string_view state);

  void Start() override;
  void OnEnable() override;

  // One pass: take a transition if one holds, advance the clip by `dt` seconds, apply its
  // tracks and fire the events passed. Called by the world's AnimationService.
  void advance(float dt);

 private:
  void enter(int state);
  // Applies a newly entered state's pose and fires its events at 0; false when an event
  // switched the state or ended the machine.
  bool run_entry();
  bool holds(const AnimationTransition& t) const;
  void apply_pose();
  // Fires the events in (from, to], or [from, to] with include_from; false as run_entry.
  bool fire_events(float from, float to, bool include_from);
  void call_event(const AnimationEvent& event);

  int state_ = -1;
  float time_ = 0;
  bool fresh_ = false;              // entered, not yet applied: events at 0 still to fire
  bool ended_ = false;              // the clip reached its end in the last pass (or stays there)
  std::vector<Ref<Node>> targets_;  // the current state's track objects
  std::map<std::string, bool, std::less<>> flags_;
  std::vector<std::string> triggers_;
};

// Advances every running machine of the world in the tween phase, in the order they were
// enabled.
class AnimationService : public WorldService {
 public:
  explicit AnimationService(World& world);
  ~AnimationService() override;

  void add(AnimationMachine& machine);

 private:
  void step();
  World& world_;
  std::vector<Ref<AnimationMachine>> machines_;
  Connection hook_;
};

// Registers AnimationMachine with its fields and its methods (idempotent).
void register_animation_components();

}  // namespace engine
