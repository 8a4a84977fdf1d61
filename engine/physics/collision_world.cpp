/*
 * Answers ray queries with a linear pass over shapes_, and once per poll phase compares each
 * trigger's solid with those of the non-trigger shapes. check_triggers builds the current pair
 * list, diffs it against contacts_ from the previous check, and reports the differences as ended
 * and begun contacts. Both jobs depend on shapes_, which add and remove keep free of duplicates
 * and in order. Reports run outside code that may change that list, so the check works on its own
 * copies once they start.
 */
#include <algorithm>
#include <cmath>

#include "engine/core/node.h"
#include "engine/physics/physics.h"

namespace engine {
namespace {

using Solid = CollisionShape::Solid;

float half_along(const Solid& box, int axis) {
  return axis == 0 ? box.half.x : axis == 1 ? box.half.y : box.half.z;
}

// A sphere keeps its radius in half.x. Comparing squares saves a root, and equality counts as
// touching: centres 3 apart with radii 1 and 2 give 9 <= 9.
bool spheres_overlap(const Solid& a, const Solid& b) {
  Vec3 d = a.center - b.center;
  float r = a.half.x + b.half.x;
  return dot(d, d) <= r * r;
}

bool sphere_box_overlap(const Solid& sphere, const Solid& box) {
  // The box's point nearest to the sphere's centre.
  Vec3 d = sphere.center - box.center;
  Vec3 nearest = box.center;
  for (int axis = 0; axis < 3; ++axis) {
    float h = half_along(box, axis);
    // Clamping the offset along each axis keeps the point within the box: an offset of 3 with half
    // size 1 stops at 1. A sphere centre inside the box is its own nearest point, so the gap is
    // zero. This needs unit, mutually perpendicular axes and half sizes that are not negative.
    nearest += box.axes[axis] * std::clamp(dot(d, box.axes[axis]), -h, h);
  }
  Vec3 gap = sphere.center - nearest;
  return dot(gap, gap) <= sphere.half.x * sphere.half.x;
}

// The separating axis test on the boxes' face normals and the crosses of their edges.
bool boxes_overlap(const Solid& a, const Solid& b) {
  Vec3 d = b.center - a.center;
  auto projected = [](const Solid& box, Vec3 axis) {
    float r = 0;
    // The box's half extent along the axis: each half size counts by how far its own axis leans
    // that way.
    for (int i = 0; i < 3; ++i) r += half_along(box, i) * std::abs(dot(box.axes[i], axis));
    return r;
  };
  auto separated = [&](Vec3 axis) {
    float length = axis.length();
    if (length < 1e-6f) return false;  // parallel edges: covered by the face normals
    axis = axis / length;
    // The margin makes touching boxes overlap despite rounding: unit half sizes with centres 2
    // apart compare 2 with 2.000001, which is not separated.
    return std::abs(dot(d, axis)) > projected(a, axis) + projected(b, axis) + 1e-6f;
  };
  for (int i = 0; i < 3; ++i)
    if (separated(a.axes[i]) || separated(b.axes[i])) return false;
  // One separating axis settles the answer, so the six face normals go first and the nine edge
  // crosses run only when those find no gap.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (separated(cross(a.axes[i], b.axes[j]))) return false;
  return true;
}

bool overlap(const Solid& a, const Solid& b) {
  if (a.sphere && b.sphere) return spheres_overlap(a, b);
  if (a.sphere) return sphere_box_overlap(a, b);
  if (b.sphere) return sphere_box_overlap(b, a);
  return boxes_overlap(a, b);
}

bool same_pair(const Ref<CollisionShape>& a, const Ref<CollisionShape>& b, const CollisionShape* x,
               const CollisionShape* y) {
  return a.get() == x && b.get() == y;
}

}  // namespace

CollisionWorld::CollisionWorld(World& world)
    : hook_(world.add_frame_hook(FramePhase::Poll, [this] { check_triggers(); })) {}

CollisionWorld::~CollisionWorld() = default;

void CollisionWorld::add(CollisionShape& shape) {
  if (std::find(shapes_.begin(), shapes_.end(), &shape) == shapes_.end()) shapes_.push_back(&shape);
}

void CollisionWorld::remove(CollisionShape& shape) {
  std::erase(shapes_, &shape);
}

std::optional<RayHit> CollisionWorld::cast_ray(Vec3 origin, Vec3 direction, float max_distance,
                                               LayerSet layers, TriggerHits triggers) const {
  std::optional<RayHit> nearest;
  Vec3 unit = direction.normalized();
  // Written as a negated comparison so that a NaN distance is refused too.
  if (unit == Vec3{} || !(max_distance >= 0) || layers.empty()) return nearest;
  for (CollisionShape* shape : shapes_) {
    if (!layers.contains(shape->node().layer())) continue;
    if (shape->is_trigger && triggers == TriggerHits::Ignore) continue;
    // The limit shrinks to the best hit so far, so later shapes need only be searched up to that
    // distance.
    float limit = nearest ? nearest->distance : max_distance;
    if (auto hit = shape->intersect(origin, unit, limit); hit && hit->distance <= limit)
      nearest = std::move(hit);
  }
  return nearest;
}

std::vector<RayHit> CollisionWorld::cast_ray_all(Vec3 origin, Vec3 direction, float max_distance,
                                                 LayerSet layers, TriggerHits triggers) const {
  std::vector<RayHit> hits;
  Vec3 unit = direction.normalized();
  if (unit == Vec3{} || !(max_distance >= 0) || layers.empty()) return hits;
  for (CollisionShape* shape : shapes_) {
    if (!layers.contains(shape->node().layer())) continue;
    if (shape->is_trigger && triggers == TriggerHits::Ignore) continue;
    if (auto hit = shape->intersect(origin, unit, max_distance)) hits.push_back(std::move(*hit));
  }
  // Stable, so hits at equal distances keep the order of shapes_.
  std::stable_sort(hits.begin(), hits.end(),
                   [](const RayHit& a, const RayHit& b) { return a.distance < b.distance; });
  return hits;
}

void CollisionWorld::check_triggers() {
  const bool any_trigger =
      std::any_of(shapes_.begin(), shapes_.end(), [](auto* s) { return s->is_trigger; });
  // With no trigger left, remembered contacts still have to be ended, so the check goes on until
  // contacts_ is empty.
  if (!any_trigger && contacts_.empty()) return;
  // The shapes and solids of this check, kept apart: reports may add, stop or move shapes.
  struct Entry {
    Ref<CollisionShape> shape;
    Solid solid;
  };
  std::vector<Entry> entries;
  entries.reserve(shapes_.size());
  for (CollisionShape* shape : shapes_)
    if (shape->started()) entries.push_back({Ref<CollisionShape>(shape), shape->solid()});

  std::vector<Contact> now;
  for (const Entry& t : entries) {
    if (!t.shape->is_trigger) continue;
    for (const Entry& o : entries) {
      // Skipping triggers also rules out pairing a shape with itself, and puts each pair in the
      // list once, trigger first.
      if (o.shape->is_trigger || &o.shape->node() == &t.shape->node()) continue;
      if (overlap(t.solid, o.solid)) now.push_back({t.shape, o.shape});
    }
  }

  auto taking_part = [this](const Ref<CollisionShape>& s) {
    return s && std::find(shapes_.begin(), shapes_.end(), s.get()) != shapes_.end();
  };
  auto contains = [](const std::vector<Contact>& list, const Contact& c) {
    return std::any_of(list.begin(), list.end(), [&](const Contact& x) {
      return same_pair(x.trigger, x.other, c.trigger.get(), c.other.get());
    });
  };

  std::vector<Contact> ended, began;
  for (const Contact& c : contacts_)
    if (!c.trigger || !c.other || !contains(now, c)) ended.push_back(c);
  for (const Contact& c : now)
    if (!contains(contacts_, c)) began.push_back(c);
  // Stored before any report runs; ended and began hold their own copies, so changes to contacts_
  // do not disturb the loops below.
  contacts_ = std::move(now);

  // Each side hears of the other while both are still there: a report may destroy either.
  auto report = [](const Contact& c, Signal<CollisionShape&> CollisionShape::*signal,
                   EventList<> CollisionShape::*event) {
    for (int side = 0; side < 2; ++side) {
      const Ref<CollisionShape>& to = side == 0 ? c.trigger : c.other;
      const Ref<CollisionShape>& about = side == 0 ? c.other : c.trigger;
      if (!to || !about) return;
      ((*to).*signal).raise(*about);
      // Tested again because the signal just raised may have destroyed the receiver.
      if (to) ((*to).*event).invoke();
    }
  };
  for (const Contact& c : ended) report(c, &CollisionShape::left, &CollisionShape::on_leave);
  for (const Contact& c : began) {
    // An earlier report may have stopped either shape; its contact then never began.
    if (!taking_part(c.trigger) || !taking_part(c.other)) {
      // Dropping the pair keeps the next check from reporting a leave that had no enter, and lets
      // it begin afresh if both shapes overlap again later.
      std::erase_if(contacts_, [&](const Contact& x) {
        return same_pair(x.trigger, x.other, c.trigger.get(), c.other.get());
      });
      continue;
    }
    report(c, &CollisionShape::entered, &CollisionShape::on_enter);
  }
}

}  // namespace engine
