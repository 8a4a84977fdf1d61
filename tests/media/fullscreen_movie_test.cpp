// The full-screen movie controllers on real movies (the character movies the build makes),
// driven frame by frame with a fixed step: the tap-to-act cycle, the end-of-movie hand-overs,
// the shared control layer found by its tag, and the engine-player surface.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <string>

#include "engine/core/layout.h"
#include "engine/core/log.h"
#include "engine/core/world.h"
#include "engine/ui/ui.h"
#include "media/fullscreen/SpriteVideoPlayer.h"
#include "media/fullscreen/ThreeRAlphaVideoMovie.h"
#include "media/fullscreen/ThreeRFullScreenMovie.h"
#include "media/fullscreen/ravel_teskoController.h"
#include "media/fullscreen/register_fullscreen_components.h"

using engine::Json;
using engine::MovieComponent;

namespace qel {
namespace {

// 6 s with alpha: opening to 3 s, then the action (make_movie character --alpha).
const std::string kAlphaMovie = QEL_BINARY_DIR "/samples/movies/character_alpha.webm";
// 4 s, opaque: photoframe01's character movie.
const std::string kCharacterMovie = QEL_BINARY_DIR "/samples/movies/character.mp4";
constexpr double kStep = 1.0 / 30;
constexpr double kFrameMs = 1000.0 / 30;

class FullScreenMovieTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    register_fullscreen_components();
    engine::register_ui_components();
  }
  void SetUp() override {
    world.use_fixed_step(kStep);
    world.add_screen("AR", [] { return engine::NodeList{}; });
  }

  // A screen: the movie object with `controller` (type and fields) and its movie, and a UI
  // root holding the shared control layer (tagged "CommonUI" unless `tagged` is false)
  // before another control.
  engine::Node& build(const std::string& controller, Json fields, const std::string& media,
                      bool tagged = true) {
    fields["m_Player"] = "Movie";
    fields["videoObj"] = "Movie";
    Json layout = Json::array(
        {{{"name", "Movie"},
          {"components",
           {{{"type", "MovieComponent"},
             {"fields", {{"media", media}, {"lockstep", true}, {"play_on_start", true}}}},
            {{"type", controller}, {"fields", fields}}}}},
         {{"name", "UI"},
          {"children",
           {{{"name", "Controls"}, {"tag", tagged ? "CommonUI" : "Untagged"}},
            {{"name", "Other"}}}}},
         {{"name", "Frame"}}});
    auto nodes = engine::build_nodes(layout, "test screen");
    EXPECT_TRUE(nodes.ok()) << nodes.error();
    for (auto& n : nodes.value()) world.screen().adopt_root(std::move(n));
    movie = world.find("Movie")->get<MovieComponent>();
    controls = world.find("UI/Controls");
    return *world.find("Movie");
  }

  void steps(int n) {
    for (int i = 0; i < n; ++i) world.step();
  }
  void steps_until_ms(double ms) {
    for (int i = 0; i < 1000 && movie->time_ms() < ms; ++i) world.step();
  }
  bool controls_last() const {
    const auto& siblings = controls->parent()->children();
    return siblings.back().get() == controls;
  }

  engine::LogCapture log;
  engine::World world;
  MovieComponent* movie = nullptr;
  engine::Node* controls = nullptr;
};

TEST_F(FullScreenMovieTest, AlphaMovieRestsAtTheIdlePointAndEachTapPlaysTheActionOnce) {
  auto* c =
      build("ThreeRAlphaVideoMovie", Json::object(), kAlphaMovie).get<ThreeRAlphaVideoMovie>();
  steps(1);
  // The shared controls go to the end of their siblings, then hidden.
  EXPECT_TRUE(controls_last());
  EXPECT_FALSE(controls->active_self());

  // The opening: a tap does nothing.
  steps(30);
  c->OnTapMovie();
  EXPECT_FALSE(c->isAction);
  EXPECT_TRUE(c->isSplash);
  steps(1);
  EXPECT_NEAR(movie->time_ms(), 31 * kFrameMs, 1e-3);  // the first frame only starts it

  // The first frame past 3000 ms pauses the movie there: idle.
  steps_until_ms(3000.001);
  steps(5);
  EXPECT_FALSE(c->isSplash);
  EXPECT_FALSE(movie->is_playing());
  const double idle_at = movie->time_ms();
  EXPECT_GT(idle_at, 3000.0);
  EXPECT_LT(idle_at, 3000.0 + kFrameMs + 1e-3);

  // A tap plays the action from 3000 ms; a tap during it changes nothing.
  c->OnTapMovie();
  EXPECT_TRUE(c->isAction);
  steps(1);
  EXPECT_TRUE(movie->is_playing());
  EXPECT_NEAR(movie->time_ms(), 3000.0, kFrameMs + 1e-3);
  steps(30);
  const double during = movie->time_ms();
  c->OnTapMovie();
  steps(1);
  EXPECT_NEAR(movie->time_ms(), during + kFrameMs, 1e-3);

  // The end of the movie ends the action; it then rests where it stands.
  steps_until_ms(movie->duration_ms());
  steps(2);
  EXPECT_FALSE(c->isAction);
  EXPECT_FALSE(movie->is_playing());
  const double end = movie->time_ms();
  EXPECT_NEAR(end, 6000.0, kFrameMs);
  steps(10);
  EXPECT_EQ(movie->time_ms(), end);

  // After the end, a tap plays the action again from 3000 ms.
  c->OnTapMovie();
  steps(10);
  EXPECT_TRUE(movie->is_playing());
  EXPECT_NEAR(movie->time_ms(), 3000.0 + 10 * kFrameMs, kFrameMs + 1e-3);

  c->OnTapCloseButton();
  steps(1);
  EXPECT_EQ(world.screen().name(), "AR");
}

