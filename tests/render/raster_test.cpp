#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <set>

#include "engine/core/log.h"
#include "engine/render/detail/raster_core.h"
#include "engine/render/rasterizer.h"
#include "pixels.h"

using namespace engine;
using namespace render_test;

namespace {

// Camera at the origin looking along +z; an 8x8 target shows x and y in [-4, 4].
Mat4 ortho8() {
  return Mat4::orthographic(-4, 4, -4, 4, 0.1f, 10);
}
Mat4 persp() {
  return Mat4::perspective(60, 1, 0.1f, 100);
}

Material flat(Color c) {
  Material m;
  m.color = c;
  return m;
}

std::set<std::pair<int, int>> pixels_not(const RenderTarget& t, Px background) {
  std::set<std::pair<int, int>> out;
  for (int y = 0; y < t.height(); ++y)
    for (int x = 0; x < t.width(); ++x)
      if (!(at(t, x, y) == background)) out.insert({x, y});
  return out;
}

}  // namespace

TEST(Rasterizer, QuadLandsOnTheExpectedPixels) {
  RenderTarget target(8, 8);
  target.clear(Color::clear());
  Rasterizer r(target);
  r.draw_mesh(Mesh::quad(4, 2), Mat4::translation({0, 0, 1}), ortho8(), flat({1, 0, 0, 1}));
  std::set<std::pair<int, int>> expected;
  for (int x = 2; x < 6; ++x)
    for (int y = 3; y < 5; ++y) expected.insert({x, y});
  EXPECT_EQ(pixels_not(target, kNone), expected);
  EXPECT_EQ(at(target, 2, 3), kRed);
  // Shifted by a quarter pixel it still covers whole pixels by their centres.
  target.clear(Color::clear());
  r.draw_mesh(Mesh::quad(4, 2), Mat4::translation({0.25f, 0.25f, 1}), ortho8(), flat({1, 0, 0, 1}));
  EXPECT_EQ(pixels_not(target, kNone), expected);
  target.clear(Color::clear());
  r.draw_mesh(Mesh::quad(4, 2), Mat4::translation({0.75f, 0, 1}), ortho8(), flat({1, 0, 0, 1}));
  EXPECT_EQ(pixels_not(target, kNone).count({2, 3}), 0u);
  EXPECT_EQ(pixels_not(target, kNone).count({6, 3}), 1u);
}

TEST(Rasterizer, NearerTriangleWinsWhateverTheDrawOrder) {
  for (bool near_first : {true, false}) {
    RenderTarget target(32, 32);
    target.clear(Color::black());
    Rasterizer r(target);
    const auto near = [&] {
      r.draw_mesh(Mesh::quad(1, 1), Mat4::translation({0.2f, 0, 3}), persp(), flat({1, 0, 0, 1}));
    };
    const auto far = [&] {
      r.draw_mesh(Mesh::quad(3, 3), Mat4::translation({0, 0, 5}), persp(), flat({0, 0, 1, 1}));
    };
    if (near_first) {
      near();
      far();
    } else {
      far();
      near();
    }
    EXPECT_EQ(at(target, 17, 16), kRed) << "near first: " << near_first;
    EXPECT_EQ(at(target, 10, 16), kBlue) << "near first: " << near_first;
  }
}

TEST(Rasterizer, FaceCullingFollowsWindingAndMirroring) {
  const struct {
    FaceCulling culling;
    bool turned_away;  // the quad rotated 180 degrees about y shows its back
    bool mirrored;     // negative x scale
    bool drawn;
  } cases[] = {
      {FaceCulling::Back, false, false, true},   {FaceCulling::Back, true, false, false},
      {FaceCulling::Front, false, false, false}, {FaceCulling::Front, true, false, true},
      {FaceCulling::None, true, false, true},    {FaceCulling::Back, false, true, true},
      {FaceCulling::Back, true, true, false},
  };
  for (const auto& c : cases) {
    RenderTarget target(8, 8);
    target.clear(Color::clear());
    Rasterizer r(target);
    Material m = flat({0, 1, 0, 1});
    m.culling = c.culling;
    const Mat4 model = Mat4::trs({0, 0, 1}, Quat::euler({0, c.turned_away ? 180.0f : 0.0f, 0}),
                                 {c.mirrored ? -1.0f : 1.0f, 1, 1});
    r.draw_mesh(Mesh::quad(4, 4), model, ortho8(), m);
    EXPECT_EQ(at(target, 4, 4) == kGreen, c.drawn)
        << "culling " << static_cast<int>(c.culling) << " away " << c.turned_away << " mirrored "
        << c.mirrored;
  }
}

