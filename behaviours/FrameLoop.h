// Turns its object about its own z axis by rotationSpeed degrees per frame (clockwise seen
// from the front), so its speed follows the frame rate.
#pragma once

#include "engine/core/component.h"
#include "engine/core/node.h"

namespace qel {

class FrameLoop : public engine::Component {
 public:
  float rotationSpeed = 1;

  void Update() override {
    engine::Vec3 e = node().local_euler_angles();
    e.z += -rotationSpeed;
    node().set_local_euler_angles(e);
  }
};

}  // namespace qel
