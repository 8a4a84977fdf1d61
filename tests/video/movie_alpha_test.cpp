// Movies with an alpha channel (VP9 in WebM, the alpha stored beside each block) come out
// with their transparency; movies without one come out opaque.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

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

namespace {

// WebM stores times to the millisecond: at 30 fps the pictures are stamped 0.033, 0.067,
// 0.100... A clock stepping by exactly 1/30 s must still show every one of them in turn.
TEST(MovieAlpha, EveryPictureOfAMovieStampedToTheMillisecondIsShownInTurn) {
  engine::MoviePlayer player;
  player.set_lockstep(true);
  player.open_file(kAlphaMovie);
  player.play();
  std::vector<std::int64_t> shown;
  for (int i = 0; i < 200 && !player.is_finished(); ++i) {
    player.poll(1.0 / 30);
    if (shown.empty() || shown.back() != player.frame_index())
      shown.push_back(player.frame_index());
  }
  ASSERT_EQ(player.frame_count(), 180);
  ASSERT_EQ(shown.size(), 180u);
  for (std::int64_t i = 0; i < 180; ++i) ASSERT_EQ(shown[i], i);
}

}  // namespace
