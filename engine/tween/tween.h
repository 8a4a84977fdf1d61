// engine/tween: values that change over time (alpha, scale, positions, any float), and
// sequences that place such changes on a time line of their own.
//
//   TweenService& tweens = TweenService::of(world());
//   tweens.scale_to(me, {1, 1, 1}, 0.4).with_ease(Ease::OutBack);
//   Sequence& s = tweens.sequence(*this);
//   s.when_started([this] { bar_rect->set_anchored_y(low); });
//   s.append(tweens.move_anchored_y(*bar_rect, high, 5).with_ease(Ease::Linear));
//   s.append(tweens.move_anchored_y(*bar_rect, low, 5).with_ease(Ease::Linear));
//   s.loop(kEndless);
//
// Timing. A tween's clock starts at the world time at which it is made. It is stepped by
// every tween phase of the frame that begins after it was made (so a tween made in Update
// or a routine is first stepped in that frame's tween phase, with no time passed yet; one
// made in a tween callback or in LateUpdate first moves in the next frame). Its delay runs
// first; when the delay is over it captures its start value and runs. A duration of 0
// therefore sets the end value in the first tween phase that finds the delay over, and its
// completion action runs there; nothing changes at the moment of creation.
//
// Each step moves a tween to "world time since it was made", so time left over at the end
// of one run or one part of a sequence carries into the next, whatever the frame step.
//
// Lifetime. Each tween has a target (the node or component it changes); a sequence has the
// owner it was made for. A tween whose target, owner or tie_to object has been destroyed
// ends at its next step with no further callbacks; a sequence ends when any of its parts'
// targets has gone. Screens tear their objects down, so their tweens end with them.
//
// The references returned are for setting a tween up at once; to reach it later keep a
// TweenHandle, which reads as not running once the tween has ended.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "engine/core/ref.h"
#include "engine/core/world.h"
#include "engine/math/math.h"
#include "engine/tween/ease.h"

namespace engine {

class Node;
class Sequence;
class Tween;
class TweenService;
class UiGroup;
class UiImage;
class UiRect;
class UiText;

// loop(kEndless): repeat until killed.
inline constexpr int kEndless = -1;

class TweenHandle {
 public:
  TweenHandle() = default;
  bool running() const;
  void kill();

 private:
  friend class Tween;
  explicit TweenHandle(std::weak_ptr<Tween> tween) : tween_(std::move(tween)) {}
  std::weak_ptr<Tween> tween_;
};

class Tween : public std::enable_shared_from_this<Tween> {
 public:
  virtual ~Tween() = default;
  Tween(const Tween&) = delete;
  Tween& operator=(const Tween&) = delete;

  // --- set up before its first step (later changes are refused with a warning)
  Tween& with_delay(double seconds);
  Tween& with_ease(Ease ease);
  // The number of runs in all (1 by default) or kEndless; each run starts again from the
  // values the first one began with.
  Tween& loop(int runs);
  // Runs once when the last run has finished (never for endless tweens or killed ones).
  Tween& on_complete(std::function<void()> action);
  // Ends the tween, silently, when `owner` is destroyed (for callbacks that use it).
  Tween& tie_to(const Tracked& owner);

  // Stops where it stands; no completion action.
  void kill();
  bool running() const { return !killed_ && !done_; }
  bool completed() const { return done_; }
  double delay() const { return delay_; }
  // The length of one run, without the delay.
  double duration() const { return run_length(); }
  int runs() const { return runs_; }
  TweenHandle handle() { return TweenHandle(weak_from_this()); }

 protected:
  explicit Tween(Ease ease) : ease_(ease) {}

  virtual double run_length() const = 0;
  // The first start: captures the start values or raises the start action.
  virtual void begin() = 0;
  // Shows one run at time t, 0..run_length().
  virtual void show(double t) = 0;
  // Puts back the values the run began with, for a restart.
  virtual void rewind() = 0;
  virtual bool lifelines_ok() const;

  bool editable(const char* what) const;
  void refuse(const char* what) const;

  Ease ease_;

 private:
  friend class Sequence;
  friend class TweenService;

  // Moves to time t since the start (after the delay): start, runs, restarts, completion.
  void play_to(double t);
  void complete();
  // A parent sequence restarts: this part starts again at its place.
  void reset_runs();
  double total_length() const { return run_length() * (runs_ == kEndless ? 1 : runs_); }

