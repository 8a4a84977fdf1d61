// The view-mode, orientation, fade, close, description and safe-area components of the
// description and VR screens.
#include "tools/qel/runner/tables.h"
#include "vr/view/register_view_components.h"

namespace qel::runner {
namespace {

const ComponentRegistrar kView{qel::register_view_components};

}  // namespace
}  // namespace qel::runner
