/*
 * Reads the stored view at start and shows the matching object.
 */
#include "vr/view/ViewButton.h"

#include "app/Const.h"
#include "engine/prefs/prefs.h"
#include "vr/view/detail/fade.h"

namespace qel {

void ViewButton::CheckStatus() {
  engine::PreferenceStore& prefs = engine::preferences(context());
  // Tells a missing key from a stored 0, so the default is written only when nothing is stored.
  if (prefs.has_key(Const::PREFS_KEY::VR_MODE)) {
    ChangeButtons(prefs.get_int(Const::PREFS_KEY::VR_MODE) != 0);
    return;
  }
  isVRMode = false;
  static_cast<void>(prefs.set_int(Const::PREFS_KEY::VR_MODE, 0));  // a failure is logged
  ChangeButtons(false);
}

void ViewButton::ChangeButtons(bool value) {
  isVRMode = value;
  // A layout may list fewer than two objects; a missing slot is skipped.
  if (buttonObjs.size() > 0) detail::set_shown(buttonObjs[0], value);
  if (buttonObjs.size() > 1) detail::set_shown(buttonObjs[1], !value);
}

}  // namespace qel
