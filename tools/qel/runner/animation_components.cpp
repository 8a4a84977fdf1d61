// Animation machines, which screens and bundle templates declare, and what probes tell of
// them: the state playing and the time played in it.
#include "engine/anim/anim.h"
#include "tools/qel/runner/probe.h"
#include "tools/qel/runner/tables.h"

namespace qel::runner {
namespace {

const ComponentRegistrar kAnimation{engine::register_animation_components};

const ProbeRegistrar kAnimationProbe{[](const engine::Component& c, TraceMembers& probe) {
  if (const auto* machine = dynamic_cast<const engine::AnimationMachine*>(&c))
    probe["animation"] = {{"state", machine->state_name()}, {"time", tidy(machine->state_time())}};
}};

}  // namespace
}  // namespace qel::runner
