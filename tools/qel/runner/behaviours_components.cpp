// The behaviours downloaded models carry (the tissue game, turning, speech, head-look).
#include "behaviours/register_behaviours_components.h"
#include "tools/qel/runner/tables.h"

namespace qel::runner {
namespace {

const ComponentRegistrar kBehaviours{qel::register_behaviours_components};

}  // namespace
}  // namespace qel::runner
