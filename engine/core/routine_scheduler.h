// RoutineScheduler: the world's list of running routines, resumed at the two routine points
// of the frame. Routines are owned here and end with their owning component.
//
// Routines are kept in start order (ids ascend, so an id is found by binary search) with an
// index of the ids each component owns: ending a component's routines costs what it owns,
// not what the world runs. Stopped entries stay in place until compact(), once per frame.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "engine/core/routine.h"

namespace engine {

class Component;

class RoutineScheduler {
 public:
  enum class Point { AfterUpdate, EndOfFrame };

  RoutineScheduler() = default;
  ~RoutineScheduler();
  RoutineScheduler(const RoutineScheduler&) = delete;
  RoutineScheduler& operator=(const RoutineScheduler&) = delete;

  // Runs the routine up to its first wait; keeps it unless it already finished.
  std::uint64_t start(Component& owner, Routine routine);
  void stop(std::uint64_t id);
  void stop_owned_by(const Component& owner);
  void stop_all();
  // Resumes every routine whose wait is over at this point of the frame.
  void resume(Point point);
  // Drops the entries of ended routines; the world calls it once at the end of each frame.
  void compact();

  std::size_t running() const;
  std::uint64_t frame() const { return frame_; }
  double time() const { return time_; }
  bool at_end_of_frame() const { return at_end_of_frame_; }
  void set_clock(std::uint64_t frame, double time) {
    frame_ = frame;
    time_ = time;
  }

 private:
  struct Entry {
    std::uint64_t id;
    Routine::Handle root;
    const Component* owner;
    std::weak_ptr<char> owner_alive;
    bool stopped = false;
    bool stop_requested = false;
  };
  bool ready(const RoutineWait& wait, Point point) const;
  // The entry of a routine that has not ended, or nullptr.
  Entry* find(std::uint64_t id);
  // Ends a routine; one that is running right now is ended when its current step returns.
  void finish(Entry& e);

  std::vector<Entry> entries_;  // in start order, ids ascending
  // The ids each component started; may still list routines that ended since the last
  // compaction, which drops them.
  std::unordered_map<const Component*, std::vector<std::uint64_t>> owned_;
  bool has_stopped_ = false;  // some entry waits for compaction
  std::uint64_t next_id_ = 1;
  std::uint64_t frame_ = 0;
  double time_ = 0;
  bool at_end_of_frame_ = false;
  int resuming_ = 0;  // > 0 while resume() runs: stopped entries are compacted afterwards
  std::vector<std::uint64_t> executing_;  // routines whose step is running, innermost last
};

}  // namespace engine