TEST(Rasterizer, AlphaBlendMixesWithWhatIsBehindAndNeedNotWriteDepth) {
  RenderTarget target(8, 8);
  target.clear(Color{0, 0, 1, 1});
  Rasterizer r(target);
  Material glass = flat({1, 0, 0, 0.5f});
  glass.blend = BlendMode::AlphaBlend;
  glass.depth_write = false;
  r.draw_mesh(Mesh::quad(8, 8), Mat4::translation({0, 0, 1}), ortho8(), glass);
  EXPECT_TRUE(at(target, 3, 3).near({128, 0, 127, 255})) << at(target, 3, 3);
  // No depth was written, so something behind the glass still draws.
  r.draw_mesh(Mesh::quad(2, 2), Mat4::translation({0, 0, 5}), ortho8(), flat({0, 1, 0, 1}));
  EXPECT_EQ(at(target, 4, 4), kGreen);
  // An opaque draw over it replaces the colour and makes the pixel opaque.
  target.clear(Color{0, 0, 0, 0});
  r.draw_mesh(Mesh::quad(8, 8), Mat4::translation({0, 0, 1}), ortho8(), flat({1, 1, 1, 0.2f}));
  EXPECT_EQ(at(target, 0, 0), kWhite);
}

TEST(Rasterizer, SharedEdgesAreFilledExactlyOnce) {
  // A tilted grid of many triangles, half transparent: a pixel covered twice would be darker.
  RenderTarget target(64, 64);
  target.clear(Color::black());
  Rasterizer r(target);
  Material glass = flat({1, 1, 1, 0.5f});
  glass.blend = BlendMode::AlphaBlend;
  glass.culling = FaceCulling::None;
  const Mat4 model = Mat4::trs({0.1f, -0.2f, 4}, Quat::euler({-60, 17, 5}), {1, 1, 1});
  r.draw_mesh(Mesh::plane(3, 3, 9), model, persp(), glass);
  int covered = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const Px p = at(target, x, y);
      if (p == kBlack) continue;
      ++covered;
      ASSERT_TRUE(p.near({128, 128, 128, 255})) << x << "," << y << " " << p;
    }
  EXPECT_GT(covered, 400);
}

TEST(Rasterizer, TextureAppearsUprightOnAQuad) {
  const Image picture = quadrants(4);
  RenderTarget target(8, 8);
  Rasterizer r(target);
  Material m;
  m.texture = &picture;
  m.filter = TextureFilter::Nearest;
  r.draw_mesh(Mesh::quad(8, 8), Mat4::translation({0, 0, 1}), ortho8(), m);
  EXPECT_EQ(at(target, 0, 7), kRed);
  EXPECT_EQ(at(target, 7, 7), kGreen);
  EXPECT_EQ(at(target, 0, 0), kBlue);
  EXPECT_EQ(at(target, 7, 0), kWhite);
}

