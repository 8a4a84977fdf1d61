// The AR camera's picture behind the scene, the sample feed with printed targets laid on it,
// and a movie's current frame on the drawer that shows it.
#include <gtest/gtest.h>

#include <memory>

#include "engine/video/movie_component.h"
#include "scene_fixture.h"

namespace engine {
namespace {

using namespace scene_test;

class FixedFeed : public CameraFeed {
 public:
  std::shared_ptr<const Image> image;
  std::shared_ptr<const Image> picture() override { return image; }
  std::uint64_t version() const override { return 1; }
};

// 2 columns x 1 row as seen: left red, right blue, `w` x `h`.
std::shared_ptr<const Image> halves(int w, int h) {
  auto image = std::make_shared<Image>(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = image->pixel(x, y);
      p[0] = x < w / 2 ? 255 : 0;
      p[2] = x < w / 2 ? 0 : 255;
      p[3] = 255;
    }
  return image;
}

class FeedTest : public SceneTest {};

TEST_F(FeedTest, CamerasClearingToThePictureShowTheFeedCroppedToFill) {
  auto feed = std::make_shared<FixedFeed>();
  // Four times as wide as high on a square screen: only the middle half is shown, so the
  // red and blue halves meet in the middle and fill the screen.
  feed->image = halves(64, 16);
  renderer().set_camera_feed(feed);
  camera->clear_mode = ClearMode::CameraPicture;
  drawer("Quad", MeshShape::Quad, {0, 0, 2}, {0, 1, 0, 1}, {0.5f, 0.5f, 1});
  world.step();
  EXPECT_EQ(at(screen(), 1, 1), kRed);
  EXPECT_EQ(at(screen(), 62, 62), kBlue);
  EXPECT_EQ(at(screen(), 26, 60), kRed);
  EXPECT_EQ(at(screen(), 38, 60), kBlue);
  EXPECT_EQ(at(screen(), 32, 32), kGreen);  // the scene over it, depth-tested afresh

  feed->image = nullptr;  // no picture yet: black
  world.step();
  EXPECT_EQ(at(screen(), 1, 1), kBlack);
}

TEST(SampleCameraFeed, LaysThePrintedTargetsInViewOnTheTable) {
  SampleCameraFeed feed(90, 160);
  auto empty = feed.picture();
  ASSERT_TRUE(empty);
  ASSERT_EQ(empty->width, 90);
  const std::uint64_t v0 = feed.version();

  auto red = std::make_shared<const Image>(solid(20, 20, kRed));
  feed.set_targets_in_view({red});
  auto with_card = feed.picture();
  EXPECT_NE(feed.version(), v0);
  const auto card = SampleCameraFeed::card_place(90, 160, 0, 1, *red);
  const std::uint8_t* mid = with_card->pixel(card.x + card.width / 2, card.y + card.height / 2);
  EXPECT_EQ((Px{mid[0], mid[1], mid[2], mid[3]}), kRed);
  const std::uint8_t* table = empty->pixel(card.x + card.width / 2, card.y + card.height / 2);
  EXPECT_NE(table[1], 0);  // the table there was not red

  const std::uint64_t v1 = feed.version();
  feed.set_targets_in_view({red});  // the same view: nothing rebuilt
  feed.picture();
  EXPECT_EQ(feed.version(), v1);

  auto blue = std::make_shared<const Image>(solid(30, 10, kBlue));
  feed.set_targets_in_view({red, blue});
  auto two = feed.picture();
  const auto second = SampleCameraFeed::card_place(90, 160, 1, 2, *blue);
  const std::uint8_t* b = two->pixel(second.x + second.width / 2, second.y + second.height / 2);
  EXPECT_EQ((Px{b[0], b[1], b[2], b[3]}), kBlue);

  feed.set_targets_in_view({});
  EXPECT_EQ(feed.picture()->rgba, empty->rgba);
}

// 3 s, 320 x 240, 30 fps; each picture carries its number in the top band (make_movie).
const std::string kSample = QEL_BINARY_DIR "/samples/movies/sample.mp4";

int frame_number(const Image& image) {
  const int block = image.width / 8;
  const int y = image.height / 12;
  int n = 0;
  for (int i = 0; i < 8; ++i) n = n * 2 + (image.pixel(i * block + block / 2, y)[0] > 128 ? 1 : 0);
  return n;
}

class MovieSurfaceTest : public SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    register_video_components();
    world.use_fixed_step(1.0 / 30);
    device().set_screen_size({320, 240});
    // At distance 1 a 90-degree view spans 2 high and 8/3 wide: the quad fills the screen.
    surface = &drawer("Screen", MeshShape::Quad, {0, 0, 1}, {1, 1, 1, 1}, {8.0f / 3, 2, 1});
  }
  MovieComponent& movie_on(Node& node) {
    MovieComponent& movie = node.add<MovieComponent>();
    movie.set_lockstep(true);
    movie.set_media_file(kSample);
    return movie;
  }
  MeshDrawer* surface = nullptr;
};

TEST_F(MovieSurfaceTest, TheMoviesCurrentPictureIsDrawnOnItsSurface) {
  Node& player = world.create("Player");
  MovieComponent& movie = movie_on(player);
  movie.set_surface(&surface->node());
  for (int i = 0; i < 40 && movie.frame_index() < 10; ++i) world.step();
  ASSERT_GE(movie.frame_index(), 10) << "the movie did not play";
  EXPECT_EQ(frame_number(screen().color()), movie.frame_index());

  // A movie on the drawer's own node serves as well, and a named one wins over both.
  surface->movie = &movie;
  world.step();
  EXPECT_EQ(frame_number(screen().color()), movie.frame_index());
}

TEST_F(MovieSurfaceTest, UntilTheMovieHasAPictureTheDrawersOwnTextureShows) {
  surface->texture = std::make_shared<const Image>(solid(4, 4, kGreen));
  MovieComponent& movie = surface->node().add<MovieComponent>();  // no media yet
  world.step();
  ASSERT_EQ(movie.texture(), nullptr);
  EXPECT_EQ(at(screen(), 160, 120), kGreen);
  movie.set_lockstep(true);
  movie.set_media_file(kSample);
  for (int i = 0; i < 40 && !movie.texture(); ++i) world.step();
  ASSERT_NE(movie.texture(), nullptr);
  EXPECT_EQ(frame_number(screen().color()), movie.frame_index());
}

}  // namespace
}  // namespace engine
