// The specialised fill loops: every variant draws what the per-pixel rules say, the wide and
// baseline instruction sets agree bit for bit, and masks hold lane by lane.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

#include "busy_scene.h"
#include "engine/render/rasterizer.h"
#include "engine/render/tile_renderer.h"
#include "pixels.h"

using namespace engine;
using namespace render_test;

namespace {

Mat4 ortho(float half_width, float half_height) {
  return Mat4::orthographic(-half_width, half_width, -half_height, half_height, 0.1f, 10);
}

}  // namespace

TEST(FillPaths, WideAndBaselineLoopsDrawTheSameBits) {
  if (std::string(fill_instruction_set()) != "avx2")
    GTEST_SKIP() << "this processor has the baseline loops only";
  const Image texture = busy_picture(37, 23);
  RenderTarget wide(203, 157), baseline(203, 157);
  {
    Rasterizer r(wide);
    draw_busy_scene(r, texture);
  }
  use_baseline_fills(true);
  EXPECT_STREQ(fill_instruction_set(), "sse2");
  {
    Rasterizer r(baseline);
    draw_busy_scene(r, texture);
  }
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

TEST(FillPaths, VertexColoursFollowTheirPlanesAlongALongSpanAndClamp) {
  // A quad whose colours change only from left to right, over a long span that starts and
  // ends inside groups of lanes: each pixel is its texel times the colour there, to the unit,
  // and colours past 0..1 saturate without wrapping around.
  constexpr int kW = 613, kH = 3;
  constexpr float kLeft = 3, kRight = 600;
  struct Case {
    Px texel;
    Color left, right;
    bool clamps;
  };
  const Case cases[] = {
      {kWhite, {0, 1, 0.25f, 1}, {1, 0, 0.75f, 1}, false},
      {{200, 90, 31, 255}, {1, 0.3f, 0, 1}, {0.1f, 1, 1, 1}, false},
      {kWhite, {-1, 2, 1.5f, 1}, {2, -1, 1.5f, 1}, true},
  };
  for (const Case& c : cases)
    for (bool baseline : {false, true}) {
      use_baseline_fills(baseline);
      Image texel(1, 1);
      const int channels[4] = {c.texel.r, c.texel.g, c.texel.b, c.texel.a};
      for (int k = 0; k < 4; ++k) texel.pixel(0, 0)[k] = static_cast<std::uint8_t>(channels[k]);
      Mesh quad = Mesh::quad(kRight - kLeft, kH);
      for (const Vec3& p : quad.positions) quad.colors.push_back(p.x < 0 ? c.left : c.right);
      Material m;
      m.texture = &texel;
      m.filter = TextureFilter::Nearest;
      RenderTarget target(kW, kH);
      target.clear(Color::black());
      Rasterizer(target).draw_mesh(quad, Mat4::translation({(kLeft + kRight - kW) / 2, 0, 1}),
                                   ortho(kW / 2.0f, kH / 2.0f), m);
      const std::string where = baseline ? " baseline" : " wide";
      auto colour = [&](int x, int k) {
        const float f = (static_cast<float>(x) + 0.5f - kLeft) / (kRight - kLeft);
        const float ends[2][3] = {{c.left.r, c.left.g, c.left.b},
                                  {c.right.r, c.right.g, c.right.b}};
        return ends[0][k] + (ends[1][k] - ends[0][k]) * f;
      };
      for (int x = static_cast<int>(kLeft); x < static_cast<int>(kRight); ++x) {
        const Px px = at(target, x, 1);
        const int got[3] = {px.r, px.g, px.b};
        for (int k = 0; k < 3; ++k) {
          if (!c.clamps) {
            ASSERT_NEAR(got[k], channels[k] * colour(x, k), 0.75)
                << "x " << x << " channel " << k << where;
            continue;
          }
          // Past the ends' range the colour saturates; between, it moves one way only.
          if (colour(x - 8, k) >= 1 && colour(x + 8, k) >= 1) {
            ASSERT_EQ(got[k], 255) << x << where;
          }
          if (colour(x - 8, k) <= 0 && colour(x + 8, k) <= 0) {
            ASSERT_EQ(got[k], 0) << x << where;
          }
          const Px next = at(target, x + 1, 1);
          const int after[3] = {next.r, next.g, next.b};
          if (x + 1 < kRight && k == 0) {
            ASSERT_LE(got[k], after[k]) << x << where;  // red rises
          }
          if (x + 1 < kRight && k == 1) {
            ASSERT_GE(got[k], after[k]) << x << where;  // green falls
          }
        }
      }
      EXPECT_EQ(at(target, 1, 1), kBlack) << where;  // nothing drawn outside the quad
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

namespace {

std::uint32_t mul255(std::uint32_t a, std::uint32_t b) {
  const std::uint32_t t = a * b + 128;
  return (t + (t >> 8)) >> 8;
}
// Straight-alpha src-over of one packed pixel, channel by channel.
std::uint32_t src_over(std::uint32_t src, std::uint32_t dst) {
  const std::uint32_t a = src >> 24;
  if (a == 255) return src;
  if (a == 0) return dst;
  const std::uint32_t as = a + (a >> 7), ad = 256 - as;
  std::uint32_t out = 0;
  for (int shift : {0, 8, 16})
    out |= ((((src >> shift) & 0xff) * as + ((dst >> shift) & 0xff) * ad) >> 8) << shift;
  return out | ((a + mul255(dst >> 24, 255 - a)) << 24);
}
std::uint32_t word(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

TEST(FillPaths, BlendedRectanglesAndMasksFollowTheSrcOverRuleExactly) {
  // Random pictures over random backgrounds, some texels fully opaque or fully clear, in rows
  // that end inside a group of lanes.
  for (bool baseline : {false, true}) {
    use_baseline_fills(baseline);
    std::uint32_t seed = 7;
    auto noise = [&](Image& image) {
      for (std::uint8_t& b : image.rgba) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(seed >> 24);
      }
    };
    Image picture(37, 5);
    noise(picture);
    for (int x = 0; x < 37; x += 5) {
      picture.pixel(x, 1)[3] = 255;
      picture.pixel(x, 2)[3] = 0;
    }
    RenderTarget target(37, 5);
    noise(target.color());
    const Image before = target.color();
    Rasterizer r(target);
    QuadStyle textured;
    textured.texture = &picture;
    textured.filter = TextureFilter::Nearest;
    r.draw_rect({0, 0, 37, 5}, textured);
    for (int row = 0; row < 5; ++row)
      for (int x = 0; x < 37; ++x)
        ASSERT_EQ(word(target.color().pixel(x, row)),
                  src_over(word(picture.pixel(x, row)), word(before.pixel(x, row))))
            << x << ", " << row << (baseline ? " baseline" : " wide");
    target.color() = before;
    QuadStyle flat;
    flat.color = {0.3f, 0.6f, 0.9f, 0.45f};
    r.draw_rect({0, 0, 37, 5}, flat);
    const Rgba8 c = to_rgba8(flat.color);
    const std::uint32_t colour = c.r | (c.g << 8) | (c.b << 16) | (std::uint32_t{c.a} << 24);
    for (int row = 0; row < 5; ++row)
      for (int x = 0; x < 37; ++x)
        ASSERT_EQ(word(target.color().pixel(x, row)), src_over(colour, word(before.pixel(x, row))))
            << x << ", " << row << (baseline ? " baseline" : " wide");
    // A coverage mask (text) scales the colour's alpha pixel by pixel.
    target.color() = before;
    std::uint8_t mask[37 * 5];
    for (int i = 0; i < 37 * 5; ++i)
      mask[i] = i % 9 == 0 ? 0 : (i % 9 == 1 ? 255 : picture.rgba[static_cast<std::size_t>(i)]);
    r.draw_mask(mask, 37, 5, 37, 0, 5, flat.color);
    for (int row = 0; row < 5; ++row)
      for (int x = 0; x < 37; ++x) {
        const std::uint32_t alpha = mul255(mask[row * 37 + x], c.a);
        ASSERT_EQ(word(target.color().pixel(x, row)),
                  src_over((colour & 0xffffffu) | (alpha << 24), word(before.pixel(x, row))))
            << x << ", " << row << (baseline ? " baseline" : " wide");
      }
  }
  use_baseline_fills(false);
}

TEST(FillPaths, PerspectiveTexelsFollowTheExactMappingAcrossRepeatSeams) {
  // A floor seen at a grazing angle, its texture repeated many times at a slant: wherever a
  // texel covers at least a pixel, each pixel shows the texel that the exact perspective
  // mapping puts under its centre, including where the picture wraps around.
  constexpr int kW = 193, kH = 131, kTexels = 8;
  Image picture(kTexels, kTexels);
  for (int y = 0; y < kTexels; ++y)
    for (int x = 0; x < kTexels; ++x) {
      std::uint8_t* p = picture.pixel(x, y);
      p[0] = static_cast<std::uint8_t>(20 + 29 * x);
      p[1] = static_cast<std::uint8_t>(20 + 29 * y);
      p[2] = 200;
      p[3] = 255;
    }
  // Texture coordinates an affine function of the floor's x and z, turned by 30 degrees.
  const double c = std::cos(0.5236), s = std::sin(0.5236);
  auto uv_at = [&](double x, double z) {
    return Vec2(static_cast<float>((c * x + s * z) / 1.3),
                static_cast<float>((c * z - s * x) / 1.7));
  };
  Mesh floor;
  for (const auto& [x, z] : {std::pair{-5.0, 1.2}, {5.0, 1.2}, {5.0, 14.0}, {-5.0, 14.0}}) {
    floor.positions.push_back({static_cast<float>(x), -1, static_cast<float>(z)});
    floor.uvs.push_back(uv_at(x, z));
  }
  floor.indices = {0, 1, 2, 0, 2, 3};
  Material m;
  m.texture = &picture;
  m.filter = TextureFilter::Nearest;
  m.wrap = TextureWrap::Repeat;
  m.culling = FaceCulling::None;
  // Rolled, so that depth changes along the rows as well as down them.
  const Mat4 model = Mat4::rotation(Quat::euler({0, 0, 35}));
  const Mat4 vp = Mat4::perspective(70, static_cast<float>(kW) / kH, 0.1f, 50);
  const Mat4 unproject = (vp * model).inverse();  // screen to the floor's own space

  // The texel coordinates under a point of the screen, by casting its ray onto the floor;
  // nothing where the floor is not.
  auto texel_at = [&](double px, double py) -> std::optional<Vec2> {
    const float nx = static_cast<float>(px / kW * 2 - 1), ny = static_cast<float>(1 - py / kH * 2);
    const Vec3 a = unproject.transform_point({nx, ny, -1});
    const Vec3 b = unproject.transform_point({nx, ny, 1});
    if (b.y >= a.y) return std::nullopt;
    const double t = (-1.0 - a.y) / (static_cast<double>(b.y) - a.y);
    const double x = a.x + t * (b.x - a.x), z = a.z + t * (b.z - a.z);
    if (x < -4.9 || x > 4.9 || z < 1.3 || z > 13.9) return std::nullopt;
    const Vec2 uv = uv_at(x, z);
    return Vec2(uv.x * kTexels, (1 - uv.y) * kTexels);
  };
  auto wrapped = [](float v) {
    return (static_cast<int>(std::floor(v)) % kTexels + kTexels) % kTexels;
  };
  auto edge_distance = [](float v) { return std::min(v - std::floor(v), std::ceil(v) - v); };

  for (bool baseline : {false, true}) {
    use_baseline_fills(baseline);
    RenderTarget target(kW, kH);
    target.clear(Color::black());
    Rasterizer(target).draw_mesh(floor, model, vp, m);
    int checked = 0;
    for (int row = 0; row + 1 < kH; ++row)
      for (int x = 0; x + 1 < kW; ++x) {
        const auto here = texel_at(x + 0.5, row + 0.5);
        const auto right = texel_at(x + 1.5, row + 0.5), below = texel_at(x + 0.5, row + 1.5);
        if (!here || !right || !below) continue;
        // Only where a texel is at least a pixel across, and away from the texels' edges by
        // more than the straight steps between exact columns may stray.
        const Vec2 dx = *right - *here, dy = *below - *here;
        if (std::max({std::abs(dx.x), std::abs(dx.y), std::abs(dy.x), std::abs(dy.y)}) > 1)
          continue;
        if (std::min(edge_distance(here->x), edge_distance(here->y)) < 0.3f) continue;
        const std::uint8_t* p = target.color().pixel(x, row);
        ASSERT_EQ(p[0], 20 + 29 * wrapped(here->x))
            << x << ", " << row << (baseline ? " baseline" : " wide");
        ASSERT_EQ(p[1], 20 + 29 * wrapped(here->y))
            << x << ", " << row << (baseline ? " baseline" : " wide");
        ++checked;
      }
    EXPECT_GT(checked, 800);
  }
  use_baseline_fills(false);
}

namespace {

// Opaque, unlit bilinear pictures as the 360-degree sphere shows them, and where their steps
// leave the magnified range, each in a band of its own with edges through groups of pixels: a
// picture of 61 x 29 texels on the inside of a sphere around the camera (magnified many times)
// behind a box; the same sphere with its picture repeated across seams inside its triangles
// and tinted; a floor at a grazing angle (magnified near, minified far, so the step per pixel
// crosses one texel inside rows); a sphere tested against the depth without writing it, over
// the box and the floor, which hide parts of its groups; one without depth; and one lit, with
// vertex colours.
void draw_pictures_inside_a_sphere(Rasterizer& r, const Image& picture) {
  const RenderTarget& target = r.target();
  const int w = target.width(), h = target.height();
  const Mat4 camera = Mat4::rotation(Quat::euler({-12, 27, 4}));
  const Mat4 vp = Mat4::perspective(75, static_cast<float>(w) / static_cast<float>(h), 0.05f, 50) *
                  camera.inverse();
  r.clear(target.bounds(), Color::black());
  r.clear_depth(target.bounds());
  Material box;
  box.color = {0.9f, 0.2f, 0.1f, 1};
  r.draw_mesh(Mesh::cube(0.7f),
              Mat4::trs({0.6f, -0.2f, 2.2f}, Quat::euler({20, 35, 0}), Vec3::one()), vp, box);
  Material sky;
  sky.texture = &picture;
  const Mesh sphere = Mesh::sphere(0.5f, 24, 12, true);
  r.draw_mesh(sphere, Mat4::scaling({20, 20, 20}), vp, sky);
  Mesh seams = sphere;
  for (Vec2& uv : seams.uvs) uv = {uv.x * 2.2f - 0.35f, uv.y * 1.6f + 0.7f};
  Material tinted = sky;
  tinted.color = {0.3f, 1, 0.4f, 1};
  r.set_clip({w / 2 + 3, 0, w - w / 2 - 3, h / 2});
  r.draw_mesh(seams, Mat4::scaling({9, 9, 9}), vp, tinted);
  Mesh floor = Mesh::quad(14, 14);
  for (Vec2& uv : floor.uvs) uv = uv * 9.0f;
  Material ground = sky;
  ground.culling = FaceCulling::None;
  r.reset_clip();
  r.draw_mesh(floor, camera * Mat4::trs({0, -0.9f, 3}, Quat::euler({80, 0, 0}), Vec3::one()), vp,
              ground);
  Material tested = sky;
  tested.color = {1, 0.6f, 0.5f, 1};
  tested.depth_write = false;
  r.set_clip({w / 4 + 5, 20, w / 2, h / 2 - 10});
  r.draw_mesh(sphere, Mat4::scaling({5, 5, 5}), vp, tested);
  Material flat = sky;
  flat.depth_test = false;
  flat.depth_write = false;
  r.set_clip({0, 0, w / 5, h});
  r.draw_mesh(seams, Mat4::scaling({3, 3, 3}), vp, flat);
  // Lit, with vertex colours that change from vertex to vertex, some past 1 (a model's state).
  Mesh coloured = sphere;
  for (std::size_t i = 0; i < coloured.positions.size(); ++i) {
    const float k = static_cast<float>(i);
    coloured.colors.push_back(
        {0.5f + 0.7f * std::sin(k * 0.7f), 0.5f + 0.5f * std::cos(k * 1.3f), 0.2f + 0.03f * k, 1});
  }
  Material lit = sky;
  lit.lit = true;
  lit.culling = FaceCulling::None;
  r.set_clip({w / 5, h / 2, w / 2 - 7, h - h / 2});
  r.draw_mesh(coloured, Mat4::scaling({4, 4, 4}), vp, lit);
  r.reset_clip();
}

}  // namespace

TEST(FillPaths, MagnifiedPicturesDrawTheBitsOfTheGeneralLoopsAtOnceAndInTiles) {
  const Image picture = busy_picture(61, 29);
  RenderTarget wide(251, 163);  // neither side a whole number of groups or tiles
  {
    Rasterizer r(wide);
    draw_pictures_inside_a_sphere(r, picture);
  }
  // The sky is drawn where nothing nearer is: not all black, not all the box's red.
  int sky = 0;
  for (int y = 0; y < wide.height(); ++y)
    for (int x = 0; x < wide.width(); ++x)
      if (at(wide, x, y) != kBlack && at(wide, x, y).b > 60) ++sky;
  EXPECT_GT(sky, wide.width() * wide.height() / 2);
  for (int threads : {1, 3}) {
    TileRenderer tiles(threads);
    RenderTarget tiled(251, 163);
    Rasterizer r(tiled);
    r.draw_in_tiles(&tiles);
    draw_pictures_inside_a_sphere(r, picture);
    r.flush();
    EXPECT_TRUE(same_bits(wide, tiled)) << threads << " threads";
  }
  if (std::string(fill_instruction_set()) != "avx2")
    GTEST_SKIP() << "this processor has the baseline loops only";
  use_baseline_fills(true);
  RenderTarget baseline(251, 163);
  {
    Rasterizer r(baseline);
    draw_pictures_inside_a_sphere(r, picture);
  }
  use_baseline_fills(false);
  EXPECT_TRUE(same_bits(wide, baseline));
}

namespace {

// Small lit, textured models of vertex-coloured triangles, as a model on a marker shows them:
// spheres 8 to 70 pixels across, so their rows run from one pixel to a few groups, at
// positions that put their rows' ends anywhere in a group, some cut by a clip through their
// rows, with a picture magnified a few times (and less near their outlines) over a backdrop.
void draw_small_lit_models(Rasterizer& r, const Image& picture) {
  const RenderTarget& target = r.target();
  const float aspect = static_cast<float>(target.width()) / static_cast<float>(target.height());
  const Mat4 vp = Mat4::perspective(60, aspect, 0.1f, 50);
  r.clear(target.bounds(), {0.2f, 0.3f, 0.1f, 1});
  r.clear_depth(target.bounds());
  Mesh model = Mesh::sphere(0.5f, 24, 16);
  for (std::size_t i = 0; i < model.positions.size(); ++i) {
    const float k = static_cast<float>(i);
    model.colors.push_back(
        {0.6f + 0.6f * std::sin(k * 0.9f), 0.7f + 0.4f * std::cos(k * 1.7f), 0.3f + 0.02f * k, 1});
  }
  Material lit;
  lit.texture = &picture;
  lit.lit = true;
  const struct {
    float x, y, z, scale;
    bool clipped;
  } models[] = {{-1.9f, 1.1f, 3.0f, 0.2f, false},  {-1.2f, 0.9f, 3.1f, 0.5f, false},
                {0.4f, 0.7f, 3.3f, 1.0f, true},    {1.8f, -0.3f, 2.9f, 0.35f, false},
                {-1.0f, -0.6f, 3.2f, 1.6f, true},  {0.9f, -0.8f, 2.6f, 0.8f, false},
                {0.95f, -0.75f, 2.7f, 0.8f, false}};
  int turn = 0;
  for (const auto& m : models) {
    if (m.clipped) r.set_clip({target.width() / 2 - 13, 11, 47, target.height() - 30});
    const Quat spin = Quat::euler({15.0f + 20.0f * turn, 40.0f * turn, 5.0f});
    r.draw_mesh(model, Mat4::trs({m.x, m.y, m.z}, spin, {m.scale, m.scale, m.scale}), vp, lit);
    r.reset_clip();
    ++turn;
  }
}

}  // namespace

TEST(FillPaths, SmallLitModelsDrawTheBitsOfTheGeneralLoopsAtOnceAndInTiles) {
  const Image picture = busy_picture(64, 48);
  RenderTarget wide(227, 149);
  {
    Rasterizer r(wide);
    draw_small_lit_models(r, picture);
  }
  // The models are drawn: many pixels differ from the backdrop.
  const Px backdrop = at(wide, 0, 0);
  int drawn = 0;
  for (int y = 0; y < wide.height(); ++y)
    for (int x = 0; x < wide.width(); ++x)
      if (at(wide, x, y) != backdrop) ++drawn;
  EXPECT_GT(drawn, 3000);
  for (int threads : {1, 3}) {
    TileRenderer tiles(threads);
    RenderTarget tiled(227, 149);
    Rasterizer r(tiled);
    r.draw_in_tiles(&tiles);
    draw_small_lit_models(r, picture);
    r.flush();
    EXPECT_TRUE(same_bits(wide, tiled)) << threads << " threads";
  }
  if (std::string(fill_instruction_set()) != "avx2")
    GTEST_SKIP() << "this processor has the baseline loops only";
  use_baseline_fills(true);
  RenderTarget baseline(227, 149);
  {
    Rasterizer r(baseline);
    draw_small_lit_models(r, picture);
  }
  use_baseline_fills(false);
  EXPECT_TRUE(same_bits(wide, baseline));
}

TEST(FillPaths, MagnifiedWindowsAtTheirBoundsDrawTheBitsOfTheBaselineLoops) {
  if (std::string(fill_instruction_set()) != "avx2")
    GTEST_SKIP() << "this processor has the baseline loops only";
  // A picture mapped straight onto the screen with the steps a group's window of eight texels
  // on three rows just holds or just misses: across a row about seven texels in seven columns,
  // down it one texel or two in seven columns, either way round, running past the picture's
  // edges so that windows start at its last columns and rows.
  struct Steps {
    float across, down;  // texels per column, horizontally and vertically
  };
  const Steps cases[] = {{0.55f, 0.03f}, {0.86f, 0.01f}, {0.93f, -0.02f}, {0.99f, 0.05f},
                         {1.01f, 0.0f},  {0.5f, 0.13f},  {0.45f, 0.2f},   {0.3f, 0.29f},
                         {-0.9f, -0.2f}, {0.7f, -0.31f}};
  const Image picture = busy_picture(37, 23);
  constexpr int kWidth = 131, kHeight = 23;
  for (const Steps& steps : cases)
    for (TextureWrap wrap : {TextureWrap::Clamp, TextureWrap::Repeat}) {
      Mesh quad = Mesh::quad(kWidth, kHeight);
      quad.uvs.clear();
      for (const Vec3& p : quad.positions) {
        const float x = p.x + kWidth / 2.0f, y = kHeight / 2.0f - p.y;  // pixels from top left
        // Centred on the picture; down the quad its rows pass the top and bottom edges.
        const float tx = 18.3f + steps.across * (x - kWidth / 2.0f) + 0.1f * y;
        const float ty = -3.7f + steps.down * (x - kWidth / 2.0f) + 1.3f * y;
        quad.uvs.push_back({(tx + 0.5f) / picture.width, 1 - (ty + 0.5f) / picture.height});
      }
      Material m;
      m.texture = &picture;
      m.wrap = wrap;
      auto draw = [&](bool baseline) {
        use_baseline_fills(baseline);
        RenderTarget target(kWidth, kHeight);
        target.clear(Color::black());
        Rasterizer r(target);
        r.draw_mesh(quad, Mat4::translation({0, 0, 1}), ortho(kWidth / 2.0f, kHeight / 2.0f), m);
        return target;
      };
      const RenderTarget wide = draw(false), baseline = draw(true);
      EXPECT_TRUE(same_bits(wide, baseline)) << steps.across << ", " << steps.down
                                             << (wrap == TextureWrap::Clamp ? " clamp" : " repeat");
    }
  use_baseline_fills(false);
}
