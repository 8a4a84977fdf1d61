#include "vr/gaze/VRBaseRaycaster.h"

#include "engine/core/log.h"
#include "engine/core/world.h"
#include "vr/gaze/GazeObserver.h"

namespace qel {
namespace {

// Tells the world's observer, if it has one, then fires `event` (so a trace reads the
// gaze before what its listeners do).
void fire(VRBaseEventTrigger& trigger, engine::EventList<>& event, const char* name) {
  if (engine::World* world = trigger.node().world())
    if (GazeObserver* observer = world->find_service<GazeObserver>())
      observer->fired.invoke(trigger.node().path(), name);
  event.invoke();
}

}  // namespace

void VRBaseRaycaster::Gaze() {
  engine::Node* head = playerHead.get();
  if (!head) {
    if (!warnedNoHead)
      engine::log_warning("VRBaseRaycaster on '", node().path(),
                          "': no playerHead, the gaze is not cast");
    warnedNoHead = true;
    return;
  }
  if (raycastEnabled)
    mainRaycaster.RaycastForward(
        *head, distance, targetLayer,
        [this](const engine::RayHit& hit, bool isHit) { OnGazeProcessing(hit, isHit); });
  if (isShowGazePointer && gazePointer) {
    gazePointer->look_at(head->position());
    pointerRaycaster.RaycastForward(
        *head, distance, targetLayer,
        [this](const engine::RayHit& hit, bool isHit) { OnUpdateGazePointer(hit, isHit); });
  }
}

void VRBaseRaycaster::OnGazeProcessing(const engine::RayHit& hit, bool isHit) {
  if (!isHit) {
    VRBaseEventTrigger* trigger = eventTrigger.get();
    eventTrigger = {};
    if (trigger) fire(*trigger, trigger->OnExit, "exit");
    HideGazePointer();
    ResetTiming();
    return;
  }

  // Straight from one object onto another: the first is forgotten without its exit (only a
  // gaze that hits nothing exits), and the second is entered below, in this frame, with its
  // timing from zero.
  if (eventTrigger && hit.node() != prevHit.node()) {
    eventTrigger = {};
    ResetTiming();
  }

  if (!eventTrigger) {
    // An object without a trigger only shows the pointer, and is looked up again next frame.
    engine::Node* target = hit.node();
    eventTrigger = target ? target->get<VRBaseEventTrigger>() : nullptr;
    ShowGazePointer();
    prevHit = hit;
    if (VRBaseEventTrigger* trigger = eventTrigger.get()) fire(*trigger, trigger->OnEnter, "enter");
  }

  VRBaseEventTrigger* trigger = eventTrigger.get();
  if (!trigger) return;
  const float dt = static_cast<float>(world().delta_time());
  if (activateTime < fixedActivateTime) {
    activateTime += dt;
    return;
  }
  trigger->OnHover.invoke();
  // Only listeners set in the layout count: a trigger without any never fills the image.
  if (trigger->OnProcess.persistent_count() == 0) return;
  if (processTime < fixedProcessTime) {
    processTime += dt;
    SetFill(processTime / fixedProcessTime);
    return;
  }
  if (isProcess) return;
  isProcess = true;
  SetFill(1);
  fire(*trigger, trigger->OnProcess, "process");
}

void VRBaseRaycaster::OnUpdateGazePointer(const engine::RayHit& hit, bool isHit) {
  engine::Node* pointer = gazePointer.get();
  engine::Node* head = playerHead.get();
  if (!isHit || !pointer || !head) return;
  pointer->set_position(hit.point);
  const float d = (hit.point - head->position()).length();
  pointer->set_local_scale({d, d, d});
}

void VRBaseRaycaster::ShowGazePointer() {
  if (!gazePointer) return;
  isShowGazePointer = true;
  gazePointer->set_active(true);
}

void VRBaseRaycaster::HideGazePointer() {
  if (!gazePointer) return;
  isShowGazePointer = false;
  gazePointer->set_active(false);
}

void VRBaseRaycaster::ResetTiming() {
  isProcess = false;
  SetFill(0);
  processTime = 0;
  activateTime = 0;
}

void VRBaseRaycaster::SetFill(float amount) {
  if (progress) progress->set_fill_amount(amount);
}

}  // namespace qel
