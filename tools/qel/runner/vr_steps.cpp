// The headset screens in sessions: their component types and the `gyro` step, which plays
// the phone's gyroscope.
#include <cmath>

#include "engine/device/gyroscope.h"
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

}  // namespace
}  // namespace qel::runner
