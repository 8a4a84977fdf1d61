// VRBaseEventTrigger: marks an object (one with a collision shape) as something the gaze can
// work. It only holds the events; the gaze controller decides when they fire.
#pragma once

#include "engine/core/component.h"
#include "engine/core/event.h"

namespace qel {

class VRBaseEventTrigger : public engine::Component {
 public:
  engine::EventList<> OnEnter;    // the gaze arrived
  engine::EventList<> OnHover;    // every frame of the stay, once the activation delay passed
  engine::EventList<> OnExit;     // the gaze left
  engine::EventList<> OnProcess;  // once per visit, after the dwell

  engine::EventList<>& EnterEvent() { return OnEnter; }
  engine::EventList<>& HoverEvent() { return OnHover; }
  engine::EventList<>& ExitEvent() { return OnExit; }
  engine::EventList<>& ProcessEvent() { return OnProcess; }
};

}  // namespace qel
