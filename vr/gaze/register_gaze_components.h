// Registers the gaze components (VRBaseEventTrigger, VRBaseRaycaster) with their fields, so
// that layouts and bundles can name them. Idempotent.
#pragma once

namespace qel {

void register_gaze_components();

}  // namespace qel
