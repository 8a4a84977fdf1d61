// RenderTarget: a colour picture (RGBA8) with a depth buffer of the same size, the surface the
// rasteriser draws into and the pictures are read back from.
#pragma once

#include <vector>

#include "engine/core/result.h"
#include "engine/image/image.h"
#include "engine/math/math.h"

namespace engine {

// A rectangle of whole pixels on a render target. As with screen points, x counts columns from
// the left and y counts rows from the bottom; the Image buffers themselves keep rows from the
// top, so row = height - 1 - y.
struct PixelRect {
  int x = 0, y = 0, width = 0, height = 0;
  constexpr bool empty() const { return width <= 0 || height <= 0; }
  constexpr int x_max() const { return x + width; }
  constexpr int y_max() const { return y + height; }
  constexpr bool operator==(const PixelRect&) const = default;
};

PixelRect intersect(PixelRect a, PixelRect b);

// A colour with components in 0..1 as RGBA8 (clamped, rounded).
struct Rgba8 {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  constexpr bool operator==(const Rgba8&) const = default;
};
Rgba8 to_rgba8(Color color);

class RenderTarget {
 public:
  RenderTarget() = default;
  RenderTarget(int width, int height);

  // Changes the size; the contents become transparent black at the far depth.
  void resize(int width, int height);

  int width() const { return color_.width; }
  int height() const { return color_.height; }
  PixelRect bounds() const { return {0, 0, color_.width, color_.height}; }

  void clear(Color color, float depth = 1.0f);
  // Clears one area only (a camera's viewport); clipped to the target.
  void clear(PixelRect area, Color color, float depth = 1.0f);
  void clear_depth(float depth = 1.0f);

  // The colour buffer, rows from the top.
  Image& color() { return color_; }
  const Image& color() const { return color_; }
  // Depth at window scale 0 (near) .. 1 (far), width * height floats, rows from the top.
  float* depth_row(int row) { return depth_.data() + static_cast<std::size_t>(row) * width(); }
  const float* depth_row(int row) const {
    return depth_.data() + static_cast<std::size_t>(row) * width();
  }

  // A copy of the colour buffer.
  Image read_back() const { return color_; }
  // A copy of one area (y from the bottom); the area must lie inside the target.
  Result<Image> read_back(PixelRect area) const;

 private:
  Image color_;
  std::vector<float> depth_;
};

}  // namespace engine
