// A small scene that takes most of the rasteriser's paths: lit and vertex-coloured meshes,
// textured bilinear and nearest, repeat and clamp, blended, cut out, flat, depth tested or
// not, clipped, pictures scaled onto rectangles, a radial fill, coverage masks and clears.
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/render/rasterizer.h"

namespace render_test {

// A picture with something different in every texel: colour ramps, a varying alpha.
inline engine::Image busy_picture(int w, int h) {
  engine::Image image(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = image.pixel(x, y);
      p[0] = static_cast<std::uint8_t>(x * 37 + y * 3);
      p[1] = static_cast<std::uint8_t>(y * 53 + x);
      p[2] = static_cast<std::uint8_t>((x ^ y) * 29);
      p[3] = static_cast<std::uint8_t>(40 + (x * 7 + y * 11) % 216);
    }
  return image;
}

inline void draw_busy_scene(engine::Rasterizer& r, const engine::Image& texture) {
  using namespace engine;
  const RenderTarget& target = r.target();
  const float w = static_cast<float>(target.width()), h = static_cast<float>(target.height());
  r.clear(target.bounds(), {0.1f, 0.2f, 0.3f, 1});
  QuadStyle picture;  // a camera-like picture scaled over most of the target
  picture.texture = &texture;
  picture.blend = false;
  r.draw_rect({3.5f, 2.25f, w - 7, h - 5}, picture);
  r.clear_depth(target.bounds());
  const Mat4 vp = Mat4::perspective(60, w / h, 0.1f, 50);
  Material lit;
  lit.texture = &texture;
  lit.lit = true;
  r.draw_mesh(Mesh::sphere(1, 24, 12),
              Mat4::trs({0.3f, 0, 3}, Quat::euler({20, 30, 0}), Vec3::one()), vp, lit);
  Material nearest;
  nearest.texture = &texture;
  nearest.filter = TextureFilter::Nearest;
  nearest.wrap = TextureWrap::Clamp;
  nearest.color = {1, 0.6f, 0.8f, 1};
  nearest.culling = FaceCulling::None;
  r.draw_mesh(Mesh::cube(1.2f), Mat4::trs({-0.9f, 0.6f, 4}, Quat::euler({35, 10, 5}), Vec3::one()),
              vp, nearest);
  Material glass;
  glass.color = {0.2f, 0.9f, 0.4f, 0.5f};
  glass.blend = BlendMode::AlphaBlend;
  glass.depth_write = false;
  r.draw_mesh(Mesh::quad(3, 2), Mat4::trs({0, -0.4f, 2.5f}, Quat::euler({0, 0, 12}), Vec3::one()),
              vp, glass);
  Material cut;
  cut.texture = &texture;
  cut.alpha_cutoff = 0.5f;
  cut.culling = FaceCulling::None;
  Mesh coloured = Mesh::quad(2, 2);
  coloured.colors = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 1, 0.5f}};
  r.draw_mesh(coloured, Mat4::trs({0.8f, 0.8f, 3.5f}, Quat::euler({0, 40, 0}), Vec3::one()), vp,
              cut);
  // Clipped to a rectangle whose edges fall inside tiles.
  r.set_clip({3, 5, target.width() - 9, target.height() - 14});
  Material overlay;
  overlay.texture = &texture;
  overlay.blend = BlendMode::AlphaBlend;
  overlay.depth_test = false;
  overlay.depth_write = false;
  r.draw_mesh(Mesh::quad(1.5f, 4), Mat4::trs({-1.2f, 0, 2}, Quat::euler({0, 0, -30}), Vec3::one()),
              vp, overlay);
  QuadStyle ring;
  ring.texture = &texture;
  ring.fill_method = FillMethod::Radial360;
  ring.fill_amount = 0.7f;
  r.draw_rect({10, 12, w * 0.6f, h * 0.5f}, ring);
  QuadStyle panel;
  panel.color = {0, 0, 0, 0.55f};
  r.draw_rect({w * 0.2f, h * 0.1f, w * 0.7f, h * 0.3f}, panel);
  std::uint8_t mask[20 * 13];
  for (int i = 0; i < 20 * 13; ++i) mask[i] = static_cast<std::uint8_t>(i * 41);
  r.draw_mask(mask, 20, 13, 20, static_cast<int>(w / 2) - 10, static_cast<int>(h / 2) + 6,
              {1, 1, 0.5f, 0.9f});
  r.reset_clip();
  r.clear({static_cast<int>(w) - 20, 0, 20, 9}, {1, 0, 1, 1});
}

inline bool same_bits(const engine::RenderTarget& a, const engine::RenderTarget& b) {
  if (a.width() != b.width() || a.height() != b.height()) return false;
  if (a.color().rgba != b.color().rgba) return false;
  for (int row = 0; row < a.height(); ++row)
    if (std::memcmp(a.depth_row(row), b.depth_row(row), sizeof(float) * a.width()) != 0)
      return false;
  return true;
}

}  // namespace render_test
