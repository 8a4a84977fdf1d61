// Image: a picture in memory, 8-bit RGBA, rows from the top, tightly packed.
#pragma once

#include <cstdint>
#include <vector>

namespace engine {

struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes

  Image() = default;
  Image(int w, int h) : width(w), height(h), rgba(static_cast<std::size_t>(w) * h * 4, 0) {}

  bool empty() const { return width <= 0 || height <= 0; }
  std::uint8_t* pixel(int x, int y) {
    return rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4;
  }
  const std::uint8_t* pixel(int x, int y) const {
    return rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4;
  }
  std::size_t stride() const { return static_cast<std::size_t>(width) * 4; }
};

// Sets every pixel to one RGBA value.
void fill(Image& image, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255);

// Mirrors rows (top becomes bottom) or columns, in place.
void flip_vertical(Image& image);
void flip_horizontal(Image& image);

enum class ResizeFilter { Nearest, Bilinear };

// A copy scaled to width x height (each at least 1); an empty source gives an empty image.
Image resize(const Image& source, int width, int height,
             ResizeFilter filter = ResizeFilter::Bilinear);

// The part of `source` at (x, y) (top-left origin) of the given size, clipped to the source.
Image crop(const Image& source, int x, int y, int width, int height);

// Copies `source` into `dest` with its top-left corner at (x, y), replacing the pixels
// (no blending); whatever falls outside `dest` is dropped.
void blit(const Image& source, Image& dest, int x, int y);

}  // namespace engine
