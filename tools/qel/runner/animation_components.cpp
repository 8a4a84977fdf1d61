// Animation machines, which screens and bundle templates declare.
#include "engine/anim/anim.h"
#include "tools/qel/runner/tables.h"

namespace qel::runner {
namespace {

const ComponentRegistrar kAnimation{engine::register_animation_components};

}  // namespace
}  // namespace qel::runner