TEST_F(FullScreenMovieTest, AlphaMovieWithoutAMovieComponentIgnoresFramesAndTaps) {
  auto* c =
      build("ThreeRAlphaVideoMovie", Json::object(), kAlphaMovie).get<ThreeRAlphaVideoMovie>();
  c->m_Player = nullptr;
  steps(100);
  c->isSplash = false;
  c->OnTapMovie();
  EXPECT_FALSE(c->isAction);
  EXPECT_TRUE(movie->is_playing());  // nobody paused it
}

TEST_F(FullScreenMovieTest, PlayOnceMovieLoadsTheArScreenExactlyAtItsEnd) {
  build("ThreeRFullScreenMovie", Json::object(), kCharacterMovie);
  steps(1);
  EXPECT_FALSE(controls->active_self());
  // The last frame before the end, then the frame whose poll reports it.
  steps_until_ms(movie->duration_ms() - 1.5 * kFrameMs);
  EXPECT_FALSE(movie->is_finished());
  EXPECT_NE(world.screen().name(), "AR");
  steps(1);
  EXPECT_EQ(world.screen().name(), "AR");
}

// Without the components that draw: this is about what the controller switches.
void drop_drawers(Json& object) {
  if (object.contains("components")) {
    Json kept = Json::array();
    for (Json& c : object["components"])
      if (c["type"] != "MeshDrawer") kept.push_back(c);
    object["components"] = kept;
  }
  if (object.contains("children"))
    for (Json& child : object["children"]) drop_drawers(child);
}

// photoframe01 as packed, its movie read from the build's file.
TEST_F(FullScreenMovieTest, CharacterMovieHandsOverToThePhotoFrameAndTheControlsAtItsEnd) {
  std::ifstream in(QEL_SOURCE_DIR "/samples/photoframe01/templates.json");
  Json sample = Json::parse(in)["templates"][0];
  drop_drawers(sample);
  Json& movie_fields = sample["children"][0]["components"][0]["fields"];
  ASSERT_EQ(movie_fields["media"], "character.mp4");
  movie_fields["media"] = kCharacterMovie;
  movie_fields["lockstep"] = true;
  Json* frame_character = nullptr;
  for (Json& part : sample["children"][1]["children"])
    if (part["name"] == "Character") frame_character = &part["components"][0]["fields"];
  ASSERT_TRUE(frame_character);
  ASSERT_EQ((*frame_character)["media"], "character_alpha.webm");
  (*frame_character)["media"] = kAlphaMovie;
  Json ui = {{"name", "UI"},
             {"children", {{{"name", "Controls"}, {"tag", "CommonUI"}}, {{"name", "Other"}}}}};
  auto nodes = engine::build_nodes(Json::array({sample, ui}), "photoframe01");
  ASSERT_TRUE(nodes.ok()) << nodes.error();
  for (auto& n : nodes.value()) world.screen().adopt_root(std::move(n));
  engine::Node* video = world.find("photoframe01/Movie");
  engine::Node* frame = world.find("photoframe01/Frame");
  movie = video->get<MovieComponent>();
  controls = world.find("UI/Controls");

  steps(2);
  EXPECT_FALSE(frame->active_self());
  EXPECT_FALSE(controls->active_self());
  EXPECT_TRUE(movie->is_playing());
  steps_until_ms(movie->duration_ms() - 1.5 * kFrameMs);
  EXPECT_FALSE(frame->active_self());
  EXPECT_TRUE(video->active_self());

  steps(3);
  EXPECT_FALSE(video->active_self());
  EXPECT_TRUE(frame->active_self());
  EXPECT_TRUE(controls->active_self());
  EXPECT_TRUE(controls_last());
}

