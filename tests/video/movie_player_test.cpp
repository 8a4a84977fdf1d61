/*
 * Drives a MoviePlayer by hand through poll(dt) and compares its clock, events and pictures with a
 * sample movie whose pictures carry their own number. Recorder owns a player and logs each event
 * with the time and picture at that moment, so a test can check order and state together. In
 * lockstep mode a single poll is expected to open the movie and show the right picture, which
 * makes exact counts possible; the default mode works in the background and is polled against a
 * wall-clock limit. The poll that starts playback leaves the clock at zero, so tests usually make
 * one poll first and count time from there.
 */
#include "engine/video/movie_player.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/log.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;
using engine::MovieError;
using engine::MovieEvent;
using engine::MoviePlayer;

namespace {

// The sample movie: 3 s, 320x240, 30 fps, each picture carrying its number (make_movie).
const std::string kSample = QEL_BINARY_DIR "/samples/movies/sample.mp4";
// 3 s at 30 fps; the pictures are numbered 0 to 89.
constexpr int kSampleFrames = 90;

// A file that cannot be read comes back as an empty vector.
std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Replaces what the file held before. An empty vector leaves an empty file, which the bad movie
// test relies on.
void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// The frame number make_movie drew into the top band: 8 blocks, most significant first.
int frame_number(const engine::Image& image) {
  // Lets an event that comes before the first picture be recorded too, with frame -1.
  if (image.empty()) return -1;
  const int block = image.width / 8;
  const int y = image.height / 12;
  int n = 0;
  // Samples the middle of each block, where compression blurs least, and splits at half
  // brightness. Picture 75 reads 01001011, that is 64 + 8 + 2 + 1.
  for (int i = 0; i < 8; ++i) n = n * 2 + (image.pixel(i * block + block / 2, y)[0] > 128 ? 1 : 0);
  return n;
}

using TempFolder = test_support::TempFolder;

struct Recorded {
  MovieEvent event;
  MovieError error;
  double time_ms;
  int frame;
};

// A player whose events are written down with the time and picture at which they came.
struct Recorder {
  MoviePlayer player;
  std::vector<Recorded> events;

  // The handler keeps a pointer to this Recorder, so a Recorder must stay where it was made: a
  // copy or a move would leave the handler writing to the old one.
  explicit Recorder(bool lockstep = true) {
    player.set_lockstep(lockstep);
    player.set_event_handler([this](MoviePlayer& p, MovieEvent e, MovieError err) {
      // Time and picture are read inside the handler, because both may have moved on by the time
      // poll() returns.
      events.push_back({e, err, p.time_ms(), frame_number(p.frame())});
    });
  }

