// Collision shapes, which screens and bundle templates declare.
#include "engine/physics/physics.h"
#include "tools/qel/runner/tables.h"

namespace qel::runner {
namespace {

const ComponentRegistrar kPhysics{engine::register_physics_components};

}  // namespace
}  // namespace qel::runner
