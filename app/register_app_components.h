// Registers the app shell's component types (and their enum names) with the engine's
// component registry, so that layouts can name them. Call once at start.
#pragma once

namespace qel {

void register_app_components();

}  // namespace qel
