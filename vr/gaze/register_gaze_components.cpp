/*
 * Adds the two gaze components to the component registry under the names that layouts use, each
 * with the members a layout may set. The physics and UI types go in first, because the raycaster's
 * fields refer to them, such as the UiImage behind progress.
 */
#include "vr/gaze/register_gaze_components.h"

#include "engine/core/builtin_codecs.h"
#include "engine/core/registry.h"
#include "engine/physics/physics.h"
#include "vr/gaze/VRBaseEventTrigger.h"
#include "vr/gaze/VRBaseRaycaster.h"

namespace qel {

void register_gaze_components() {
  engine::register_physics_components();
  engine::register_ui_components();
  auto& r = engine::component_registry();
  r.add<VRBaseEventTrigger>("VRBaseEventTrigger")
      .field("OnEnter", &VRBaseEventTrigger::OnEnter)
      .field("OnHover", &VRBaseEventTrigger::OnHover)
      .field("OnExit", &VRBaseEventTrigger::OnExit)
      .field("OnProcess", &VRBaseEventTrigger::OnProcess);
  // processTime, activateTime, isProcess and isShowGazePointer are public but not listed: they
  // change while the gaze runs and are not layout settings.
  r.add<VRBaseRaycaster>("VRBaseRaycaster")
      .field("playerHead", &VRBaseRaycaster::playerHead)
      .field("targetLayer", &VRBaseRaycaster::targetLayer)
      .field("raycastEnabled", &VRBaseRaycaster::raycastEnabled)
      .field("distance", &VRBaseRaycaster::distance)
      .field("fixedProcessTime", &VRBaseRaycaster::fixedProcessTime)
      .field("fixedActivateTime", &VRBaseRaycaster::fixedActivateTime)
      .field("gazePointer", &VRBaseRaycaster::gazePointer)
      .field("progress", &VRBaseRaycaster::progress);
}

}  // namespace qel
