// Collision shapes: components that give their node a surface for ray casts and, marked as
// triggers, a volume that reports the shapes that come into it and go out of it. A shape
// follows its node's world placement (position, rotation and scale down the hierarchy) and
// takes part while it is enabled on an active node of a live screen.
#pragma once

#include <memory>
#include <optional>

#include "engine/core/component.h"
#include "engine/core/event.h"
#include "engine/core/ref.h"
#include "engine/core/signal.h"
#include "engine/math/math.h"
#include "engine/render/mesh.h"

namespace engine {

class CollisionShape;
class CollisionWorld;

// Where a ray met a shape. A default record (all zero, no shape) stands for no hit.
struct RayHit {
  Vec3 point;
  Vec3 normal;  // of unit length, facing back along the ray
  float distance = 0;
  Vec2 texture_coord;  // the surface's picture coordinate; zero where the shape has none
  Ref<CollisionShape> shape;

  // The object of the shape hit, or nullptr once it is gone.
  Node* node() const;
};

// A ray in world space. The direction need not be of unit length.
struct Ray {
  Vec3 origin;
  Vec3 direction;
};

class CollisionShape : public Component {
 public:
  // --- settings (layout fields "trigger" and "center")
  bool is_trigger = false;
  Vec3 center;  // the shape's middle in the node's own frame

  // Raised on both shapes of a pair when they begin or end to overlap, with the other one;
  // at least one of the two is a trigger (see CollisionWorld for when).
  Signal<CollisionShape&> entered;
  Signal<CollisionShape&> left;
  // The same moments for listeners bound in layouts (layout fields "on_enter", "on_leave"),
  // which call a component's method by name.
  EventList<> on_enter;
  EventList<> on_leave;

  // Where a ray from `origin` along the unit `direction` first meets this shape's surface
  // within `max_distance`, or nothing. A ray starting inside a box or sphere does not hit it;
  // quads and meshes are hit from either side; a node scaled to nothing is never hit.
  virtual std::optional<RayHit> intersect(Vec3 origin, Vec3 direction, float max_distance) const;

  // The shape as a solid in world space, for overlap tests: a sphere, or a box (quads are
  // flat boxes, meshes their bounding box).
  struct Solid {
    bool sphere = false;
    Vec3 center;
    Vec3 axes[3];  // unit axes of a box
    Vec3 half;     // a box's half extents along its axes, or the sphere's radius in x
  };
  virtual Solid solid() const;

  void OnEnable() final;
  void OnDisable() final;

 protected:
  // The hit in the node's own frame (the base class's intersect carries the ray there): `origin`
  // and `direction` are local, the distances are those along the world ray; the normal is local and
  // need not be of unit length.
  virtual std::optional<RayHit> intersect_local(Vec3 origin, Vec3 direction,
                                                float max_distance) const = 0;
  // The box in the node's own frame that the overlap tests use.
  virtual void local_box(Vec3& min, Vec3& max) const = 0;
};

// A box of `size` around `center`, along the node's axes.
class CollisionBox final : public CollisionShape {
 public:
  Vec3 size = Vec3::one();

 protected:
  std::optional<RayHit> intersect_local(Vec3 origin, Vec3 direction,
                                        float max_distance) const override;
  void local_box(Vec3& min, Vec3& max) const override;
};

// A ball of `radius` around `center`, scaled by the largest of the node's world scales so
// that it stays round.
class CollisionSphere final : public CollisionShape {
 public:
  float radius = 0.5f;

  std::optional<RayHit> intersect(Vec3 origin, Vec3 direction, float max_distance) const override;
  Solid solid() const override;

 protected:
  std::optional<RayHit> intersect_local(Vec3 origin, Vec3 direction,
                                        float max_distance) const override;
  void local_box(Vec3& min, Vec3& max) const override;
};

// A flat rectangle of `size` in the node's xy plane around `center`, as the built-in quad
// mesh lies: texture coordinate (0, 0) at its bottom-left corner, (1, 1) at its top-right.
// Both sides are hit.
class CollisionQuad final : public CollisionShape {
 public:
  Vec2 size{1, 1};

 protected:
  std::optional<RayHit> intersect_local(Vec3 origin, Vec3 direction,
                                        float max_distance) const override;
  void local_box(Vec3& min, Vec3& max) const override;
};

// The triangles of a mesh asset (a bundle's model or a built-in shape), hit from either
// side, with the texture coordinate taken from the mesh's where it has them. `center` moves
// the mesh. Without a mesh it is never hit.
class CollisionMesh final : public CollisionShape {
 public:
  std::shared_ptr<const Mesh> mesh;

 protected:
  std::optional<RayHit> intersect_local(Vec3 origin, Vec3 direction,
                                        float max_distance) const override;
  void local_box(Vec3& min, Vec3& max) const override;
};

}  // namespace engine
