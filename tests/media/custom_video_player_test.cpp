// CustomVideoPlayer on a marker's content object, built from a layout as a bundle template
// would be, with a real movie component playing the sample movie under a fixed frame step.
#include "media/CustomVideoPlayer.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/layout.h"
#include "engine/core/log.h"
#include "engine/core/world.h"
#include "media/register_media_components.h"

namespace fs = std::filesystem;
using engine::MovieComponent;
using engine::MovieError;
using engine::MovieEvent;

namespace qel {
namespace {

// 3 s at 30 fps (make_movie).
const std::string kSample = QEL_BINARY_DIR "/samples/movies/sample.mp4";
constexpr double kStep = 1.0 / 30;

struct Options {
  std::string media = kSample;
  bool bind = true;  // the movie's event list bound to OnVideoEvent
  bool lockstep = true;
  bool controller_on = true;  // the CustomVideoPlayer component enabled
  bool looping = false;
};

class CustomVideoPlayerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { register_media_components(); }
  void SetUp() override { world.use_fixed_step(kStep); }

  // The content object "marker01": the controller on the root, the movie on its plane. The
  // movie does not start by itself, so every start is the controller's doing.
  void place(const Options& o) {
    engine::Json movie_fields = {{"media", o.media},
                                 {"play_on_start", false},
                                 {"looping", o.looping},
                                 {"lockstep", o.lockstep}};
    if (o.bind)
      movie_fields["events"] = engine::Json::array({{{"target", "marker01"},
                                                     {"component", "CustomVideoPlayer"},
                                                     {"method", "OnVideoEvent"}}});
    engine::Json layout = engine::Json::array(
        {{{"name", "marker01"},
          {"components",
           {{{"type", "CustomVideoPlayer"},
             {"enabled", o.controller_on},
             {"fields", {{"videoPlane", "marker01/Plane"}, {"m_Player", "marker01/Plane"}}}}}},
          {"children",
           {{{"name", "Plane"},
             {"components", {{{"type", "MovieComponent"}, {"fields", movie_fields}}}}}}}}});
    auto nodes = engine::build_nodes(layout, "marker01");
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    engine::Node& root = world.screen().adopt_root(std::move(nodes.value()[0]));
    controller = root.get<CustomVideoPlayer>();
    movie = root.find_child("Plane")->get<MovieComponent>();
    ASSERT_TRUE(controller && movie);
    ASSERT_EQ(controller->m_Player.get(), movie);
    ASSERT_EQ(controller->videoPlane.get(), root.find_child("Plane"));
    movie->events.add_listener([this](MovieComponent*, MovieEvent e, MovieError err) {
      seen.push_back({e, err});
    });
  }

  void steps(int n) {
    for (int i = 0; i < n; ++i) world.step();
  }
  int count(MovieEvent e) const {
    return static_cast<int>(
        std::count_if(seen.begin(), seen.end(), [e](const auto& s) { return s.first == e; }));
  }

