// Turns its object by one degree per frame about its own up axis, unless held still. The
// step is per frame, so the speed follows the frame rate.
#pragma once

#include "engine/core/component.h"

namespace qel {

class TargetRotationTissue : public engine::Component {
 public:
  bool isKeepPos = false;

  void Update() override;
  void PosKeep() { isKeepPos = true; }
  void PosKeepIsInValid() { isKeepPos = false; }
};

}  // namespace qel
