// VRSceneManager: the VR screen. At start it switches the gyroscope on, brings the headset
// view up, fades its cover away and places the marker's content (the object of the same name
// in the marker's bundle) around the viewer, then hands the marker record to the content's
// VRVideoPlayer. Its view buttons toggle between headset and phone view.
#pragma once

#include <optional>
#include <string>

#include "app/MarkerInfo.h"
#include "engine/core/component.h"
#include "engine/core/node.h"
#include "engine/core/ref.h"
#include "engine/core/routine.h"
#include "engine/ui/ui.h"

namespace qel {

class VRSceneManager : public engine::Component {
 public:
  // Layout fields.
  engine::Ref<engine::UiGroup> canvas;  // the cover over the screen while it comes up
  float fadeDuration = 0.2f;
  std::string DeviceCardboard = "Cardboard";
  std::string DeviceNone = "None";
  engine::Ref<engine::Node> button_VR;          // shown in phone view only
  engine::Ref<engine::Node> button_SmartPhone;  // shown in headset view only

  // Read at start; absent when nothing usable was stored.
  std::optional<MarkerInfo> m_info;
  engine::Ref<engine::Node> m_target;

  void Start() override;

  // The view buttons' tap handler: headset view to phone view and back, by the XR layer's
  // flag at the moment of the tap.
  void ChangeVRMode();

 private:
  engine::Routine LoadDevice(std::string newDevice);
  void ShowButtons(bool headset);
  void PlaceContent();
};

// Registers the VR screen's components (VRSceneManager, VRVideoPlayer, PlayerRotation) with
// their fields and methods, and the movie component they use.
void register_vr_scene_components();

}  // namespace qel
