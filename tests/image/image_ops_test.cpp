/*
 * Checks flips, resizing, fill, blit and crop on tiny images whose right answers can be worked out
 * by hand. The flip, nearest and blit tests start from coordinates(), run an engine operation and
 * read pixels back through at(), so a wrong result shows which source pixel landed there. The
 * bilinear test sets its own channel values, because it checks mixed colours rather than moved
 * pixels.
 */
#include <gtest/gtest.h>

#include "engine/image/image.h"

using engine::Image;

namespace {

// Each pixel's red and green hold its own column and row, so every move is traceable.
Image coordinates(int w, int h) {
  Image image(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = image.pixel(x, y);
      // A byte wraps at 256, so the trace stays unique only up to 256 pixels a side.
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(y);
      p[2] = 7;
      p[3] = 255;
    }
  return image;
}

std::pair<int, int> at(const Image& image, int x, int y) {
  return {image.pixel(x, y)[0], image.pixel(x, y)[1]};
}

}  // namespace

TEST(ImageOps, FlipsMirrorRowsAndColumns) {
  Image image = coordinates(5, 3);
  engine::flip_vertical(image);
  EXPECT_EQ(at(image, 1, 0), std::make_pair(1, 2));
  EXPECT_EQ(at(image, 1, 1), std::make_pair(1, 1));
  // Works on the image already flipped vertically, so (0, 0) now comes from column 4 and row 2.
  engine::flip_horizontal(image);
  EXPECT_EQ(at(image, 0, 0), std::make_pair(4, 2));
  EXPECT_EQ(at(image, 4, 2), std::make_pair(0, 0));
}

TEST(ImageOps, NearestResizePicksTheCoveringSourcePixel) {
  const Image image = coordinates(4, 2);
  const Image up = engine::resize(image, 8, 4, engine::ResizeFilter::Nearest);
  ASSERT_EQ(up.width, 8);
  for (int x = 0; x < 8; ++x) EXPECT_EQ(at(up, x, 3), std::make_pair(x / 2, 1));
  // Sampling goes by pixel centres: column 0 reads source (0 + 0.5) * 2 = 1 and column 1 reads 3,
  // not 0 and 2.
  const Image down = engine::resize(image, 2, 1, engine::ResizeFilter::Nearest);
  EXPECT_EQ(at(down, 0, 0), std::make_pair(1, 1));
  EXPECT_EQ(at(down, 1, 0), std::make_pair(3, 1));
}

TEST(ImageOps, BilinearResizeInterpolatesAndKeepsFlatAreasExact) {
  Image ramp(2, 1);
  ramp.pixel(0, 0)[0] = 0;
  ramp.pixel(1, 0)[0] = 200;
  const Image wide = engine::resize(ramp, 4, 1);
  // Centres at source 0.25 - 0.5 ... : the outer pixels clamp, the inner ones mix.
  EXPECT_EQ(wide.pixel(0, 0)[0], 0);
  // Column 1 has its centre at 1.5 / 2 - 0.5 = 0.25, and 0.25 * 200 = 50.
  EXPECT_EQ(wide.pixel(1, 0)[0], 50);
  EXPECT_EQ(wide.pixel(2, 0)[0], 150);
  EXPECT_EQ(wide.pixel(3, 0)[0], 200);
  Image flat(3, 3);
  engine::fill(flat, 10, 20, 30, 40);
  const Image scaled = engine::resize(flat, 7, 5);
  for (int i = 0; i < 7 * 5; ++i) {
    EXPECT_EQ(scaled.rgba[i * 4 + 0], 10);
    EXPECT_EQ(scaled.rgba[i * 4 + 3], 40);
  }
  EXPECT_TRUE(engine::resize(Image{}, 4, 4).empty());
}

TEST(ImageOps, BlitAndCropClipAtTheEdges) {
  Image dest(4, 4);
  const Image src = coordinates(3, 3);
  engine::blit(src, dest, -1, 2);  // src columns 1-2, rows 0-1 land at dest (0..1, 2..3)
  EXPECT_EQ(dest.pixel(0, 0)[3], 0);
  EXPECT_EQ(at(dest, 0, 2), std::make_pair(1, 0));
  EXPECT_EQ(at(dest, 1, 3), std::make_pair(2, 1));
  EXPECT_EQ(dest.pixel(2, 2)[3], 0);

  const Image part = engine::crop(src, 1, 1, 5, 5);
  ASSERT_EQ(part.width, 2);
  ASSERT_EQ(part.height, 2);
  EXPECT_EQ(at(part, 0, 0), std::make_pair(1, 1));
  EXPECT_EQ(at(part, 1, 1), std::make_pair(2, 2));
  EXPECT_TRUE(engine::crop(src, 5, 5, 2, 2).empty());
}
