/*
 * The session feeds each frame's sighting into a target, and only a change of status becomes a
 * notification: first to the observer components on the target's object, then to its runtime
 * listeners. The relay is such an observer and turns the change into shown or hidden content and
 * found or lost events. A finder renames a target through begin_tracking, whose silent reset makes
 * the next sighting count as a new find.
 */
#include "engine/ar/tracking.h"

#include "engine/ar/session.h"
#include "engine/core/log.h"
#include "engine/core/node.h"
#include "engine/core/showable.h"
#include "engine/core/world.h"

namespace engine {

std::string_view tracking_status_name(TrackingStatus status) {
  switch (status) {
    case TrackingStatus::NoPose:
      return "NoPose";
    case TrackingStatus::Limited:
      return "Limited";
    case TrackingStatus::Detected:
      return "Detected";
    case TrackingStatus::Tracked:
      return "Tracked";
    case TrackingStatus::ExtendedTracked:
      return "ExtendedTracked";
  }
  return "Unknown";
}

// ---- TrackedTarget

void TrackedTarget::Awake() {
  // A finder may have named the target before Awake ran; that name wins over the layout's. A
  // target without a name is registered too, and the session passes over it until it gets one.
  if (!named_) name_ = initial_name;
  world().service<ArSession>().add_target(*this);
}

void TrackedTarget::begin_tracking(std::string name) {
  name_ = std::move(name);
  named_ = true;
  // Without this reset, a target already Tracked under its old name would go from Tracked to
  // Tracked when the new one is seen, and set_status would report nothing.
  status_ = TrackingStatus::NoPose;
}

// Runs every followed frame, so the pose stays current even while the status is unchanged and
// nobody is notified.
void TrackedTarget::observe(bool seen, std::optional<TargetPose> pose) {
  // Set first: the found notification may read it.
  pose_ = seen ? pose : std::nullopt;
  set_status(seen ? TrackingStatus::Tracked : TrackingStatus::NoPose);
}

void TrackedTarget::set_status(TrackingStatus status) {
  if (status == status_) return;
  TrackingStatus before = status_;
  status_ = status;
  // Observers may destroy components of this object; walk a snapshot of live ones.
  std::vector<Ref<Component>> observers;
  for (const auto& c : node().components())
    if (dynamic_cast<TrackingObserver*>(c.get()) && c->alive()) observers.emplace_back(c.get());
  for (const auto& ref : observers)
    if (Component* c = ref.get())
      dynamic_cast<TrackingObserver*>(c)->on_tracking_changed(*this, before, status);
  status_changed.invoke(before, status);
}

// ---- TrackingRelay

void TrackingRelay::set_showables_enabled(bool on) {
  // Showable is reached as a separate base, so the cast crosses to Component to find the enable
  // switch; a Showable that is no Component is left alone.
  for (Showable* s : node().get_in_children<Showable>(true))
    if (auto* c = dynamic_cast<Component*>(s)) c->set_enabled(on);
}

// Reacts to the new status alone: Detected to Tracked raises found again, and NoPose to Limited
// raises lost. The session's own updates only alternate between NoPose and Tracked, so they give
// one event per change of view.
void TrackingRelay::on_tracking_changed(TrackedTarget& target, TrackingStatus before,
                                        TrackingStatus now) {
  log_debug("'", node().path(), "' tracking '", target.target_name(),
            "': ", tracking_status_name(before), " -> ", tracking_status_name(now));
  ArSession* session = in_world() ? &world().service<ArSession>() : nullptr;
  // Content is shown before anyone hears of the find, and hidden before anyone hears of
  // the loss, so listeners never see it in the wrong state.
  if (is_found_status(now)) {
    set_showables_enabled(true);
    if (session) session->target_found.invoke(target);
    found.invoke();
  } else {
    set_showables_enabled(false);
    if (session) session->target_lost.invoke(target);
    lost.invoke();
  }
}

// ---- finders and tracker

TrackedTarget& TargetFinder::enable_tracking(const SearchResult& result, Node& target_object) {
  TrackedTarget* target = target_object.get<TrackedTarget>();
  if (!target) target = &target_object.add<TrackedTarget>();
  log_debug("'", target_object.path(), "' now tracks '", result.target_name, "'");
  target->begin_tracking(result.target_name);
  return *target;
}

TargetTracker::TargetTracker() {
  add_finder();
}

std::vector<TargetFinder*> TargetTracker::target_finders() const {
  std::vector<TargetFinder*> out;
  for (const auto& f : finders_) out.push_back(f.get());
  return out;
}

// Finders are held by pointer, so the returned reference survives later additions and ends only
// with remove_all_finders() or the tracker.
TargetFinder& TargetTracker::add_finder() {
  finders_.push_back(std::make_unique<TargetFinder>());
  return *finders_.back();
}

void TargetTracker::remove_all_finders() {
  finders_.clear();
}

}  // namespace engine
