// Tweens, sequences and the per-world service that steps them.
#include "engine/tween/tween.h"

#include <algorithm>
#include <cmath>

#include "engine/core/log.h"
#include "engine/ui/ui.h"

namespace engine {
namespace {

// Runs crossed in one step beyond which whole runs are skipped rather than replayed (a
// stalled frame must not replay thousands of repetitions).
constexpr long kMaxReplayedRuns = 1000;

// NaN fails this test as well as negatives and infinity, so what later arithmetic gets is finite
// and not below 0.
double checked_seconds(double seconds, const char* what) {
  if (seconds >= 0 && std::isfinite(seconds)) return seconds;
  log_warning("tween: ", what, " ", seconds, " s is not a time; using 0");
  return 0;
}

// A value moved from its start to `to`.
template <class V>
class ValueTween final : public Tween {
 public:
  ValueTween(std::function<V()> get, std::function<void(V)> set, V to, double seconds)
      : Tween(kDefaultEase),
        get_(std::move(get)),
        set_(std::move(set)),
        to_(to),
        duration_(seconds) {}

 protected:
  double run_length() const override { return duration_; }
  void begin() override { from_ = get_(); }
  void show(double t) override {
    // A duration of 0 gives fraction 1, so the show(0) with which play_to handles a zero length
    // writes the end value, and nothing is divided by 0.
    double f = duration_ > 0 ? t / duration_ : 1;
    double e = eased(ease_, f);
    // The ends are set exactly, not as the result of an interpolation.
    if (e == 1)
      set_(to_);
    else if (e == 0)
      set_(from_);
    else
      set_(lerp(from_, to_, static_cast<float>(e)));
  }
  void rewind() override { set_(from_); }

 private:
  std::function<V()> get_;
  std::function<void(V)> set_;
  V from_{};
  V to_;
  double duration_;
};

// An action at a point of a sequence: a part of no length whose completion is the action.
class CallPart final : public Tween {
 public:
  CallPart() : Tween(Ease::Linear) {}

