#include "engine/scene_render/target_pose_camera.h"

#include "engine/ar/session.h"
#include "engine/ar/tracking.h"
#include "engine/core/node.h"
#include "engine/core/world.h"
#include "engine/scene_render/view_camera.h"

namespace engine {
namespace {

// The pose's frame (x right, y down its side, z into the paper) in the target object's
// frame (x right, the picture's top towards +z, its face up).
Vec3 from_target_frame(float x, float y, float z) {
  return {x, -z, -y};
}

}  // namespace

TargetPoseCamera::Placement TargetPoseCamera::placement_for(const TargetPose& pose) {
  const auto& r = pose.rotation;  // target to camera, row-major
  const auto& t = pose.translation;
  // The camera's axes in the target's frame are the rows of the rotation and its centre is
  // -R^T t. The scene's camera looks along its z with y up: the pose camera's y flipped.
  const Vec3 down = from_target_frame(r[3], r[4], r[5]);
  const Vec3 forward = from_target_frame(r[6], r[7], r[8]);
  const Vec3 centre = from_target_frame(-(r[0] * t[0] + r[3] * t[1] + r[6] * t[2]),
                                        -(r[1] * t[0] + r[4] * t[1] + r[7] * t[2]),
                                        -(r[2] * t[0] + r[5] * t[1] + r[8] * t[2]));
  return {centre, Quat::look_rotation(forward, down * -1.0f)};
}

void TargetPoseCamera::Awake() {
  updated_ = world().service<ArSession>().tracking_updated.connect([this] { place(); });
}

void TargetPoseCamera::OnDisable() {
  go_home();
}

void TargetPoseCamera::go_home() {
  if (!placed_) return;
  placed_ = false;
  node().set_local_position(home_position_);
  node().set_local_rotation(home_rotation_);
  if (auto* camera = node().get<ViewCamera>()) camera->set_picture_lens(std::nullopt);
}

void TargetPoseCamera::place() {
  if (!active_and_enabled()) return;
  ViewCamera* camera = node().get<ViewCamera>();
  const TrackedTarget* t = target.get();
  const std::optional<TargetPose> pose =
      camera && t && t->node().active_in_hierarchy() ? t->pose() : std::nullopt;
  const std::optional<CameraLens> lens =
      pose ? world().service<ArSession>().backend().camera_lens() : std::nullopt;
  if (!pose || !lens) {
    go_home();
    return;
  }
  if (!placed_) {
    home_position_ = node().local_position();
    home_rotation_ = node().local_rotation();
    placed_ = true;
  }
  const Placement p = placement_for(*pose);
  const Node& on = t->node();
  node().set_position(on.local_to_world().transform_point(p.position));
  node().set_rotation(on.rotation() * p.rotation);
  camera->set_picture_lens(lens);
}

}  // namespace engine
