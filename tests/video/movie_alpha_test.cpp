// Movies with an alpha channel (VP9 in WebM, the alpha stored beside each block) come out
// with their transparency; movies without one come out opaque.
#include <gtest/gtest.h>

#include <string>

#include "engine/video/movie_player.h"

namespace {

// make_movie character: a figure on a transparent ground (--alpha) or on a sky.
const std::string kAlphaMovie = QEL_BINARY_DIR "/samples/movies/character_alpha.webm";
const std::string kOpaqueMovie = QEL_BINARY_DIR "/samples/movies/character.mp4";

// The picture at 3 s, when the figure stands at its resting place.
engine::Image picture_at_three_seconds(const std::string& path) {
  engine::MoviePlayer player;
  player.set_lockstep(true);
  player.open_file(path);
  player.play();
  for (int i = 0; i < 200 && player.time_ms() < 3000; ++i) player.poll(1.0 / 30);
  EXPECT_EQ(player.error(), engine::MovieError::None) << player.error_text();
  return player.frame();
}

TEST(MovieAlpha, AnAlphaMovieHasTransparentGroundAndAnOpaqueFigureInOnePicture) {
  const engine::Image picture = picture_at_three_seconds(kAlphaMovie);
  ASSERT_EQ(picture.width, 270);
  ASSERT_EQ(picture.height, 480);
  const std::uint8_t* ground = picture.pixel(5, 5);
  const std::uint8_t* body = picture.pixel(135, 330);
  EXPECT_LT(ground[3], 8);
  EXPECT_GT(body[3], 247);
  EXPECT_GT(body[0], 180);  // the figure's red, not a colour lost with the alpha
  EXPECT_LT(body[1], 120);
}

TEST(MovieAlpha, AMovieWithoutAlphaIsOpaqueEverywhere) {
  const engine::Image picture = picture_at_three_seconds(kOpaqueMovie);
  ASSERT_FALSE(picture.empty());
  for (int y = 0; y < picture.height; y += 7)
    for (int x = 0; x < picture.width; x += 7)
      ASSERT_EQ(picture.pixel(x, y)[3], 255) << x << "," << y;
}

}  // namespace
