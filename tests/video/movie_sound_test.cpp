// A movie's sound track: decoded in step with the clock by the player, played by the movie
// component into its world's mixer, held by pause, muted through its sound output.
//
// The test movie (make_movie --sound) sounds a tone during the first half of every second
// and is silent in the second half, so where the tone starts and stops tells the time.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <typeindex>
#include <vector>

#include "engine/audio/sound_emitter.h"
#include "engine/core/layout.h"
#include "engine/core/world.h"
#include "engine/video/movie_component.h"
#include "engine/video/movie_player.h"

namespace engine {
namespace {

const std::string kToneMovie = QEL_BINARY_DIR "/tests/video/movies/tone_328x240.mp4";  // 2 s
const std::string kSilentMovie = QEL_BINARY_DIR "/tests/video/movies/mpeg4_328x240.mp4";
constexpr int kRate = 48000;
constexpr double kStep = 1.0 / 30;

// Loudness of `stereo` (interleaved) between two times, seconds from its start.
double loudness(const std::vector<float>& stereo, double from, double to) {
  const auto a = static_cast<std::size_t>(from * kRate) * 2;
  const auto b = std::min(static_cast<std::size_t>(to * kRate) * 2, stereo.size());
  if (b <= a) return -1.0;
  double sum = 0;
  for (std::size_t i = a; i < b; ++i) sum += stereo[i] * stereo[i];
  return std::sqrt(sum / static_cast<double>(b - a));
}

bool loud(const std::vector<float>& s, double from, double to) {
  return loudness(s, from, to) > 0.2;  // the tone is a sine of amplitude 0.5
}
bool quiet(const std::vector<float>& s, double from, double to) {
  const double l = loudness(s, from, to);
  return l >= 0 && l < 0.01;
}

// The first sample from `from` on whose neighbourhood turns quiet (the tone's end).
double tone_end_after(const std::vector<float>& s, double from) {
  const std::size_t window = kRate / 200;  // 5 ms
  for (std::size_t i = static_cast<std::size_t>(from * kRate); (i + window) * 2 <= s.size();
       i += window / 5) {
    double peak = 0;
    for (std::size_t j = i; j < i + window; ++j) peak = std::max<double>(peak, std::fabs(s[2 * j]));
    if (peak < 0.02) return static_cast<double>(i) / kRate;
  }
  return -1;
}

struct SoundPlayer {
  MoviePlayer player;
  std::vector<float> heard;

