// The layout form of a machine's states, checked whole when the layout loads.
#include <set>

#include "engine/anim/anim.h"
#include "engine/core/builtin_codecs.h"
#include "engine/core/registry.h"

namespace engine {
namespace {

// Sets ctx.field to a nested place for the reads below and puts it back when it ends.
class FieldScope {
 public:
  // outer_ copies the whole field text before the suffix goes on, so nested scopes unwind in
  // reverse order, on early returns too. Inside a scope ".tracks" and then "[2]", a field
  // "states[0]" reads "states[0].tracks[2]" and then goes back step by step.
  FieldScope(LoadContext& ctx, const std::string& suffix) : ctx_(ctx), outer_(ctx.field) {
    ctx.field += suffix;
  }
  ~FieldScope() { ctx_.field = outer_; }

 private:
  LoadContext& ctx_;
  std::string outer_;
};

std::string at(std::size_t i) {
  return "[" + std::to_string(i) + "]";
}

// Refuses the first key that is not listed, so a misspelt optional key fails the load instead of
// being passed over. Callers make sure j is an object first.
Status only_keys(const Json& j, std::initializer_list<const char*> keys, LoadContext& ctx) {
  for (const auto& [key, value] : j.items()) {
    bool known = false;
    for (const char* k : keys) known = known || key == k;
    if (!known) return ctx.error("unknown key '" + key + "'");
  }
  return {};
}

Status read_property(const Json& j, AnimatedProperty& out, LoadContext& ctx) {
  static const std::pair<const char*, AnimatedProperty> kNames[] = {
      {"position", AnimatedProperty::Position},
      {"rotation", AnimatedProperty::Rotation},
      {"scale", AnimatedProperty::Scale},
      {"active", AnimatedProperty::Active},
      {"alpha", AnimatedProperty::Alpha}};
  if (j.is_string())
    for (const auto& [name, property] : kNames)
      if (j.get<std::string>() == name) {
        out = property;
        return {};
      }
  return ctx.error("expected \"position\", \"rotation\", \"scale\", \"active\" or \"alpha\"");
}

// The property decides the shape of the value, so the caller must have read it already: a boolean
// for Active, a number for Alpha, three numbers otherwise.
Status read_key(const Json& j, AnimatedProperty property, AnimationKey& out, LoadContext& ctx) {
  if (!j.is_array() || j.size() != 2) return ctx.error("a key is [time, value]");
  double time = 0;
  if (Status s = detail::read_number(j[0], time, ctx); !s) return s;
  if (time < 0) return ctx.error("a key's time is negative");
  out.time = static_cast<float>(time);
  switch (property) {
    case AnimatedProperty::Active:
      if (!j[1].is_boolean()) return ctx.error("an \"active\" key's value is true or false");
      // A switch is kept as a number in x, 1 for true and 0 for false, so it fits the same key
      // type as the other properties.
      out.value.x = j[1].get<bool>() ? 1.0f : 0.0f;
      return {};
    case AnimatedProperty::Alpha: {
      double v = 0;
      if (Status s = detail::read_number(j[1], v, ctx); !s) return s;
      out.value.x = static_cast<float>(v);
      return {};
    }
    default: {
      float v[3];
      if (Status s = detail::read_floats(j[1], v, 3, 3, ctx); !s) return s;
      out.value = {v[0], v[1], v[2]};
      return {};
    }
  }
}

// Reads the property before the keys, because read_key needs it to tell which values are valid. A
// missing path leaves out.path as it was, and check_targets looks up no child for an empty path.
Status read_track(const Json& j, AnimationTrack& out, LoadContext& ctx) {
  if (!j.is_object()) return ctx.error("a track is {\"path\", \"property\", \"keys\"}");
  if (Status s = only_keys(j, {"path", "property", "keys"}, ctx); !s) return s;
  if (j.contains("path")) {
    if (!j["path"].is_string()) return ctx.error("\"path\" is a text");
    out.path = j["path"].get<std::string>();
  }
  {
    // The block ends this scope before the next one begins; without it the keys' errors would be
    // placed at ".property.keys".
    FieldScope f(ctx, ".property");
    if (!j.contains("property")) return ctx.error("missing");
    if (Status s = read_property(j["property"], out.property, ctx); !s) return s;
  }
  FieldScope f(ctx, ".keys");
  if (!j.contains("keys") || !j["keys"].is_array() || j["keys"].empty())
    return ctx.error("expected an array of one key or more");
  for (std::size_t i = 0; i < j["keys"].size(); ++i) {
    FieldScope k(ctx, at(i));
    AnimationKey key;
    if (Status s = read_key(j["keys"][i], out.property, key, ctx); !s) return s;
    // Equal times pass: 0, 0.5, 0.5 is accepted, while 0.5 followed by 0.2 is refused. As the list
    // stays in time order, its last key is also its latest, which read_state uses for the length.
    if (!out.keys.empty() && key.time < out.keys.back().time)
      return ctx.error("keys are out of time order");
    out.keys.push_back(key);
  }
  return {};
}

// Checks what can be known from the event alone. Whether the node has a component with this method
// waits for check_targets, as the node's components may not exist yet.
Status read_event(const Json& j, AnimationEvent& out, LoadContext& ctx) {
  if (!j.is_object()) return ctx.error("an event is {\"time\", \"method\", \"component\"}");
  if (Status s = only_keys(j, {"time", "method", "component"}, ctx); !s) return s;
  if (j.contains("time")) {
    double t = 0;
    if (Status s = detail::read_number(j["time"], t, ctx); !s) return s;
    if (t < 0) return ctx.error("an event's time is negative");
    out.time = static_cast<float>(t);
  }
  if (!j.contains("method") || !j["method"].is_string() || j["method"].get<std::string>().empty())
    return ctx.error("an event needs the text \"method\"");
  out.method = j["method"].get<std::string>();
  if (j.contains("component")) {
    if (!j["component"].is_string()) return ctx.error("\"component\" is a text");
    out.component = j["component"].get<std::string>();
    if (!component_registry().find(out.component))
      return ctx.error("unknown component type '" + out.component + "'");
  }
  return {};
}

Status read_transition(const Json& j, const std::vector<std::string>& names,
                       AnimationTransition& out, LoadContext& ctx) {
  if (!j.is_object())
    return ctx.error("a transition is {\"to\", \"trigger\", \"when\", \"at_end\"}");
  if (Status s = only_keys(j, {"to", "trigger", "when", "at_end"}, ctx); !s) return s;
  {
    FieldScope f(ctx, ".to");
    if (!j.contains("to") || !j["to"].is_string()) return ctx.error("expected a state's name");
    const std::string to = j["to"].get<std::string>();
    auto it = std::find(names.begin(), names.end(), to);
    if (it == names.end()) return ctx.error("no state '" + to + "'");
    // The target is kept as an index into names, which matches the index into the states because
    // read() fills both in array order: with names "idle", "run", the target "run" becomes 1.
    out.to = static_cast<int>(it - names.begin());
  }
  if (j.contains("trigger")) {
    if (!j["trigger"].is_string() || j["trigger"].get<std::string>().empty())
      return ctx.error("\"trigger\" is a parameter's name");
    out.trigger = j["trigger"].get<std::string>();
  }
  if (j.contains("when")) {
    FieldScope f(ctx, ".when");
    if (!j["when"].is_object()) return ctx.error("expected {\"parameter\": true | false}");
    for (const auto& [name, value] : j["when"].items()) {
      if (!value.is_boolean()) return ctx.error("'" + name + "' is true or false");
      out.when.emplace_back(name, value.get<bool>());
    }
  }
  if (j.contains("at_end")) {
    if (!j["at_end"].is_boolean()) return ctx.error("\"at_end\" is true or false");
    out.at_end = j["at_end"].get<bool>();
  }
  return {};
}

// Relies on read() having checked that j is an object with a non-empty text "name", so the name is
// taken here without a test.
Status read_state(const Json& j, const std::vector<std::string>& names, AnimationState& out,
                  LoadContext& ctx) {
  if (Status s = only_keys(j, {"name", "length", "loop", "tracks", "events", "transitions"}, ctx);
      !s)
    return s;
  out.name = j["name"].get<std::string>();
  if (j.contains("loop")) {
    if (!j["loop"].is_boolean()) return ctx.error("\"loop\" is true or false");
    out.loop = j["loop"].get<bool>();
  }
  // Walks an optional list: an absent key counts as an empty list, and the first element that
  // fails ends the walk. The two scopes add up, so an error in the second event is placed at
  // ".events[1]" of this state.
  auto each = [&](const char* key, auto&& read) -> Status {
    if (!j.contains(key)) return {};
    FieldScope f(ctx, std::string(".") + key);
    if (!j[key].is_array()) return ctx.error("expected an array");
    for (std::size_t i = 0; i < j[key].size(); ++i) {
      FieldScope item(ctx, at(i));
      if (Status s = read(j[key][i]); !s) return s;
    }
    return {};
  };
  float last_key = 0;
  if (Status s = each("tracks",
                      [&](const Json& t) -> Status {
                        AnimationTrack track;
                        if (Status r = read_track(t, track, ctx); !r) return r;
                        last_key = std::max(last_key, track.keys.back().time);
                        out.tracks.push_back(std::move(track));
                        return {};
                      });
      !s)
    return s;
  // The default length is the latest key of all tracks: tracks ending at 0.5 and 1.2 give 1.2, and
  // a state without tracks gets 0. A "length" in the layout replaces it, even with a smaller
  // value, so this must come before that read.
  out.length = last_key;
  if (j.contains("length")) {
    FieldScope f(ctx, ".length");
    double length = 0;
    if (Status s = detail::read_number(j["length"], length, ctx); !s) return s;
    if (length < 0) return ctx.error("a clip's length is negative");
    out.length = static_cast<float>(length);
  }
  if (Status s = each("events",
                      [&](const Json& e) -> Status {
                        AnimationEvent event;
                        if (Status r = read_event(e, event, ctx); !r) return r;
                        out.events.push_back(std::move(event));
                        return {};
                      });
      !s)
    return s;
  // Sorting must be stable so that events at the same time keep their layout order: A at 0.5, B at
  // 0.2, C at 0.5 become B, A, C.
  std::stable_sort(
      out.events.begin(), out.events.end(),
      [](const AnimationEvent& a, const AnimationEvent& b) { return a.time < b.time; });
  return each("transitions", [&](const Json& t) -> Status {
    AnimationTransition transition;
    if (Status r = read_transition(t, names, transition, ctx); !r) return r;
    out.transitions.push_back(std::move(transition));
    return {};
  });
}

// Once every object of the document exists: the tracks' objects and the events' methods.
// `at_field` is the context of the field's read, kept for the error texts.
Status check_targets(const std::vector<AnimationState>& states, LoadContext at_field,
                     LoadContext& ctx) {
  const std::string field = at_field.field;
  auto error = [&](const std::string& place, const std::string& what) {
    at_field.field = field + place;
    return at_field.error(what);
  };
  Status status;
  Node* self = detail::resolve_node(at_field.object_path, ctx, status);
  if (!self) return error("", status.error());
  for (std::size_t i = 0; i < states.size(); ++i) {
    const AnimationState& s = states[i];
    for (std::size_t t = 0; t < s.tracks.size(); ++t) {
      const std::string& path = s.tracks[t].path;
      if (!path.empty() && !self->find_child(path))
        return error(at(i) + ".tracks" + at(t) + ".path",
                     "no object '" + path + "' below '" + at_field.object_path + "'");
    }
    for (std::size_t e = 0; e < s.events.size(); ++e) {
      const AnimationEvent& event = s.events[e];
      // One component that fits is enough. An event without a component name accepts any component
      // of the node; with a name, only components of that type count.
      bool found = false;
      for (const auto& c : self->components()) {
        const TypeInfo* info = component_registry().find_for(*c);
        if (!info || (!event.component.empty() && info->name != event.component)) continue;
        const MethodInfo* m = info->find_method(event.method);
        // std::tuple<> stands for an empty argument list, so a method of the right name that takes
        // arguments does not match.
        found = found || (m && m->signature == std::type_index(typeid(std::tuple<>)));
      }
      if (!found)
        return error(at(i) + ".events" + at(e) + ".method",
                     "no component of '" + at_field.object_path + "' has a method '" +
                         event.method + "' without arguments");
    }
  }
  return {};
}

}  // namespace

// Works in two passes: first the names, so that transitions can refer to states that come later,
// then the states themselves. What depends on other objects is left to a fixup. An empty array
// gives a machine without states.
Status FieldCodec<AnimationStates>::read(const Json& j, AnimationStates& out, LoadContext& ctx) {
  if (!j.is_array()) return ctx.error("expected an array of states");
  std::vector<std::string> names;
  for (std::size_t i = 0; i < j.size(); ++i) {
    FieldScope f(ctx, at(i) + ".name");
    if (!j[i].is_object() || !j[i].contains("name") || !j[i]["name"].is_string() ||
        j[i]["name"].get<std::string>().empty())
      return ctx.error("a state needs a name");
    std::string name = j[i]["name"].get<std::string>();
    // Names must be unique because a transition finds its target by name and would reach the first
    // of two equal ones.
    if (std::find(names.begin(), names.end(), name) != names.end())
      return ctx.error("a second state named '" + name + "'");
    names.push_back(std::move(name));
  }
  auto states = std::make_shared<std::vector<AnimationState>>(j.size());
  for (std::size_t i = 0; i < j.size(); ++i) {
    FieldScope f(ctx, at(i));
    if (Status s = read_state(j[i], names, (*states)[i], ctx); !s) return s;
  }
  out.states = states;
  // Source, object path and field are copied now, since the fixup runs later, when ctx may
  // describe another place.
  LoadContext at_field;
  at_field.source = ctx.source;
  at_field.object_path = ctx.object_path;
  at_field.field = ctx.field;
  // ctx is captured by reference, so it must still exist when the fixups run.
  ctx.fixups.push_back([states, at_field, &ctx] { return check_targets(*states, at_field, ctx); });
  return {};
}

void register_animation_components() {
  // A second call returns at once, so the component is registered a single time.
  static bool done = false;
  if (done) return;
  done = true;
  component_registry()
      .add<AnimationMachine>("AnimationMachine")
      .field("states", &AnimationMachine::states)
      .field("speed", &AnimationMachine::speed);
}

}  // namespace engine
