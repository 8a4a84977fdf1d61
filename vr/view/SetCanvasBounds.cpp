/*
 * Compares the screen's pixel rectangle with the last one applied every frame and re-anchors the
 * panel when they differ.
 */
#include "vr/view/SetCanvasBounds.h"

#include "engine/core/log.h"
#include "engine/device/device.h"

namespace qel {

void SetCanvasBounds::Update() {
  if (const engine::Rect area = GetSafeArea(); area != lastSafeArea) ApplySafeArea(area);
}

engine::Rect SetCanvasBounds::GetSafeArea() const {
  const engine::ScreenSize size = engine::device(context()).screen_size();
  return {0, 0, static_cast<float>(size.width), static_cast<float>(size.height)};
}

void SetCanvasBounds::ApplySafeArea(engine::Rect area) {
  // Recorded before the checks below, so a screen without a size is warned about once and not
  // again every frame.
  lastSafeArea = area;
  const engine::ScreenSize screen = engine::device(context()).screen_size();
  if (screen.width <= 0 || screen.height <= 0) {
    engine::log_warning("SetCanvasBounds on '", node().path(), "': the screen has no size (",
                        screen.width, " x ", screen.height, "); the panel is left as it is");
    return;
  }
  if (!panel) return;
  const float w = static_cast<float>(screen.width), h = static_cast<float>(screen.height);
  // On a 1920-pixel-wide screen an area with x 96 and width 1728 gives horizontal anchors 0.05 and
  // 0.95.
  panel->set_anchors({area.x / w, area.y / h},
                     {(area.x + area.width) / w, (area.y + area.height) / h});
}

}  // namespace qel
