// The movie marker through the real video and sound layers: the packed movie01 sample placed
// on the marker plays, lost pauses its movie and mutes the sounds of the model's direct
// children, found resumes the movie and sets those sounds to 1; deeper sounds are left alone.
// A movie that cannot be read arrives as the movie component's error event.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "tests/dispatch/handler_fixture.h"

namespace dispatch_test {
namespace {

using engine::MovieError;
using engine::MovieEvent;

constexpr char kMovieMarker[] = "name:movie01,type:movie,isloop:TRUE";

class MovieMarkerTest : public HandlerTest {
 protected:
  // The base set-up has to run first, since it creates the world whose movie service is listened
  // to here.
  void SetUp() override {
    HandlerTest::SetUp();
    // The component is ignored, so events of all movies in the world land in one list, in order of
    // arrival.
    world->service<engine::MovieService>().movie_events.add_listener(
        [this](engine::MovieComponent*, MovieEvent e, MovieError err) {
          events.push_back({e, err});
        });
  }
  int count(MovieEvent e) const {
    int n = 0;
    for (const auto& [event, error] : events) n += event == e;
    return n;
  }
  std::vector<std::pair<MovieEvent, MovieError>> events;
};

TEST_F(MovieMarkerTest, LostPausesAndMutesDirectChildrenFoundResumesAndRestoresThemToOne) {
  serve_sample("movie01");
  ASSERT_TRUE(show_and_place("movie01", kMovieMarker));
  engine::Node& model = *handler->targetObject;
  // Soundtrack is a direct child of the model, while Hum sits under Screen, one level further
  // down. That difference decides which of the two is muted.
  auto* movie = model.find_child("Screen")->get<engine::MovieComponent>();
  auto* soundtrack = model.find_child("Soundtrack")->get<engine::SoundEmitter>();
  auto* hum = model.find_child("Screen")->find_child("Hum")->get<engine::SoundEmitter>();
  ASSERT_TRUE(movie && soundtrack && hum);
  steps(1);
  ASSERT_TRUE(movie->is_playing());
  EXPECT_EQ(count(MovieEvent::Started), 1) << "the start and Init both asked; one start";
  // Both volumes start away from 1, so a resume that sets 1 can be told from one that brings back
  // the old value, and an untouched sound from a reset one.
  ASSERT_EQ(soundtrack->volume(), 0.7f);
  ASSERT_EQ(hum->volume(), 0.3f);

  steps(30);
  // Read before hide, which itself steps one frame. The movie still advances in that frame, so the
  // held time is about 16.7 ms beyond this one.
  const double before_lost = movie->time_ms();
  EXPECT_GT(before_lost, 0.0);
  hide("movie01");
  const double held = movie->time_ms();
  steps(30);
  EXPECT_FALSE(movie->is_playing());
  EXPECT_EQ(movie->time_ms(), held);
  EXPECT_NEAR(held, before_lost + kStep * 1000, 1e-6) << "paused within the lost frame";
  EXPECT_EQ(soundtrack->volume(), 0.0f);
  EXPECT_TRUE(soundtrack->is_playing()) << "muted, not stopped";
  EXPECT_EQ(hum->volume(), 0.3f) << "one level deeper: left alone";
  EXPECT_TRUE(hum->is_playing());

  ASSERT_TRUE(show("movie01", kMovieMarker));
  EXPECT_EQ(handler->targetObject.get(), &model) << "the same content, not rebuilt";
  steps(30);
  EXPECT_TRUE(movie->is_playing());
  // Thirty frames are 500 ms of movie time, counted on from where it was held, so a restart from
  // zero would fail. The one frame of slack covers the frame in which the marker was found.
  EXPECT_NEAR(movie->time_ms(), held + 30 * kStep * 1000, kStep * 1000 + 1e-6);
  EXPECT_EQ(count(MovieEvent::Started), 2);
  EXPECT_EQ(soundtrack->volume(), 1.0f) << "resume sets 1 whatever it was before";
  EXPECT_EQ(hum->volume(), 0.3f);
  EXPECT_EQ(count(MovieEvent::Error), 0);
}

TEST_F(MovieMarkerTest, LostWhileTheBundleDownloadsTheMovieArrivesPausedAndMuted) {
  serve_sample("movie01");
  // In lockstep the transfer would finish within a single frame, leaving no moment at which the
  // marker could be lost during the download.
  world->service<engine::RequestService>().set_lockstep(false);
  const std::string& bytes = bundles["movie01"];
  // Twice the bundle's size per second makes the transfer last about half a second: 1 MiB goes out
  // at 2 MiB/s. The floor of 64 KiB/s keeps a very small bundle from taking that long.
  server.add(
      std::string(kBase) + "movie01",
      {.body = bytes, .bytes_per_second = std::max<std::size_t>(bytes.size() * 2, 64 * 1024)});
  ASSERT_TRUE(show("movie01", kMovieMarker));
  // The download starts one frame after the marker is found, so the flag is not yet set when show
  // returns.
  world->step();
  ASSERT_TRUE(handler->isBundleDownloading);
  hide("movie01");
  // The transfer now runs in real time while the world's clock moves by fixed steps, so the limit
  // is taken from the steady clock, and the short sleeps give the server time to send.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!handler->targetObject && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    world->step();
  }
  ASSERT_TRUE(handler->targetObject);
  // The loss was ignored during the download and is handled only once the content exists. These
  // frames let that happen, and would also show a movie that started again afterwards.
  steps(60);
  engine::Node& model = *handler->targetObject;
  auto* movie = model.find_child("Screen")->get<engine::MovieComponent>();
  auto* soundtrack = model.find_child("Soundtrack")->get<engine::SoundEmitter>();
  ASSERT_TRUE(movie && soundtrack);
  EXPECT_FALSE(movie->is_playing());
  EXPECT_EQ(soundtrack->volume(), 0.0f);
  EXPECT_TRUE(recognizer()->recognition_enabled());

