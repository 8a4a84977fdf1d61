// Showable: a component that makes its object seen or touched, such as a renderer, a collider
// or a UI canvas. Its enabled flag is the switch: while disabled it draws nothing and no ray
// hits it. Code that shows or hides a whole hierarchy at once (the AR tracking relay, when a
// marker is found or lost) finds these with Node::get_in_children<Showable>(true) and flips
// the enabled flag of each, so implementers need only honour that flag.
//
//   class Canvas : public Component, public Showable {
//     ShowableKind showable_kind() const override { return ShowableKind::Canvas; }
//   };
#pragma once

namespace engine {

enum class ShowableKind { Renderer, Collider, Canvas };

class Showable {
 public:
  virtual ~Showable() = default;
  virtual ShowableKind showable_kind() const = 0;
};

}  // namespace engine
