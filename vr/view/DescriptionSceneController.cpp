/*
 * Lifts the cover at start and closes it before loading the VR screen.
 */
#include "vr/view/DescriptionSceneController.h"

#include "app/Const.h"
#include "engine/core/world.h"
#include "vr/view/detail/fade.h"

namespace qel {

void DescriptionSceneController::Start() {
  detail::fade_then(*this, canvas.get(), 0, fadeDuration, fadeDuration);
}

void DescriptionSceneController::SceneManage() {
  // fadeDuration counts twice, as delay and as length: 0.5 would open the VR screen after 1 s.
  detail::fade_then(*this, canvas.get(), 1, fadeDuration, fadeDuration,
                    [this] { world().load_screen(Const::Scene::VR); });
}

}  // namespace qel