  // Found again by tracking: it plays and sounds.
  ASSERT_TRUE(show("movie01", kMovieMarker));
  steps(5);
  EXPECT_TRUE(movie->is_playing());
  EXPECT_EQ(soundtrack->volume(), 1.0f);
}

TEST_F(MovieMarkerTest, MovieThatCannotBeReadIsReportedAsLoadFailed) {
  // movie01's layout with a file that only has a movie's name.
  json templates = json::parse(read_file(QEL_SOURCE_DIR "/samples/movie01/templates.json"));
  // serve_content wraps its argument in a "templates" object again, so only the inner list is
  // passed on.
  templates = templates["templates"];
  std::string dump = templates.dump();
  // Offset 6 is the last digit, so "movie01" becomes "movie02". Each change removes the match it
  // was found by, which is what ends the loop. The names must change because the bundle and its
  // model are looked up by the marker's name.
  for (std::size_t at; (at = dump.find("movie01")) != std::string::npos;) dump[at + 6] = '2';
  // The sound file is a real one, so the movie is the only part of the content that cannot be
  // read.
  serve_content("movie02", json::parse(dump),
                {{"sample.mp4", "a shopping list, not a movie\n"},
                 {"tone.wav", read_file(QEL_BINARY_DIR "/samples/audio/tone.wav")}});

  engine::LogCapture log;
  ASSERT_TRUE(show_and_place("movie02", "name:movie02,type:movie"));
  steps(5);
  // A single event in total means that no Started came before the error.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, MovieEvent::Error);
  EXPECT_EQ(events[0].second, MovieError::LoadFailed);
  EXPECT_EQ(static_cast<int>(events[0].second), 100);
  EXPECT_TRUE(log.contains("movie error: LoadFailed", engine::LogLevel::Error));

  // The marker is shown all the same; lost and found only repeat requests nothing answers.
  hide("movie02");
  ASSERT_TRUE(show("movie02", "name:movie02,type:movie"));
  steps(5);
  auto* movie = handler->targetObject->find_child("Screen")->get<engine::MovieComponent>();
  EXPECT_FALSE(movie->is_playing());
  // The error does not clear the record or the content, so the handler still counts this marker as
  // the one being shown.
  EXPECT_EQ(handler->m_info->trackerName, "movie02");
}

}  // namespace
}  // namespace dispatch_test
