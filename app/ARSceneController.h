// ARSceneController: the AR camera screen opens in portrait and is released to automatic
// rotation 0.3 s later.
#pragma once

#include "engine/core/component.h"
#include "engine/core/routine.h"

namespace qel {

class ARSceneController : public engine::Component {
 public:
  void Start() override;
  // Waits 0.3 s, then lets the screen follow the way the phone is held.
  engine::Routine SetAutoRotation();
};

}  // namespace qel
