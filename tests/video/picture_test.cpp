// The pictures a movie player shows for the sizes and turns phones record. make_movie paints
// the last 8 columns red and the last 8 rows blue and writes the frame number into the top
// band, so a picture cut short, shifted, sheared or turned the wrong way shows at its edges.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "engine/video/movie_player.h"

using engine::Image;
using engine::MoviePlayer;

namespace {

const std::string kMovies = QEL_BINARY_DIR "/tests/video/movies/";

bool is_red(const std::uint8_t* p) {
  return p[0] > 190 && p[1] < 70 && p[2] < 70;
}
bool is_blue(const std::uint8_t* p) {
  return p[0] < 70 && p[1] < 70 && p[2] > 190;
}

enum class Side { Top, Bottom, Left, Right };

// The pixel on the middle of one side, `in` pixels from the edge.
const std::uint8_t* on_side(const Image& image, Side side, int in = 0) {
  switch (side) {
    case Side::Top:
      return image.pixel(image.width / 2, in);
    case Side::Bottom:
      return image.pixel(image.width / 2, image.height - 1 - in);
    case Side::Left:
      return image.pixel(in, image.height / 2);
    case Side::Right:
      return image.pixel(image.width - 1 - in, image.height / 2);
  }
  return nullptr;
}

// The frame number in the top band: 8 blocks, most significant first.
int frame_number(const Image& image) {
  const int block = image.width / 8;
  int n = 0;
  for (int i = 0; i < 8; ++i)
    n = n * 2 + (image.pixel(i * block + block / 2, image.height / 12)[0] > 128 ? 1 : 0);
  return n;
}

// Plays `file` to its end on a fixed step, calling `check` for every new picture.
template <class Check>
int play_through(const std::string& file, Check check) {
  MoviePlayer player;
  player.set_lockstep(true);
  player.open_file(file);
  int pictures = 0;
  std::uint64_t version = 0;
  for (int i = 0; i < 60 && !player.is_finished(); ++i) {
    player.poll(1.0 / 30);
    EXPECT_EQ(player.error(), engine::MovieError::None) << player.error_text();
    if (player.frame_version() != version && !player.frame().empty()) {
      version = player.frame_version();
      ++pictures;
      check(player);
    }
  }
  EXPECT_TRUE(player.is_finished()) << file;
  return pictures;
}

struct SizeCase {
  const char* file;
  int width, height;
};

TEST(MoviePictures, EverySizePlaysWholeToTheLastColumnAndRow) {
  // Widths that are not a multiple of the converter's block once wrote past the picture.
  const SizeCase cases[] = {
      {"phone_1080x1920", 1080, 1920}, {"odd_1081x1921", 1081, 1921}, {"mpeg4_1084x360", 1084, 360},
      {"mpeg4_1096x200", 1096, 200},   {"mpeg4_328x240", 328, 240},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.file);
    const int pictures = play_through(kMovies + c.file + ".mp4", [&](const MoviePlayer& p) {
      const Image& image = p.frame();
      ASSERT_EQ(image.width, c.width);
      ASSERT_EQ(image.height, c.height);
      ASSERT_EQ(image.rgba.size(), static_cast<std::size_t>(c.width) * c.height * 4);
      EXPECT_EQ(frame_number(image), p.frame_index());
      EXPECT_TRUE(is_red(image.pixel(c.width - 1, c.height / 2)));
      EXPECT_TRUE(is_red(image.pixel(c.width - 8, c.height / 3)));
      EXPECT_FALSE(is_red(image.pixel(c.width - 10, c.height / 2)));  // not shifted
      EXPECT_TRUE(is_blue(image.pixel(c.width / 2, c.height - 1)));
      EXPECT_TRUE(is_blue(image.pixel(0, c.height - 1)));
      EXPECT_FALSE(is_blue(image.pixel(c.width / 2, c.height - 10)));
    });
    EXPECT_EQ(pictures, 9);
  }
}

struct TurnCase {
  const char* file;
  Side red;   // where the stored picture's right edge is shown
  Side blue;  // where its bottom edge is shown
};

TEST(MoviePictures, TurnedMoviesAreShownUprightAtTheirShownSize) {
  const TurnCase cases[] = {
      {"mpeg4_328x240", Side::Right, Side::Bottom},
      {"turned_90", Side::Bottom, Side::Left},
      {"turned_180", Side::Left, Side::Top},
      {"turned_270", Side::Top, Side::Right},
      // ffmpeg's own rotate tag: this ffmpeg stores it as a counter-clockwise turn, and its
      // player shows the file that way.
      {"tagged_rotate_90", Side::Top, Side::Right},
  };
  for (const TurnCase& c : cases) {
    SCOPED_TRACE(c.file);
    const bool sideways = c.red == Side::Top || c.red == Side::Bottom;
    const int width = sideways ? 240 : 328;
    const int height = sideways ? 328 : 240;
    play_through(kMovies + c.file + ".mp4", [&](const MoviePlayer& p) {
      EXPECT_EQ(p.width(), width);
      EXPECT_EQ(p.height(), height);
      const Image& image = p.frame();
      ASSERT_EQ(image.width, width);
      ASSERT_EQ(image.height, height);
      EXPECT_TRUE(is_red(on_side(image, c.red)));
      EXPECT_TRUE(is_red(on_side(image, c.red, 7)));
      EXPECT_FALSE(is_red(on_side(image, c.red, 10)));
      EXPECT_TRUE(is_blue(on_side(image, c.blue)));
    });
  }
}

}  // namespace
