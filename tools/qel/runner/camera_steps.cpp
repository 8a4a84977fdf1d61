// The `camera_pose` step: the phone moves around the marker, so the AR screen's main camera
// takes a new place in the scene, looking at a point (the marker's centre by default).
#include <string>

#include "engine/core/log.h"
#include "engine/core/node.h"
#include "engine/scene_render/view_camera.h"
#include "tools/qel/runner/session.h"
#include "tools/qel/runner/tables.h"

namespace qel::runner {
namespace {

using engine::Error;
using engine::Status;

// Fills `out` only when the field holds exactly three numbers. On an error `out` keeps its value.
Status read_point(const ScriptStep& step, const char* field, engine::Vec3& out) {
  const Json& j = step.spec[field];
  if (j.size() != 3 || !j[0].is_number() || !j[1].is_number() || !j[2].is_number())
    return Error{std::string("'") + field + "' is [x, y, z]"};
  out = {j[0].get<float>(), j[1].get<float>(), j[2].get<float>()};
  return {};
}

const StepRegistrar kCameraPose{{
    .name = "camera_pose",
    .fields = {{"position", FieldType::Array, true}, {"look_at", FieldType::Array, false}},
    .check = [](Session&, const ScriptStep& step) -> Status {
      engine::Vec3 p, at;
      if (Status s = read_point(step, "position", p); !s) return s;
      if (step.spec.contains("look_at"))
        if (Status s = read_point(step, "look_at", at); !s) return s;
      // Two points this close give no direction to look in. Position [0, 0, 0.00005] with look_at
      // [0, 0, 0] is 0.00005 apart, under the limit of 0.0001, and is refused. Without 'look_at'
      // the distance is taken to the default Vec3, the same point the run function then uses.
      if ((at - p).length() < 1e-4f) return Error{"'position' is the point it looks at"};
      return {};
    },
    .run = [](Session& s, const ScriptStep& step) -> Status {
      engine::ViewCamera* camera = engine::ViewCamera::main_camera(s.world());
      if (!camera) return Error{"no main camera on screen '" + s.world().screen().name() + "'"};
      // The results of read_point are dropped below because the check has already read the same
      // fields without an error.
      engine::Vec3 p, at;
      (void)read_point(step, "position", p);
      if (step.spec.contains("look_at")) (void)read_point(step, "look_at", at);
      engine::Node& node = camera->node();
      // The position is set first, since the direction to `at` depends on where the node stands.
      node.set_position(p);
      node.look_at(at);
      engine::log_info(step.where(), ": camera '", node.path(), "' moves to ", p, " looking at ",
                       at);
      return {};
    },
}};

}  // namespace
}  // namespace qel::runner
