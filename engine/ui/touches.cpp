/*
 * Keeps the list of fingers and the primary pointer up to date from platform input, then passes
 * each accepted change to UiService as a pointer event. Changes are stamped with the world's frame
 * number, and the readers compare that stamp with the current frame, so nothing has to be reset
 * when a frame ends. The list is updated before the service is called, so handlers that read it
 * see the new state.
 */
#include "engine/ui/touches.h"

#include <algorithm>

#include "engine/ui/ui.h"

namespace engine {

// Has to run before f.position is overwritten. Later changes in the same frame keep the first
// start: 100 to 104 to 109 reads as a delta of 9.
void TouchScreen::touch_up(Finger& f) {
  if (f.changed != world_.frame()) f.frame_start = f.position;
  f.changed = world_.frame();
}

TouchScreen::Finger* TouchScreen::find_down(int id) {
  for (Finger& f : fingers_)
    if (f.id == id && down(f)) return &f;
  return nullptr;
}

void TouchScreen::begin(int id, Vec2 screen) {
  if (find_down(id)) {
    move(id, screen);
    return;
  }
  // Fingers lifted in an earlier frame are gone; one lifted this frame under the same id
  // stays listed beside the new one until the frame ends.
  std::erase_if(fingers_, [&](const Finger& f) { return !listed(f); });
  // Counted before the new finger is added. When the primary lifts while others stay down, none of
  // them takes over; the next primary needs a begin with no finger down.
  bool first = touch_count() == 0;
  fingers_.push_back({id, TouchPhase::Began, screen, screen, world_.frame()});
  if (first) {
    primary_ = id;
    primary_pressed_ = world_.frame();
    primary_position_ = screen;
  }
  UiService::of(world_).pointer_down(id, screen);
}

bool TouchScreen::move(int id, Vec2 screen) {
  Finger* f = find_down(id);
  if (!f) return false;
  // A finger that went down this frame stays Began however far it moves before the frame ends.
  bool began_now = f->phase == TouchPhase::Began && f->changed == world_.frame();
  // Stamps the current frame, so began_now has to be worked out first.
  touch_up(*f);
  if (!began_now) f->phase = TouchPhase::Moved;
  f->position = screen;
  if (primary_ == id) primary_position_ = screen;
  UiService::of(world_).pointer_move(id, screen);
  return true;
}

bool TouchScreen::lift(int id, Vec2 screen, TouchPhase phase) {
  Finger* f = find_down(id);
  if (!f) return false;
  touch_up(*f);
  f->phase = phase;
  f->position = screen;
  if (primary_ == id) {
    primary_.reset();
    primary_released_ = world_.frame();
    primary_position_ = screen;
  }
  return true;
}

bool TouchScreen::end(int id, Vec2 screen) {
  if (!lift(id, screen, TouchPhase::Ended)) return false;
  UiService::of(world_).pointer_up(id, screen);
  return true;
}

bool TouchScreen::cancel(int id) {
  Finger* f = find_down(id);
  if (!f || !lift(id, f->position, TouchPhase::Canceled)) return false;
  UiService::of(world_).pointer_cancel(id);
  return true;
}

Touch TouchScreen::read(const Finger& f) const {
  // A finger that went down in frame 10 and stayed still reads Stationary in frame 11, though its
  // stored phase is still Began.
  if (f.changed != world_.frame()) return {f.id, TouchPhase::Stationary, f.position, {}};
  return {f.id, f.phase, f.position, f.position - f.frame_start};
}

int TouchScreen::touch_count() const {
  return static_cast<int>(std::count_if(fingers_.begin(), fingers_.end(), down));
}

// index drops just for fingers that are down; an index out of range gives a default Touch.
Touch TouchScreen::touch(int index) const {
  for (const Finger& f : fingers_)
    if (down(f) && index-- == 0) return read(f);
  return {};
}

std::vector<Touch> TouchScreen::touches() const {
  std::vector<Touch> out;
  for (const Finger& f : fingers_)
    if (listed(f)) out.push_back(read(f));
  return out;
}

std::optional<Touch> TouchScreen::find(int id) const {
  std::optional<Touch> out;
  for (const Finger& f : fingers_)
    if (f.id == id && listed(f)) out = read(f);  // the latest under that id
  return out;
}

bool TouchScreen::primary_pressed_this_frame() const {
  return primary_pressed_ == world_.frame();
}

bool TouchScreen::primary_released_this_frame() const {
  return primary_released_ == world_.frame();
}

bool TouchScreen::primary_down() const {
  return primary_.has_value();
}

}  // namespace engine
