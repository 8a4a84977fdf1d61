// The scanning line of the AR screen: sweeps from the lowest to the highest edge of the
// scanning area over `looptime` seconds and back, without end, for as long as the screen lives.
#pragma once

#include "engine/core/component.h"
#include "engine/core/ref.h"
#include "engine/math/math.h"
#include "engine/ui/ui.h"

namespace qel {

class ScanningBar : public engine::Component {
 public:
  engine::Ref<engine::UiImage> bar;  // set in the layout; its node needs a UiRect
  engine::Rect parent;               // the scanning area, taken at start
  float looptime = 5;

  void Start() override;
};

}  // namespace qel
