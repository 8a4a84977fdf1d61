#include "behaviours/SetCursorLock.h"

#include "behaviours/CursorHit.h"
#include "behaviours/HeadLookController.h"
#include "engine/core/log.h"
#include "engine/core/world.h"

namespace qel {

void SetCursorLock::Start() {
  auto* rig = node().get<HeadLookController>();
  if (!rig) {
    // Without a rig a CursorHit would have nothing to feed: none is added.
    engine::log_warning("SetCursorLock on '", node().path(),
                        "': no HeadLookController on the object; the cameras are left alone");
    return;
  }
  for (const char* name : CAMERA_NAMES)
    if (engine::Node* camera = world().find_by_name(name)) camera->add<CursorHit>().headLook = rig;
}

}  // namespace qel
