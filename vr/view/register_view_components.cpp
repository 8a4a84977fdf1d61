/*
 * Adds the view components to the component registry, each with the fields a layout may set and
 * the methods it may call by name. The quoted strings are what a layout is matched against,
 * separately from the C++ identifiers, so changing one breaks the layouts that use it.
 */
#include "vr/view/register_view_components.h"

#include "engine/core/builtin_codecs.h"
#include "engine/core/registry.h"
#include "engine/ui/ui.h"
#include "vr/view/CameraModeController.h"
#include "vr/view/CloseButton.h"
#include "vr/view/DescriptionSceneController.h"
#include "vr/view/DisplayOrientationController.h"
#include "vr/view/SetCanvasBounds.h"
#include "vr/view/UIFadeController.h"
#include "vr/view/ViewButton.h"

namespace qel {

void register_view_components() {
  // The UI types come first because several fields below refer to them, such as the UiGroup behind
  // canvas.
  engine::register_ui_components();
  auto& r = engine::component_registry();
  // The field is button_Smartphone here but button_SmartPhone in VRSceneManager, so the two names
  // are not interchangeable in a layout.
  r.add<CameraModeController>("CameraModeController")
      .field("isVRMode", &CameraModeController::isVRMode)
      .field("DeviceCardboard", &CameraModeController::DeviceCardboard)
      .field("DeviceNone", &CameraModeController::DeviceNone)
      .field("defaultModeVR", &CameraModeController::defaultModeVR)
      .field("canvas", &CameraModeController::canvas)
      .field("button_VR", &CameraModeController::button_VR)
      .field("button_Smartphone", &CameraModeController::button_Smartphone)
      .field("fadeDuration", &CameraModeController::fadeDuration)
      .method("CheckStatus", &CameraModeController::CheckStatus)
      .method("ChangeButtons", &CameraModeController::ChangeButtons);
  // isVRMode is not listed, since CheckStatus overwrites it at start from the preference store.
  r.add<ViewButton>("ViewButton")
      .field("buttonObjs", &ViewButton::buttonObjs)
      .method("CheckStatus", &ViewButton::CheckStatus)
      .method("ChangeButtons", &ViewButton::ChangeButtons);
  // No methods are listed: the work is done by Start, which reads these three fields once.
  r.add<DisplayOrientationController>("DisplayOrientationController")
      .field("IsPortrait", &DisplayOrientationController::IsPortrait)
      .field("DeviceCardboard", &DisplayOrientationController::DeviceCardboard)
      .field("DeviceNone", &DisplayOrientationController::DeviceNone);
  // isVR and nowTime are left out as run-time state; Start sets isVR to true in any case.
  r.add<UIFadeController>("UIFadeController")
      .field("uiGroup", &UIFadeController::uiGroup)
      .field("fadeCover", &UIFadeController::fadeCover)
      .field("cameraModeController", &UIFadeController::cameraModeController)
      .field("button_vr", &UIFadeController::button_vr)
      .field("button_smartphone", &UIFadeController::button_smartphone)
      .field("maxTime", &UIFadeController::maxTime)
      .method("ShowUI", &UIFadeController::ShowUI)
      .method("HideUI", &UIFadeController::HideUI)
      .method("OnTapCloseButton", &UIFadeController::OnTapCloseButton)
      .method("OnTapSwichVRButton", &UIFadeController::OnTapSwichVRButton);
  r.add<CloseButton>("CloseButton").method("OnTapCloseButton", &CloseButton::OnTapCloseButton);
  // SceneManage is listed because no code in the component calls it; the go-ahead control reaches
  // it by name.
  r.add<DescriptionSceneController>("DescriptionSceneController")
      .field("canvas", &DescriptionSceneController::canvas)
      .field("fadeDuration", &DescriptionSceneController::fadeDuration)
      .method("SceneManage", &DescriptionSceneController::SceneManage);
  // lastSafeArea stays out, as it only records what ApplySafeArea was last given.
  r.add<SetCanvasBounds>("SetCanvasBounds")
      .field("panel", &SetCanvasBounds::panel)
      .method("ApplySafeArea", &SetCanvasBounds::ApplySafeArea);
}

}  // namespace qel
