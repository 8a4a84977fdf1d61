/*
 * Edits and copies tightly packed RGBA pictures on the CPU. Filling and flipping change the
 * picture in place, while resizing and cropping build a new one and leave the source alone. Pixels
 * move as four-byte units located through pixel() and stride(), so rgba must hold width * height *
 * 4 bytes. crop and blit clip their rectangles up front, which lets the row copies run without
 * per-pixel tests.
 */
#include "engine/image/image.h"

#include <algorithm>
#include <cstring>

namespace engine {

void fill(Image& image, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  const std::uint8_t px[4] = {r, g, b, a};
  for (std::size_t i = 0; i + 4 <= image.rgba.size(); i += 4) std::memcpy(&image.rgba[i], px, 4);
}

void flip_vertical(Image& image) {
  const std::size_t stride = image.stride();
  // The middle row of an odd height stays put: with height 5 the swaps are 0-4 and 1-3, then both
  // indices meet at 2.
  for (int top = 0, bottom = image.height - 1; top < bottom; ++top, --bottom) {
    std::swap_ranges(image.pixel(0, top), image.pixel(0, top) + stride, image.pixel(0, bottom));
  }
}

void flip_horizontal(Image& image) {
  for (int y = 0; y < image.height; ++y) {
    // Reversing whole 32-bit words keeps the channel order inside each pixel.
    auto* row = reinterpret_cast<std::uint32_t*>(image.pixel(0, y));
    std::reverse(row, row + image.width);
  }
}

Image resize(const Image& source, int width, int height, ResizeFilter filter) {
  if (source.empty()) return {};
  width = std::max(width, 1);
  height = std::max(height, 1);
  Image out(width, height);
  const float sx = static_cast<float>(source.width) / width;
  const float sy = static_cast<float>(source.height) / height;
  if (filter == ResizeFilter::Nearest) {
    // Source columns are worked out once and reused for each row. Sampling is at pixel centres:
    // going from 4 columns to 2, sx is 2 and x = 0, 1 pick columns 1 and 3.
    std::vector<int> columns(width);
    for (int x = 0; x < width; ++x)
      columns[x] = std::min(static_cast<int>((x + 0.5f) * sx), source.width - 1);
    for (int y = 0; y < height; ++y) {
      const int row = std::min(static_cast<int>((y + 0.5f) * sy), source.height - 1);
      const auto* src = reinterpret_cast<const std::uint32_t*>(source.pixel(0, row));
      auto* dst = reinterpret_cast<std::uint32_t*>(out.pixel(0, y));
      for (int x = 0; x < width; ++x) dst[x] = src[columns[x]];
    }
    return out;
  }
  // Bilinear with pixel centres aligned; 8-bit weights keep the inner loop integer.
  struct Tap {
    // Two neighbouring source indices and the weight of i1 in 256ths; i0 gets 256 - w1.
    int i0, i1, w1;
  };
  auto taps = [](int count, float scale, int limit) {
    std::vector<Tap> t(count);
    for (int i = 0; i < count; ++i) {
      // The clamp repeats the edge pixel beyond the outer centres. Enlarging 2 to 4 (scale 0.5), i
      // = 1 gives p = 0.25, so i0 = 0, i1 = 1 and w1 = 64.
      float p = std::clamp((i + 0.5f) * scale - 0.5f, 0.0f, static_cast<float>(limit - 1));
      int i0 = static_cast<int>(p);
      t[i] = {i0, std::min(i0 + 1, limit - 1), static_cast<int>((p - i0) * 256.0f + 0.5f)};
    }
    return t;
  };
  const std::vector<Tap> xt = taps(width, sx, source.width);
  const std::vector<Tap> yt = taps(height, sy, source.height);
  // One source-wide row after the vertical blend, still scaled by 256. The largest value, 255 *
  // 256 = 65280, fits 16 bits.
  std::vector<std::uint16_t> blended(static_cast<std::size_t>(source.width) * 4);
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* r0 = source.pixel(0, yt[y].i0);
    const std::uint8_t* r1 = source.pixel(0, yt[y].i1);
    const int wy = yt[y].w1;
    for (std::size_t i = 0; i < blended.size(); ++i)
      blended[i] = static_cast<std::uint16_t>(r0[i] * (256 - wy) + r1[i] * wy);
    std::uint8_t* dst = out.pixel(0, y);
    for (int x = 0; x < width; ++x) {
      const std::uint16_t* a = &blended[static_cast<std::size_t>(xt[x].i0) * 4];
      const std::uint16_t* b = &blended[static_cast<std::size_t>(xt[x].i1) * 4];
      const int wx = xt[x].w1;
      // Both weight pairs sum to 256, so the result is scaled by 65536; adding 32768 rounds to
      // nearest before the shift.
      for (int c = 0; c < 4; ++c)
        dst[x * 4 + c] = static_cast<std::uint8_t>((a[c] * (256 - wx) + b[c] * wx + 32768) >> 16);
    }
  }
  return out;
}

Image crop(const Image& source, int x, int y, int width, int height) {
  // The corners are clamped separately, so a negative x also shortens the result: x = -2 with
  // width 5 yields columns 0 to 2.
  const int x0 = std::clamp(x, 0, source.width), y0 = std::clamp(y, 0, source.height);
  const int x1 = std::clamp(x + width, 0, source.width);
  const int y1 = std::clamp(y + height, 0, source.height);
  if (x1 <= x0 || y1 <= y0) return {};
  Image out(x1 - x0, y1 - y0);
  for (int row = y0; row < y1; ++row)
    std::memcpy(out.pixel(0, row - y0), source.pixel(x0, row), out.stride());
  return out;
}

void blit(const Image& source, Image& dest, int x, int y) {
  const int x0 = std::max(x, 0), y0 = std::max(y, 0);
  const int x1 = std::min(x + source.width, dest.width);
  const int y1 = std::min(y + source.height, dest.height);
  if (x1 <= x0 || y1 <= y0) return;
  const std::size_t bytes = static_cast<std::size_t>(x1 - x0) * 4;
  // Source coordinates are the destination ones less the offset: at x = -3, x0 is 0 and copying
  // starts in source column 3.
  for (int row = y0; row < y1; ++row)
    std::memcpy(dest.pixel(x0, row), source.pixel(x0 - x, row - y), bytes);
}

}  // namespace engine