TEST(Rasterizer, TextureWrapRepeatsOrClampsOnMeshes) {
  const Image picture = quadrants(4);
  Mesh tiled = Mesh::quad(8, 8);
  for (Vec2& uv : tiled.uvs) uv = uv * 2 - Vec2{0.5f, 0.5f};  // -0.5 .. 1.5
  for (TextureWrap wrap : {TextureWrap::Repeat, TextureWrap::Clamp}) {
    RenderTarget target(16, 16);
    Rasterizer r(target);
    Material m;
    m.texture = &picture;
    m.filter = TextureFilter::Nearest;
    m.wrap = wrap;
    r.draw_mesh(tiled, Mat4::translation({0, 0, 1}), ortho8(), m);
    // The middle 8x8 shows the picture once, upright, whichever the wrap.
    EXPECT_EQ(at(target, 4, 11), kRed);
    EXPECT_EQ(at(target, 11, 11), kGreen);
    EXPECT_EQ(at(target, 4, 4), kBlue);
    EXPECT_EQ(at(target, 11, 4), kWhite);
    // Outside it repeating starts the picture over, clamping stretches its edge texels.
    EXPECT_EQ(at(target, 1, 11), wrap == TextureWrap::Repeat ? kGreen : kRed);
    EXPECT_EQ(at(target, 14, 1), wrap == TextureWrap::Repeat ? kRed : kWhite);
  }
}

TEST(Rasterizer, AlphaCutoffDropsPixelsAndTheirDepth) {
  Image half(2, 1);  // left texel transparent, right opaque
  half.pixel(1, 0)[0] = 255;
  half.pixel(1, 0)[3] = 255;
  RenderTarget target(8, 8);
  target.clear(Color::black());
  Rasterizer r(target);
  Material cut;
  cut.texture = &half;
  cut.filter = TextureFilter::Nearest;
  cut.alpha_cutoff = 0.5f;
  r.draw_mesh(Mesh::quad(8, 8), Mat4::translation({0, 0, 1}), ortho8(), cut);
  EXPECT_EQ(at(target, 1, 4), kBlack);
  EXPECT_EQ(at(target, 6, 4), kRed);
  // Behind the cut-out half the depth is still clear, so a farther quad shows there.
  r.draw_mesh(Mesh::quad(8, 8), Mat4::translation({0, 0, 5}), ortho8(), flat({0, 1, 0, 1}));
  EXPECT_EQ(at(target, 1, 4), kGreen);
  EXPECT_EQ(at(target, 6, 4), kRed);
}

TEST(Rasterizer, TextureCoordinatesArePerspectiveCorrect) {
  // A floor-like quad receding from the camera; red encodes u across 256 texels.
  Image ramp(256, 1);
  for (int x = 0; x < 256; ++x) {
    ramp.pixel(x, 0)[0] = static_cast<std::uint8_t>(x);
    ramp.pixel(x, 0)[3] = 255;
  }
  RenderTarget target(128, 128);
  target.clear(Color::black());
  Rasterizer r(target);
  Material m;
  m.texture = &ramp;
  m.filter = TextureFilter::Nearest;
  m.culling = FaceCulling::None;
  Mesh strip;  // u runs from the near edge (z = 1) to the far edge (z = 9)
  strip.positions = {{-0.5f, -1, 1}, {-0.5f, -1, 9}, {0.5f, -1, 9}, {0.5f, -1, 1}};
  strip.uvs = {{0, 0.5f}, {1, 0.5f}, {1, 0.5f}, {0, 0.5f}};
  strip.indices = {0, 1, 2, 0, 2, 3};
  const Mat4 vp = persp();
  r.draw_mesh(strip, Mat4::identity(), vp, m);
  // The world midpoint (z = 5) must show u = 0.5, far from the screen midpoint of the strip.
  const Vec3 mid = project_to_screen(vp, target.bounds(), {0, -1, 5});
  const int sx = static_cast<int>(mid.x), sy = static_cast<int>(mid.y);
  EXPECT_NEAR(at(target, sx, sy).r, 128, 6);
  const Vec3 near_end = project_to_screen(vp, target.bounds(), {0, -1, 1});
  const Vec3 far_end = project_to_screen(vp, target.bounds(), {0, -1, 9});
  const int screen_mid = static_cast<int>((near_end.y + far_end.y) / 2);
  EXPECT_LT(at(target, sx, screen_mid).r, 80);  // an affine mapping would give about 128 here
}

