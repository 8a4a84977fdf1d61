// SetCanvasBounds: keeps a panel anchored to the screen's safe area, in fractions of the
// screen, applied again whenever the screen's pixel size changes (as on rotation).
#pragma once

#include "engine/core/component.h"
#include "engine/core/ref.h"
#include "engine/ui/ui.h"

namespace qel {

class SetCanvasBounds : public engine::Component {
 public:
  engine::Ref<engine::UiRect> panel;
  engine::Rect lastSafeArea;

  void Update() override;

  // The whole screen, in pixels.
  engine::Rect GetSafeArea() const;
  void ApplySafeArea(engine::Rect area);
};

}  // namespace qel
