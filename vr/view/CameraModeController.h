// CameraModeController: switches between headset view and phone view behind a cover that
// closes over the change, and remembers the chosen view in the preference store (VR_MODE:
// 1 headset, 0 phone) once the cover has closed. Headset view pins the screen to
// landscape-left; phone view lets it rotate.
#pragma once

#include <string>

#include "engine/core/component.h"
#include "engine/core/node.h"
#include "engine/core/ref.h"
#include "engine/core/routine.h"
#include "engine/ui/ui.h"

namespace qel {

class CameraModeController : public engine::Component {
 public:
  bool isVRMode = false;
  std::string DeviceCardboard = "Cardboard";
  std::string DeviceNone = "None";
  bool defaultModeVR = false;
  engine::Ref<engine::UiGroup> canvas;
  engine::Ref<engine::Node> button_VR;          // optional
  engine::Ref<engine::Node> button_Smartphone;  // optional
  float fadeDuration = 0.2f;

  bool IsVRMode() const { return isVRMode; }

  void Start() override;
  // Brings the buttons and the device in line with the XR layer's flag.
  void CheckStatus();
  // Switches to headset view (true) or phone view (false).
  void ChangeButtons(bool value);

 private:
  engine::Routine LoadDevice(std::string newDevice);
  void ShowButtons(bool headset);
};

}  // namespace qel
