// Following one recognised target from camera picture to camera picture on the device:
// corners found by the cloud become a set of tracked points (their places on the target
// known through the homography), moved by pyramidal optical flow each picture; when too few
// points survive, the target's own features (taken from the picture it was recognised in)
// find it again. Each followed picture gives the target's corners and, from the camera's
// intrinsics, its pose by perspective-n-point.
#pragma once

#include <array>
#include <memory>
#include <optional>

#include "engine/ar/tracking.h"
#include "engine/image/image.h"
#include "engine/math/camera_lens.h"
#include "engine/vision/marker_recognizer.h"

namespace engine {

class MarkerTracker {
 public:
  MarkerTracker();
  ~MarkerTracker();
  MarkerTracker(MarkerTracker&&) noexcept;
  MarkerTracker& operator=(MarkerTracker&&) noexcept;

  // Starts following the target seen at `corners` in `picture`; its printed width is `width`
  // and its height over width `aspect`. False when the region gives nothing to follow.
  bool start(const Image& picture, const TargetCorners& corners, float width, float aspect);
  // The next camera picture: true while the target is still followed (by flow, or found
  // again by its features); false once it is lost. A lost tracker remembers the target:
  // look_again() looks for it in later pictures.
  bool follow(const Image& picture);
  // The newest camera picture, once a frame while the target is lost: it is looked for in
  // one call of kLookEvery (a look is a whole detection, many times the cost of following),
  // so a lost target costs little per frame and is found again within a few. True once found.
  bool look_again(const Image& picture);
  // Looks for the remembered target in `picture` by its features alone, at once.
  bool find_again(const Image& picture);

  static constexpr int kLookEvery = 4;

  bool following() const { return following_; }
  bool remembers() const;
  const TargetCorners& corners() const { return corners_; }
  // The followed target's pose as `camera` sees it (its focal lengths and principal point).
  std::optional<TargetPose> pose(const CameraLens& camera) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  TargetCorners corners_{};
  bool following_ = false;
};

}  // namespace engine
