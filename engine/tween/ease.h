// Eases: how a tween's fraction of time (0..1) becomes its fraction of change. Every ease
// gives exactly 0 at 0 and exactly 1 at 1; "back" eases pass beyond the ends on the way.
#pragma once

#include <cmath>

namespace engine {

enum class Ease {
  Linear,
  InQuad,
  OutQuad,
  InOutQuad,
  InBack,
  OutBack,
  OutBounce,
  OutCirc,
  OutExpo
};

// The ease of tweens that name none. Sequences default to Linear, so that their own time
// line runs at the pace of the clock unless an ease is given.
inline constexpr Ease kDefaultEase = Ease::OutQuad;

namespace easing {

inline constexpr double kBackOvershoot = 1.70158;

constexpr double linear(double t) {
  return t;
}
constexpr double in_quad(double t) {
  return t * t;
}
constexpr double out_quad(double t) {
  return t * (2 - t);
}
constexpr double in_out_quad(double t) {
  return t < 0.5 ? 2 * t * t : 1 - 2 * (1 - t) * (1 - t);
}
// Pulls back below 0 before leaving (the lowest point is about -0.1, at t = 0.42).
constexpr double in_back(double t) {
  return (kBackOvershoot + 1) * t * t * t - kBackOvershoot * t * t;
}
// Passes 1 and settles back (the highest point is about 1.1, at t = 0.58).
constexpr double out_back(double t) {
  double u = t - 1;
  return 1 + (kBackOvershoot + 1) * u * u * u + kBackOvershoot * u * u;
}
// Falls onto 1 and bounces three times, each bounce lower.
constexpr double out_bounce(double t) {
  constexpr double n = 7.5625, d = 2.75;
  if (t < 1 / d) return n * t * t;
  if (t < 2 / d) {
    t -= 1.5 / d;
    return n * t * t + 0.75;
  }
  if (t < 2.5 / d) {
    t -= 2.25 / d;
    return n * t * t + 0.9375;
  }
  t -= 2.625 / d;
  return n * t * t + 0.984375;
}
// A quarter circle: fast at first, flat at the end.
constexpr double out_circ(double t) {
  return std::sqrt(1 - (t - 1) * (t - 1));
}
constexpr double out_expo(double t) {
  return 1 - std::exp2(-10 * t);
}

}  // namespace easing

// The eased fraction for a time fraction, which is first held to 0..1.
constexpr double eased(Ease ease, double t) {
  if (!(t > 0)) return 0;  // also NaN
  if (t >= 1) return 1;
  switch (ease) {
    case Ease::Linear:
      return easing::linear(t);
    case Ease::InQuad:
      return easing::in_quad(t);
    case Ease::OutQuad:
      return easing::out_quad(t);
    case Ease::InOutQuad:
      return easing::in_out_quad(t);
    case Ease::InBack:
      return easing::in_back(t);
    case Ease::OutBack:
      return easing::out_back(t);
    case Ease::OutBounce:
      return easing::out_bounce(t);
    case Ease::OutCirc:
      return easing::out_circ(t);
    case Ease::OutExpo:
      return easing::out_expo(t);
  }
  return t;
}

}  // namespace engine
