// Registers the content subsystem's component types with the engine's component registry, so
// that layouts can name them. Call once at start.
#pragma once

namespace qel {

void register_content_components();

}  // namespace qel
