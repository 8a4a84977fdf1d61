// Hides a light effect when the content's animation or layout asks (hidden, not destroyed,
// so the effect can be shown again).
#pragma once

#include "engine/core/component.h"
#include "engine/core/node.h"
#include "engine/core/ref.h"

namespace qel {

class LightEffectDestory : public engine::Component {
 public:
  engine::Ref<engine::Node> lightEffect;

  void LightEffect_Destory() {
    if (lightEffect) lightEffect->set_active(false);
  }
};

}  // namespace qel
