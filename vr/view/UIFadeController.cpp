/*
 * Fades the controls and the cover, and keeps isVR and the two view buttons in step with the view
 * it asks of the CameraModeController.
 */
#include "vr/view/UIFadeController.h"

#include "app/Const.h"
#include "engine/core/world.h"
#include "engine/ui/touches.h"
#include "vr/view/detail/fade.h"

namespace qel {

void UIFadeController::Start() {
  detail::fade_then(*this, fadeCover.get(), 0, 0);
  // Starting this screen asks for headset view, so the controller also stores 1 under VR_MODE once
  // its cover has closed.
  if (cameraModeController) cameraModeController->ChangeButtons(true);
  isVR = true;
  ShowViewButtons();
}

void UIFadeController::Update() {
  for (const engine::Touch& touch : engine::TouchScreen::of(world()).touches())
    if (touch.phase == engine::TouchPhase::Began) ShowUI();
}

void UIFadeController::ShowUI() {
  detail::fade_then(*this, uiGroup.get(), 1, kControlsFade);
  nowTime = 0;
}

void UIFadeController::HideUI() {
  detail::fade_then(*this, uiGroup.get(), 0, kControlsFade);
}

void UIFadeController::OnTapCloseButton() {
  detail::fade_then(*this, fadeCover.get(), 1, kCloseFade, 0,
                    [this] { world().load_screen(Const::Scene::AR); });
}

void UIFadeController::OnTapSwichVRButton() {
  // Flipped before both calls, which use the new value: from true, a tap shows button_vr and asks
  // for phone view.
  isVR = !isVR;
  ShowViewButtons();
  if (cameraModeController) cameraModeController->ChangeButtons(isVR);
}

void UIFadeController::ShowViewButtons() {
  detail::set_shown(button_vr, !isVR);
  detail::set_shown(button_smartphone, isVR);
}

}  // namespace qel
