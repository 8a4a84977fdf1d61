// The gaze trigger and controller, which the VR screen and panorama bundles use.
#include "tools/qel/runner/tables.h"
#include "vr/gaze/register_gaze_components.h"

namespace qel::runner {
namespace {

const ComponentRegistrar kGaze{qel::register_gaze_components};

}  // namespace
}  // namespace qel::runner