TEST(Rasterizer, ViewportHalvesKeepToTheirSide) {
  RenderTarget target(16, 8);
  target.clear(Color::clear());
  Rasterizer r(target);
  const Mat4 vp = Mat4::orthographic(-4, 4, -4, 4, 0.1f, 10);
  r.set_viewport({0, 0, 8, 8});
  r.draw_mesh(Mesh::quad(40, 40), Mat4::translation({0, 0, 1}), vp, flat({1, 0, 0, 1}));
  for (int y = 0; y < 8; ++y) {
    EXPECT_EQ(at(target, 7, y), kRed);
    EXPECT_EQ(at(target, 8, y), kNone);
  }
  // The same small quad sits in the middle of whichever half is the viewport.
  r.set_viewport({8, 0, 8, 8});
  r.draw_mesh(Mesh::quad(2, 2), Mat4::translation({0, 0, 1}), vp, flat({0, 1, 0, 1}));
  EXPECT_EQ(at(target, 11, 3), kGreen);
  EXPECT_EQ(at(target, 12, 4), kGreen);
  EXPECT_EQ(at(target, 10, 3), kNone);
  EXPECT_EQ(at(target, 3, 3), kRed);
  EXPECT_EQ(pixels_not(target, kNone).size(), 64u + 4u);
}

TEST(Rasterizer, GeometryBehindTheCameraIsClippedAtTheNearPlane) {
  // A floor that passes under and behind the camera: its front part fills the lower half.
  RenderTarget target(32, 32);
  target.clear(Color::black());
  Rasterizer r(target);
  Material m = flat({0, 1, 0, 1});
  m.culling = FaceCulling::None;
  r.draw_mesh(Mesh::plane(200, 200, 1), Mat4::translation({0, -1, 0}), persp(), m);
  EXPECT_EQ(r.stats().triangles_rasterized, 2u);
  for (int x = 0; x < 32; ++x) {
    EXPECT_EQ(at(target, x, 0), kGreen) << x;
    EXPECT_EQ(at(target, x, 20), kBlack) << x;
  }
  // Wholly behind: nothing.
  target.clear(Color::black());
  r.draw_mesh(Mesh::quad(4, 4), Mat4::translation({0, 0, -3}), persp(), m);
  EXPECT_EQ(pixels_not(target, kBlack).size(), 0u);
}

TEST(Rasterizer, VertexColoursAndLightingShadeTheSurface) {
  RenderTarget target(32, 32);
  target.clear(Color::black());
  Rasterizer r(target);
  Mesh tri;
  tri.positions = {{-4, -4, 1}, {0, 4, 1}, {4, -4, 1}};
  tri.colors = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}};
  tri.indices = {0, 1, 2};
  r.draw_mesh(tri, Mat4::identity(), ortho8(), Material{});
  const Px left = at(target, 2, 1), top = at(target, 16, 29), right = at(target, 29, 1);
  EXPECT_GT(left.r, 200);
  EXPECT_GT(top.g, 200);
  EXPECT_GT(right.b, 200);
  const Px centre = at(target, 16, 12);
  EXPECT_NEAR(centre.r, 85, 25);
  EXPECT_NEAR(centre.g, 85, 25);
  EXPECT_NEAR(centre.b, 85, 25);

  // A lit cube seen face on: its front faces the light, so it outshines the ambient level.
  Lighting light;
  light.direction = {0, 0, 1};
  light.ambient = {0.2f, 0.2f, 0.2f, 1};
  Material lit = flat(Color::white());
  lit.lit = true;
  target.clear(Color::black());
  r.draw_mesh(Mesh::cube(4), Mat4::translation({0, 0, 4}), ortho8(), lit, light);
  EXPECT_EQ(at(target, 16, 16), kWhite);
  light.direction = {0, 0, -1};
  r.draw_mesh(Mesh::cube(4), Mat4::translation({0, 0, 4}), ortho8(), lit, light);
  EXPECT_EQ(at(target, 16, 16), kWhite);  // farther depth fails the test: still the first draw
  target.clear(Color::black());
  r.draw_mesh(Mesh::cube(4), Mat4::translation({0, 0, 4}), ortho8(), lit, light);
  EXPECT_TRUE(at(target, 16, 16).near({51, 51, 51, 255})) << at(target, 16, 16);
}

