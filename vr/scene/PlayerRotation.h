// PlayerRotation: turns the object it is on (the camera rig) as the phone is turned, read
// from the gyroscope every frame. The sensor's right-handed attitude becomes the scene's
// left-handed frame, and a quarter turn about x makes a phone held upright look ahead.
#pragma once

#include "engine/core/component.h"
#include "engine/math/math.h"

namespace engine {
class Gyroscope;
}

namespace qel {

class PlayerRotation : public engine::Component {
 public:
  engine::Gyroscope* Gyro = nullptr;

  void Start() override;
  void Update() override;

  // The local rotation for gyroscope attitude `a`.
  static engine::Quat RotationFor(engine::Quat a);
};

}  // namespace qel
