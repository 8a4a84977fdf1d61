// Drawing in tiles on threads: the picture is the one drawing at once gives, bit for bit,
// for any number of threads, and nothing lands outside a clip that cuts through tiles.
#include <gtest/gtest.h>

#include "busy_scene.h"
#include "engine/render/rasterizer.h"
#include "engine/render/tile_renderer.h"
#include "pixels.h"

using namespace engine;
using namespace render_test;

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
