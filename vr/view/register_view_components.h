// Registers the view-mode, orientation, fade, close, description and safe-area components
// with their fields and methods, so that layouts can name them. Idempotent.
#pragma once

namespace qel {

void register_view_components();

}  // namespace qel
