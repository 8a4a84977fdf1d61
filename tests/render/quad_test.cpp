/*
 * Draws two-dimensional rectangles, free quads, world-space quads and coverage masks into small
 * in-memory targets, then reads the pixels back to check them. A QuadStyle carries colour,
 * texture, filter, wrap and fill settings into a Rasterizer, which writes to the RenderTarget it
 * was built on, and at() reads that target with y up. Expected results come from exact colours,
 * from small tolerances where rounding is involved, or from a formula evaluated at each pixel
 * centre. Draws within a test build on each other until the target is cleared, so their order
 * matters, but no target is shared between tests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "engine/render/rasterizer.h"
#include "pixels.h"

using namespace engine;
using namespace render_test;

namespace {

// Sets only colour and blending. Everything else keeps the QuadStyle defaults, so a caller can add
// fill settings to the result afterwards.
QuadStyle solid(Color c, bool blend = true) {
  QuadStyle s;
  s.color = c;
  s.blend = blend;
  return s;
}

// The predicate's bool adds 0 or 1 for each pixel, so the result is the number of matching pixels
// over the whole target.
int count(const RenderTarget& t, const std::function<bool(Px)>& pred) {
  int n = 0;
  for (int y = 0; y < t.height(); ++y)
    for (int x = 0; x < t.width(); ++x) n += pred(at(t, x, y));
  return n;
}

}  // namespace

TEST(Quads, RectanglesUseScreenPixelsWithYUpAndKeepInsideTheClip) {
  RenderTarget target(10, 10);
  target.clear(Color::clear());
  Rasterizer r(target);
  r.draw_rect({1, 2, 3, 4}, solid({1, 0, 0, 1}));  // columns 1-3, rows 2-5 from the bottom
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x)
      EXPECT_EQ(at(target, x, y) == kRed, x >= 1 && x < 4 && y >= 2 && y < 6) << x << "," << y;
  // The clip spans columns 0-4 over all ten rows, so the oversized blue rectangle below must fill
  // exactly 5 * 10 = 50 pixels, painting over the red one.
  r.set_clip({0, 0, 5, 10});
  r.draw_rect({-20, -20, 100, 100}, solid({0, 0, 1, 1}));  // far past the target's edges
  EXPECT_EQ(count(target, [](Px p) { return p == kBlue; }), 50);
  // Column 5 is the first one right of the clip and was never inside the red rectangle, so it must
  // still hold the cleared value.
  EXPECT_EQ(at(target, 5, 5), kNone);
  // Without this reset the old clip would hide the top-right corner, and the next check would pass
  // without testing coverage.
  r.reset_clip();
  // The rectangle starts at 9.6, past the last column's centre at 9.5, and the next centre, 10.5,
  // is off the target.
  r.draw_rect({9.6f, 9.6f, 5, 5}, solid({0, 1, 0, 1}));  // covers no pixel centre
  EXPECT_EQ(count(target, [](Px p) { return p == kGreen; }), 0);
}

TEST(Quads, TextureIsUprightAndASpriteShowsItsPart) {
  const Image picture = quadrants(4);
  RenderTarget target(8, 8);
  Rasterizer r(target);
  QuadStyle s;
  s.texture = &picture;
  // Four texels over eight pixels give each texel a 2x2 block, and nearest sampling keeps the
  // colours exact for the comparisons below.
  s.filter = TextureFilter::Nearest;
  r.draw_rect({0, 0, 8, 8}, s);
  EXPECT_EQ(at(target, 0, 7), kRed);
  EXPECT_EQ(at(target, 7, 7), kGreen);
  EXPECT_EQ(at(target, 0, 0), kBlue);
  EXPECT_EQ(at(target, 7, 0), kWhite);
  // The sprite of the picture's top-right 2x2 pixels (y up: rows 2..4 from the bottom).
  s.uv = sprite_uv(picture, {2, 2, 2, 2});
  r.draw_rect({0, 0, 8, 8}, s);
  EXPECT_EQ(count(target, [](Px p) { return p == kGreen; }), 64);
  // Mirrored uv shows it mirrored.
  s.uv = {1, 0, -1, 1};
  // With x = 1 and width -1, u runs from 1 at the left edge down to 0 at the right, so left and
  // right swap while v stays upright.
  r.draw_rect({0, 0, 8, 8}, s);
  EXPECT_EQ(at(target, 0, 7), kGreen);
  EXPECT_EQ(at(target, 7, 0), kBlue);
}

TEST(Quads, FastRectanglePathMatchesTheGeneralQuadPath) {
  // The same textured rectangle through both paths, with scaling, tint and blending.
  Image picture(7, 5);
  // Gives the 35 texels (7 * 5) differing colours and alphas from 100 to 236, so a wrong texel or
  // a skipped blend shows up. Only blue can pass 255, hence its mask.
  for (int i = 0; i < 35; ++i) {
    picture.rgba[i * 4 + 0] = static_cast<std::uint8_t>(i * 7);
    picture.rgba[i * 4 + 1] = static_cast<std::uint8_t>(255 - i * 5);
    picture.rgba[i * 4 + 2] = static_cast<std::uint8_t>((i * 37) & 0xff);
    picture.rgba[i * 4 + 3] = static_cast<std::uint8_t>(100 + i * 4);
  }
  // The u range -0.25 to 1.25 runs past both sides of the picture, which makes clamp and repeat
  // sample different texels. The last style draws the 7x5 picture at its own size, without
  // scaling.
  const struct {
    const char* name;
    Color color;
    bool blend;
    Rect uv;
    Rect rect;
  } styles[] = {
      {"tinted, blended, scaled",
       {1, 0.8f, 0.6f, 0.9f},
       true,
       {-0.25f, 0.1f, 1.5f, 0.8f},
       {3, 2, 31, 23}},
      {"opaque, scaled", Color::white(), false, {-0.25f, 0.1f, 1.5f, 0.8f}, {3, 2, 31, 23}},
      {"opaque, one texel per pixel", Color::white(), false, {0, 0, 1, 1}, {5, 6, 7, 5}},
  };
  for (const auto& style : styles)
    for (TextureFilter filter : {TextureFilter::Nearest, TextureFilter::Bilinear}) {
      for (TextureWrap wrap : {TextureWrap::Clamp, TextureWrap::Repeat}) {
        RenderTarget fast(40, 30), general(40, 30);
        fast.clear({0.2f, 0.3f, 0.4f, 1});
        general.clear({0.2f, 0.3f, 0.4f, 1});
        QuadStyle s;
        s.texture = &picture;
        s.filter = filter;
        s.wrap = wrap;
        s.color = style.color;
        s.blend = style.blend;
        s.uv = style.uv;
        const Rect& r = style.rect;
        Rasterizer(fast).draw_rect(r, s);
        // The order is bottom-left, top-left, top-right, bottom-right. Starting elsewhere or going
        // the other way round would turn or mirror the texture relative to the draw_rect result.
        const Vec2 corners[4] = {
            {r.x, r.y}, {r.x, r.y_max()}, {r.x_max(), r.y_max()}, {r.x_max(), r.y}};
        Rasterizer(general).draw_quad(corners, s);
        // Mismatches are counted first so that a failure gives one message per combination instead
        // of up to 1200. Each channel may differ by 2 to allow for rounding.
        int differing = 0;
        for (int y = 0; y < 30; ++y)
          for (int x = 0; x < 40; ++x)
            if (!at(fast, x, y).near(at(general, x, y), 2)) ++differing;
        EXPECT_EQ(differing, 0) << style.name << ", filter " << static_cast<int>(filter) << " wrap "
                                << static_cast<int>(wrap);
      }
    }
}

TEST(Quads, BlendingIsSrcOverAndOpaqueQuadsReplace) {
  RenderTarget target(4, 4);
  target.clear(Color{0, 0, 1, 1});
  Rasterizer r(target);
  r.draw_rect({0, 0, 2, 4}, solid({1, 0, 0, 0.5f}));
  // Half red over opaque blue gives 0.5 * 255 = 127.5 in both red and blue, so either rounding is
  // accepted; alpha stays full.
  EXPECT_TRUE(at(target, 0, 0).near({128, 0, 127, 255})) << at(target, 0, 0);
  // With blending off, the 0.5 alpha is ignored and the pixel ends up fully opaque red.
  r.draw_rect({2, 0, 2, 4}, solid({1, 0, 0, 0.5f}, false));
  EXPECT_EQ(at(target, 3, 0), kRed);
  // Over a transparent target the alpha accumulates as src-over: 0.5 then 0.5 gives 0.75.
  target.clear(Color::clear());
  r.draw_rect({0, 0, 4, 4}, solid({1, 1, 1, 0.5f}));
  r.draw_rect({0, 0, 4, 4}, solid({1, 1, 1, 0.5f}));
  // 0.5 + 0.5 * (1 - 0.5) = 0.75, and 0.75 * 255 is about 191.
  EXPECT_NEAR(at(target, 1, 1).a, 191, 1);
  r.draw_rect({0, 0, 4, 4}, solid({1, 0, 0, 0}));  // fully transparent changes nothing
  EXPECT_NEAR(at(target, 1, 1).a, 191, 1);
  // The earlier draws were white, so red and green are equal unless the zero-alpha red draw leaked
  // some colour in.
  EXPECT_EQ(at(target, 1, 1).g, at(target, 1, 1).r);
}

// Which pixels a filled 20x20 picture shows, tested at pixel centres away from the cut lines.
TEST(Quads, FillAmountRevealsThePartTheMethodAndOriginSay) {
  using Pred = std::function<bool(float s, float t)>;  // s, t: the pixel centre in 0..1
  // Degrees counter-clockwise from the +s direction around (ps, pt). atan2 returns negative angles
  // below the pivot; moving them up by 360 keeps them from passing a test such as "less than 45".
  const auto angle = [](float s, float t, float ps, float pt) {
    float a = std::atan2(t - pt, s - ps) * kRadToDeg;
    return a < 0 ? a + 360 : a;
  };
  // The origin number depends on the method: 1 is the right side for Horizontal and Radial360, the
  // top for Vertical and the left for Radial180. Each predicate states the visible region
  // independently of the rasteriser. For example, 0.75 clockwise from the bottom sweeps past left
  // and top to the right, leaving only the bottom-right quadrant empty.
  const struct {
    const char* name;
    FillMethod method;
    int origin;
    bool clockwise;
    float amount;
    Pred inside;
  } cases[] = {
      {"horizontal left", FillMethod::Horizontal, 0, true, 0.3f,
       [](float s, float) { return s < 0.3f; }},
      {"horizontal right", FillMethod::Horizontal, 1, true, 0.3f,
       [](float s, float) { return s > 0.7f; }},
      {"vertical bottom", FillMethod::Vertical, 0, true, 0.6f,
       [](float, float t) { return t < 0.6f; }},
      {"vertical top", FillMethod::Vertical, 1, true, 0.6f,
       [](float, float t) { return t > 0.4f; }},
      // Radial 360 from the top, clockwise: a quarter is the top-right quadrant.
      {"radial360 top cw 0.25", FillMethod::Radial360, 2, true, 0.25f,
       [](float s, float t) { return s > 0.5f && t > 0.5f; }},
      {"radial360 top ccw 0.25", FillMethod::Radial360, 2, false, 0.25f,
       [](float s, float t) { return s < 0.5f && t > 0.5f; }},
      {"radial360 bottom cw 0.5", FillMethod::Radial360, 0, true, 0.5f,
       [](float s, float) { return s < 0.5f; }},
      {"radial360 bottom cw 0.75", FillMethod::Radial360, 0, true, 0.75f,
       [](float s, float t) { return !(s > 0.5f && t < 0.5f); }},
      {"radial360 right ccw 0.125", FillMethod::Radial360, 1, false, 0.125f,
       [&](float s, float t) { return angle(s, t, 0.5f, 0.5f) < 45; }},
      {"radial90 bottom-left ccw 0.5", FillMethod::Radial90, 0, false, 0.5f,
       [](float s, float t) { return t < s; }},
      // From the top-right corner, clockwise starts down the right edge.
      {"radial90 top-right cw 0.5", FillMethod::Radial90, 2, true, 0.5f,
       [](float s, float t) { return t < s; }},
      {"radial180 bottom cw 0.5", FillMethod::Radial180, 0, true, 0.5f,
       [](float s, float) { return s < 0.5f; }},
      {"radial180 left cw 0.5", FillMethod::Radial180, 1, true, 0.5f,
       [](float, float t) { return t > 0.5f; }},
      {"empty", FillMethod::Radial360, 0, true, 0.0f, [](float, float) { return false; }},
      {"full", FillMethod::Radial360, 0, true, 1.0f, [](float, float) { return true; }},
  };
  for (const auto& c : cases) {
    // Every case runs through both draw_rect and draw_quad, which must agree on the filled region.
    for (bool through_quad : {false, true}) {
      RenderTarget target(20, 20);
      target.clear(Color::clear());
      Rasterizer r(target);
      QuadStyle s = solid({1, 1, 1, 1});
      s.fill_method = c.method;
      s.fill_origin = c.origin;
      s.fill_clockwise = c.clockwise;
      s.fill_amount = c.amount;
      if (through_quad) {
        const Vec2 corners[4] = {{0, 0}, {0, 20}, {20, 20}, {20, 0}};
        r.draw_quad(corners, s);
      } else {
        r.draw_rect({0, 0, 20, 20}, s);
      }
      int wrong = 0;
      for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
          const float sc = (x + 0.5f) / 20, tc = (y + 0.5f) / 20;
          // Skip centres within a pixel of a cut: those may go either way.
          bool settled = true;
          // An offset of 0.05 is one pixel of 20. For a cut at s = 0.3, the columns centred at
          // 0.275 and 0.325 are skipped, while 0.225 and 0.375 are still checked.
          for (float ds : {-0.05f, 0.0f, 0.05f})
            for (float dt : {-0.05f, 0.0f, 0.05f})
              settled = settled && c.inside(sc + ds, tc + dt) == c.inside(sc, tc);
          if (!settled) continue;
          if ((at(target, x, y) == kWhite) != c.inside(sc, tc)) ++wrong;
        }
      EXPECT_EQ(wrong, 0) << c.name << (through_quad ? " (quad)" : " (rect)");
    }
  }
}

TEST(Quads, RadialFillPiecesDoNotOverlap) {
  // Half-transparent: a pixel drawn by two pieces of the sweep would come out brighter.
  RenderTarget target(50, 50);
  // On black, one half-transparent white layer gives about 128 and a second would give about 191,
  // well outside the tolerance used below.
  target.clear(Color::black());
  Rasterizer r(target);
  QuadStyle s = solid({1, 1, 1, 0.5f});
  s.fill_method = FillMethod::Radial360;
  s.fill_amount = 0.93f;
  r.draw_rect({0, 0, 50, 50}, s);
  int drawn = 0;
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 50; ++x) {
      const Px p = at(target, x, y);
      if (p == kBlack) continue;
      ++drawn;
      ASSERT_TRUE(p.near({128, 128, 128, 255})) << x << "," << y << " " << p;
    }
  // The overlap check alone would pass if nothing were drawn, so the area is checked too: 0.93 *
  // 2500 = 2325 pixels, with 40 to spare for those along the cuts.
  EXPECT_NEAR(drawn, 0.93 * 2500, 40);
}

TEST(Quads, RotatedQuadCoversItsDiamond) {
  RenderTarget target(21, 21);
  target.clear(Color::clear());
  Rasterizer r(target);
  const Vec2 corners[4] = {{10.5f, 0.5f}, {0.5f, 10.5f}, {10.5f, 20.5f}, {20.5f, 10.5f}};
  r.draw_quad(corners, solid({0, 1, 0, 1}));
  for (int y = 0; y < 21; ++y)
    for (int x = 0; x < 21; ++x) {
      // The corners lie 10 from the middle along the axes, so the diamond is where the horizontal
      // and vertical distances add up to less than 10.
      const float d = std::abs(x + 0.5f - 10.5f) + std::abs(y + 0.5f - 10.5f);
      // Pixel centres are whole steps from the middle, so d is a whole number and only d == 10, a
      // centre exactly on an edge, is skipped.
      if (std::abs(d - 10) < 0.8f) continue;
      EXPECT_EQ(at(target, x, y) == kGreen, d < 10) << x << "," << y;
    }
}

TEST(Quads, BilinearScalingIsSmoothAndNearestIsBlocky) {
  Image two(2, 1);
  // Both texels are made opaque, then only the right one is made white, which leaves a
  // black-to-white step to scale up.
  two.pixel(0, 0)[3] = two.pixel(1, 0)[3] = 255;
  two.pixel(1, 0)[0] = two.pixel(1, 0)[1] = two.pixel(1, 0)[2] = 255;
  RenderTarget target(8, 1);
  Rasterizer r(target);
  QuadStyle s;
  s.texture = &two;
  s.blend = false;
  // No filter is set here, so this draw relies on bilinear being the QuadStyle default.
  r.draw_rect({0, 0, 8, 1}, s);
  // Centres at texel 0.125 .. 1.875: clamped ends, a ramp in between.
  const int expected[8] = {0, 0, 32, 96, 159, 223, 255, 255};
  // Pixel 2 has its centre at texel coordinate 2.5 / 4 = 0.625. That is 0.125 past the first
  // texel's centre at 0.5, and 0.125 * 255 is about 32.
  for (int x = 0; x < 8; ++x) EXPECT_NEAR(at(target, x, 0).r, expected[x], 2) << x;
  s.filter = TextureFilter::Nearest;
  r.draw_rect({0, 0, 8, 1}, s);
  for (int x = 0; x < 8; ++x) EXPECT_EQ(at(target, x, 0).r, x < 4 ? 0 : 255) << x;
}

TEST(Quads, WorldQuadIsDepthTestedButWritesNoDepth) {
  RenderTarget target(16, 16);
  target.clear(Color::black());
  Rasterizer r(target);
  const Mat4 vp = Mat4::perspective(60, 1, 0.1f, 100);
  Material wall;
  wall.color = {0, 0, 1, 1};
  r.draw_mesh(Mesh::quad(0.5f, 10), Mat4::translation({0, 0, 2}), vp, wall);  // a post in front
  // At depth 4 this quad spans roughly columns 1-14, while the post at depth 2 covers about 6-9.
  // Column 8 therefore tests hiding and column 3 shows the quad alone.
  const Vec3 corners[4] = {{-2, -2, 4}, {-2, 2, 4}, {2, 2, 4}, {2, -2, 4}};
  r.draw_quad_world(corners, vp, solid({1, 0, 0, 1}));
  EXPECT_EQ(at(target, 8, 8), kBlue);  // hidden behind the post
  EXPECT_EQ(at(target, 3, 8), kRed);
  // Seen from behind it still shows, and it left no depth: a farther mesh draws over it.
  const Vec3 reversed[4] = {corners[3], corners[2], corners[1], corners[0]};
  r.draw_quad_world(reversed, vp, solid({0, 1, 0, 1}));
  EXPECT_EQ(at(target, 3, 8), kGreen);
  Material far;
  far.color = {1, 1, 1, 1};
  // This mesh fills the view at depth 8, behind the quads at 4, so it can only appear at column 3
  // if neither of them wrote depth.
  r.draw_mesh(Mesh::quad(10, 10), Mat4::translation({0, 0, 8}), vp, far);
  EXPECT_EQ(at(target, 3, 8), kWhite);
}

TEST(Quads, MaskBlendsCoverageInTheTintColour) {
  RenderTarget target(4, 4);
  target.clear(Color::black());
  Rasterizer r(target);
  const std::uint8_t mask[4] = {255, 128, 0, 64};  // 2x2
  // Mask rows run from the top down: 255 and 128 land in row 2, 0 and 64 in row 1, at columns 1
  // and 2.
  r.draw_mask(mask, 2, 2, 2, 1, 3, {1, 1, 1, 1});  // top-left of the mask at (1, top 3)
  EXPECT_EQ(at(target, 1, 2), kWhite);
  EXPECT_NEAR(at(target, 2, 2).r, 128, 1);
  EXPECT_EQ(at(target, 1, 1), kBlack);
  EXPECT_NEAR(at(target, 2, 1).r, 64, 1);
  // Column 0 and row 3 lie just outside the mask's area and must stay untouched.
  EXPECT_EQ(at(target, 0, 2), kBlack);
  EXPECT_EQ(at(target, 1, 3), kBlack);
  // Only the first mask value, 255, falls on the target, at column 3 of the bottom row; the others
  // would land in column 4 or below row 0.
  r.draw_mask(mask, 2, 2, 2, 3, 1, {1, 0, 0, 1});  // half outside the target
  EXPECT_EQ(at(target, 3, 0), kRed);
}
