#pragma once

#include "engine/math/math.h"
#include "engine/render/render_target.h"

namespace engine {

// A viewport given in fractions of a target (y up) as whole pixels of a width x height target.
PixelRect viewport_pixels(Rect fraction, int width, int height);

}  // namespace engine
