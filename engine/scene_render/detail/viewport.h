#pragma once

#include "engine/math/math.h"
#include "engine/render/render_target.h"

namespace engine {

// A viewport given in fractions of a target (y up) as whole pixels of a width x height target.
PixelRect viewport_pixels(Rect fraction, int width, int height);

// The part of a picture (in fractions of it) that fills a viewport of another shape, as a
// camera preview shows it: the picture's longer side is cut, evenly on both ends.
Rect picture_crop(int picture_width, int picture_height, int viewport_width, int viewport_height);

}  // namespace engine
