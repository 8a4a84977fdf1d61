// UIFadeController: a screen's controls fade in whenever a finger comes down; the close
// control fades the screen out and returns to the AR screen; the view-switch control flips
// between headset and phone view, showing the button for the other view, and hands the
// switch to a CameraModeController when there is one.
#pragma once

#include "engine/core/component.h"
#include "engine/core/node.h"
#include "engine/core/ref.h"
#include "engine/ui/ui.h"
#include "vr/view/CameraModeController.h"

namespace qel {

class UIFadeController : public engine::Component {
 public:
  static constexpr double kControlsFade = 0.3;
  static constexpr double kCloseFade = 0.5;

  engine::Ref<engine::UiGroup> uiGroup;
  engine::Ref<engine::UiImage> fadeCover;
  engine::Ref<CameraModeController> cameraModeController;  // optional
  engine::Ref<engine::Node> button_vr;
  engine::Ref<engine::Node> button_smartphone;
  bool isVR = false;
  // Kept for an automatic fade-out after a quiet spell, which nothing runs: only HideUI
  // hides the controls.
  float maxTime = 5;
  float nowTime = 0;

  void Start() override;
  void Update() override;

  void ShowUI();
  void HideUI();
  void OnTapCloseButton();
  void OnTapSwichVRButton();

 private:
  void ShowViewButtons();
};

}  // namespace qel