  std::vector<MovieEvent> kinds() const {
    std::vector<MovieEvent> out;
    for (const auto& r : events) out.push_back(r.event);
    return out;
  }
  int count(MovieEvent e) const {
    int n = 0;
    for (const auto& r : events) n += r.event == e;
    return n;
  }
  void poll_for(double seconds, double dt) {
    // Rounded, not cut off: 0.5 / 0.0166667 is 29.99994, which must be 30 polls and not 29.
    const int steps = static_cast<int>(std::lround(seconds / dt));
    for (int i = 0; i < steps; ++i) player.poll(dt);
  }
};

// Polls without moving the clock until `done` holds, for the default (non-blocking) mode.
template <class Done>
bool poll_until(MoviePlayer& player, Done done) {
  // Real time, not movie time: the clock stands still here, so only this limit ends the wait if
  // the condition never holds.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    player.poll(0.0);
    // Gives the background work time to get on between two polls.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(MoviePlayer, ReportsEventsInOrderFromOpenToTheEnd) {
  Recorder r;
  r.player.set_play_on_start(false);
  r.player.open_file(kSample);
  r.player.play();  // before the movie is ready: kept until it is
  std::vector<int> shown;
  std::uint64_t version = r.player.frame_version();
  // 120 polls are 4 s for a movie of 3 s, so the last second shows that nothing follows the end.
  for (int i = 0; i < 4 * 30; ++i) {
    r.player.poll(1.0 / 30);
    // The version changes when a new picture is published, so each one is noted once, however many
    // polls it stays up.
    if (r.player.frame_version() != version) {
      version = r.player.frame_version();
      shown.push_back(frame_number(r.player.frame()));
      EXPECT_EQ(shown.back(), r.player.frame_index());
    }
  }

  // LoopPointReached is sent at the end even though looping is off.
  EXPECT_EQ(r.kinds(),
            (std::vector<MovieEvent>{MovieEvent::MetadataReady, MovieEvent::ReadyToPlay,
                                     MovieEvent::Started, MovieEvent::FirstFrameReady,
                                     MovieEvent::FinishedPlaying, MovieEvent::LoopPointReached}));
  for (const auto& e : r.events) EXPECT_EQ(e.error, MovieError::None);
  // Index 3 is FirstFrameReady and index 4 FinishedPlaying, by the order checked above.
  EXPECT_EQ(r.events[3].frame, 0);
  EXPECT_NEAR(r.events[4].time_ms, 3000.0, 1e-3);

  EXPECT_EQ(r.player.width(), 320);
  EXPECT_EQ(r.player.height(), 240);
  EXPECT_NEAR(r.player.duration_ms(), 3000.0, 1.0);
  EXPECT_DOUBLE_EQ(r.player.frame_rate(), 30.0);
  EXPECT_EQ(r.player.frame_count(), kSampleFrames);
  EXPECT_EQ(r.player.frame().width, 320);
  EXPECT_EQ(r.player.frame().height, 240);

  // One step per picture: every picture is shown once, in order.
  ASSERT_EQ(shown.size(), static_cast<std::size_t>(kSampleFrames));
  for (int i = 0; i < kSampleFrames; ++i) EXPECT_EQ(shown[i], i);
  EXPECT_FALSE(r.player.is_playing());
  EXPECT_TRUE(r.player.is_finished());
  EXPECT_NEAR(r.player.time_ms(), 3000.0, 1e-3);
}

TEST(MoviePlayer, StaysOnTheFirstPictureUntilAskedToPlay) {
  Recorder r;
  r.player.set_play_on_start(false);
  r.player.open_file(kSample);
  r.poll_for(1.0, 1.0 / 60);
  // The first picture is shown without playing, so FirstFrameReady comes with no Started before
  // it.
  EXPECT_EQ(r.kinds(), (std::vector<MovieEvent>{MovieEvent::MetadataReady, MovieEvent::ReadyToPlay,
                                                MovieEvent::FirstFrameReady}));
  EXPECT_TRUE(r.player.is_prepared());
  EXPECT_FALSE(r.player.is_playing());
  EXPECT_EQ(r.player.time_ms(), 0.0);
  EXPECT_EQ(frame_number(r.player.frame()), 0);

  r.player.play();
  // The movie is already prepared, so all 30 polls after play() move the clock: 500 ms, picture
  // 15.
  r.poll_for(0.5, 1.0 / 60);
  EXPECT_EQ(r.count(MovieEvent::Started), 1);
  EXPECT_NEAR(r.player.time_ms(), 500.0, 1e-3);
  EXPECT_EQ(frame_number(r.player.frame()), 15);
}

TEST(MoviePlayer, PauseBeforeReadyCancelsTheKeptPlay) {
  Recorder r;
  r.player.set_play_on_start(false);
  r.player.open_file(kSample);
  r.player.play();
  // play() was only remembered at this point, as nothing is open yet; pause() must take that back,
  // or the movie would start once it is ready.
  r.player.pause();
  r.poll_for(0.5, 1.0 / 60);
  EXPECT_EQ(r.count(MovieEvent::Started), 0);
  EXPECT_FALSE(r.player.is_playing());
}

TEST(MoviePlayer, ReadyToPlayHandlerThatPlaysStartsTheMovieInTheSamePoll) {
  // The controllers of the application ask the reporting player to play on ReadyToPlay.
  MoviePlayer player;
  player.set_lockstep(true);
  player.set_play_on_start(false);
  std::vector<MovieEvent> seen;
  player.set_event_handler([&](MoviePlayer& p, MovieEvent e, MovieError) {
    seen.push_back(e);
    // This calls back into the player from inside its own poll(), which has to notice the request
    // before it returns.
    if (e == MovieEvent::ReadyToPlay) p.play();
  });
  player.open_file(kSample);
  player.poll(1.0 / 60);
  EXPECT_EQ(seen, (std::vector<MovieEvent>{MovieEvent::MetadataReady, MovieEvent::ReadyToPlay,
                                           MovieEvent::Started, MovieEvent::FirstFrameReady}));
  EXPECT_TRUE(player.is_playing());
  EXPECT_EQ(player.time_ms(), 0.0);  // the poll that starts playback does not move the clock
}

TEST(MoviePlayer, ClockFollowsPolledTimeAndShowsThePictureOfThatTime) {
  // Both the exact step and the rounded one the runner writes in session scripts.
  for (const double dt : {1.0 / 60, 0.0166667}) {
    SCOPED_TRACE(dt);
    Recorder r;
    r.player.open_file(kSample);
    r.player.poll(dt);  // opens and starts
    ASSERT_TRUE(r.player.is_playing());
    // Sixty polls with either step. The rounded one adds up to 1000.002 ms, hence the wider
    // tolerance, and both must show picture 30.
    r.poll_for(1.0, dt);
    EXPECT_NEAR(r.player.time_ms(), 1000.0, 0.01);
    EXPECT_EQ(frame_number(r.player.frame()), 30);
    EXPECT_EQ(r.player.frame_index(), 30);
    // A copy, so it can be compared with the later picture.
    const engine::Image at_one_second = r.player.frame();

    r.poll_for(0.5, dt);
    EXPECT_NEAR(r.player.time_ms(), 1500.0, 0.01);
    EXPECT_EQ(frame_number(r.player.frame()), 45);
    EXPECT_NE(r.player.frame().rgba, at_one_second.rgba);
  }
}

TEST(MoviePlayer, PauseHoldsTimeAndPictureUntilResumed) {
  Recorder r;
  r.player.open_file(kSample);
  r.player.poll(1.0 / 60);
  r.poll_for(0.5, 1.0 / 60);
  r.player.pause();
  const std::uint64_t version = r.player.frame_version();
  // The 60 polls while paused must leave no trace: same time, and no new picture version either.
  r.poll_for(1.0, 1.0 / 60);
  EXPECT_NEAR(r.player.time_ms(), 500.0, 1e-3);
  EXPECT_EQ(r.player.frame_version(), version);
  EXPECT_EQ(frame_number(r.player.frame()), 15);
  EXPECT_FALSE(r.player.is_playing());

  r.player.play();
  r.poll_for(0.5, 1.0 / 60);
  EXPECT_NEAR(r.player.time_ms(), 1000.0, 1e-3);
  EXPECT_EQ(frame_number(r.player.frame()), 30);
  // Resuming after a pause reports Started again, unlike a loop, which does not.
  EXPECT_EQ(r.count(MovieEvent::Started), 2);
}

TEST(MoviePlayer, SeekShowsThePictureAtTheTarget) {
  struct Case {
    double ms;
    int frame;  // the picture up at that time (30 fps)
  };
  // The picture is the time in seconds times 30, rounded down: 2516 ms gives 75.48, so 75. The
  // list jumps both forward and back within one player. 5000 lies past the end and is held to 3000
  // ms, where the last picture, 89, stays up.
  const Case cases[] = {{2000, 60}, {500, 15}, {2516, 75}, {0, 0}, {2999, 89}, {5000, 89}};
  for (const bool playing : {false, true}) {
    Recorder r;
    r.player.set_play_on_start(playing);
    r.player.open_file(kSample);
    r.player.poll(1.0 / 60);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "seek " << c.ms << (playing ? " playing" : " paused"));
      r.events.clear();
      r.player.seek_ms(c.ms);
      // The clock takes the new time at once, before any poll.
      EXPECT_NEAR(r.player.time_ms(), std::min(c.ms, 3000.0), 1e-6);
      // A poll of zero length brings the picture without moving the clock away from the target.
      r.player.poll(0.0);
      EXPECT_EQ(frame_number(r.player.frame()), c.frame);
      // At least two, because other events may follow the seek; the pair itself has to come first.
      ASSERT_GE(r.events.size(), 2u);
      EXPECT_EQ(r.events[0].event, MovieEvent::StartedSeeking);
      EXPECT_EQ(r.events[1].event, MovieEvent::FinishedSeeking);
    }
  }
}

