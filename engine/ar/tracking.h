// Tracking: targets the camera follows, the finders that point a target object at a cloud
// search result, and the relay that shows or hides a target's content and raises found and
// lost as the tracking status changes.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ar/cloud_recognizer.h"
#include "engine/core/component.h"
#include "engine/core/event.h"
#include "engine/math/camera_lens.h"

namespace engine {

enum class TrackingStatus { NoPose, Limited, Detected, Tracked, ExtendedTracked };

std::string_view tracking_status_name(TrackingStatus status);
// Detected, tracked and extended-tracked: the target is in view.
constexpr bool is_found_status(TrackingStatus s) {
  return s == TrackingStatus::Detected || s == TrackingStatus::Tracked ||
         s == TrackingStatus::ExtendedTracked;
}

class TrackedTarget;

// Where a tracked target's plane lies in the camera's frame (x right, y down, z forward, in
// the target's own units: its printed width is its size): rotation (row-major 3x3) and
// translation of the target's centre; the target's x runs along its top edge, its y down
// its side.
struct TargetPose {
  std::array<float, 9> rotation{1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::array<float, 3> translation{0, 0, 0};
};

// Components on a target's object that implement this hear each status change of its
// TrackedTarget, in component order, before the target's runtime listeners.
class TrackingObserver {
 public:
  virtual ~TrackingObserver() = default;
  virtual void on_tracking_changed(TrackedTarget& target, TrackingStatus before,
                                   TrackingStatus now) = 0;
};

// An object the camera tracks under a target name (the image-target object). With an empty
// name it tracks nothing; a finder gives it the name of a recognised target. While its
// object is active the AR session sets its status each frame: tracked while the camera sees
// the named target, no pose otherwise. Once named (by the layout or by a finder pointing it
// at a search result) the target is kept: it is found each time it comes back into view and
// lost each time it leaves, without asking the cloud again, until a finder names another.
class TrackedTarget : public Component {
 public:
  // Layout field "target_name": a target tracked from the start.
  std::string initial_name;

  const std::string& target_name() const { return name_; }
  TrackingStatus status() const { return status_; }

  // Runtime listeners (before, now), after the TrackingObserver components.
  EventList<TrackingStatus, TrackingStatus> status_changed;

  // Starts tracking the target `name` afresh: the status goes back to no pose without a
  // notification, so the next frame that sees the target reports it found.
  void begin_tracking(std::string name);
  // Sets the status and notifies when it changes.
  void set_status(TrackingStatus status);
  // Whether the session updates the status from the camera.
  bool following() const { return !name_.empty(); }
  // The target's pose this frame, when the camera backend measures one (the vision backend
  // does, the scripted one does not); absent while the target is not seen.
  const std::optional<TargetPose>& pose() const { return pose_; }

  void Awake() override;

 private:
  friend class ArSession;
  // The camera's view this frame (called by the session while following).
  void observe(bool seen, std::optional<TargetPose> pose = std::nullopt);

  std::string name_;
  TrackingStatus status_ = TrackingStatus::NoPose;
  std::optional<TargetPose> pose_;
  bool named_ = false;  // begin_tracking ran before Awake: keep its name
};

// Shows and hides what hangs under a tracked object. On a status change to detected,
// tracked or extended-tracked it enables every Showable (renderers, colliders, canvases) of
// its object and everything below it, inactive objects included, and then raises `found`;
// on a change to any other status it disables them and raises `lost`.
class TrackingRelay : public Component, public TrackingObserver {
 public:
  EventList<> found;  // layout field "found"
  EventList<> lost;   // layout field "lost"

  void on_tracking_changed(TrackedTarget& target, TrackingStatus before,
                           TrackingStatus now) override;

 private:
  void set_showables_enabled(bool on);
};

// Points a target object at a search result.
class TargetFinder {
 public:
  // Makes `target_object`'s TrackedTarget (one is added when it has none) track the
  // result's target under the target's name, and returns it. The object itself becomes the
  // tracked target: nothing is copied.
  TrackedTarget& enable_tracking(const SearchResult& result, Node& target_object);
};

// The tracker of image targets and its finders (the session starts it with one, for the
// cloud database).
class TargetTracker {
 public:
  TargetTracker();
  // The finders in the order added; valid until the list changes.
  std::vector<TargetFinder*> target_finders() const;
  TargetFinder& add_finder();
  void remove_all_finders();

 private:
  std::vector<std::unique_ptr<TargetFinder>> finders_;
};

}  // namespace engine
