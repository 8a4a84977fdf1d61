// TextureGenerator: renders the scene's cameras into an offscreen picture of the screen's
// size and reads it back into a texture (RGB, the alpha set opaque). The points given to
// CreateTexture are kept as the main camera sees them on the screen.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/event.h"
#include "engine/core/routine.h"
#include "engine/image/image.h"
#include "engine/math/math.h"

namespace qel {

class TextureGenerator : public engine::Component {
 public:
  static constexpr std::size_t kMaxPoints = 5;

  engine::EventList<> callbackEvent;              // listeners from the layout; never raised
  std::shared_ptr<engine::Image> appliedTexture;  // from the layout; never assigned
  std::vector<engine::Vec2> srcPoints = std::vector<engine::Vec2>(kMaxPoints);

  // Projects `points` (world positions, at most kMaxPoints) to the screen into srcPoints and
  // starts RenderTextureToTexture2D. More points than that are refused with an error.
  void CreateTexture(std::span<const engine::Vec3> points);
  engine::Routine RenderTextureToTexture2D();
  std::shared_ptr<engine::Image> GetAppliedTexture() const { return appliedTexture; }

  // The picture the last finished read-back produced (the routine hands it to nobody else).
  const std::shared_ptr<engine::Image>& renderedTexture() const { return rendered_; }

 private:
  std::shared_ptr<engine::Image> rendered_;
};

}  // namespace qel
