/*
 * Finds where rays meet boxes, spheres, quads and meshes, and gives each shape as a world-space
 * solid for overlap tests. For all but spheres, the base intersect() carries the ray into the
 * node's frame, calls the shape's intersect_local() and turns the local hit into a world point and
 * normal; spheres work in world space throughout. Hits and solids are computed from the node's
 * current placement on each call. Shapes register with the CollisionWorld service when enabled and
 * are removed from it when disabled.
 */
#include "engine/physics/collision_shape.h"

#include <algorithm>
#include <cmath>

#include "engine/core/node.h"
#include "engine/core/world.h"
#include "engine/physics/physics.h"

namespace engine {
namespace {

// A local normal carried to world space by the inverse transpose of the placement, which
// keeps it square to the surface under non-uniform scale.
Vec3 world_normal(const Mat4& world_to_local, Vec3 n) {
  // The first index of m is the column, so each line dots a column of the inverse with n, which
  // multiplies by its transpose. With x scaled by 2, (1, 1, 0) becomes (0.5, 1, 0) before
  // normalizing.
  const auto& m = world_to_local.m;
  Vec3 w{m[0][0] * n.x + m[0][1] * n.y + m[0][2] * n.z,
         m[1][0] * n.x + m[1][1] * n.y + m[1][2] * n.z,
         m[2][0] * n.x + m[2][1] * n.y + m[2][2] * n.z};
  return w.normalized();
}

float component(Vec3 v, int axis) {
  return axis == 0 ? v.x : axis == 1 ? v.y : v.z;
}

// The slab test: the distances along the ray where it enters and leaves the box, or false.
bool ray_box(Vec3 origin, Vec3 direction, Vec3 min, Vec3 max, float& enter, float& leave,
             int& enter_axis) {
  enter = -kUnlimited;
  leave = kUnlimited;
  enter_axis = -1;
  for (int axis = 0; axis < 3; ++axis) {
    float o = component(origin, axis), d = component(direction, axis);
    float lo = component(min, axis), hi = component(max, axis);
    // A ray parallel to this pair of faces never crosses them, so it only has to start between
    // them; this also avoids dividing by almost zero.
    if (std::abs(d) < 1e-12f) {
      if (o < lo || o > hi) return false;
      continue;
    }
    float t0 = (lo - o) / d, t1 = (hi - o) / d;
    if (t0 > t1) std::swap(t0, t1);
    // The box is entered at the last of the near faces and left at the first of the far ones. From
    // (-3, 0, 0) along +x, a box from -1 to 1 gives enter 2, leave 4 and axis 0.
    if (t0 > enter) {
      enter = t0;
      enter_axis = axis;
    }
    leave = std::min(leave, t1);
    if (enter > leave) return false;
  }
  return true;
}

Vec3 axis_vector(int axis, float sign) {
  Vec3 v;
  (axis == 0 ? v.x : axis == 1 ? v.y : v.z) = sign;
  return v;
}

Vec3 column(const Mat4& m, int c) {
  return {m.m[c][0], m.m[c][1], m.m[c][2]};
}

// A placement that squashes space flat (a zero scale) cannot be undone to meet a ray.
bool invertible(const Mat4& m) {
  float det = dot(column(m, 0), cross(column(m, 1), column(m, 2)));
  // The determinant shrinks with the cube of a uniform scale: 0.001 gives about 1e-9, which still
  // passes. NaN and infinity are refused as well.
  return std::isfinite(det) && std::abs(det) > 1e-18f;
}

float largest_scale(const Node& node) {
  Vec3 s = node.lossy_scale();
  return std::max({std::abs(s.x), std::abs(s.y), std::abs(s.z)});
}

}  // namespace

Node* RayHit::node() const {
  return shape ? &shape->node() : nullptr;
}

void CollisionShape::OnEnable() {
  world().service<CollisionWorld>().add(*this);
}

void CollisionShape::OnDisable() {
  // There may be no collision service to leave, hence the lookup that can give null.
  if (in_world())
    if (auto* physics = world().find_service<CollisionWorld>()) physics->remove(*this);
}

std::optional<RayHit> CollisionShape::intersect(Vec3 origin, Vec3 direction,
                                                float max_distance) const {
  Mat4 to_world = node().local_to_world();
  if (!invertible(to_world)) return std::nullopt;
  Mat4 to_local = to_world.inverse();
  // The local direction is deliberately not normalized, so distances stay those of the world ray.
  // Under a scale of 2, a point 10 away lies 5 away locally and the direction is 0.5 long: 5 / 0.5
  // = 10.
  auto hit = intersect_local(to_local.transform_point(origin),
                             to_local.transform_direction(direction), max_distance);
  if (!hit) return std::nullopt;
  hit->point = origin + direction * hit->distance;
  hit->normal = world_normal(to_local, hit->normal);
  // Quads and meshes can be hit from behind, where their own normal points along the ray.
  if (dot(hit->normal, direction) > 0) hit->normal = -hit->normal;
  hit->shape = Ref<CollisionShape>(const_cast<CollisionShape*>(this));
  return hit;
}

CollisionShape::Solid CollisionShape::solid() const {
  Vec3 min, max;
  local_box(min, max);
  Mat4 to_world = node().local_to_world();
  Solid s;
  s.center = to_world.transform_point((min + max) * 0.5f);
  Vec3 half = (max - min) * 0.5f;
  for (int axis = 0; axis < 3; ++axis) {
    // A column's length is the world scale along that axis: a half extent of 0.5 under a scale of
    // 3 becomes 1.5, while the axis itself is kept at unit length.
    Vec3 a = column(to_world, axis);
    float length = a.length();
    // Written as a negated comparison so that a NaN length is skipped too.
    if (!(length > 1e-12f) || !std::isfinite(length)) continue;  // flattened: half stays 0
    s.axes[axis] = a / length;
    (axis == 0 ? s.half.x : axis == 1 ? s.half.y : s.half.z) = component(half, axis) * length;
  }
  // A flattened axis still needs a direction square to the others for the overlap tests.
  for (int axis = 0; axis < 3; ++axis)
    if (s.axes[axis] == Vec3{})
      s.axes[axis] = cross(s.axes[(axis + 1) % 3], s.axes[(axis + 2) % 3]).normalized();
  return s;
}

// --- box

std::optional<RayHit> CollisionBox::intersect_local(Vec3 origin, Vec3 direction,
                                                    float max_distance) const {
  Vec3 min, max;
  local_box(min, max);
  float enter = 0, leave = 0;
  int axis = -1;
  if (!ray_box(origin, direction, min, max, enter, leave, axis)) return std::nullopt;
  // A negative entry distance means the ray starts inside the box or has it behind. The axis stays
  // -1 when no face was crossed, and then there is no normal to give.
  if (axis < 0 || enter < 0 || enter > max_distance) return std::nullopt;
  RayHit hit;
  hit.distance = enter;
  // The face entered looks against the ray: moving along +x it is the min face, with normal -x.
  hit.normal = axis_vector(axis, component(direction, axis) > 0 ? -1.0f : 1.0f);
  return hit;
}

void CollisionBox::local_box(Vec3& min, Vec3& max) const {
  // A negative size gives the same box as a positive one and keeps min at or below max, as
  // ray_box() needs for parallel rays.
  Vec3 half{std::abs(size.x) / 2, std::abs(size.y) / 2, std::abs(size.z) / 2};
  min = center - half;
  max = center + half;
}

// --- sphere

std::optional<RayHit> CollisionSphere::intersect(Vec3 origin, Vec3 direction,
                                                 float max_distance) const {
  Vec3 c = node().local_to_world().transform_point(center);
  float r = std::abs(radius) * largest_scale(node());
  Vec3 to_origin = origin - c;
  // With a unit direction the sphere equation becomes t * t + 2 * b * t + q = 0, whose smaller
  // root is the entry. From 5 units before the center of a ball of radius 1: b = -5, q = 24, disc
  // = 1, so t = 4.
  float b = dot(to_origin, direction);
  float q = dot(to_origin, to_origin) - r * r;
  if (q <= 0) return std::nullopt;  // starts inside
  float disc = b * b - q;
  // The origin is outside by now, so a positive b means the ray is moving away from the ball.
  if (disc < 0 || b > 0) return std::nullopt;
  float t = -b - std::sqrt(disc);
  if (t < 0 || t > max_distance) return std::nullopt;
  RayHit hit;
  hit.distance = t;
  hit.point = origin + direction * t;
  hit.normal = (hit.point - c).normalized();
  hit.shape = Ref<CollisionShape>(const_cast<CollisionSphere*>(this));
  return hit;
}

CollisionShape::Solid CollisionSphere::solid() const {
  Solid s;
  s.sphere = true;
  s.center = node().local_to_world().transform_point(center);
  s.half = Vec3{std::abs(radius) * largest_scale(node()), 0, 0};
  return s;
}

std::optional<RayHit> CollisionSphere::intersect_local(Vec3, Vec3, float) const {
  return std::nullopt;  // spheres are met in world space, where they stay round
}

void CollisionSphere::local_box(Vec3& min, Vec3& max) const {
  Vec3 half = Vec3::one() * std::abs(radius);
  min = center - half;
  max = center + half;
}

// --- quad

std::optional<RayHit> CollisionQuad::intersect_local(Vec3 origin, Vec3 direction,
                                                     float max_distance) const {
  // Measured against the direction's length, since a scaled node makes the local direction longer
  // or shorter than 1.
  if (std::abs(direction.z) < 1e-6f * direction.length()) return std::nullopt;  // edge on
  float t = (center.z - origin.z) / direction.z;
  if (t < 0 || t > max_distance) return std::nullopt;
  Vec3 p = origin + direction * t;
  float w = std::abs(size.x), h = std::abs(size.y);
  // Must come before the divisions below; it also turns away NaN sizes.
  if (!(w > 0) || !(h > 0)) return std::nullopt;
  // Maps the rectangle to 0..1 from its low corner: with width 2 and center 0, x = 0.5 gives u =
  // 0.75.
  float u = (p.x - center.x) / w + 0.5f, v = (p.y - center.y) / h + 0.5f;
  if (u < 0 || u > 1 || v < 0 || v > 1) return std::nullopt;
  RayHit hit;
  hit.distance = t;
  hit.normal = {0, 0, -1};
  hit.texture_coord = {u, v};
  return hit;
}

void CollisionQuad::local_box(Vec3& min, Vec3& max) const {
  Vec3 half{std::abs(size.x) / 2, std::abs(size.y) / 2, 0};
  min = center - half;
  max = center + half;
}

// --- mesh

std::optional<RayHit> CollisionMesh::intersect_local(Vec3 origin, Vec3 direction,
                                                     float max_distance) const {
  if (!mesh || mesh->triangle_count() == 0) return std::nullopt;
  // Moving the ray back by the center spares moving each vertex forward.
  Vec3 o = origin - center;
  auto [lo, hi] = mesh->bounds();
  float enter = 0, leave = 0;
  int axis = 0;
  // A cheap rejection before the triangle loop. Unlike for a box, a negative entry is accepted,
  // because a ray that starts within the bounds can still meet a triangle ahead.
  if (!ray_box(o, direction, lo, hi, enter, leave, axis) || leave < 0 || enter > max_distance)
    return std::nullopt;

  const auto& p = mesh->positions;
  const auto& index = mesh->indices;
  const bool has_uvs = mesh->uvs.size() == p.size();
  std::optional<RayHit> best;
  float nearest = max_distance;
  for (std::size_t i = 0; i + 2 < index.size(); i += 3) {
    std::uint32_t i0 = index[i], i1 = index[i + 1], i2 = index[i + 2];
    // A triangle with an index past the positions is skipped instead of read out of range.
    if (i0 >= p.size() || i1 >= p.size() || i2 >= p.size()) continue;
    // Möller and Trumbore: barycentric (u, v) and distance t from one determinant.
    Vec3 e1 = p[i1] - p[i0], e2 = p[i2] - p[i0];
    Vec3 pv = cross(direction, e2);
    float det = dot(e1, pv);
    // Near zero, the ray runs along the triangle's plane or the triangle has no area. Taking the
    // absolute value keeps hits from both sides.
    if (std::abs(det) < 1e-12f) continue;
    float inv = 1.0f / det;
    Vec3 tv = o - p[i0];
    float u = dot(tv, pv) * inv;
    if (u < 0 || u > 1) continue;
    Vec3 qv = cross(tv, e1);
    float v = dot(direction, qv) * inv;
    if (v < 0 || u + v > 1) continue;
    float t = dot(e2, qv) * inv;
    // Starting at max_distance and shrinking with each hit, nearest enforces both the range and
    // the choice of the closest triangle.
    if (t < 0 || t > nearest) continue;
    nearest = t;
    RayHit hit;
    hit.distance = t;
    // Left unnormalized, as world_normal() does that once for the final hit.
    hit.normal = cross(e1, e2);
    if (has_uvs) {
      const auto& uv = mesh->uvs;
      // u weighs the second corner, v the third and the rest goes to the first: u = v = 0.25
      // leaves it 0.5.
      hit.texture_coord = uv[i0] * (1 - u - v) + uv[i1] * u + uv[i2] * v;
    }
    best = hit;
  }
  return best;
}

void CollisionMesh::local_box(Vec3& min, Vec3& max) const {
  // Without a mesh the box shrinks to a point at the center, so solid() still has defined corners
  // to work from.
  if (!mesh) {
    min = max = center;
    return;
  }
  auto [lo, hi] = mesh->bounds();
  min = lo + center;
  max = hi + center;
}

}  // namespace engine