  double delay_ = 0;
  int runs_ = 1;
  std::function<void()> on_complete_;
  std::vector<std::weak_ptr<char>> lifelines_;
  bool begun_ = false;    // captured its start values (once)
  bool entered_ = false;  // entered the current run of its parent
  long run_ = 0;
  bool done_ = false;
  bool killed_ = false;
  bool stepped_ = false;  // the service has stepped it (its clock is running)
  Sequence* parent_ = nullptr;
  double clock_ = 0;  // world time of the last step (top level only)
  double elapsed_ = 0;
};

// Parts placed on a time line. The sequence's time may be eased as a whole: at elapsed
// fraction f of a run its parts stand at time span * eased(ease, f) (held to the time line).
// Parts are added before the sequence's first step and then belong to it; a part's own
// delay moves its place, its completion action runs each time a run passes its end, and
// each new run of the sequence first puts every part back to where it began.
class Sequence final : public Tween {
 public:
  // After everything so far (the end of the latest part), plus the part's own delay.
  Sequence& append(Tween& part);
  // Where the part added just before starts (after that one's delay), plus this part's
  // own delay.
  Sequence& join(Tween& part);
  // An action at the end of everything so far.
  Sequence& append_call(std::function<void()> action);
  // Moves the end of the time line on by `seconds`.
  Sequence& append_wait(double seconds);
  // Runs once, when the sequence first starts (after its delay, before any part moves);
  // not again on later runs.
  Sequence& when_started(std::function<void()> action);

  Sequence& with_delay(double seconds) {
    Tween::with_delay(seconds);
    return *this;
  }
  Sequence& with_ease(Ease ease) {
    Tween::with_ease(ease);
    return *this;
  }
  Sequence& loop(int runs) {
    Tween::loop(runs);
    return *this;
  }
  Sequence& on_complete(std::function<void()> action) {
    Tween::on_complete(std::move(action));
    return *this;
  }
  Sequence& tie_to(const Tracked& owner) {
    Tween::tie_to(owner);
    return *this;
  }

  // The length of one run of the time line.
  double span() const { return end_; }

  // Sequences are made by TweenService::sequence only (so that one is always stepped).
  class MadeByService {
    friend class TweenService;
    MadeByService() = default;
  };
  explicit Sequence(MadeByService) : Tween(Ease::Linear) {}

 protected:
  double run_length() const override { return end_; }
  void begin() override;
  void show(double t) override;
  void rewind() override;
  bool lifelines_ok() const override;

 private:
  struct Part {
    std::shared_ptr<Tween> tween;
    double start;
  };
  bool accept(Tween& part, const char* how);
  void place(std::shared_ptr<Tween> part, double start);

  std::vector<Part> parts_;  // by start time, then in the order added
  double end_ = 0;
  double last_start_ = 0;
  std::function<void()> on_started_;
};

// The tweens of one world, stepped in the frame's tween phase.
class TweenService : public WorldService {
 public:
  explicit TweenService(World& world);
  ~TweenService() override;
  static TweenService& of(World& world) { return world.service<TweenService>(); }

  // Alpha of a colour (image, text) or of a group, to `to` over `seconds`.
  Tween& fade_image(UiImage& image, float to, double seconds);
  Tween& fade_text(UiText& text, float to, double seconds);
  Tween& fade_group(UiGroup& group, float to, double seconds);
  Tween& scale_to(Node& node, Vec3 to, double seconds);
  Tween& move_local(Node& node, Vec3 to, double seconds);
  Tween& move_local_x(Node& node, float to, double seconds);
  Tween& move_local_y(Node& node, float to, double seconds);
  Tween& move_local_z(Node& node, float to, double seconds);
  Tween& move_anchored(UiRect& rect, Vec2 to, double seconds);
  Tween& move_anchored_x(UiRect& rect, float to, double seconds);
  Tween& move_anchored_y(UiRect& rect, float to, double seconds);
  // Any float, read once at the start through `get` and written through `set`; the tween
  // lives as long as `target`.
  Tween& tween_float(const Tracked& target, std::function<float()> get,
                     std::function<void(float)> set, float to, double seconds);
  // An empty sequence that lives as long as `owner`.
  Sequence& sequence(const Tracked& owner);

  // Tweens and sequences at the top level that have not ended.
  std::size_t running_count() const;
  void kill_all();

 private:
  template <class V>
  Tween& make(const Tracked& target, std::function<V()> get, std::function<void(V)> set, V to,
              double seconds);
  Tween& keep(std::shared_ptr<Tween> tween, const Tracked& target);
  void step();

  World& world_;
  Connection hook_;
  std::vector<std::shared_ptr<Tween>> active_;
};

}  // namespace engine