TEST(MoviePlayer, SeekBeforeTheMovieOpensIsAppliedWhenItDoes) {
  Recorder r;
  r.player.set_play_on_start(false);
  r.player.open_file(kSample);
  // Nothing is open yet and the length is unknown, so the target is kept, and the poll that opens
  // the movie goes straight to picture 30.
  r.player.seek_ms(1000);
  r.player.poll(1.0 / 60);
  EXPECT_TRUE(r.player.is_prepared());
  EXPECT_NEAR(r.player.time_ms(), 1000.0, 1e-6);
  EXPECT_EQ(frame_number(r.player.frame()), 30);
}

TEST(MoviePlayer, LoopingRestartsAndFinishesOncePerPass) {
  Recorder r;
  r.player.set_looping(true);
  r.player.open_file(kSample);
  r.player.poll(1.0 / 30);
  // 210 polls are 7 s: two full passes of 3 s and 1 s of the third, so two ends, 1000 ms and
  // picture 30.
  r.poll_for(7.0, 1.0 / 30);
  EXPECT_EQ(r.count(MovieEvent::FinishedPlaying), 2);
  EXPECT_EQ(r.count(MovieEvent::LoopPointReached), 2);
  // Going round is not a new start, so Started stays at one.
  EXPECT_EQ(r.count(MovieEvent::Started), 1);
  EXPECT_TRUE(r.player.is_playing());
  EXPECT_FALSE(r.player.is_finished());
  EXPECT_NEAR(r.player.time_ms(), 1000.0, 1e-3);
  EXPECT_EQ(frame_number(r.player.frame()), 30);
  for (const auto& e : r.events) {
    if (e.event == MovieEvent::FinishedPlaying) {
      EXPECT_EQ(e.frame, 0);  // already the next pass
    }
  }
}

