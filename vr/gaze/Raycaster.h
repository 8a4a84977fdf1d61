// Raycaster: casts a ray along an object's forward axis and tells a callback about each hit
// and, once, about the loss of a run of hits (with the last hit's record). Each instance
// keeps its own hit state, so two of them track two rays apart.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/core/node.h"
#include "engine/physics/physics.h"

namespace qel {

class Raycaster {
 public:
  using OnComplete = std::function<void(const engine::RayHit& hit, bool isHit)>;

  // Casts against the layers with these names (a name no layer has adds nothing).
  void RaycastForward(const engine::Node& castPoint, float distance,
                      const std::vector<std::string>& targetLayerNames, const OnComplete& callback);
  void RaycastForward(const engine::Node& castPoint, float distance,
                      const std::string& targetLayerName, const OnComplete& callback);
  void RaycastForward(const engine::Node& castPoint, float distance, engine::LayerSet layerMask,
                      const OnComplete& callback);
  // Casts against every layer but "Ignore".
  void RaycastForward(const engine::Node& castPoint, float distance, const OnComplete& callback);

  // Whether a ray down from `castPoint` meets something within `distance`. These leave the
  // hit state alone.
  bool RaycastGrounded(const engine::Node& castPoint, float distance,
                       const std::vector<std::string>& targetLayerNames) const;
  bool RaycastGrounded(const engine::Node& castPoint, float distance,
                       const std::string& targetLayerName) const;
  // Against every layer but "Ignore".
  bool RaycastGrounded(const engine::Node& castPoint, float distance) const;

  bool IsHit() const { return isHit; }
  // The record of the last cast; all zero after a lost hit.
  const engine::RayHit& RaycastHit() const { return raycastHit; }

 private:
  void Cast(const engine::Node& castPoint, float distance, const OnComplete& callback,
            engine::LayerSet targetLayer);
  bool Grounded(const engine::Node& castPoint, float distance, engine::LayerSet targetLayer) const;

  bool isHit = false;
  engine::RayHit raycastHit;
};

}  // namespace qel
