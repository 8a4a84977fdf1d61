// Drawing in tiles on threads: the picture is the one drawing at once gives, bit for bit,
// for any number of threads, and nothing lands outside a clip that cuts through tiles.
#include <gtest/gtest.h>

#include <string>

#include "busy_scene.h"
#include "engine/render/rasterizer.h"
#include "engine/render/tile_renderer.h"
#include "pixels.h"

using namespace engine;
using namespace render_test;

namespace {

TEST(Tiles, AnyNumberOfThreadsDrawsTheBitsDrawingAtOnceGives) {
  const Image texture = busy_picture(37, 23);
  RenderTarget direct(300, 211);  // neither side a whole number of tiles
  {
    Rasterizer r(direct);
    draw_busy_scene(r, texture);
  }
  for (int threads : {1, 2, 5}) {
    TileRenderer tiles(threads);
    EXPECT_EQ(tiles.threads(), threads);
    RenderTarget tiled(300, 211);
    Rasterizer r(tiled);
    r.draw_in_tiles(&tiles);
    draw_busy_scene(r, texture);
    r.flush();
    EXPECT_TRUE(same_bits(direct, tiled)) << threads << " threads";
  }
}

TEST(Tiles, DrawsWaitForTheFlushAndKeepInsideTheClip) {
  RenderTarget target(150, 140);
  target.clear(Color::black());
  TileRenderer tiles(3);
  Rasterizer r(target);
  r.draw_in_tiles(&tiles);
  // A clip whose edges cut through tiles (at 64 and 128 pixels) on every side.
  const PixelRect clip{30, 20, 70, 90};
  r.set_clip(clip);
  QuadStyle red;
  red.color = {1, 0, 0, 1};
  red.blend = false;
  r.draw_rect({0, 0, 150, 140}, red);
  Material green;
  green.color = {0, 1, 0, 1};
  green.culling = FaceCulling::None;
  r.draw_mesh(Mesh::quad(2, 2), Mat4::translation({0, 0, 1}),
              Mat4::orthographic(-1, 1, -1, 1, 0.1f, 10), green);
  EXPECT_EQ(at(target, 60, 60), kBlack) << "nothing is drawn before the flush";
  r.flush();
  for (int y = 0; y < target.height(); ++y)
    for (int x = 0; x < target.width(); ++x) {
      const bool inside = x >= clip.x && x < clip.x_max() && y >= clip.y && y < clip.y_max();
      ASSERT_EQ(at(target, x, y), inside ? kGreen : kBlack) << x << ", " << y;
    }
}

TEST(Tiles, ALargeMeshSetUpOnThreadsKeepsItsTriangleOrder) {
  // Enough triangles to be set up in parts on the threads; both sides of the sphere drawn
  // blended without depth, so every pixel shows the order its triangles were drawn in, and
  // the picture is cut into strips through the middle of most triangles.
  RenderTarget direct(190, 173), tiled(190, 173);
  const Mesh sphere = Mesh::sphere(1, 48, 32);
  ASSERT_GE(sphere.triangle_count(), 3000u);
  Mesh coloured = sphere;
  coloured.colors.resize(coloured.positions.size());
  for (std::size_t i = 0; i < coloured.colors.size(); ++i)
    coloured.colors[i] = {static_cast<float>(i % 7) / 6, static_cast<float>(i % 5) / 4,
                          static_cast<float>(i % 3) / 2, 0.6f};
  Material glass;
  glass.blend = BlendMode::AlphaBlend;
  glass.culling = FaceCulling::None;
  glass.depth_test = false;
  glass.depth_write = false;
  const Mat4 vp = Mat4::perspective(60, 190.0f / 173.0f, 0.1f, 20);
  const Mat4 model = Mat4::trs({0.2f, -0.1f, 2.6f}, Quat::euler({25, 40, 10}), Vec3::one());
  // Drawn twice, so that a draw's parts follow another's in the same list.
  const Mat4 second = Mat4::trs({-0.3f, 0.2f, 3.4f}, Quat::euler({-10, 70, 0}), Vec3::one());
  auto draw = [&](Rasterizer& r) {
    r.clear(r.target().bounds(), {0.2f, 0.1f, 0.05f, 1});
    r.draw_mesh(coloured, model, vp, glass);
    r.draw_mesh(coloured, second, vp, glass);
  };
  DrawStats at_once;
  {
    Rasterizer r(direct);
    draw(r);
    at_once = r.stats();
  }
  TileRenderer tiles(4);
  Rasterizer r(tiled);
  r.draw_in_tiles(&tiles);
  draw(r);
  r.flush();
  EXPECT_TRUE(same_bits(direct, tiled));
  EXPECT_EQ(r.stats().triangles_submitted, at_once.triangles_submitted);
  EXPECT_EQ(r.stats().triangles_rasterized, at_once.triangles_rasterized);
  EXPECT_GT(at_once.triangles_rasterized, 5000u);
}

TEST(Tiles, AClearShowsWhereAnOpaqueBackdropOverItDoesNotReach) {
  // The backdrop covers whole strips in the middle, parts of the strips at its top and bottom
  // edges (which fall inside strips) and none of the others.
  const Image texture = busy_picture(37, 23);
  auto draw = [&](Rasterizer& r) {
    r.clear(r.target().bounds(), {1, 0, 0, 1});
    QuadStyle picture;
    picture.texture = &texture;
    picture.blend = false;
    r.draw_rect({0, 20.5f, 120, 53}, picture);
    r.clear({100, 40, 10, 10}, {0, 0, 1, 1});  // over the backdrop: seen
  };
  RenderTarget direct(120, 100);
  {
    Rasterizer r(direct);
    draw(r);
  }
  EXPECT_EQ(at(direct, 5, 10), kRed);
  for (int threads : {1, 3}) {
    TileRenderer tiles(threads);
    RenderTarget tiled(120, 100);
    Rasterizer r(tiled);
    r.draw_in_tiles(&tiles);
    draw(r);
    r.flush();
    EXPECT_TRUE(same_bits(direct, tiled)) << threads << " threads";
  }
}

// A depth-tested ball in a 300 x 211 target, near the camera or farther and textured.
void draw_ball(Rasterizer& r, bool near, const Image* texture) {
  Material m;
  m.color = {0.9f, 0.3f, 0.1f, 1};
  m.texture = texture;
  const Mat4 model = near ? Mat4::trs({-0.6f, 0.2f, 2.5f}, Quat{}, Vec3::one() * 0.6f)
                          : Mat4::trs({0.2f, 0, 3.2f}, Quat::euler({20, 30, 0}), Vec3::one());
  r.draw_mesh(Mesh::sphere(1, 16, 8), model, Mat4::perspective(60, 300.0f / 211, 0.1f, 50), m);
}

TEST(Tiles, DepthThatNeedNotBeKeptLeavesTheSameColours) {
  // Without kept depth, tiles that begin by clearing all their depth keep it to themselves;
  // the others use the target's. Either way the colours are those drawing at once gives,
  // across the strips' seams too.
  const Image texture = busy_picture(37, 23);
  struct Scene {
    const char* what;
    void (*draw)(Rasterizer&, const Image&);
  };
  const Scene scenes[] = {
      {"one clear, then meshes",
       [](Rasterizer& r, const Image& t) {
         r.clear(r.target().bounds(), {0.1f, 0.2f, 0.3f, 1});
         draw_ball(r, false, &t);
         draw_ball(r, true, nullptr);
       }},
      {"the busy scene, a mesh over it",
       [](Rasterizer& r, const Image& t) {
         draw_busy_scene(r, t);
         draw_ball(r, true, nullptr);
       }},
      {"a mesh before any clear",
       [](Rasterizer& r, const Image& t) {
         draw_ball(r, true, nullptr);
         draw_busy_scene(r, t);
         draw_ball(r, true, nullptr);
       }},
      {"half of the depth cleared, then a mesh",
       [](Rasterizer& r, const Image& t) {
         r.clear_depth({0, 0, 150, 211}, 0.5f);
         draw_ball(r, true, nullptr);
         draw_busy_scene(r, t);
         draw_ball(r, false, &t);
       }},
  };
  for (const Scene& scene : scenes) {
    RenderTarget direct(300, 211);
    {
      Rasterizer r(direct);
      scene.draw(r, texture);
    }
    for (int threads : {1, 3}) {
      TileRenderer tiles(threads);
      RenderTarget tiled(300, 211);
      Rasterizer r(tiled);
      r.draw_in_tiles(&tiles);
      r.set_depth_kept(false);
      // The threads' depth buffers left nearer than anything: a pixel the scene reads
      // without clearing it first hides what should show.
      r.clear_depth(tiled.bounds(), 0.0f);
      Material hidden;
      hidden.culling = FaceCulling::None;
      r.draw_mesh(Mesh::quad(4, 4), Mat4::translation({0, 0, 1}),
                  Mat4::orthographic(-1, 1, -1, 1, 0.1f, 10), hidden);
      r.flush();
      scene.draw(r, texture);
      r.flush();
      EXPECT_TRUE(direct.color().rgba == tiled.color().rgba) << scene.what << ", " << threads;
    }
  }
}

// Two eyes side by side, each cleared and then covered by a textured sphere around the eye,
// as a headset view is drawn. The sphere has holes, and the right eye's clear is nearer than
// part of it, so some pixels of each eye keep the clear; a ball stands in front, and over the
// right eye a translucent quad that writes depth ends the run of opaque meshes before another
// mesh follows.
void draw_eyes(Rasterizer& r, const Mesh& sphere, const Image& texture) {
  const RenderTarget& target = r.target();
  const int half = target.width() / 2;
  const PixelRect eyes[2] = {{0, 0, half, target.height()},
                             {half, 0, target.width() - half, target.height()}};
  for (int eye = 0; eye < 2; ++eye) {
    const PixelRect& vp = eyes[eye];
    r.set_viewport(vp);
    r.set_clip(vp);
    const Mat4 view_projection =
        Mat4::perspective(70, static_cast<float>(vp.width) / vp.height, 0.1f, 50) *
        Mat4::translation({eye == 0 ? 0.03f : -0.03f, 0, 0});
    r.clear(vp, eye == 0 ? Color{0.9f, 0.1f, 0.2f, 1} : Color{0.1f, 0.8f, 0.3f, 1},
            eye == 0 ? 1.0f : 0.955f);
    Material inside;
    inside.texture = &texture;
    r.draw_mesh(sphere, Mat4::trs({0.3f, -0.2f, 0.5f}, Quat::euler({10, 25, 0}), Vec3::one()),
                view_projection, inside);
    Material ball;
    ball.color = {0.9f, 0.6f, 0.1f, 1};
    ball.lit = true;
    r.draw_mesh(Mesh::sphere(0.3f, 16, 8), Mat4::translation({-0.2f, 0.1f, 1.4f}), view_projection,
                ball);
    if (eye == 1) {
      Material glass;
      glass.color = {0.2f, 0.3f, 1, 0.5f};
      glass.blend = BlendMode::AlphaBlend;  // writing depth: it blends over what is there
      r.draw_mesh(Mesh::quad(0.8f, 0.5f), Mat4::translation({0.2f, -0.3f, 1.2f}), view_projection,
                  glass);
      r.draw_mesh(Mesh::cube(0.3f),
                  Mat4::trs({0.4f, 0.3f, 1.1f}, Quat::euler({30, 40, 0}), Vec3::one()),
                  view_projection, ball);
    }
  }
  r.set_viewport(target.bounds());
  r.reset_clip();
}

// The ways a frame is drawn in tiles that must give the bits of drawing it at once.
struct TiledWay {
  bool depth_kept;
  int threads;
  bool baseline;  // the fills and the rows around them on the baseline instruction set
};

// `draw` drawn in tiles `way` over a stale target: stale pixels, and depth nearer than
// anything in the target and the threads' buffers, so what the frame does not draw or clear
// shows. Then compared with `direct`: bit for bit where depth is kept, colours alone where not.
template <class Draw>
void expect_tiled_like_direct(const RenderTarget& direct, const TiledWay& way,
                              const std::string& what, Draw&& draw) {
  use_baseline_fills(way.baseline);
  TileRenderer tiles(way.threads);
  RenderTarget tiled(direct.width(), direct.height());
  Rasterizer r(tiled);
  r.draw_in_tiles(&tiles);
  r.set_depth_kept(way.depth_kept);
  r.clear(tiled.bounds(), {1, 1, 0, 1}, 0.0f);
  Material stale;
  stale.culling = FaceCulling::None;
  stale.depth_test = false;
  r.draw_mesh(Mesh::quad(4, 4), Mat4::translation({0, 0, 1}),
              Mat4::orthographic(-1, 1, -1, 1, 0.1f, 10), stale);
  r.flush();
  draw(r);
  r.flush();
  use_baseline_fills(false);
  const std::string how = what + std::to_string(way.threads) + " threads" +
                          (way.depth_kept ? ", depth kept" : "") +
                          (way.baseline ? ", baseline" : "");
  if (way.depth_kept) {
    EXPECT_TRUE(same_bits(direct, tiled)) << how;
  } else {
    EXPECT_TRUE(direct.color().rgba == tiled.color().rgba) << how;
  }
}

TEST(Tiles, AClearUnderOpaqueMeshesShowsWhereTheyLeaveGaps) {
  const Image texture = busy_picture(37, 23);
  Mesh sphere = Mesh::sphere(2, 24, 16, true);
  // Every seventh triangle left out: holes whose edges cross strips and their seams.
  std::vector<std::uint32_t> kept;
  for (std::size_t t = 0; t < sphere.triangle_count(); ++t)
    if (t % 7 != 3)
      kept.insert(kept.end(), sphere.indices.begin() + 3 * t, sphere.indices.begin() + 3 * t + 3);
  sphere.indices = kept;
  constexpr int kWidth = 301, kHeight = 170;  // the last strip is a part of one
  RenderTarget direct(kWidth, kHeight);
  {
    Rasterizer r(direct);
    draw_eyes(r, sphere, texture);
  }
  // The gaps are there to be seen: each eye keeps its clear in some pixels, not in most.
  for (const auto& [x0, clear] :
       {std::pair{0, Px{230, 26, 51, 255}}, std::pair{kWidth / 2, Px{26, 204, 77, 255}}}) {
    int cleared = 0;
    for (int y = 0; y < kHeight; ++y)
      for (int x = x0; x < x0 + kWidth / 2; ++x) cleared += at(direct, x, y) == clear;
    EXPECT_GT(cleared, 200) << "eye at " << x0;
    EXPECT_LT(cleared, kWidth * kHeight / 4) << "eye at " << x0;
  }
  for (const TiledWay way :
       {TiledWay{true, 1, false}, TiledWay{true, 3, false}, TiledWay{false, 1, false},
        TiledWay{false, 3, false}, TiledWay{false, 3, true}}) {
    expect_tiled_like_direct(direct, way, "",
                             [&](Rasterizer& r) { draw_eyes(r, sphere, texture); });
  }
}

// The camera's picture over the whole target, then a model with holes, a cut-out mesh and a
// translucent quad, in the camera frame's order (depth cleared, picture, model): the
// cut-out and translucent draws after the model must see the picture where it was drawn.
void draw_camera_scene(Rasterizer& r, const Image& picture, const Image& cut_texture,
                       TextureFilter filter, const Mesh& model) {
  const RenderTarget& target = r.target();
  const float w = static_cast<float>(target.width()), h = static_cast<float>(target.height());
  r.clear_depth(target.bounds());
  QuadStyle camera;
  camera.texture = &picture;
  camera.blend = false;
  camera.filter = filter;
  r.draw_rect({0, 0, w, h}, camera);
  const Mat4 vp = Mat4::perspective(60, w / h, 0.1f, 50);
  Material lit;
  lit.texture = &cut_texture;
  lit.lit = true;
  r.draw_mesh(model, Mat4::trs({0.1f, -0.1f, 3}, Quat::euler({20, 30, 0}), Vec3::one()), vp, lit);
  Material cut;
  cut.texture = &cut_texture;
  cut.alpha_cutoff = 0.5f;
  cut.culling = FaceCulling::None;
  r.draw_mesh(Mesh::quad(1.2f, 0.8f),
              Mat4::trs({-0.8f, 0.5f, 2.5f}, Quat::euler({0, 25, 0}), Vec3::one()), vp, cut);
  Material glass;
  glass.color = {0.2f, 0.3f, 1, 0.5f};
  glass.blend = BlendMode::AlphaBlend;
  glass.depth_write = false;
  r.draw_mesh(Mesh::quad(1.5f, 0.6f), Mat4::translation({0.3f, -0.4f, 2}), vp, glass);
}

TEST(Tiles, ACameraPictureUnderAModelShowsWhereTheModelLeavesGaps) {
  constexpr int kWidth = 203, kHeight = 150;  // the last strip is a part of one
  const Image cut_texture = busy_picture(37, 23);
  Mesh model = Mesh::sphere(1, 24, 16);
  // Every fifth triangle left out: the picture shows through the model's holes.
  std::vector<std::uint32_t> kept;
  for (std::size_t t = 0; t < model.triangle_count(); ++t)
    if (t % 5 != 2)
      kept.insert(kept.end(), model.indices.begin() + 3 * t, model.indices.begin() + 3 * t + 3);
  model.indices = kept;
  struct Picture {
    const char* what;
    Image image;
    TextureFilter filter;
  };
  const Picture pictures[] = {
      {"at the target's size", busy_picture(kWidth, kHeight), TextureFilter::Bilinear},
      {"magnified", busy_picture(61, 43), TextureFilter::Bilinear},
      {"magnified, nearest", busy_picture(61, 43), TextureFilter::Nearest},
  };
  for (const Picture& picture : pictures) {
    RenderTarget direct(kWidth, kHeight);
    {
      Rasterizer r(direct);
      draw_camera_scene(r, picture.image, cut_texture, picture.filter, model);
    }
    for (const TiledWay way :
         {TiledWay{true, 1, false}, TiledWay{true, 3, false}, TiledWay{false, 1, false},
          TiledWay{false, 3, false}, TiledWay{true, 3, true}}) {
      expect_tiled_like_direct(direct, way, std::string(picture.what) + ", ", [&](Rasterizer& r) {
        draw_camera_scene(r, picture.image, cut_texture, picture.filter, model);
      });
    }
  }
}

}  // namespace
