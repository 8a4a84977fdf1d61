// The sticker components, their fields and methods, for screens and content bundles.
#pragma once

namespace qel {

// Idempotent; registers the interface components too.
void register_sticker_components();

}  // namespace qel
