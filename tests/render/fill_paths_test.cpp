// The specialised fill loops: every variant draws what the per-pixel rules say, the wide and
// baseline instruction sets agree bit for bit, and masks hold lane by lane.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "engine/render/rasterizer.h"
#include "pixels.h"

using namespace engine;
using namespace render_test;

namespace {

Mat4 ortho(float half_width, float half_height) {
  return Mat4::orthographic(-half_width, half_width, -half_height, half_height, 0.1f, 10);
}

// A picture with something different in every texel: colour ramps, a varying alpha.
Image busy_picture(int w, int h) {
  Image image(w, h);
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

// A scene that takes most fill variants: lit and vertex-coloured, textured bilinear and
// nearest, repeat and clamp, blended, cut out, flat, depth tested or not, partly clipped.
void draw_busy_scene(RenderTarget& target, const Image& texture) {
  target.clear({0.1f, 0.2f, 0.3f, 1});
  Rasterizer r(target);
  const Mat4 vp =
      Mat4::perspective(60, static_cast<float>(target.width()) / target.height(), 0.1f, 50);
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
  r.draw_rect({10, 12, 40, 40}, ring);
}

bool same_bits(const RenderTarget& a, const RenderTarget& b) {
  if (a.width() != b.width() || a.height() != b.height()) return false;
  if (a.color().rgba != b.color().rgba) return false;
  for (int row = 0; row < a.height(); ++row)
    if (std::memcmp(a.depth_row(row), b.depth_row(row), sizeof(float) * a.width()) != 0)
      return false;
  return true;
}

}  // namespace

TEST(FillPaths, WideAndBaselineLoopsDrawTheSameBits) {
  if (std::string(fill_instruction_set()) != "avx2")
    GTEST_SKIP() << "this processor has the baseline loops only";
  const Image texture = busy_picture(37, 23);
  RenderTarget wide(203, 157), baseline(203, 157);
  draw_busy_scene(wide, texture);
  use_baseline_fills(true);
  EXPECT_STREQ(fill_instruction_set(), "sse2");
  draw_busy_scene(baseline, texture);
  use_baseline_fills(false);
  EXPECT_TRUE(same_bits(wide, baseline));
}

TEST(FillPaths, CutoffAndDepthHoldPixelByPixelAcrossASpan) {
  // One row of texels whose alpha alternates in an irregular pattern, shown one texel per
  // pixel: each pixel is drawn, and writes depth, exactly where its texel passes the cutoff.
  constexpr int kWidth = 29;  // spans that end inside a group of lanes
  Image pattern(kWidth, 1);
  auto passes = [](int x) { return (x * x + 3 * x) % 7 < 3; };
  for (int x = 0; x < kWidth; ++x) {
    std::uint8_t* p = pattern.pixel(x, 0);
    p[0] = 255;
    p[3] = passes(x) ? 200 : 100;
  }
  for (bool baseline : {false, true}) {
    use_baseline_fills(baseline);
    RenderTarget target(kWidth, 4);
    target.clear(Color::black());
    Rasterizer r(target);
    Material cut;
    cut.texture = &pattern;
    cut.filter = TextureFilter::Nearest;
    cut.alpha_cutoff = 0.6f;  // 153
    const Mat4 vp = ortho(kWidth / 2.0f, 2);
    r.draw_mesh(Mesh::quad(kWidth, 4), Mat4::translation({0, 0, 1}), vp, cut);
    r.draw_mesh(Mesh::quad(kWidth, 4), Mat4::translation({0, 0, 5}), vp, [] {
      Material m;
      m.color = {0, 1, 0, 1};
      return m;
    }());
    for (int x = 0; x < kWidth; ++x)
      for (int y = 0; y < 4; ++y)
        ASSERT_EQ(at(target, x, y), passes(x) ? kRed : kGreen)
            << "x " << x << " y " << y << (baseline ? " baseline" : " wide");
  }
  use_baseline_fills(false);
}

TEST(FillPaths, BilinearEdgesClampOrWrap) {
  // A 2x1 picture, black then white, magnified over a quad: with clamp the outer pixels show
  // the edge texels themselves; with repeat they mix with the other side.
  Image pair(2, 1);
  for (int i = 0; i < 2; ++i) {
    std::uint8_t* p = pair.pixel(i, 0);
    p[0] = p[1] = p[2] = static_cast<std::uint8_t>(i * 255);
    p[3] = 255;
  }
  for (TextureWrap wrap : {TextureWrap::Clamp, TextureWrap::Repeat}) {
    RenderTarget target(32, 2);
    target.clear(Color::clear());
    Rasterizer r(target);
    Material m;
    m.texture = &pair;
    m.wrap = wrap;
    r.draw_mesh(Mesh::quad(32, 2), Mat4::translation({0, 0, 1}), ortho(16, 1), m);
    const Px left = at(target, 0, 0), right = at(target, 31, 0);
    if (wrap == TextureWrap::Clamp) {
      EXPECT_EQ(left, kBlack);
      EXPECT_EQ(right, kWhite);
    } else {
      EXPECT_NEAR(left.r, 128, 12);  // half way between the right texel and the left one
      EXPECT_NEAR(right.r, 128, 12);
    }
    // In between the ramp rises steadily.
    for (int x = 9; x < 23; ++x) EXPECT_LE(at(target, x, 0).r, at(target, x + 1, 0).r) << x;
  }
}