TEST_F(FullScreenMovieTest, WithoutASharedControlLayerHidingOnlyLogsAndTheMoviePlays) {
  auto* c = build("ravel_teskoController", {{"frameObj", "Frame"}}, kCharacterMovie, false)
                .get<ravel_teskoController>();
  steps(10);
  EXPECT_TRUE(log.contains("no shared control layer to hide"));
  EXPECT_TRUE(controls->active_self());
  EXPECT_TRUE(movie->is_playing());
  c->VideoFinished();
  EXPECT_TRUE(log.contains("no shared control layer to show"));
  EXPECT_TRUE(world.find("Frame")->active_self());
}

TEST_F(FullScreenMovieTest, AMissingMovieIsLoggedOnceAndTheScreenStaysUsable) {
  auto* c = build("ThreeRAlphaVideoMovie", Json::object(), "/nonexistent/character.webm")
                .get<ThreeRAlphaVideoMovie>();
  steps(120);
  const auto errors = std::count_if(log.entries().begin(), log.entries().end(), [](auto& e) {
    return e.text.find("movie error: LoadFailed") != std::string::npos;
  });
  EXPECT_EQ(errors, 1);
  EXPECT_TRUE(log.contains("character.webm"));
  c->OnTapMovie();  // still in the opening: ignored
  EXPECT_FALSE(c->isAction);
  c->OnTapCloseButton();
  steps(1);
  EXPECT_EQ(world.screen().name(), "AR");
}

class SpriteVideoPlayerTest : public FullScreenMovieTest {
 protected:
  SpriteVideoPlayer& place(const std::string& media) {
    Json layout = Json::array(
        {{{"name", "Canvas"},
          {"components", {{{"type", "UiCanvas"}}}},
          {"children", {{{"name", "Picture"}, {"components", {{{"type", "UiRawImage"}}}}}}}},
         {{"name", "Player"},
          {"components",
           {{{"type", "MovieComponent"},
             {"fields", {{"media", media}, {"lockstep", true}, {"play_on_start", false}}}},
            {{"type", "SpriteVideoPlayer"},
             {"fields", {{"videoPlane", "Canvas/Picture"}, {"m_videoPlayer", "Player"}}}}}}}});
    auto nodes = engine::build_nodes(layout, "sprite screen");
    EXPECT_TRUE(nodes.ok()) << nodes.error();
    for (auto& n : nodes.value()) world.screen().adopt_root(std::move(n));
    movie = world.find("Player")->get<MovieComponent>();
    picture = world.find("Canvas/Picture")->get<engine::UiRawImage>();
    auto* sprite = world.find("Player")->get<SpriteVideoPlayer>();
    sprite->OnVideoFinishedEvent.add_listener([this] { ++finished; });
    return *sprite;
  }
  engine::UiRawImage* picture = nullptr;
  int finished = 0;
};

TEST_F(SpriteVideoPlayerTest, TheSurfaceShowsTheMovieOnceItIsPreparedAndEveryPassEndIsRaised) {
  SpriteVideoPlayer& sprite = place(kCharacterMovie);
  EXPECT_FALSE(picture->texture());
  sprite.Init("photoframe01", {{"isloop", "false"}, {"complete", "back"}});
  EXPECT_TRUE(movie->looping());  // the pairs change nothing
  EXPECT_FALSE(movie->play_on_start());
  EXPECT_EQ(movie->surface().get(), nullptr);  // a raw image has no mesh to draw on
  steps(3);
  EXPECT_TRUE(sprite.isPlaying);
  ASSERT_TRUE(picture->texture());
  EXPECT_EQ(picture->texture(), movie->texture());
  EXPECT_EQ(picture->texture()->width, 270);

  // A pause lasts until the next frame.
  sprite.OnPause();
  EXPECT_FALSE(movie->is_playing());
  steps(1);
  EXPECT_TRUE(movie->is_playing());

  // Two passes of the looping movie: two finished events, however often Init was called.
  sprite.Init("photoframe01", {});
  for (int i = 0; i < 2 * 4 * 30 + 5; ++i) world.step();
  EXPECT_EQ(finished, 2);
}

TEST_F(SpriteVideoPlayerTest, AMovieWithoutFramesNeverRaisesTheFinishedEvent) {
  SpriteVideoPlayer& sprite = place("/nonexistent/movie.mp4");
  sprite.Init("x", {});
  steps(60);
  EXPECT_EQ(movie->frame_count(), 0);
  EXPECT_FALSE(picture->texture());
  EXPECT_EQ(finished, 0);
}

}  // namespace
}  // namespace qel
