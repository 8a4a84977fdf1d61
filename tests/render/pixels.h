// Small helpers for reading render targets in tests (y up, as the rasteriser's 2D space).
#pragma once

#include <cstdint>
#include <ostream>

#include "engine/render/render_target.h"

namespace render_test {

struct Px {
  int r, g, b, a;
  bool operator==(const Px&) const = default;
  bool near(const Px& o, int tolerance = 1) const {
    return std::abs(r - o.r) <= tolerance && std::abs(g - o.g) <= tolerance &&
           std::abs(b - o.b) <= tolerance && std::abs(a - o.a) <= tolerance;
  }
};
inline std::ostream& operator<<(std::ostream& out, const Px& p) {
  return out << "(" << p.r << "," << p.g << "," << p.b << "," << p.a << ")";
}

inline Px at(const engine::RenderTarget& t, int x, int y_up) {
  const std::uint8_t* p = t.color().pixel(x, t.height() - 1 - y_up);
  return {p[0], p[1], p[2], p[3]};
}

inline constexpr Px kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255},
    kWhite{255, 255, 255, 255}, kBlack{0, 0, 0, 255}, kNone{0, 0, 0, 0};

// A picture whose four quadrants differ: as seen, top-left red, top-right green,
// bottom-left blue, bottom-right white.
inline engine::Image quadrants(int size = 4) {
  engine::Image image(size, size);
  for (int row = 0; row < size; ++row)
    for (int x = 0; x < size; ++x) {
      const bool top = row < size / 2, left = x < size / 2;
      const Px c = top ? (left ? kRed : kGreen) : (left ? kBlue : kWhite);
      std::uint8_t* p = image.pixel(x, row);
      p[0] = static_cast<std::uint8_t>(c.r);
      p[1] = static_cast<std::uint8_t>(c.g);
      p[2] = static_cast<std::uint8_t>(c.b);
      p[3] = 255;
    }
  return image;
}

}  // namespace render_test
