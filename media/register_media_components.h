// Registers the media subsystem's component types (fields and methods by their product
// names) with the engine's component registry, together with the movie component they use.
#pragma once

namespace qel {

void register_media_components();

}  // namespace qel
