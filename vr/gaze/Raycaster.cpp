/*
 * Casts one ray per call through the collision service of the node's world. The forward overloads
 * only settle which layers count and meet in Cast, which compares the result with the state of the
 * call before and tells the callback. The grounded overloads meet in Grounded, which just answers
 * yes or no.
 */
#include "vr/gaze/Raycaster.h"

#include <span>

#include "engine/core/world.h"

namespace qel {
namespace {

// A node outside a live screen has nothing to hit.
std::optional<engine::RayHit> cast_from(const engine::Node& from, engine::Vec3 direction,
                                        float distance, engine::LayerSet layers) {
  // Reported as a miss, so for Cast a node that has left its world ends a run of hits like any
  // other miss.
  engine::World* world = from.world();
  if (!world) return std::nullopt;
  return world->service<engine::CollisionWorld>().cast_ray(from.position(), direction, distance,
                                                           layers);
}

}  // namespace

void Raycaster::RaycastForward(const engine::Node& castPoint, float distance,
                               const std::vector<std::string>& targetLayerNames,
                               const OnComplete& callback) {
  Cast(castPoint, distance, callback, engine::LayerSet::named(std::span(targetLayerNames)));
}

void Raycaster::RaycastForward(const engine::Node& castPoint, float distance,
                               const std::string& targetLayerName, const OnComplete& callback) {
  RaycastForward(castPoint, distance, std::vector<std::string>{targetLayerName}, callback);
}

void Raycaster::RaycastForward(const engine::Node& castPoint, float distance,
                               engine::LayerSet layerMask, const OnComplete& callback) {
  Cast(castPoint, distance, callback, layerMask);
}

void Raycaster::RaycastForward(const engine::Node& castPoint, float distance,
                               const OnComplete& callback) {
  Cast(castPoint, distance, callback, engine::kDefaultLayers);
}

bool Raycaster::RaycastGrounded(const engine::Node& castPoint, float distance,
                                const std::vector<std::string>& targetLayerNames) const {
  return Grounded(castPoint, distance, engine::LayerSet::named(std::span(targetLayerNames)));
}

bool Raycaster::RaycastGrounded(const engine::Node& castPoint, float distance,
                                const std::string& targetLayerName) const {
  return RaycastGrounded(castPoint, distance, std::vector<std::string>{targetLayerName});
}

bool Raycaster::RaycastGrounded(const engine::Node& castPoint, float distance) const {
  return Grounded(castPoint, distance, engine::kDefaultLayers);
}

// Four casts that hit A, hit B, miss and miss call back with A and true, B and true, B and false,
// then not at all, because the first miss clears isHit.
void Raycaster::Cast(const engine::Node& castPoint, float distance, const OnComplete& callback,
                     engine::LayerSet targetLayer) {
  // Copied first because raycastHit is overwritten below, and a loss has to hand out the hit
  // before it.
  const engine::RayHit last = raycastHit;
  std::optional<engine::RayHit> hit =
      cast_from(castPoint, castPoint.forward(), distance, targetLayer);
  // Stored before the callback runs, so a callback that reads RaycastHit() on a loss finds the
  // empty record, while its argument holds the old one.
  raycastHit = hit ? *hit : engine::RayHit{};
  if (hit) {
    isHit = true;
    if (callback) callback(raycastHit, true);
  } else if (isHit) {
    // Once per loss, with the record of the hit that was lost.
    isHit = false;
    if (callback) callback(last, false);
  }
}

// Down is opposite the node's own up axis, so a tilted node casts a tilted ray.
bool Raycaster::Grounded(const engine::Node& castPoint, float distance,
                         engine::LayerSet targetLayer) const {
  return cast_from(castPoint, -castPoint.up(), distance, targetLayer).has_value();
}

}  // namespace qel