  explicit SoundPlayer(const std::string& file, bool lockstep = true) {
    player.set_lockstep(lockstep);
    player.set_sound_rate(kRate);
    player.open_file(file);
  }
  void run(int frames) {
    for (int i = 0; i < frames; ++i) {
      player.poll(kStep);
      player.take_sound(heard);
    }
  }
};

TEST(MovieSound, IsHandedOutForExactlyTheTimeTheClockMoved) {
  SoundPlayer p(kToneMovie);
  p.run(45);  // 1.5 s (the first poll starts the movie and does not move the clock)
  ASSERT_TRUE(p.player.has_sound());
  EXPECT_EQ(p.heard.size(),
            static_cast<std::size_t>(std::llround(p.player.time_ms() / 1000 * kRate)) * 2);
  EXPECT_TRUE(loud(p.heard, 0.05, 0.45));
  EXPECT_TRUE(quiet(p.heard, 0.55, 0.95));
  EXPECT_TRUE(loud(p.heard, 1.05, 1.40));
  // The tone stops at half a second of movie time, within a few milliseconds.
  EXPECT_NEAR(tone_end_after(p.heard, 0.3), 0.5, 0.01);
}

TEST(MovieSound, ATrackStoredWholeBeforeOrAfterTheOtherPlaysInStep) {
  // The player reads one track ahead, keeping its packets, to reach the other.
  for (const char* file : {"tone_at_end_328x240", "tone_at_start_328x240"}) {
    SCOPED_TRACE(file);
    SoundPlayer p(QEL_BINARY_DIR "/tests/video/movies/" + std::string(file) + ".mp4");
    p.run(45);
    ASSERT_TRUE(p.player.has_sound());
    EXPECT_EQ(p.player.frame_index(), 44);
    EXPECT_TRUE(loud(p.heard, 0.05, 0.45));
    EXPECT_NEAR(tone_end_after(p.heard, 0.3), 0.5, 0.01);
    EXPECT_TRUE(loud(p.heard, 1.05, 1.40));
  }
}

TEST(MovieSound, PauseHoldsItAndSeeksAndLoopsFollowTheClock) {
  SoundPlayer p(kToneMovie);
  p.run(10);  // 0.3 s
  p.player.pause();
  const std::size_t before = p.heard.size();
  p.run(10);
  EXPECT_EQ(p.heard.size(), before);  // nothing while paused
  p.player.play();
  p.run(10);  // resumes at 0.3 s: the tone still ends at 0.5 s of movie time
  EXPECT_NEAR(tone_end_after(p.heard, 0.3), 0.5, 0.01);

  struct Jump {
    double to_ms;
    bool tone;
  };
  for (const Jump& jump :
       {Jump{700, false}, Jump{1200, true}, Jump{300, true}, Jump{1600, false}}) {
    SCOPED_TRACE(jump.to_ms);
    p.player.seek_ms(jump.to_ms);
    p.heard.clear();
    p.run(4);
    EXPECT_EQ(p.heard.size(), static_cast<std::size_t>(4 * kStep * kRate + 0.5) * 2);
    // From the very first frame after the jump: lockstep waits for the new position's sound.
    EXPECT_EQ(jump.tone ? loud(p.heard, 0.0, kStep) : quiet(p.heard, 0.0, kStep), true);
    EXPECT_EQ(jump.tone ? loud(p.heard, 0.0, 0.1) : quiet(p.heard, 0.0, 0.1), true);
  }

  // Past the end of a looping movie the sound starts again with the picture.
  p.player.set_looping(true);
  p.player.seek_ms(1900);
  p.run(2);
  p.heard.clear();
  p.run(6);  // 0.03..0.23 s of the second pass
  EXPECT_LT(p.player.time_ms(), 400);
  EXPECT_TRUE(loud(p.heard, 0.0, 0.15));
}

TEST(MovieSound, WithoutATrackOrARateThereIsNone) {
  SoundPlayer silent(kSilentMovie);
  silent.run(10);
  EXPECT_FALSE(silent.player.has_sound());
  EXPECT_TRUE(silent.heard.empty());

  MoviePlayer no_rate;
  no_rate.set_lockstep(true);
  no_rate.open_file(kToneMovie);
  no_rate.poll(kStep);
  EXPECT_TRUE(no_rate.is_prepared());
  EXPECT_FALSE(no_rate.has_sound());
}

TEST(MovieSound, NonBlockingPlayKeepsTheSoundInStepWithTheClock) {
  SoundPlayer p(kToneMovie, /*lockstep=*/false);
  for (int i = 0; i < 2000 && p.player.time_ms() < 1400; ++i) {
    p.player.poll(kStep / 4);
    p.player.take_sound(p.heard);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Stalls hold the clock and the sound alike, so the sound always matches the clock.
  EXPECT_EQ(p.heard.size(),
            static_cast<std::size_t>(std::llround(p.player.time_ms() / 1000 * kRate)) * 2);
  EXPECT_TRUE(quiet(p.heard, 0.6, 0.9));
  EXPECT_TRUE(loud(p.heard, 1.05, 1.35));
}

// ---- the component in a world ----

class CapturingOutput : public SoundOutput {
 public:
  explicit CapturingOutput(std::vector<float>& heard) : heard_(heard) {}
  int sample_rate() const override { return kRate; }
  void write(const float* stereo, std::size_t frames) override {
    heard_.insert(heard_.end(), stereo, stereo + frames * 2);
  }

 private:
  std::vector<float>& heard_;
};

class MovieSoundInAWorld : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    register_video_components();
    register_audio_components();
  }
  void SetUp() override {
    world.use_fixed_step(kStep);
    ASSERT_TRUE(
        world.service<SoundService>().use_output(std::make_unique<CapturingOutput>(heard)).ok());
    world.service<SoundService>().played.add_listener(
        [this](const std::string& path, const SoundClip& clip) {
          played.push_back(path + " " + clip.name);
        });
  }
  MovieComponent& place(const std::string& fields, const std::string& media = kToneMovie,
                        const AssetSource* assets = nullptr) {
    const std::string text = R"([{"name": "Model", "children": [{"name": "Plane", "components": [
        {"type": "SoundEmitter"},
        {"type": "MovieComponent", "fields": {"media": ")" +
                             media + R"(", "lockstep": true)" + fields + "}}]}]}]";
    auto nodes = build_nodes(Json::parse(text), "content.json", assets);
    EXPECT_TRUE(nodes.ok()) << nodes.error();
    Node& model = world.screen().adopt_root(std::move(nodes.value()[0]));
    return *model.find_child("Plane")->get<MovieComponent>();
  }
  // What the mixer gave out during the last `frames` frames.
  std::vector<float> last(int frames) const {
    const auto n = static_cast<std::size_t>(frames * kStep * kRate + 0.5) * 2;
    return std::vector<float>(heard.end() - static_cast<std::ptrdiff_t>(std::min(n, heard.size())),
                              heard.end());
  }

  World world;
  std::vector<float> heard;
  std::vector<std::string> played;
};

