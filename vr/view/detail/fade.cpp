/*
 * Runs a fade, or a wait of the same length when there is nothing to fade, and then the follow-up
 * action. Both fade_then overloads pick the tween and leave delay, lifetime and completion to
 * finish.
 */
#include "vr/view/detail/fade.h"

#include <utility>

#include "engine/core/world.h"
#include "engine/tween/tween.h"

namespace qel::detail {
namespace {

void finish(engine::Component& owner, engine::Tween& tween, double delay,
            std::function<void()> done) {
  tween.with_delay(delay).tie_to(owner);
  // An empty std::function throws when called, so it is not registered.
  if (done) tween.on_complete(std::move(done));
}

// Runs a float from 0 to 1 into a setter that ignores it; only the time taken matters.
engine::Tween& wait_instead(engine::Component& owner, double seconds) {
  return engine::TweenService::of(owner.world())
      .tween_float(
          owner, [] { return 0.0f; }, [](float) {}, 1, seconds);
}

}  // namespace

void fade_then(engine::Component& owner, engine::UiGroup* group, float alpha, double seconds,
               double delay, std::function<void()> done) {
  auto& tweens = engine::TweenService::of(owner.world());
  finish(owner, group ? tweens.fade_group(*group, alpha, seconds) : wait_instead(owner, seconds),
         delay, std::move(done));
}

void fade_then(engine::Component& owner, engine::UiImage* image, float alpha, double seconds,
               double delay, std::function<void()> done) {
  auto& tweens = engine::TweenService::of(owner.world());
  finish(owner, image ? tweens.fade_image(*image, alpha, seconds) : wait_instead(owner, seconds),
         delay, std::move(done));
}

}  // namespace qel::detail
