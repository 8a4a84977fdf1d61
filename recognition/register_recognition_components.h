// Registers the recognition subsystem's component types (fields and methods by their product
// names) and MarkerInfo.TYPE's member names with the engine's component registry.
#pragma once

namespace qel {

void register_recognition_components();

}  // namespace qel
