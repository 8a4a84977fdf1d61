// Turns its object about its own y axis by one degree per frame.
#pragma once

#include "engine/core/component.h"
#include "engine/core/node.h"

namespace qel {

class RotationAroundTarget : public engine::Component {
 public:
  void Update() override { node().rotate({0, 1, 0}); }
};

}  // namespace qel
