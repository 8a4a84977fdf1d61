// A jewel of the tissue game: when another collider enters its trigger volume it removes
// itself, plays the jewel sound and counts one jewel for the game.
#pragma once

#include "engine/core/component.h"
#include "engine/core/node.h"
#include "engine/core/ref.h"
#include "engine/core/signal.h"

namespace engine {
class CollisionShape;
}

namespace qel {

class JewelScript : public engine::Component {
 public:
  engine::Ref<engine::Node> Tissue;  // looked up by the name "tissue" when not set
  engine::Ref<engine::Node> soundManager;

  void Start() override;
  void OnTriggerEnter(engine::CollisionShape& other);

 private:
  engine::Connection entered_;
  // Colliders entering together in one check still collect the jewel once: it is already
  // on its way out after the first.
  bool collected_ = false;
};

}  // namespace qel
