// The phone as a person at the desktop window holds it: dragging with the right mouse
// button turns it (the gyroscope's attitude), V switches the VR screen's view mode.
#pragma once

namespace engine {
class Context;
}

namespace qel::runner {

class Session;

class HandHeldPhone {
 public:
  // Held upright, looking ahead (what a person holding a phone up to the eyes does).
  void hold_upright(engine::Context& phone);
  // A drag by (dx, dy) window pixels, y down: right turns right, up looks up.
  void turn(engine::Context& phone, float dx, float dy);
  float yaw() const { return yaw_; }
  float pitch() const { return pitch_; }

 private:
  void publish(engine::Context& phone) const;
  float yaw_ = 0;    // degrees, to the right
  float pitch_ = 0;  // degrees, up; held to -89..89
};

// Taps the view switch of the screen shown (the VR screen's ChangeVRMode); says so when
// the screen has none.
void switch_view_mode(Session& s);

}  // namespace qel::runner
