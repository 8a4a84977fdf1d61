// The phone's gyroscope as the application reads it: a switch and the attitude, the way the
// phone is turned in space as a unit quaternion in the sensor's own right-handed frame
// (identity: lying flat, screen up, its top edge pointing away from the user). The runner's
// `gyro` step and the window's mouse drag play the sensor; a real one would publish its
// readings through set_attitude from the main thread in the same way.
#pragma once

#include "engine/math/math.h"

namespace engine {

class Context;

class Gyroscope {
 public:
  // Off until the application switches it on.
  bool enabled() const { return enabled_; }
  void set_enabled(bool on) { enabled_ = on; }

  // The latest reading, kept whether or not the application has switched the sensor on, so
  // a script may turn the phone before the screen that reads it starts.
  Quat attitude() const { return attitude_; }
  // A reading; it is normalised (a zero quaternion reads as identity).
  void set_attitude(Quat attitude);

 private:
  bool enabled_ = false;
  Quat attitude_ = Quat::identity();
};

// The context's gyroscope, made on first use.
Gyroscope& gyroscope(Context& context);

}  // namespace engine
