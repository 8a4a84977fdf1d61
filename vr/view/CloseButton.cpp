/*
 * Loads the AR screen on a tap, with no fade first.
 */
#include "vr/view/CloseButton.h"

#include "app/Const.h"
#include "engine/core/world.h"

namespace qel {

void CloseButton::OnTapCloseButton() {
  world().load_screen(Const::Scene::AR);
}

}  // namespace qel
