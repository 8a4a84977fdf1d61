// The head-look rig: bends chains of joints (spine, neck, head) so that the character looks
// toward `target`, after the animation has posed it. Each chain takes a share of the turn,
// lags behind it by at most maxAngleDifference, bends at most maxBendingAngle and follows
// with a smoothing of `responsiveness` per second; the turn is shared evenly over the chain's
// joints. A joint listed in nonAffectedJoints turns its first child's direction to
// slerp(before the bend, after it, effect): at the default 0 it keeps its direction from
// before the bend, at 1 it follows the bend.
#pragma once

#include <vector>

#include "engine/core/component.h"
#include "engine/core/field_codec.h"
#include "engine/core/node.h"
#include "engine/core/ref.h"
#include "engine/math/math.h"

namespace qel {

struct BendingSegment {
  // Set in the content.
  engine::Ref<engine::Node> firstTransform;  // the top of the chain
  engine::Ref<engine::Node> lastTransform;   // the head end: firstTransform or below it
  float thresholdAngleDifference = 0;
  float bendingMultiplier = 0.6f;
  float maxAngleDifference = 30;
  float maxBendingAngle = 80;
  float responsiveness = 5;

  // Working state.
  float angleH = 0;
  float angleV = 0;
  engine::Vec3 dirUp;
  engine::Vec3 referenceLookDir;  // in the frame of firstTransform's parent
  engine::Vec3 referenceUpDir;
  int chainLength = 0;
  std::vector<engine::Quat> origRotations;  // index 0: the top of the chain
};

struct NonAffectedJoints {
  engine::Ref<engine::Node> joint;
  float effect = 0;  // share of the bend the joint's direction follows
};

class HeadLookController : public engine::Component {
 public:
  engine::Ref<engine::Node> rootNode;  // the own object when not set
  std::vector<BendingSegment> segments;
  std::vector<NonAffectedJoints> nonAffectedJoints;
  engine::Vec3 headLookVector{0, 0, 1};
  engine::Vec3 headUpVector{0, 1, 0};
  engine::Vec3 target;
  float effect = 1;
  bool overrideAnimation = false;

  void Start() override;
  void LateUpdate() override;

  // The signed angle in degrees from dirA to dirB about `axis`, both seen in the plane
  // square to the axis.
  static float AngleAroundAxis(engine::Vec3 dirA, engine::Vec3 dirB, engine::Vec3 axis);

 private:
  void bend(BendingSegment& s, float dt);
};

}  // namespace qel

namespace engine {

// {"firstTransform": path, "lastTransform": path, "thresholdAngleDifference": 0, ...}: the
// layout fields of a segment. A lastTransform that is not firstTransform or below it is an
// error naming the field.
template <>
struct FieldCodec<qel::BendingSegment> {
  static Status read(const Json& j, qel::BendingSegment& out, LoadContext& ctx);
  static void remap(qel::BendingSegment& s, const RemapTable& table);
};

// {"joint": path, "effect": 0.5}
template <>
struct FieldCodec<qel::NonAffectedJoints> {
  static Status read(const Json& j, qel::NonAffectedJoints& out, LoadContext& ctx);
  static void remap(qel::NonAffectedJoints& j, const RemapTable& table);
};

}  // namespace engine
