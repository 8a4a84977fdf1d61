#pragma once

namespace qel {

// Registers the content behaviours (the tissue game's, the turning, speech and head-look
// components) with their fields and methods, and the engine types they refer to
// (idempotent).
void register_behaviours_components();

}  // namespace qel
