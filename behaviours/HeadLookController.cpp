/*
 * Bends chains of joints so that a look direction follows the target. Start records each segment's
 * reference directions, length and rest rotations, which the per-frame work depends on. LateUpdate
 * then notes where the non-affected joints point, bends every usable segment and turns those
 * joints back as far as their effect asks. Directions and angles are kept in the space of the
 * first joint's parent, so they move along with the body, and angleH, angleV and dirUp carry the
 * smoothing from frame to frame.
 */
#include "behaviours/HeadLookController.h"

#include <algorithm>
#include <cmath>

#include "engine/core/world.h"

namespace qel {
namespace {

using engine::Node;
using engine::Quat;
using engine::Vec3;

// Zero counts as positive, so the result is never 0.
float sign(float x) {
  return x >= 0 ? 1.0f : -1.0f;
}

Quat parent_rotation(const Node& n) {
  return n.parent() ? n.parent()->rotation() : Quat::identity();
}

// The direction to the first child, or zero for a joint without children.
Vec3 child_direction(const Node& joint) {
  return joint.child_count() > 0 ? joint.child(0).position() - joint.position() : Vec3{};
}

}  // namespace

// Signed angle from dirA to dirB as seen along axis: the parts along the axis are removed first,
// and the cross product gives the sign. With axis +y, going from +z to +x is a positive quarter
// turn, and the way back a negative one.
float HeadLookController::AngleAroundAxis(Vec3 dirA, Vec3 dirB, Vec3 axis) {
  Vec3 a = dirA - engine::project(dirA, axis);
  Vec3 b = dirB - engine::project(dirB, axis);
  float angle = engine::angle_between(a, b);
  return dot(axis, cross(a, b)) < 0 ? -angle : angle;
}

void HeadLookController::Start() {
  if (!rootNode) rootNode = &node();
  const Quat r = rootNode->rotation();
  for (BendingSegment& s : segments) {
    if (!s.firstTransform || !s.lastTransform) continue;
    const Quat pInv = parent_rotation(*s.firstTransform).inverse();
    // r takes the vector from the root's space to the world, and pInv takes it on into the space
    // of the first joint's parent.
    s.referenceLookDir = (pInv * r) * headLookVector.normalized();
    s.referenceUpDir = (pInv * r) * headUpVector.normalized();
    s.angleH = 0;
    s.angleV = 0;
    s.dirUp = s.referenceUpDir;

    s.chainLength = 1;
    Node* t = s.lastTransform.get();
    // Counts both ends: a neck with the head as its child gives 2. The walk also ends at a node
    // without a parent.
    while (t != s.firstTransform.get() && t->parent()) {
      s.chainLength += 1;
      t = t->parent();
    }
    s.origRotations.assign(s.chainLength, Quat::identity());
    t = s.lastTransform.get();
    // Filled from the back while climbing, so index 0 belongs to the topmost joint; bend reads the
    // array in the same order.
    for (int i = s.chainLength - 1; i >= 0; --i) {
      s.origRotations[i] = t->local_rotation();
      t = t->parent();
    }
  }
}

void HeadLookController::LateUpdate() {
  const auto dt = static_cast<float>(world().delta_time());
  // Without this return, a frame in which no time passes would still turn the joints by the angles
  // kept so far.
  if (dt == 0) return;

  // Must be taken before any segment bends, as bending moves these joints' children.
  std::vector<Vec3> before(nonAffectedJoints.size());
  for (std::size_t i = 0; i < nonAffectedJoints.size(); ++i)
    if (const Node* j = nonAffectedJoints[i].joint.get()) before[i] = child_direction(*j);

  for (BendingSegment& s : segments)
    if (s.firstTransform && s.lastTransform && s.chainLength > 0) bend(s, dt);

  for (std::size_t i = 0; i < nonAffectedJoints.size(); ++i) {
    Node* j = nonAffectedJoints[i].joint.get();
    if (!j) continue;
    Vec3 now = child_direction(*j);
    // An effect of 0 restores the direction from before the bend, 1 keeps the bent one.
    Vec3 kept = engine::slerp(before[i], now, nonAffectedJoints[i].effect);
    j->set_rotation(Quat::from_to(now, kept) * j->rotation());
  }
}

void HeadLookController::bend(BendingSegment& s, float dt) {
  // Starting from the rest pose drops whatever pose the joints hold; otherwise the bend is added
  // on top of it.
  if (overrideAnimation) {
    Node* t = s.lastTransform.get();
    for (int i = s.chainLength - 1; i >= 0 && t; --i) {
      t->set_local_rotation(s.origRotations[i]);
      t = t->parent();
    }
  }
  const Quat p = parent_rotation(*s.firstTransform);
  const Quat pInv = p.inverse();

  const Vec3 goal = pInv * (target - s.lastTransform->position()).normalized();
  const float hAngle = AngleAroundAxis(s.referenceLookDir, goal, s.referenceUpDir);
  const Vec3 right = cross(s.referenceUpDir, goal);
  const Vec3 goalH = goal - engine::project(goal, s.referenceUpDir);
  const float vAngle = AngleAroundAxis(goalH, goal, right);

  const float hThr = std::max(0.0f, std::abs(hAngle) - s.thresholdAngleDifference) * sign(hAngle);
  const float vThr = std::max(0.0f, std::abs(vAngle) - s.thresholdAngleDifference) * sign(vAngle);
  const float m = s.bendingMultiplier;
  // The larger demand wins: the scaled angle beyond the threshold, or the bend that leaves at most
  // maxAngleDifference. With angle 50, threshold 10, multiplier 0.5 and maximum difference 20,
  // that is 40 * 0.5 = 20 against 50 - 20 = 30, so 30; a maxBendingAngle of 25 then cuts it to 25.
  float hBend = std::max(std::abs(hThr) * std::abs(m), std::abs(hAngle) - s.maxAngleDifference) *
                sign(hAngle) * sign(m);
  float vBend = std::max(std::abs(vThr) * std::abs(m), std::abs(vAngle) - s.maxAngleDifference) *
                sign(vAngle) * sign(m);
  hBend = std::clamp(hBend, -s.maxBendingAngle, s.maxBendingAngle);
  vBend = std::clamp(vBend, -s.maxBendingAngle, s.maxBendingAngle);

  const Vec3 refRight = cross(s.referenceUpDir, s.referenceLookDir);
  // Clamped so that a long frame lands on the wanted angle and does not overshoot it.
  const float follow = engine::clamp01(dt * s.responsiveness);
  s.angleH = engine::lerp(s.angleH, hBend, follow);
  s.angleV = engine::lerp(s.angleV, vBend, follow);

  Vec3 look = Quat::angle_axis(s.angleH, s.referenceUpDir) *
              (Quat::angle_axis(s.angleV, refRight) * s.referenceLookDir);
  Vec3 up = s.referenceUpDir;
  engine::orthonormalize(look, up);
  // The up direction follows at a fixed rate of its own, whatever the responsiveness.
  s.dirUp = engine::slerp(s.dirUp, up, dt * 5);
  engine::orthonormalize(look, s.dirUp);

  // The world-space turn that takes the reference look to the smoothed one.
  const Quat delta = (p * Quat::look_rotation(look, s.dirUp)) *
                     (p * Quat::look_rotation(s.referenceLookDir, s.referenceUpDir)).inverse();
  // Each joint gets an equal share. Turning a parent carries its children along, so the shares add
  // up at the last joint: with two joints and effect 1, each turns by half and the last ends with
  // the whole.
  const Quat step = engine::slerp(Quat::identity(), delta, effect / s.chainLength);
  Node* t = s.lastTransform.get();
  for (int i = 0; i < s.chainLength && t; ++i) {
    t->set_rotation(step * t->rotation());
    t = t->parent();
  }
}

}  // namespace qel
