/*
 * Keeps a colour image and a float depth buffer the same size, both with rows from the top, while
 * callers give areas with y from the bottom. Clears cut an area down to the target, whereas a
 * read-back refuses one that reaches outside it.
 */
#include "engine/render/render_target.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace engine {

// Areas that miss or only touch each other give width and height 0, so a negative size never gets
// out.
PixelRect intersect(PixelRect a, PixelRect b) {
  const int x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  const int x1 = std::min(a.x_max(), b.x_max()), y1 = std::min(a.y_max(), b.y_max());
  if (x1 <= x0 || y1 <= y0) return {x0, y0, 0, 0};
  return {x0, y0, x1 - x0, y1 - y0};
}

Rgba8 to_rgba8(Color c) {
  auto channel = [](float v) {
    // The cast truncates, so adding 0.5 rounds to nearest: 0.5 gives 127.5 + 0.5 = 128.
    return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f);
  };
  return {channel(c.r), channel(c.g), channel(c.b), channel(c.a)};
}

RenderTarget::RenderTarget(int width, int height) {
  resize(width, height);
}

void RenderTarget::resize(int width, int height) {
  // A negative size would become a huge count in the size_t cast below.
  width = std::max(width, 0);
  height = std::max(height, 0);
  color_ = Image(width, height);
  depth_.assign(static_cast<std::size_t>(width) * height, 1.0f);
}

void RenderTarget::clear(Color color, float depth) {
  clear(bounds(), color, depth);
}

void RenderTarget::clear(PixelRect area, Color color, float depth) {
  const PixelRect r = intersect(area, bounds());
  if (r.empty()) return;
  const Rgba8 c = to_rgba8(color);
  const std::uint32_t px = c.r | (c.g << 8) | (c.b << 16) | (static_cast<std::uint32_t>(c.a) << 24);
  const int row_end = height() - r.y;
  // In a target 100 high, an area with y 10 and height 20 covers rows 70 to 89.
  for (int row = height() - r.y_max(); row < row_end; ++row) {
    std::uint8_t* dst = color_.pixel(r.x, row);
    for (int i = 0; i < r.width; ++i) std::memcpy(dst + i * 4, &px, 4);
    std::fill_n(depth_row(row) + r.x, r.width, depth);
  }
}

void RenderTarget::clear_depth(float depth) {
  std::fill(depth_.begin(), depth_.end(), depth);
}

Result<Image> RenderTarget::read_back(PixelRect area) const {
  if (area.empty() || area.x < 0 || area.y < 0 || area.x_max() > width() || area.y_max() > height())
    return Error{"render target read-back: area (" + std::to_string(area.x) + ", " +
                 std::to_string(area.y) + ") " + std::to_string(area.width) + "x" +
                 std::to_string(area.height) + " is not inside the " + std::to_string(width()) +
                 "x" + std::to_string(height()) + " target"};
  Image out(area.width, area.height);
  const int top = height() - area.y_max();
  for (int row = 0; row < area.height; ++row)
    std::memcpy(out.pixel(0, row), color_.pixel(area.x, top + row), out.stride());
  return out;
}

}  // namespace engine
