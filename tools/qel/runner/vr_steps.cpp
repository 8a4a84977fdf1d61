// The headset screens in sessions: their component types, the `gyro` step, which plays the
// phone's gyroscope, and the window's hand-held phone.
#include <algorithm>
#include <cmath>

#include "engine/core/context.h"
#include "engine/core/log.h"
#include "engine/device/gyroscope.h"
#include "tools/qel/runner/hand_held.h"
#include "tools/qel/runner/session.h"
#include "tools/qel/runner/tables.h"
#include "vr/scene/VRSceneManager.h"

namespace qel::runner {
namespace {

using engine::Error;
using engine::Status;

const ComponentRegistrar kVrScene{qel::register_vr_scene_components};

// [x, y, z, w], a rotation (not all zero).
Status check_attitude(const Json& value) {
  if (!value.is_array() || value.size() != 4)
    return Error{"'attitude' needs four numbers [x, y, z, w]"};
  double length = 0;
  for (const Json& v : value) {
    if (!v.is_number()) return Error{"'attitude' needs four numbers [x, y, z, w]"};
    const double n = v.get<double>();
    if (!std::isfinite(n)) return Error{"'attitude' holds a number that is not finite"};
    length += n * n;
  }
  if (length < 1e-12) return Error{"'attitude' is all zero, which is no rotation"};
  return {};
}

const StepRegistrar kGyro{{
    .name = "gyro",
    .fields = {{"attitude", FieldType::Array, true}},
    .check = [](Session&, const ScriptStep& step) { return check_attitude(step.spec["attitude"]); },
    .run = [](Session& s, const ScriptStep& step) -> Status {
      const Json& a = step.spec["attitude"];
      engine::gyroscope(s.context())
          .set_attitude(
              {a[0].get<float>(), a[1].get<float>(), a[2].get<float>(), a[3].get<float>()});
      return {};
    },
}};

// Degrees turned per window pixel dragged.
constexpr float kDegreesPerPixel = 0.25f;

}  // namespace

void HandHeldPhone::hold_upright(engine::Context& phone) {
  yaw_ = pitch_ = 0;
  publish(phone);
}

void HandHeldPhone::turn(engine::Context& phone, float dx, float dy) {
  yaw_ = std::remainder(yaw_ + dx * kDegreesPerPixel, 360.0f);
  pitch_ = std::clamp(pitch_ - dy * kDegreesPerPixel, -89.0f, 89.0f);
  publish(phone);
}

void HandHeldPhone::publish(engine::Context& phone) const {
  // In the sensor's frame (z up out of a phone lying flat): stood up a quarter about x and
  // tilted by the pitch, then turned about the vertical, clockwise seen from above to the
  // right.
  const engine::Quat stood = engine::Quat::angle_axis(90 + pitch_, {1, 0, 0});
  const engine::Quat turned = engine::Quat::angle_axis(-yaw_, {0, 0, 1});
  engine::gyroscope(phone).set_attitude(turned * stood);
}

void switch_view_mode(Session& s) {
  for (const auto& root : s.world().screen().roots())
    if (auto* manager = root->get_in_children_first<qel::VRSceneManager>(false)) {
      engine::log_info("window: the view mode is switched");
      manager->ChangeVRMode();
      return;
    }
  engine::log_info("window: no view switch on screen '", s.world().screen().name(), "'");
}

}  // namespace qel::runner
