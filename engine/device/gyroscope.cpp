/*
 * Stores a usable unit quaternion for every reading, whatever comes in.
 */
#include "engine/device/gyroscope.h"

#include <cmath>

#include "engine/core/context.h"

namespace engine {

void Gyroscope::set_attitude(Quat attitude) {
  const float length = std::sqrt(attitude.x * attitude.x + attitude.y * attitude.y +
                                 attitude.z * attitude.z + attitude.w * attitude.w);
  // NaN fails the comparison, and an overflowed, infinite length fails isfinite.
  attitude_ = (length > 1e-6f && std::isfinite(length)) ? attitude.normalized() : Quat::identity();
}

Gyroscope& gyroscope(Context& context) {
  return context.service<Gyroscope>();
}

}  // namespace engine