TEST(Rasterizer, BadMeshIsNotDrawnAndIsReportedOnce) {
  LogCapture log;
  RenderTarget target(8, 8);
  target.clear(Color::clear());
  Rasterizer r(target);
  Mesh bad = Mesh::quad(8, 8);
  bad.uvs.pop_back();
  for (int i = 0; i < 3; ++i) r.draw_mesh(bad, Mat4::translation({0, 0, 1}), ortho8(), Material{});
  EXPECT_EQ(pixels_not(target, kNone).size(), 0u);
  int warnings = 0;
  for (const auto& e : log.entries())
    if (e.level == LogLevel::Warning && e.text.find("render: mesh") != std::string::npos)
      ++warnings;
  EXPECT_EQ(warnings, 1);
  // Out-of-range indices drop only their own triangles.
  Mesh partly = Mesh::quad(8, 8);
  partly.indices[5] = 99;
  r.draw_mesh(partly, Mat4::translation({0, 0, 1}), ortho8(), Material{});
  EXPECT_EQ(at(target, 1, 6), kWhite);  // the triangle above the diagonal is kept
  EXPECT_EQ(at(target, 6, 1), kNone);   // the one below it is dropped
}

TEST(RenderTarget, ReadBackAndAreaClearUseRowsFromTheBottom) {
  RenderTarget target(6, 4);
  target.clear(Color::black());
  target.clear(PixelRect{1, 0, 2, 1}, Color{1, 0, 0, 1});  // bottom row, columns 1-2
  EXPECT_EQ(at(target, 1, 0), kRed);
  EXPECT_EQ(at(target, 1, 1), kBlack);
  const Image whole = target.read_back();
  EXPECT_EQ(whole.rgba, target.color().rgba);
  auto part = target.read_back(PixelRect{1, 0, 3, 2});
  ASSERT_TRUE(part.ok()) << part.error();
  ASSERT_EQ(part->width, 3);
  ASSERT_EQ(part->height, 2);
  EXPECT_EQ(part->pixel(0, 1)[0], 255);  // the picture's last row is the target's bottom row
  EXPECT_EQ(part->pixel(2, 1)[0], 0);
  EXPECT_EQ(part->pixel(0, 0)[0], 0);
  EXPECT_EQ(target.depth_row(3)[1], 1.0f);
  for (PixelRect outside : {PixelRect{5, 0, 2, 1}, PixelRect{0, -1, 1, 1}, PixelRect{0, 0, 0, 1}}) {
    auto bad = target.read_back(outside);
    ASSERT_FALSE(bad.ok());
    EXPECT_NE(bad.error().find("not inside the 6x4 target"), std::string::npos) << bad.error();
  }
}

TEST(Rasterizer, ProjectToScreenAgreesWithWhereThingsAreDrawn) {
  RenderTarget target(40, 30);
  target.clear(Color::black());
  Rasterizer r(target);
  const Mat4 vp = Mat4::perspective(50, 40.0f / 30.0f, 0.3f, 50) *
                  Mat4::trs({1, 2, -3}, Quat::euler({10, 20, 0}), {1, 1, 1}).inverse();
  const Vec3 point = {1.5f, 2.2f, 3};
  Material m = flat({1, 0, 0, 1});
  m.culling = FaceCulling::None;
  r.draw_mesh(Mesh::cube(0.6f), Mat4::translation(point), vp, m);
  const Vec3 s = project_to_screen(vp, target.bounds(), point);
  EXPECT_GT(s.z, 0);
  EXPECT_EQ(at(target, static_cast<int>(s.x), static_cast<int>(s.y)), kRed);
}

