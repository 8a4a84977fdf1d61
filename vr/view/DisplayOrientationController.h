// DisplayOrientationController: when its screen starts, loads the XR device the screen runs
// with (none for a portrait screen, the headset otherwise) and leaves the screen in portrait
// once the device is up, whichever it is.
#pragma once

#include <string>

#include "engine/core/component.h"
#include "engine/core/routine.h"

namespace qel {

class DisplayOrientationController : public engine::Component {
 public:
  bool IsPortrait = true;
  std::string DeviceCardboard = "Cardboard";
  std::string DeviceNone = "None";

  void Start() override;

 private:
  engine::Routine LoadDevice(std::string newDevice);
};

}  // namespace qel
