// The gaze trigger and controller, which the VR screen and panorama bundles use, and the
// `gaze` trace line for each trigger entered, left or pressed.
#include "tools/qel/runner/session.h"
#include "tools/qel/runner/tables.h"
#include "vr/gaze/GazeObserver.h"
#include "vr/gaze/register_gaze_components.h"

namespace qel::runner {
namespace {

const ComponentRegistrar kGaze{qel::register_gaze_components};

void observe_gaze(Session& s) {
  Trace& trace = s.trace();
  s.world().service<GazeObserver>().fired.add_listener(
      [&trace](const std::string& path, const std::string& event) {
        trace.write("gaze", {{"path", path}, {"event", event}});
      });
}

const SessionHookRegistrar kGazeTrace{observe_gaze};

}  // namespace
}  // namespace qel::runner