  engine::LogCapture log;
  engine::World world;
  CustomVideoPlayer* controller = nullptr;
  MovieComponent* movie = nullptr;
  std::vector<std::pair<MovieEvent, MovieError>> seen;
};

TEST_F(CustomVideoPlayerTest, StartOfTheComponentPlaysTheMovie) {
  // Without a binding only the start of the component can have started it.
  place({.bind = false});
  steps(1);
  EXPECT_TRUE(movie->is_playing());
  steps(30);
  EXPECT_NEAR(movie->time_ms(), 1000.0, 1e-3);
  EXPECT_EQ(count(MovieEvent::Started), 1);
}

TEST_F(CustomVideoPlayerTest, LogsMetadataAndFirstFrameWhereTheEventsAreBound) {
  place({});
  steps(2);
  EXPECT_TRUE(log.contains("marker01': movie metadata ready", engine::LogLevel::Info));
  EXPECT_TRUE(log.contains("marker01': first movie frame ready", engine::LogLevel::Info));

  log.clear();
  place({.bind = false});
  steps(2);
  EXPECT_FALSE(log.contains("movie metadata ready"));
}

TEST_F(CustomVideoPlayerTest, PauseHoldsTheMovieTimeAndResumeContinuesIt) {
  place({});
  steps(10);
  const double at = movie->time_ms();
  ASSERT_GT(at, 0.0);

  controller->OnPause();
  steps(10);
  EXPECT_FALSE(movie->is_playing());
  EXPECT_EQ(movie->time_ms(), at);
  controller->OnPause();  // not playing: no change
  steps(1);
  EXPECT_EQ(movie->time_ms(), at);

  controller->OnResume();
  steps(10);
  EXPECT_TRUE(movie->is_playing());
  EXPECT_NEAR(movie->time_ms(), at + 10 * kStep * 1000, 1e-3);
  const int started = count(MovieEvent::Started);
  controller->OnResume();  // already playing: no change
  steps(1);
  EXPECT_EQ(count(MovieEvent::Started), started);
  EXPECT_NEAR(movie->time_ms(), at + 11 * kStep * 1000, 1e-3);
}

TEST_F(CustomVideoPlayerTest, InitOnlyRepeatsThePlayRequest) {
  place({});
  steps(5);
  MarkerInfo info;
  info.trackerName = "marker01";
  info.type = MarkerInfo::TYPE::movie;
  info.metadata = {{"type", "movie"}, {"isloop", "true"}, {"complete", "AR"}};
  for (int i = 0; i < 3; ++i) {
    controller->Init(info);
    steps(1);
  }
  EXPECT_EQ(count(MovieEvent::Started), 1);
  EXPECT_NEAR(movie->time_ms(), 7 * kStep * 1000, 1e-3);
  EXPECT_FALSE(movie->looping());  // "isloop" changes nothing

  controller->OnPause();
  steps(3);
  controller->Init(info);
  steps(1);
  EXPECT_TRUE(movie->is_playing());
  EXPECT_EQ(count(MovieEvent::Started), 2);

  // Through the registry, as the marker handler reaches it: the same.
  const auto* type = engine::component_registry().find("CustomVideoPlayer");
  ASSERT_TRUE(type && type->find_method("Init"));
  const std::tuple<MarkerInfo> args(info);
  type->find_method("Init")->call(*controller, &args);
  steps(1);
  EXPECT_EQ(count(MovieEvent::Started), 2);
}

TEST_F(CustomVideoPlayerTest, ReadyToPlayMakesTheReportingPlayerPlay) {
  // The controller disabled: its start never asks, so only its reaction to ReadyToPlay can.
  place({.controller_on = false});
  steps(3);
  EXPECT_TRUE(movie->is_playing());
  EXPECT_EQ(seen[0].first, MovieEvent::MetadataReady);
  EXPECT_EQ(seen[1].first, MovieEvent::ReadyToPlay);
  EXPECT_EQ(seen[2].first, MovieEvent::Started);

  // The reporting player, not m_Player: a second movie bound to the same controller.
  auto& other = world.find("marker01")->add_child("Second").add<MovieComponent>();
  other.set_lockstep(true);
  other.set_play_on_start(false);
  other.events.add_persistent({world.find("marker01"), "CustomVideoPlayer", "OnVideoEvent"});
  controller->OnPause();
  other.set_media_file(kSample);
  steps(2);
  EXPECT_TRUE(other.is_playing());
  EXPECT_FALSE(movie->is_playing());
}

TEST_F(CustomVideoPlayerTest, PlayRequestedBeforeTheMovieIsReadyStartsOnceItIs) {
  // Not in lockstep: the movie opens on its own thread while frames go by.
  place({.lockstep = false});
  steps(1);
  EXPECT_FALSE(movie->is_prepared());  // the start's request came first
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!movie->is_prepared() && std::chrono::steady_clock::now() < give_up) {
    EXPECT_EQ(movie->time_ms(), 0.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    world.step();
  }
  ASSERT_TRUE(movie->is_prepared());
  EXPECT_TRUE(movie->is_playing());
  EXPECT_EQ(count(MovieEvent::Started), 1);
}

TEST_F(CustomVideoPlayerTest, MarkerLostBeforeTheMovieIsReadyKeepsItPausedUntilFound) {
  place({.lockstep = false});
  steps(1);  // the start has asked to play
  ASSERT_FALSE(movie->is_prepared());
  controller->OnPause();
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!movie->is_prepared() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    world.step();
  }
  ASSERT_TRUE(movie->is_prepared());
  steps(5);
  EXPECT_EQ(count(MovieEvent::ReadyToPlay), 1);
  EXPECT_FALSE(movie->is_playing()) << "ready while the marker is lost: it stays paused";
  EXPECT_EQ(count(MovieEvent::Started), 0);

  controller->OnResume();
  steps(1);
  EXPECT_TRUE(movie->is_playing());
}

TEST_F(CustomVideoPlayerTest, CorruptMovieIsReportedAndLoggedByItsErrorCodeName) {
  const fs::path file =
      fs::temp_directory_path() / ("qel-media-" + std::to_string(::getpid()) + "-notes.mp4");
  std::ofstream(file) << "these are notes, not a movie\n";
  place({.media = file.string()});
  steps(5);
  fs::remove(file);

  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], std::make_pair(MovieEvent::Error, MovieError::LoadFailed));
  EXPECT_EQ(static_cast<int>(seen[0].second), 100);
  EXPECT_TRUE(log.contains("marker01': movie error: LoadFailed", engine::LogLevel::Error));
  EXPECT_FALSE(movie->is_playing());
  controller->OnResume();  // nothing plays after an error
  steps(1);
  EXPECT_FALSE(movie->is_playing());
}

TEST_F(CustomVideoPlayerTest, FinishedPlayingCallsVideoFinishedThenLogs) {
  int screen_requests = 0;
  world.screen_requested.add_listener([&](const std::string&) { ++screen_requests; });
  for (const bool looping : {false, true}) {
    SCOPED_TRACE(looping);
    log.clear();
    seen.clear();
    place({.looping = looping});
    steps(95);  // past the 3 s end
    EXPECT_EQ(count(MovieEvent::FinishedPlaying), 1);
    std::vector<std::string> lines;
    for (const auto& e : log.entries())
      if (e.text.find("VideoFinished") != std::string::npos ||
          e.text.find("finished playing") != std::string::npos)
        lines.push_back(e.text);
    EXPECT_EQ(lines, (std::vector<std::string>{"CustomVideoPlayer 'marker01': VideoFinished",
                                               "CustomVideoPlayer 'marker01': movie finished "
                                               "playing"}));
    // The movie's own setting decides what follows; the screen stays.
    EXPECT_EQ(movie->is_playing(), looping);
    EXPECT_EQ(screen_requests, 0);
    world.destroy(*world.find("marker01"));
    steps(1);
  }
}

}  // namespace
}  // namespace qel