TEST(MoviePlayer, PlayAfterTheEndStartsFromTheBeginning) {
  Recorder r;
  r.player.open_file(kSample);
  r.player.poll(0.1);
  // 35 polls of 0.1 s go half a second past the end, where the last picture stays up.
  r.poll_for(3.5, 0.1);
  ASSERT_TRUE(r.player.is_finished());
  EXPECT_EQ(frame_number(r.player.frame()), 89);
  // From a finished movie play() goes back to zero; the five polls that follow then reach 500 ms.
  r.player.play();
  r.poll_for(0.5, 0.1);
  EXPECT_TRUE(r.player.is_playing());
  EXPECT_NEAR(r.player.time_ms(), 500.0, 1e-3);
  EXPECT_EQ(frame_number(r.player.frame()), 15);
}

TEST(MoviePlayer, OpensAMovieFromMemoryLikeAFile) {
  Recorder from_file;
  Recorder from_memory;
  from_file.player.open_file(kSample);
  from_memory.player.open_memory(read_bytes(kSample), "sample (memory)");
  for (Recorder* r : {&from_file, &from_memory}) {
    r->player.poll(1.0 / 60);
    // 120 polls are 2 s, so both players should show picture 60, with the same pixels and the same
    // events behind them.
    r->poll_for(2.0, 1.0 / 60);
  }
  EXPECT_EQ(from_memory.kinds(), from_file.kinds());
  EXPECT_EQ(frame_number(from_memory.player.frame()), 60);
  EXPECT_EQ(from_memory.player.frame().rgba, from_file.player.frame().rgba);
  EXPECT_EQ(from_memory.player.source_name(), "sample (memory)");
}

// Overwrites the payload of the movie's media data box from `from` (a fraction of it) on,
// keeping the container intact.
std::vector<std::uint8_t> with_scrambled_pictures(std::vector<std::uint8_t> bytes,
                                                  double from = 0.0) {
  // An MP4 file is a row of boxes, each starting with a four-byte size, highest byte first, and a
  // four-byte type. The size includes this eight-byte header, so adding it leads to the next box.
  std::size_t at = 0;
  while (at + 8 <= bytes.size()) {
    const std::uint32_t size =
        (bytes[at] << 24) | (bytes[at + 1] << 16) | (bytes[at + 2] << 8) | bytes[at + 3];
    if (std::memcmp(&bytes[at + 4], "mdat", 4) == 0) {
      // A fixed seed gives the same damage in every run.
      std::mt19937 random(7);
      const std::size_t end = std::min<std::size_t>(at + size, bytes.size());
      // Starts after the header, so the box keeps its size and type. With a size of 1008 and from
      // = 0.5, writing begins 8 + 500 bytes into the box.
      for (std::size_t i = at + 8 + static_cast<std::size_t>((size - 8) * from); i < end; ++i) {
        bytes[i] = static_cast<std::uint8_t>(random());
      }
      return bytes;
    }
    // A smaller size cannot be stepped over: 0 would keep the walk in place forever. The search
    // ends and the test fails below.
    if (size < 8) break;
    at += size;
  }
  ADD_FAILURE() << "no mdat box in the sample movie";
  return bytes;
}

