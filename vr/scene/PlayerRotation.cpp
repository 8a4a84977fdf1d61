/*
 * Switches the gyroscope on at start and sets the node's local rotation from its attitude every
 * frame.
 */
#include "vr/scene/PlayerRotation.h"

#include <cmath>

#include "engine/core/node.h"
#include "engine/device/gyroscope.h"

namespace qel {

void PlayerRotation::Start() {
  Gyro = &engine::gyroscope(context());
  Gyro->set_enabled(true);
}

void PlayerRotation::Update() {
  if (!Gyro) return;
  if (!Gyro->enabled()) Gyro->set_enabled(true);
  node().set_local_rotation(RotationFor(Gyro->attitude()));
}

engine::Quat PlayerRotation::RotationFor(engine::Quat a) {
  const engine::Quat q{-a.x, -a.z, -a.y, a.w};
  const float half = std::sqrt(0.5f);  // sin 45 = cos 45
  // The identity attitude gives q = identity, so the result is r alone, 90 degrees about x.
  const engine::Quat r{half, 0, 0, half};
  return q * r;
}

}  // namespace qel
