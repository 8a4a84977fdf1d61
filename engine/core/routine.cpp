/*
 * Each wait writes what it waits for into its coroutine's promise, and resume() tests that record
 * at the two routine points of a frame. It follows the child links from an entry's root to the
 * innermost routine and resumes that one if its wait is over. Ending a routine destroys its
 * coroutine but leaves the entry marked as stopped, so indices stay valid until compact() erases
 * it. The clock must be set before resume(), since waits are measured against it.
 */
#include "engine/core/routine.h"

#include <algorithm>
#include <exception>

#include "engine/core/component.h"
#include "engine/core/log.h"
#include "engine/core/routine_scheduler.h"

namespace engine {
namespace {

// Tolerance for "has the wait's time come": fixed steps summed in floating point may land a
// hair below the deadline they are meant to reach.
constexpr double kTimeTolerance = 1e-6;

void set_wait(std::coroutine_handle<Routine::promise_type> h, RoutineWait wait) {
  auto& p = h.promise();
  // The stamp lets ready() tell a wait begun in this frame from an older one.
  if (p.scheduler) {
    wait.frame = p.scheduler->frame();
    wait.began_at_end_of_frame = p.scheduler->at_end_of_frame();
  }
  p.wait = std::move(wait);
}

}  // namespace

// Rethrows to reach the message. The coroutine then ends normally, so a routine awaiting this one
// carries on as if it had returned.
void Routine::promise_type::unhandled_exception() {
  try {
    throw;
  } catch (const std::exception& e) {
    log_error("routine stopped by an exception: ", e.what());
  } catch (...) {
    log_error("routine stopped by an exception");
  }
}

RoutineWait wait_of(RoutineWait::Kind kind) {
  RoutineWait w;
  w.kind = kind;
  return w;
}

void wait_next_frame::await_suspend(std::coroutine_handle<Routine::promise_type> h) const {
  set_wait(h, wait_of(RoutineWait::Kind::NextFrame));
}

void wait_end_of_frame::await_suspend(std::coroutine_handle<Routine::promise_type> h) const {
  set_wait(h, wait_of(RoutineWait::Kind::EndOfFrame));
}

void wait_seconds::await_suspend(std::coroutine_handle<Routine::promise_type> h) const {
  RoutineWait w = wait_of(RoutineWait::Kind::Seconds);
  // A wait of 0.4 begun at time 2.0 gets the deadline 2.4; without a scheduler the count starts
  // from 0.
  w.deadline = (h.promise().scheduler ? h.promise().scheduler->time() : 0) + seconds;
  set_wait(h, std::move(w));
}

void wait_until::await_suspend(std::coroutine_handle<Routine::promise_type> h) {
  RoutineWait w = wait_of(RoutineWait::Kind::Until);
  w.ready = std::move(ready);
  set_wait(h, std::move(w));
}

RoutineScheduler::~RoutineScheduler() {
  stop_all();
}

std::uint64_t RoutineScheduler::start(Component& owner, Routine routine) {
  Routine::Handle h = routine.release();
  if (!h) return 0;
  h.promise().scheduler = this;
  std::uint64_t id = next_id_++;
  std::size_t index = entries_.size();
  entries_.push_back(Entry{id, h, &owner, owner.liveness()});
  owned_[&owner].push_back(id);
  // While listed here the routine can stop itself: finish() only notes the request, and compact()
  // does nothing, so `index` survives the step even if nested starts reallocate entries_.
  executing_.push_back(id);
  h.resume();
  executing_.pop_back();
  Entry& e = entries_[index];  // indices hold until the next compaction
  if (e.stop_requested || h.done()) finish(e);
  // A routine that ended within its first step has no id to hand out.
  return e.stopped ? 0 : id;
}

RoutineScheduler::Entry* RoutineScheduler::find(std::uint64_t id) {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), id,
                             [](const Entry& e, std::uint64_t wanted) { return e.id < wanted; });
  return it != entries_.end() && it->id == id && !it->stopped ? &*it : nullptr;
}

void RoutineScheduler::finish(Entry& e) {
  if (e.stopped) return;
  if (std::find(executing_.begin(), executing_.end(), e.id) != executing_.end()) {
    e.stop_requested = true;  // destroyed once its current step returns
    return;
  }
  e.stopped = true;
  has_stopped_ = true;
  // The frame's destructors may start or stop routines: `e` is not touched afterwards.
  Routine::Handle root = std::exchange(e.root, {});
  if (root) root.destroy();
}