TEST(MoviePlayer, BadMoviesReportTheirErrorCode) {
  // The codes content data compares against.
  static_assert(static_cast<int>(MovieError::LoadFailed) == 100);
  static_assert(static_cast<int>(MovieError::DecodeFailed) == 200);
  TempFolder temp;
  const auto sample = read_bytes(kSample);
  { std::ofstream(temp.path() / "notes.mp4") << "These are shopping notes, not a movie.\n"; }
  write_bytes(temp.path() / "half.mp4",
              std::vector<std::uint8_t>(sample.begin(), sample.begin() + sample.size() / 2));
  write_bytes(temp.path() / "scrambled.mp4", with_scrambled_pictures(sample));
  // The first half of the picture data is left whole, so this movie opens and plays before the
  // decoder meets the damage.
  write_bytes(temp.path() / "damaged.mp4", with_scrambled_pictures(sample, 0.5));
  write_bytes(temp.path() / "empty.mp4", {});

  struct Case {
    const char* file;
    MovieError error;
    bool plays_first;  // the damage is further in: the first part plays before the error
  };
  const Case cases[] = {
      {"missing.mp4", MovieError::LoadFailed, false},
      {"notes.mp4", MovieError::LoadFailed, false},
      {"half.mp4", MovieError::LoadFailed, false},  // the index at the end is cut off
      {"empty.mp4", MovieError::LoadFailed, false},
      {"scrambled.mp4", MovieError::DecodeFailed, false},
      {"damaged.mp4", MovieError::DecodeFailed, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Both modes must end in the same error, though the default one may need many polls to get
    // there.
    for (const bool lockstep : {true, false}) {
      engine::LogCapture log;
      Recorder r(lockstep);
      const std::string path = (temp.path() / c.file).string();
      r.player.open_file(path);
      r.player.play();
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      // Stops at the first error. The time limit keeps a player that never reports one from
      // hanging the test.
      while (r.count(MovieEvent::Error) == 0 && std::chrono::steady_clock::now() < give_up) {
        r.player.poll(1.0 / 30);
        if (!lockstep) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      ASSERT_EQ(r.count(MovieEvent::Error), 1);
      // Taken right after the error, to show that the further polls below do not move the clock.
      const double error_at = r.player.time_ms();
      r.poll_for(0.5, 1.0 / 60);  // nothing further happens
      EXPECT_EQ(r.count(MovieEvent::Error), 1);
      EXPECT_EQ(r.events.back().event, MovieEvent::Error);
      EXPECT_EQ(r.events.back().error, c.error);
      EXPECT_EQ(r.player.error(), c.error);
      EXPECT_FALSE(r.player.is_playing());
      EXPECT_EQ(r.player.time_ms(), error_at);
      EXPECT_EQ(r.count(MovieEvent::FinishedPlaying), 0);
      if (c.plays_first) {
        EXPECT_EQ(r.events.front().event, MovieEvent::MetadataReady);
        EXPECT_EQ(r.count(MovieEvent::FirstFrameReady), 1);
        EXPECT_GT(error_at, 0.0);
      } else {
        // Error is the only event, even for scrambled.mp4, whose container is intact:
        // MetadataReady is not sent for a movie that cannot show its first picture.
        EXPECT_EQ(r.kinds(), std::vector<MovieEvent>{MovieEvent::Error});
        EXPECT_TRUE(r.player.frame().empty());
      }
      // The path must be in both the log and the error text, so that a bad file can be found from
      // either.
      EXPECT_TRUE(log.contains(path, engine::LogLevel::Warning));
      EXPECT_NE(r.player.error_text().find(path), std::string::npos);
    }
  }
}

TEST(MoviePlayer, NonBlockingPollsRunWhileTheOpenWaits) {
  // A pipe with no writer keeps the worker's open waiting for as long as the test wants.
  TempFolder temp;
  const std::string fifo = (temp.path() / "slow.mp4").string();
  // Opening a pipe for reading blocks until someone opens it for writing, which makes for an open
  // as slow as the test likes.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::atomic<bool> writer_opened{false};
  std::atomic<bool> release{false};
  std::thread writer([&] {
    // If a poll did block on the open, the writer would still come along after this limit, so the
    // test fails instead of hanging.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!release && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Set before the open, so as long as it reads false the writer cannot have let the worker go
    // on.
    writer_opened = true;
    const int fd = ::open(fifo.c_str(), O_WRONLY);  // meets the worker's open, then ends it
    if (fd >= 0) ::close(fd);
  });

  Recorder r(false);
  r.player.open_file(fifo);
  for (int i = 0; i < 100; ++i) r.player.poll(1.0 / 60);
  // Must be read before release is set, or the writer could raise its flag first and spoil the
  // result.
  const bool polls_ran_first = !writer_opened;
  release = true;
  EXPECT_TRUE(polls_ran_first);
  EXPECT_TRUE(r.events.empty());
  EXPECT_FALSE(r.player.has_metadata());
  // The writer closes without sending anything, so the worker finds an empty movie and the load
  // fails.
  EXPECT_TRUE(poll_until(r.player, [&] { return r.count(MovieEvent::Error) > 0; }));
  EXPECT_EQ(r.player.error(), MovieError::LoadFailed);
  // A running std::thread must be joined before it is destroyed, or the program is terminated. For
  // that reason the checks since its start are EXPECT, which does not leave the test early.
  writer.join();
}

TEST(MoviePlayer, NonBlockingModeKeepsThePictureInStepWithTheClock) {
  Recorder r(false);
  r.player.set_play_on_start(false);
  // Replaces the handler set by Recorder with one that records the same and also starts the movie
  // when it is ready.
  r.player.set_event_handler([&](MoviePlayer& p, MovieEvent e, MovieError err) {
    r.events.push_back({e, err, p.time_ms(), frame_number(p.frame())});
    if (e == MovieEvent::ReadyToPlay) p.play();
  });
  r.player.open_file(kSample);
  // These polls have zero length, so however long the decoder takes, the clock is still at 0 when
  // the first picture is up.
  ASSERT_TRUE(poll_until(r.player, [&] { return r.player.frame_index() >= 0; }));
  EXPECT_EQ(r.kinds(), (std::vector<MovieEvent>{MovieEvent::MetadataReady, MovieEvent::ReadyToPlay,
                                                MovieEvent::Started, MovieEvent::FirstFrameReady}));
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!r.player.is_finished() && std::chrono::steady_clock::now() < give_up) {
    r.player.poll(1.0 / 60);
    // Whether or not decoding keeps up, the picture is the one of the clock's time.
    const int expected =
        std::min(static_cast<int>(std::floor(r.player.time_ms() * 0.03 + 1e-6)), kSampleFrames - 1);
    // Expected is the time times 30/1000, rounded down; the small addition keeps a sum that falls
    // just short of 1000 ms at picture 30. At 3000 ms the result would be 90, so it is held to 89.
    ASSERT_EQ(r.player.frame_index(), expected) << "at " << r.player.time_ms() << " ms";
    ASSERT_EQ(frame_number(r.player.frame()), expected);
  }
  EXPECT_TRUE(r.player.is_finished());
  EXPECT_EQ(r.count(MovieEvent::FinishedPlaying), 1);
  // Stalls depend on the machine's speed, so their number is open, but each one must have ended.
  EXPECT_EQ(r.count(MovieEvent::Stalled), r.count(MovieEvent::Unstalled));
}

TEST(MoviePlayer, CloseReportsClosingAndAReopenStartsAfresh) {
  Recorder r;
  r.player.open_file(kSample);
  r.player.poll(1.0 / 60);
  r.poll_for(1.0, 1.0 / 60);
  // Media, picture and time are gone as soon as this returns, while the Closing event waits for
  // the next poll. The log is cleared in between to show that.
  r.player.close();
  EXPECT_FALSE(r.player.has_media());
  EXPECT_TRUE(r.player.frame().empty());
  EXPECT_EQ(r.player.time_ms(), 0.0);
  r.events.clear();
  r.player.poll(1.0 / 60);
  EXPECT_EQ(r.kinds(), std::vector<MovieEvent>{MovieEvent::Closing});

  r.events.clear();
  // The same player is used again and must send the full opening sequence, with nothing left over
  // from the first movie.
  r.player.open_file(kSample);
  r.player.poll(1.0 / 60);
  EXPECT_EQ(r.kinds(), (std::vector<MovieEvent>{MovieEvent::MetadataReady, MovieEvent::ReadyToPlay,
                                                MovieEvent::Started, MovieEvent::FirstFrameReady}));
  EXPECT_EQ(frame_number(r.player.frame()), 0);
}

}  // namespace
