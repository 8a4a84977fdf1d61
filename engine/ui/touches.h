// The touch screen: the fingers on it this frame, with ids, phases and positions, read by
// components that follow gestures themselves; every change is also handed to the pointer
// layer (UiService), which turns it into drags and clicks on interface elements.
//
// Input arrives during the frame's Poll step (session steps, the window's events). A finger's
// phase is that of its last change in this frame; a finger that did not change this frame
// is Stationary. A finger lifted this frame is still listed (Ended or Canceled) until the
// next frame, but no longer counted among the fingers down.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/core/world.h"
#include "engine/math/math.h"

namespace engine {

enum class TouchPhase { Began, Moved, Stationary, Ended, Canceled };

struct Touch {
  int id = 0;
  TouchPhase phase = TouchPhase::Began;
  Vec2 position;  // screen pixels, y up
  Vec2 delta;     // movement since the previous frame
  bool down() const { return phase != TouchPhase::Ended && phase != TouchPhase::Canceled; }
};

class TouchScreen : public WorldService {
 public:
  explicit TouchScreen(World& world) : world_(world) {}
  static TouchScreen& of(World& world) { return world.service<TouchScreen>(); }

  // --- input from the platform. A begin for a finger already down moves it; a move or an
  // end for a finger that is not down is ignored (returns false).
  void begin(int id, Vec2 screen);
  bool move(int id, Vec2 screen);
  bool end(int id, Vec2 screen);
  // Lifted without a click (the system took the touch, or it left the screen).
  bool cancel(int id);

  // --- reading
  // The fingers down, in the order they went down.
  int touch_count() const;
  // The index-th finger down (0 <= index < touch_count()), in the order they went down.
  Touch touch(int index) const;
  // Every finger of this frame: those down and those lifted this frame.
  std::vector<Touch> touches() const;
  std::optional<Touch> find(int id) const;

  // The primary pointer is the finger that went down while no other was: a mouse's button.
  bool primary_pressed_this_frame() const;
  bool primary_released_this_frame() const;
  bool primary_down() const;
  // Where the primary pointer is, or was when it last lifted.
  Vec2 primary_position() const { return primary_position_; }

 private:
  struct Finger {
    int id = 0;
    TouchPhase phase = TouchPhase::Began;
    Vec2 position;
    Vec2 frame_start;           // where it was when this frame began
    std::uint64_t changed = 0;  // the frame of the last change
  };
  static constexpr std::uint64_t kNever = ~std::uint64_t{0};
  bool listed(const Finger& f) const { return f.changed == world_.frame() || down(f); }
  static bool down(const Finger& f) {
    return f.phase != TouchPhase::Ended && f.phase != TouchPhase::Canceled;
  }
  Touch read(const Finger& f) const;
  Finger* find_down(int id);
  // Marks a change of `f` in this frame, keeping where it was when the frame began.
  void touch_up(Finger& f);
  bool lift(int id, Vec2 screen, TouchPhase phase);

  World& world_;
  std::vector<Finger> fingers_;
  std::optional<int> primary_;
  std::uint64_t primary_pressed_ = kNever, primary_released_ = kNever;
  Vec2 primary_position_;
};

}  // namespace engine