void RoutineScheduler::stop(std::uint64_t id) {
  if (Entry* e = find(id)) finish(*e);
}

void RoutineScheduler::stop_owned_by(const Component& owner) {
  auto it = owned_.find(&owner);
  if (it == owned_.end()) return;
  // Taken out before anything is destroyed, because a coroutine's destructors may start or stop
  // routines and so change owned_.
  std::vector<std::uint64_t> ids = std::move(it->second);
  owned_.erase(it);
  for (std::uint64_t id : ids)
    if (Entry* e = find(id); e && e->owner == &owner) finish(*e);
}

void RoutineScheduler::stop_all() {
  owned_.clear();
  // The size is read again on each pass, so routines started by destructors along the way are
  // ended too.
  for (std::size_t i = 0; i < entries_.size(); ++i) finish(entries_[i]);
}

std::size_t RoutineScheduler::running() const {
  return static_cast<std::size_t>(
      std::count_if(entries_.begin(), entries_.end(), [](const Entry& e) { return !e.stopped; }));
}

bool RoutineScheduler::ready(const RoutineWait& wait, Point point) const {
  using Kind = RoutineWait::Kind;
  // Begun during the updates of frame 7, this wait ends at the end of frame 7; begun in that
  // end-of-frame pass itself, it ends in frame 8.
  if (wait.kind == Kind::EndOfFrame)
    return point == Point::EndOfFrame && (frame_ > wait.frame || !wait.began_at_end_of_frame);
  if (point != Point::AfterUpdate || frame_ <= wait.frame) return false;
  switch (wait.kind) {
    case Kind::NextFrame:
      return true;
    case Kind::Seconds:
      return time_ + kTimeTolerance >= wait.deadline;
    case Kind::Until:
      return wait.ready && wait.ready();
    default:
      return false;
  }
}

void RoutineScheduler::resume(Point point) {
  at_end_of_frame_ = point == Point::EndOfFrame;
  ++resuming_;
  std::size_t count = entries_.size();  // routines started meanwhile wait for their turn
  for (std::size_t i = 0; i < count; ++i) {
    if (entries_[i].stopped) continue;
    if (entries_[i].owner_alive.expired()) {
      finish(entries_[i]);
      continue;
    }
    // Only the innermost routine has a wait to test; when it finishes, its final suspend passes
    // control straight to its parent.
    Routine::promise_type* leaf = &entries_[i].root.promise();
    while (leaf->child) leaf = leaf->child;
    if (!ready(leaf->wait, point)) continue;
    // Cleared before resuming, since the step may record its next wait in the same place.
    leaf->wait = {};
    std::uint64_t id = entries_[i].id;
    executing_.push_back(id);
    Routine::Handle::from_promise(*leaf).resume();
    executing_.pop_back();
    // Looked up again because the step may have started routines and moved the entries.
    Entry& e = entries_[i];
    if (e.stop_requested || e.root.done()) finish(e);
  }
  --resuming_;
  at_end_of_frame_ = false;
}

void RoutineScheduler::compact() {
  // Erasing shifts entries, which would break the indices held by start() and resume().
  if (!has_stopped_ || resuming_ > 0 || !executing_.empty()) return;
  has_stopped_ = false;
  // Owners of ended routines forget them first, while their ids can still be looked up.
  std::vector<const Component*> owners;
  for (const Entry& e : entries_)
    if (e.stopped && (owners.empty() || owners.back() != e.owner)) owners.push_back(e.owner);
  std::sort(owners.begin(), owners.end());
  owners.erase(std::unique(owners.begin(), owners.end()), owners.end());
  for (const Component* owner : owners) {
    // The list may be gone already if stop_owned_by() or stop_all() took it.
    auto it = owned_.find(owner);
    if (it == owned_.end()) continue;
    std::erase_if(it->second, [this](std::uint64_t id) { return !find(id); });
    if (it->second.empty()) owned_.erase(it);
  }
  std::erase_if(entries_, [](const Entry& e) { return e.stopped; });
}

}  // namespace engine