TEST(Rasterizer, TrianglesCoverExactlyThePixelCentresInsideThem) {
  // Pixel by pixel against the rule itself: corners snapped to 1/16 pixel, a centre inside
  // when it is on the inner side of all three edges, or on a top or left edge. Triangles of
  // every shape: slivers, sub-pixel ones, level edges, corners far outside the drawn area.
  constexpr int kW = 61, kH = 47;
  const struct { int x0, x1, row0, row1; } area{3, 58, 2, 44};  // the pixels the draw may change
  RenderTarget target(kW, kH);
  detail::PixelPipeline p;
  p.color = &target.color();
  p.x0 = area.x0;
  p.x1 = area.x1;
  p.row0 = area.row0;
  p.row1 = area.row1;
  p.perspective = false;
  auto snap = [](float v) { return static_cast<std::int64_t>(v * 16 + (v >= 0 ? 0.5f : -0.5f)); };
  std::mt19937 random(7);
  std::uniform_real_distribution<float> near(-5, 66), far(-3000, 3000), tiny(0, 1.5f);
  for (int n = 0; n < 400; ++n) {
    float xs[3], ys[3];
    for (int k = 0; k < 3; ++k) {
      const bool outside = n % 5 == 0 && k == 0;
      xs[k] = outside ? far(random) : near(random);
      ys[k] = outside ? far(random) : near(random) * 0.75f;
    }
    if (n % 7 == 0) ys[1] = ys[0];                  // a level edge
    if (n % 11 == 0) xs[2] = xs[0] + tiny(random);  // a sliver
    if (n % 13 == 0) {                              // all inside one pixel or two
      for (int k = 1; k < 3; ++k) {
        xs[k] = xs[0] + tiny(random);
        ys[k] = ys[0] + tiny(random);
      }
    }
    if (n % 17 == 0) {  // a corner on a pixel centre
      xs[0] = std::floor(xs[0]) + 0.5f;
      ys[0] = std::floor(ys[0]) + 0.5f;
    }
    detail::ScreenVertex v[3]{};
    std::int64_t X[3], Y[3];
    for (int k = 0; k < 3; ++k) {
      v[k].x = xs[k];
      v[k].y = ys[k];
      v[k].inv_w = 1;
      X[k] = snap(xs[k]);
      Y[k] = snap(ys[k]);
    }
    std::int64_t area2 = (X[1] - X[0]) * (Y[2] - Y[0]) - (X[2] - X[0]) * (Y[1] - Y[0]);
    if (area2 < 0) {
      std::swap(X[1], X[2]);
      std::swap(Y[1], Y[2]);
    }
    target.clear(Color::black());
    detail::rasterize_triangle(v[0], v[1], v[2], p);
    for (int row = 0; row < kH; ++row)
      for (int x = 0; x < kW; ++x) {
        bool inside =
            area2 != 0 && x >= area.x0 && x < area.x1 && row >= area.row0 && row < area.row1;
        for (int i = 0; i < 3 && inside; ++i) {
          const int j = (i + 1) % 3;
          const std::int64_t dx = X[j] - X[i], dy = Y[j] - Y[i];
          const std::int64_t e = dx * (16 * row + 8 - Y[i]) - dy * (16 * x + 8 - X[i]);
          const bool top_left = dy < 0 || (dy == 0 && dx > 0);
          inside = e > 0 || (e == 0 && top_left);
        }
        const bool drawn = target.color().pixel(x, row)[0] == 255;
        ASSERT_EQ(drawn, inside) << "triangle " << n << " at column " << x << ", row " << row;
      }
  }
}

TEST(Rasterizer, DepthClearsSetTheirAreaAndNothingElse) {
  // Large enough (a megabyte and more) to take the path that bypasses the caches, with rows
  // that do not start on a 16-byte boundary.
  RenderTarget target(601, 503);
  auto fill = [&](float v) {
    for (int row = 0; row < target.height(); ++row)
      std::fill_n(target.depth_row(row), target.width(), v);
  };
  Rasterizer r(target);
  for (const PixelRect area :
       {target.bounds(), PixelRect{0, 3, 601, 497}, PixelRect{5, 7, 590, 480}}) {
    fill(0.5f);
    r.clear_depth(area, 0.25f);
    for (int row = 0; row < target.height(); ++row)
      for (int x = 0; x < target.width(); ++x) {
        const int y = target.height() - 1 - row;
        const bool inside = x >= area.x && x < area.x_max() && y >= area.y && y < area.y_max();
        ASSERT_EQ(target.depth_row(row)[x], inside ? 0.25f : 0.5f)
            << x << ", " << y << " clearing " << area.width << "x" << area.height;
      }
  }
}
