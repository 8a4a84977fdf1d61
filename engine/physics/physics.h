// The physics layer: collision shapes on objects, ray casts against them by layer, and
// trigger volumes that report what enters and leaves them.
//
//   CollisionWorld& physics = world.service<CollisionWorld>();
//   if (auto hit = physics.cast_ray(origin, direction, 50, LayerSet::named({"Gaze"})))
//     use(hit->point, hit->node());
//
// Trigger contacts are checked once per frame, in the poll phase at the start of the frame
// (step 1 of the frame order), against the placements the previous frame left behind: after
// its Update, tweens and LateUpdate moved things and its destroys were applied. The reports
// thus reach a frame's Start and Update with a settled picture, and a shape moved during a
// frame is seen to enter at the start of the next one. A new shape makes contacts from the
// first check after its Start, so the components made with it (which start in the same
// frame) may connect to its signals in their Start and still hear its first contacts.
#pragma once

#include <limits>
#include <optional>
#include <vector>

#include "engine/core/signal.h"
#include "engine/core/world.h"
#include "engine/physics/collision_shape.h"
#include "engine/physics/layer_set.h"

namespace engine {

inline constexpr float kUnlimited = std::numeric_limits<float>::infinity();

// Whether ray casts meet trigger volumes.
enum class TriggerHits { Include, Ignore };

class CollisionWorld : public WorldService {
 public:
  explicit CollisionWorld(World& world);
  ~CollisionWorld() override;

  // The nearest surface a ray meets within `max_distance` on a layer of `layers`, or
  // nothing. A zero direction, a negative length or the empty layer set never hit.
  std::optional<RayHit> cast_ray(Vec3 origin, Vec3 direction, float max_distance = kUnlimited,
                                 LayerSet layers = kDefaultLayers,
                                 TriggerHits triggers = TriggerHits::Include) const;
  std::optional<RayHit> cast_ray(const Ray& ray, float max_distance = kUnlimited,
                                 LayerSet layers = kDefaultLayers,
                                 TriggerHits triggers = TriggerHits::Include) const {
    return cast_ray(ray.origin, ray.direction, max_distance, layers, triggers);
  }
  // Every shape the ray meets (each at its nearest point), nearest first.
  std::vector<RayHit> cast_ray_all(Vec3 origin, Vec3 direction, float max_distance = kUnlimited,
                                   LayerSet layers = kDefaultLayers,
                                   TriggerHits triggers = TriggerHits::Include) const;

  // Trigger contacts: a pair is a trigger and a shape that is not one, on different
  // objects, both taking part. It begins when their solids first overlap (touching counts)
  // and ends when they no longer do or one of them stops taking part (disabled, on an
  // inactive object, destroyed). `entered` and `left` are raised on both shapes, ends before
  // beginnings; a shape that was destroyed is not reported, since nothing is left of it.
  void check_triggers();
  // Shapes taking part now, in the order they began to.
  const std::vector<CollisionShape*>& shapes() const { return shapes_; }

 private:
  friend class CollisionShape;
  void add(CollisionShape& shape);
  void remove(CollisionShape& shape);

  struct Contact {
    Ref<CollisionShape> trigger;
    Ref<CollisionShape> other;
  };

  std::vector<CollisionShape*> shapes_;  // shapes remove themselves when they stop
  std::vector<Contact> contacts_;
  Connection hook_;
};

// Registers CollisionBox, CollisionSphere, CollisionQuad and CollisionMesh with their
// fields (idempotent).
void register_physics_components();

}  // namespace engine
