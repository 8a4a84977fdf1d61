/*
 * Builds one endless tween sequence at start that moves the bar's rect between the two vertical
 * edges of this node's rect.
 */
#include "recognition/ScanningBar.h"

#include "engine/core/log.h"
#include "engine/core/node.h"
#include "engine/tween/tween.h"

namespace qel {

void ScanningBar::Start() {
  if (engine::UiRect* area = node().get<engine::UiRect>()) parent = area->rect();
  engine::UiRect* line = bar ? bar->node().get<engine::UiRect>() : nullptr;
  if (!line) {
    engine::log_warning("ScanningBar on '", node().path(), "': no bar with a UiRect to move");
    return;
  }
  // With y = -200 and height = 400 the bar travels from -200 to 200.
  float low = parent.y;
  float high = parent.y + parent.height;
  auto& tweens = engine::TweenService::of(world());
  engine::Sequence& sweep = tweens.sequence(*this);
  engine::Ref<engine::UiRect> target(line);
  // Puts the bar on the low edge first, so the upward sweep covers the whole height wherever the
  // layout left it.
  sweep.when_started([target, low] {
    if (target) target->set_anchored_y(low);
  });
  sweep.append(tweens.move_anchored_y(*line, high, looptime).with_ease(engine::Ease::Linear));
  sweep.append(tweens.move_anchored_y(*line, low, looptime).with_ease(engine::Ease::Linear));
  // One round is both sweeps, 10 seconds at the default looptime of 5.
  sweep.loop(engine::kEndless);
}

}  // namespace qel
