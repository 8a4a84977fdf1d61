// VRBaseRaycaster: the gaze controller. Every frame a ray leaves the player's head along its
// forward axis. An object with a VRBaseEventTrigger that the ray rests on gets OnEnter at
// once, OnHover every frame once `fixedActivateTime` has passed, and OnProcess once, after a
// further `fixedProcessTime` while `progress` fills up; OnExit when the ray leaves it, be it
// for nothing or straight for another object (which is entered in the same frame). The
// pointer sits on the hit point, facing the head, scaled by its distance so that it keeps
// its apparent size.
#pragma once

#include "engine/core/component.h"
#include "engine/core/node.h"
#include "engine/core/ref.h"
#include "engine/physics/physics.h"
#include "engine/ui/ui.h"
#include "vr/gaze/Raycaster.h"
#include "vr/gaze/VRBaseEventTrigger.h"

namespace qel {

class VRBaseRaycaster : public engine::Component {
 public:
  engine::Ref<engine::Node> playerHead;
  engine::LayerSet targetLayer;
  bool raycastEnabled = true;
  float distance = 50;
  float fixedProcessTime = 1;
  float fixedActivateTime = 0.5f;
  engine::Ref<engine::Node> gazePointer;  // optional
  engine::Ref<engine::UiImage> progress;  // optional
  float processTime = 0;
  float activateTime = 0;
  bool isProcess = false;
  bool isShowGazePointer = false;

  void Update() override { Gaze(); }

  // The trigger being looked at, or nullptr.
  VRBaseEventTrigger* CurrentTrigger() const { return eventTrigger.get(); }

 private:
  void Gaze();
  void OnGazeProcessing(const engine::RayHit& hit, bool isHit);
  void OnUpdateGazePointer(const engine::RayHit& hit, bool isHit);
  void ShowGazePointer();
  void HideGazePointer();
  void ResetTiming();
  void SetFill(float amount);

  Raycaster mainRaycaster;
  Raycaster pointerRaycaster;
  engine::Ref<VRBaseEventTrigger> eventTrigger;
  engine::RayHit prevHit;
  bool warnedNoHead = false;
};

}  // namespace qel
