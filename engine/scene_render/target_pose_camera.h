// TargetPoseCamera: the AR camera placed by the tracked pose. While its target is tracked
// with a measured pose, each frame (as soon as tracking is updated, before the frame's
// updates) it moves its object to where the real camera stands before the printed target
// and gives the object's ViewCamera the real camera's lens, so that what hangs under the
// target is drawn on the paper in the camera picture, in perspective. Without a pose (a
// backend that measures none, the target not seen) the object goes back to where it stood
// and the camera to its field of view.
//
// The target's plane in the scene is its object's x-z plane: the printed picture's top edge
// runs along +x at the +z end, its face looks up (+y), one unit of the object is one unit
// of the pose (the printed width is the target's size).
#pragma once

#include "engine/core/component.h"
#include "engine/core/ref.h"
#include "engine/core/signal.h"
#include "engine/math/math.h"

namespace engine {

class TrackedTarget;
struct TargetPose;

class TargetPoseCamera : public Component {
 public:
  Ref<TrackedTarget> target;  // layout field "target": the object tracked

  // Whether the pose placed the camera this frame.
  bool placed() const { return placed_; }

  void Awake() override;
  void OnDisable() override;

  // Where a camera stands, in the frame of the target's object, to see the target at `pose`
  // (the pose's camera frame: x right, y down, z forward).
  struct Placement {
    Vec3 position;
    Quat rotation;
  };
  static Placement placement_for(const TargetPose& pose);

 private:
  void place();
  void go_home();

  Connection updated_;
  bool placed_ = false;
  Vec3 home_position_;
  Quat home_rotation_;
};

}  // namespace engine