 protected:
  double run_length() const override { return 0; }
  void begin() override {}
  void show(double) override {}
  void rewind() override {}
};

}  // namespace

// ---------------------------------------------------------------- handles

bool TweenHandle::running() const {
  auto t = tween_.lock();
  return t && t->running();
}

void TweenHandle::kill() {
  if (auto t = tween_.lock()) t->kill();
}

// ---------------------------------------------------------------- Tween

bool Tween::editable(const char* what) const {
  // The service steps a sequence and not its parts, so a part's own stepped_ stays false; the
  // parent's flag is what locks a part whose turn has not come.
  if (!stepped_ && !begun_ && !(parent_ && parent_->stepped_)) return true;
  refuse(what);
  return false;
}

void Tween::refuse(const char* what) const {
  log_warning("tween: ", what, " refused: the tween is already running");
}

Tween& Tween::with_delay(double seconds) {
  if (editable("delay")) delay_ = checked_seconds(seconds, "delay");
  return *this;
}

Tween& Tween::with_ease(Ease ease) {
  if (editable("ease")) ease_ = ease;
  return *this;
}

Tween& Tween::loop(int runs) {
  if (!editable("loop")) return *this;
  if (runs == 0 || runs < kEndless) {
    log_warning("tween: loop(", runs, ") is not a number of runs; running once");
    runs = 1;
  }
  runs_ = runs;
  return *this;
}

Tween& Tween::on_complete(std::function<void()> action) {
  // There is no editable() check here, so the action can be replaced while the tween runs. There
  // is one slot: a later call drops the earlier action.
  on_complete_ = std::move(action);
  return *this;
}

Tween& Tween::tie_to(const Tracked& owner) {
  if (!owner.alive()) killed_ = true;
  lifelines_.push_back(owner.liveness());
  return *this;
}

void Tween::kill() {
  // Only the flag changes; nothing is freed or removed here. A callback may therefore kill the
  // tween that is calling it: play_to and Sequence::show test the flag before they go on.
  killed_ = true;
}

bool Tween::lifelines_ok() const {
  for (const auto& life : lifelines_)
    if (life.expired()) return false;
  return true;
}

void Tween::complete() {
  done_ = true;
  if (on_complete_) {
    auto action = on_complete_;  // the action may replace it
    action();
  }
}

void Tween::reset_runs() {
  // begun_ is left as it is, so the next run does not call begin() again: start values are
  // captured once, and a nested sequence does not repeat its start action.
  entered_ = false;
  run_ = 0;
  done_ = false;
}

// One call may jump over several runs, which are caught up in order. With length 2 and 3 runs, t =
// 5 gives target 2: runs 0 and 1 are each shown at their end and rewound, then the last run shows
// 5 - 4 = 1. At t = 6 the last run is shown at 2 and the tween completes.
void Tween::play_to(double t) {
  if (killed_ || done_) return;
  if (t < 0) {
    // Only an eased sequence going back before a part's start gets here.
    if (entered_ && run_ == 0) show(0);
    return;
  }
  if (!entered_) {
    entered_ = true;
    if (!begun_) {
      begun_ = true;
      begin();
      if (killed_) return;
    }
  }
  const double length = run_length();
  // A run of no length would divide by 0 below, so it is shown and completed in one go, even when
  // set to loop endlessly.
  if (length <= 0) {  // all runs at once
    show(0);
    if (!killed_) complete();
    return;
  }
  const bool endless = runs_ == kEndless;
  long target = static_cast<long>(std::floor(t / length));
  // Held to the index of the last run, so that the loop below does not rewind that run and its end
  // values are left standing.
  if (!endless) target = std::min<long>(target, runs_ - 1);
  while (run_ < target) {
    show(length);  // the end of this run (parts of a sequence complete here)
    if (killed_) return;
    rewind();
    if (killed_) return;
    ++run_;
    // With target 5000 the first run is replayed, 4999 remain, and run_ jumps to 5000; with target
    // 800 each run is replayed. Completion actions of parts do not fire for the skipped runs. The
    // jump follows rewind(), so the tween stands at the start of a run.
    if (target - run_ > kMaxReplayedRuns) run_ = target;
  }
  if (!endless && t >= length * runs_) {
    show(length);
    if (!killed_) complete();
    return;
  }
  // run_ does not count down, so when an eased parent moves back into an earlier run the
  // difference is negative and is held at 0, the start of the current run.
  show(std::clamp(t - length * static_cast<double>(run_), 0.0, length));
}

// ---------------------------------------------------------------- Sequence

bool Sequence::accept(Tween& part, const char* how) {
  if (!editable(how)) return false;
  if (&part == this) {
    log_error("tween: a sequence cannot ", how, " itself");
    return false;
  }
  if (part.parent_) {
    log_error("tween: ", how, " refused: the tween is already part of a sequence");
    return false;
  }
  if (part.stepped_ || part.begun_) {
    log_error("tween: ", how, " refused: the tween has already started on its own");
    return false;
  }
  if (part.killed_) {
    log_warning("tween: ", how, " of a killed tween ignored");
    return false;
  }
  if (part.runs_ == kEndless) {
    log_warning("tween: an endless tween inside a sequence runs once");
    part.runs_ = 1;
  }
  return true;
}

void Sequence::place(std::shared_ptr<Tween> part, double start) {
  part->parent_ = this;
  // All runs of the part count: 3 runs of 2 s placed at 1 move the end to 7. The length is read
  // here once, so looping the part more often afterwards does not move end_.
  end_ = std::max(end_, start + part->total_length());
  auto at = std::upper_bound(parts_.begin(), parts_.end(), start,
                             [](double s, const Part& p) { return s < p.start; });
  parts_.insert(at, Part{std::move(part), start});
}

Sequence& Sequence::append(Tween& part) {
  if (!accept(part, "append")) return *this;
  // With the end at 3, a delay of 0.5 and a length of 2, the part runs from 3.5 to 5.5. The delay
  // is spent in the start time; show() does not subtract it again.
  double start = end_ + part.delay_;
  last_start_ = start;
  place(part.shared_from_this(), start);
  return *this;
}

Sequence& Sequence::join(Tween& part) {
  if (!accept(part, "join")) return *this;
  double start = last_start_ + part.delay_;
  // Joins chain: after a part at 3.5, a join with a delay of 0.25 starts at 3.75, and the join
  // after that counts from 3.75.
  last_start_ = start;
  place(part.shared_from_this(), start);
  return *this;
}

Sequence& Sequence::append_call(std::function<void()> action) {
  if (!editable("append_call")) return *this;
  auto call = std::make_shared<CallPart>();
  call->on_complete(std::move(action));
  // last_start_ is not moved, so a join after a call lines up with the tween added before the
  // call.
  place(call, end_);
  return *this;
}

Sequence& Sequence::append_wait(double seconds) {
  if (editable("append_wait")) end_ += checked_seconds(seconds, "wait");
  return *this;
}

Sequence& Sequence::when_started(std::function<void()> action) {
  if (editable("when_started")) on_started_ = std::move(action);
  return *this;
}

void Sequence::begin() {
  if (on_started_) on_started_();
}

void Sequence::show(double t) {
  // With a span of 4 and InQuad, t = 2 is fraction 0.5, eased to 0.25, so the parts stand at 1 and
  // one that starts at 0.5 gets play_to(0.5). Back eases leave 0..1, hence the clamp.
  double at = end_ > 0 ? std::clamp(end_ * eased(ease_, t / end_), 0.0, end_) : 0;
  if (t >= end_) at = end_;  // the last step lands on the end exactly
  for (std::size_t i = 0; i < parts_.size(); ++i) {
    std::shared_ptr<Tween> part = parts_[i].tween;  // a callback may kill this sequence
    part->play_to(at - parts_[i].start);
    if (killed_) return;
  }
}

void Sequence::rewind() {
  // Later parts first, so that the first part's start values are the ones left standing.
  for (auto it = parts_.rbegin(); it != parts_.rend(); ++it) {
    Tween& part = *it->tween;
    // If one part moved x from 0 to 5 and the next from 5 to 9, x is set to 5 and then to 0. A
    // part not yet entered may have captured no start value, and rewinding it would write a
    // default one into its target.
    if (part.entered_ && !part.killed_) part.rewind();
    part.reset_runs();
  }
}

bool Sequence::lifelines_ok() const {
  if (!Tween::lifelines_ok()) return false;
  for (const Part& p : parts_)
    if (!p.tween->lifelines_ok()) return false;
  return true;
}

// ---------------------------------------------------------------- TweenService

TweenService::TweenService(World& world) : world_(world) {
  hook_ = world_.add_frame_hook(FramePhase::Tweens, [this] { step(); });
}

TweenService::~TweenService() = default;

Tween& TweenService::keep(std::shared_ptr<Tween> tween, const Tracked& target) {
  tween->clock_ = world_.time();
  tween->tie_to(target);
  if (!target.alive()) log_warning("tween: the target has already been destroyed");
  active_.push_back(tween);
  return *tween;
}

template <class V>
Tween& TweenService::make(const Tracked& target, std::function<V()> get, std::function<void(V)> set,
                          V to, double seconds) {
  return keep(std::make_shared<ValueTween<V>>(std::move(get), std::move(set), to,
                                              checked_seconds(seconds, "duration")),
              target);
}

Tween& TweenService::fade_image(UiImage& image, float to, double seconds) {
  UiImage* i = &image;
  return make<float>(
      image, [i] { return i->color.a; }, [i](float a) { i->color.a = a; }, to, seconds);
}

Tween& TweenService::fade_text(UiText& text, float to, double seconds) {
  UiText* t = &text;
  return make<float>(
      text, [t] { return t->color.a; }, [t](float a) { t->color.a = a; }, to, seconds);
}

Tween& TweenService::fade_group(UiGroup& group, float to, double seconds) {
  UiGroup* g = &group;
  return make<float>(
      group, [g] { return g->alpha; }, [g](float a) { g->alpha = a; }, to, seconds);
}

Tween& TweenService::scale_to(Node& node, Vec3 to, double seconds) {
  Node* n = &node;
  return make<Vec3>(
      node, [n] { return n->local_scale(); }, [n](Vec3 s) { n->set_local_scale(s); }, to, seconds);
}

Tween& TweenService::move_local(Node& node, Vec3 to, double seconds) {
  Node* n = &node;
  return make<Vec3>(
      node, [n] { return n->local_position(); }, [n](Vec3 p) { n->set_local_position(p); }, to,
      seconds);
}

Tween& TweenService::move_local_x(Node& node, float to, double seconds) {
  Node* n = &node;
  return make<float>(
      node, [n] { return n->local_position().x; },
      [n](float v) {
        // Read afresh for each write, so that tweens of x, y and z on one node can run together
        // without undoing each other.
        Vec3 p = n->local_position();
        n->set_local_position({v, p.y, p.z});
      },
      to, seconds);
}

Tween& TweenService::move_local_y(Node& node, float to, double seconds) {
  Node* n = &node;
  return make<float>(
      node, [n] { return n->local_position().y; },
      [n](float v) {
        Vec3 p = n->local_position();
        n->set_local_position({p.x, v, p.z});
      },
      to, seconds);
}

Tween& TweenService::move_local_z(Node& node, float to, double seconds) {
  Node* n = &node;
  return make<float>(
      node, [n] { return n->local_position().z; },
      [n](float v) {
        Vec3 p = n->local_position();
        n->set_local_position({p.x, p.y, v});
      },
      to, seconds);
}

Tween& TweenService::move_anchored(UiRect& rect, Vec2 to, double seconds) {
  UiRect* r = &rect;
  return make<Vec2>(
      rect, [r] { return r->anchored_position(); }, [r](Vec2 p) { r->set_anchored_position(p); },
      to, seconds);
}

Tween& TweenService::move_anchored_x(UiRect& rect, float to, double seconds) {
  UiRect* r = &rect;
  return make<float>(
      rect, [r] { return r->anchored_position().x; }, [r](float v) { r->set_anchored_x(v); }, to,
      seconds);
}

Tween& TweenService::move_anchored_y(UiRect& rect, float to, double seconds) {
  UiRect* r = &rect;
  return make<float>(
      rect, [r] { return r->anchored_position().y; }, [r](float v) { r->set_anchored_y(v); }, to,
      seconds);
}

Tween& TweenService::tween_float(const Tracked& target, std::function<float()> get,
                                 std::function<void(float)> set, float to, double seconds) {
  if (!get || !set) {
    log_error("tween: tween_float needs a getter and a setter");
    Tween& dead = keep(std::make_shared<CallPart>(), target);
    dead.kill();
    return dead;
  }
  return make<float>(target, std::move(get), std::move(set), to, seconds);
}

Sequence& TweenService::sequence(const Tracked& owner) {
  auto s = std::make_shared<Sequence>(Sequence::MadeByService());
  keep(s, owner);
  return *s;
}

std::size_t TweenService::running_count() const {
  std::size_t n = 0;
  for (const auto& t : active_) n += !t->parent_ && t->running();
  return n;
}

void TweenService::kill_all() {
  for (const auto& t : active_) t->kill();
}

void TweenService::step() {
  const double now = world_.time();
  // Tweens made while this runs (in callbacks) start from the next frame.
  const std::size_t count = active_.size();
  // A callback may add a tween and make active_ reallocate, so the walk goes by index and holds
  // its own copy of the pointer.
  for (std::size_t i = 0; i < count; ++i) {
    std::shared_ptr<Tween> t = active_[i];
    if (t->parent_ || !t->running()) continue;
    if (!t->lifelines_ok()) {
      t->killed_ = true;  // its target is gone: no more changes, no callbacks
      continue;
    }
    t->stepped_ = true;
    // Made at 10 with a delay of 0.5 and first stepped at 10.4, a tween gets play_to(-0.1) and
    // does not begin, though its setup is locked from now on. At 10.7 it gets 0.2, begins and
    // shows 0.2 at once.
    t->elapsed_ += now - t->clock_;
    t->clock_ = now;
    t->play_to(t->elapsed_ - t->delay_);
  }
  // Erasing waits until the loop is over so that the indexes hold. Parts leave the list here too;
  // their sequence's pointer keeps them alive.
  std::erase_if(active_, [](const auto& t) { return t->parent_ || !t->running(); });
}

}  // namespace engine
