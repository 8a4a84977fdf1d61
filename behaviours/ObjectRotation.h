// Turns its object about its own y axis by planetSpeedRotation degrees per second, after the
// frame's ordinary work.
#pragma once

#include "engine/core/component.h"
#include "engine/core/node.h"
#include "engine/core/world.h"

namespace qel {

class ObjectRotation : public engine::Component {
 public:
  float planetSpeedRotation = 1;

  void LateUpdate() override {
    const auto dt = static_cast<float>(world().delta_time());
    node().rotate({0, -planetSpeedRotation * dt, 0});
  }
};

}  // namespace qel
