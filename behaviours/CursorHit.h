// Feeds its object's position (a camera's) to a head-look rig as the target, after the
// frame's ordinary work, so the character keeps looking at the viewer.
#pragma once

#include "behaviours/HeadLookController.h"
#include "engine/core/component.h"
#include "engine/core/node.h"
#include "engine/core/ref.h"

namespace qel {

class CursorHit : public engine::Component {
 public:
  engine::Ref<HeadLookController> headLook;

  void LateUpdate() override {
    if (headLook) headLook->target = node().position();
  }
};

}  // namespace qel
