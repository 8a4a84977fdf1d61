/*
 * Turns the object in Update, skipping frames while isKeepPos is set.
 */
#include "behaviours/TargetRotationTissue.h"

#include "engine/core/node.h"

namespace qel {

void TargetRotationTissue::Update() {
  if (!isKeepPos) node().rotate({0, -1, 0});
}

}  // namespace qel