TEST_F(MovieSoundInAWorld, PlaysIntoTheMixerAndPauseAndMuteSilenceIt) {
  MovieComponent& movie = place(R"(, "sound_output": "Model/Plane")");
  for (int i = 0; i < 20; ++i) world.step();
  ASSERT_TRUE(movie.has_sound());
  EXPECT_EQ(played, std::vector<std::string>{"Model/Plane " + kToneMovie});
  // In step with the picture: the tone ends at 0.5 s of movie time. The movie starts at the
  // end of the first frame and the mixer may hear a frame's sound one frame later.
  const double end = tone_end_after(heard, 0.3);
  EXPECT_GE(end, 0.5 + kStep - 0.01);
  EXPECT_LE(end, 0.5 + 2 * kStep + 0.01);

  for (int i = 0; i < 20; ++i) world.step();  // into the tone of the second second
  EXPECT_TRUE(loud(last(3), 0.0, 0.09));
  movie.pause();
  for (int i = 0; i < 6; ++i) world.step();
  EXPECT_TRUE(quiet(last(4), 0.0, 0.12));  // after the last frame's worth has played out

  // Muting the emitter the movie plays through mutes the movie (a lost marker does this).
  auto* emitter = movie.node().get<SoundEmitter>();
  emitter->set_volume(0);
  movie.play();
  for (int i = 0; i < 3; ++i) world.step();
  EXPECT_TRUE(quiet(last(2), 0.0, 0.06));
  emitter->set_volume(1);
  for (int i = 0; i < 3; ++i) world.step();
  EXPECT_TRUE(loud(last(1), 0.0, 0.03));
  EXPECT_EQ(played.size(), 2u);  // started again after the pause
}

// A bundle's movie, read from the cache file the bundle unpacked it to.
class CachedBundleMovie : public AssetSource {
 public:
  std::shared_ptr<void> find_asset(std::string_view name, std::type_index kind) const override {
    if (kind != std::type_index(typeid(MovieAsset)) || name != "intro.mp4") return nullptr;
    return std::make_shared<MovieAsset>(MovieAsset{"intro.mp4", {}, kToneMovie});
  }
};

TEST_F(MovieSoundInAWorld, TheTraceNamesABundlesMovieAsTheBundleDoes) {
  CachedBundleMovie bundle;
  place("", "intro.mp4", &bundle);
  for (int i = 0; i < 3; ++i) world.step();
  EXPECT_EQ(played, std::vector<std::string>{"Model/Plane intro.mp4"});
}

TEST_F(MovieSoundInAWorld, ClosingTheMovieStopsItsSound) {
  MovieComponent& movie = place("");
  for (int i = 0; i < 5; ++i) world.step();
  ASSERT_NE(movie.sound_source(), nullptr);
  EXPECT_TRUE(movie.sound_source()->is_playing());
  movie.set_media_file(kSilentMovie);
  for (int i = 0; i < 5; ++i) world.step();
  EXPECT_FALSE(movie.has_sound());
  EXPECT_FALSE(movie.sound_source()->is_playing());
  EXPECT_TRUE(quiet(last(3), 0.0, 0.09));
}

}  // namespace
}  // namespace engine
