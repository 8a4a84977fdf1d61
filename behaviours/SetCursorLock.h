// On start, puts a CursorHit on the screen's camera objects ("ARCamera", "VRCamera") that
// feeds the head-look rig on this object.
#pragma once

#include "engine/core/component.h"

namespace qel {

class SetCursorLock : public engine::Component {
 public:
  static constexpr const char* CAMERA_NAMES[] = {"ARCamera", "VRCamera"};

  void Start() override;
};

}  // namespace qel
