/*
 * Checks that sound files decode to the right samples and that sources and the mixer turn clips
 * into the right stereo output. Samples made by formula go either through libsndfile to a
 * temporary folder and back through the loader, or straight into a clip in memory. The playback
 * tests attach sources to a mixer, start them, and then move time on by calling advance() with a
 * number of seconds. Where samples matter, a recording output at 48000 Hz keeps them as
 * interleaved stereo, so frame f sits at indices 2f and 2f + 1. The other tests use a mixer built
 * without an output and look at its counters, its observer or the source's own state.
 */
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "engine/audio/sound_clip.h"
#include "engine/audio/sound_mixer.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;
using engine::SoundClip;
using engine::SoundClipRef;
using engine::SoundMixer;
using engine::SoundSource;

namespace {

constexpr double kPi = 3.14159265358979323846;

using TempFolder = test_support::TempFolder;

// A file that cannot be opened gives an empty vector and no error, because the iterator of a
// failed stream already equals the end. The rejection test relies on this for its missing file.
std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Interleaved samples of a sine per channel (channel c at hz * (c + 1)), amplitude 0.5.
std::vector<float> sine(double hz, double seconds, int rate, int channels) {
  // Rounding keeps the frame count right when the product lands just under a whole number, where a
  // plain cast would lose a frame.
  const auto frames = static_cast<std::size_t>(std::lround(seconds * rate));
  std::vector<float> out(frames * channels);
  for (std::size_t i = 0; i < frames; ++i) {
    for (int c = 0; c < channels; ++c) {
      // The second channel runs at twice the pitch of the first, so a decoder that swapped or
      // merged channels would miss the tolerance by far.
      out[i * channels + c] =
          0.5f * static_cast<float>(std::sin(2 * kPi * hz * (c + 1) * i / rate));
    }
  }
  return out;
}

// The assertion inside returns from this helper alone; the calling test carries on and fails later
// when it loads the file. An empty sample list is allowed and gives a file with a header and no
// frames.
void write_sound(const fs::path& path, int format, int rate, int channels,
                 const std::vector<float>& samples) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  // The writef call counts frames, not floats, hence the division: 22050 stereo floats are 11025
  // frames.
  sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size() / channels));
  sf_close(file);
}

// Samples must be interleaved and their number a multiple of `channels`; nothing here checks it.
SoundClipRef make_clip(std::vector<float> samples, int rate, int channels,
                       std::string name = "clip") {
  auto clip = std::make_shared<SoundClip>();
  clip->name = std::move(name);
  clip->sample_rate = rate;
  clip->channels = channels;
  clip->samples = std::move(samples);
  return clip;
}

// A mono clip at one level makes every mixed sample predictable by arithmetic. The default rate
// equals that of RecordingOutput, so one clip frame is one mixed frame: 0.5 s is 24000 samples.
SoundClipRef constant_clip(float value, double seconds, int rate = 48000) {
  return make_clip(std::vector<float>(static_cast<std::size_t>(std::lround(seconds * rate)), value),
                   rate, 1);
}

// An output device stand-in that keeps every frame it is given.
class RecordingOutput : public engine::SoundOutput {
 public:
  // Only a reference is kept, so the vector has to outlive the output.
  explicit RecordingOutput(std::vector<float>& frames) : frames_(frames) {}
  int sample_rate() const override { return 48000; }
  void write(const float* stereo, std::size_t frames) override {
    // `frames` counts stereo pairs, so twice as many floats are copied.
    frames_.insert(frames_.end(), stereo, stereo + frames * 2);
  }

 private:
  std::vector<float>& frames_;
};

struct RecordingMixer {
  std::vector<float> heard;  // interleaved stereo, every frame mixed so far
  // Declared after `heard` on purpose: the output writes into that vector by reference, so the
  // vector must be built before the mixer and destroyed after it. For the same reason this struct
  // must not be moved once made.
  SoundMixer mixer{std::make_unique<RecordingOutput>(heard)};

  // The frames heard since `from` (a frame index).
  std::vector<float> since(std::size_t from) const {
    return {heard.begin() + static_cast<std::ptrdiff_t>(from * 2), heard.end()};
  }
  std::size_t frames() const { return heard.size() / 2; }
};

TEST(SoundClip, DecodesFilesAndMemoryInCommonFormats) {
  struct Case {
    const char* file;
    int format;
    int rate;
    int channels;
    // Largest sample error allowed. One 16-bit step is 1/32768, about 3e-5, so 1e-4 leaves room
    // for rounding; Vorbis is lossy and needs far more.
    float tolerance;
  };
  const Case cases[] = {
      {"pcm16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, 1e-4f},
      {"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 22050, 2, 1e-6f},
      {"tone.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 48000, 1, 1e-6f},
      {"tone.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, 2, 0.05f},
  };
  TempFolder temp;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::vector<float> written = sine(440, 0.5, c.rate, c.channels);
    write_sound(temp / c.file, c.format, c.rate, c.channels, written);

    const auto from_file = engine::load_sound_clip((temp / c.file).string());
    ASSERT_TRUE(from_file.ok()) << from_file.error();
    const SoundClip& clip = *from_file.value();
    EXPECT_EQ(clip.sample_rate, c.rate);
    EXPECT_EQ(clip.channels, c.channels);
    EXPECT_NEAR(clip.length_seconds(), 0.5, 1e-3);
    // This stops the test on a mismatch because the loop below indexes both vectors by the length
    // of `written`.
    ASSERT_EQ(clip.samples.size(), written.size());
    // Keeping just the largest error gives one failure per format instead of thousands.
    float worst = 0;
    for (std::size_t i = 0; i < written.size(); ++i) {
      worst = std::max(worst, std::fabs(clip.samples[i] - written[i]));
    }
    EXPECT_LT(worst, c.tolerance);

    const auto bytes = read_bytes(temp / c.file);
    const auto from_memory = engine::decode_sound_clip(bytes, c.file);
    ASSERT_TRUE(from_memory.ok()) << from_memory.error();
    // Compared without tolerance, even for the lossy format: both paths decode the same bytes and
    // must agree to the last bit.
    EXPECT_EQ(from_memory.value()->samples, clip.samples);
    EXPECT_EQ(from_memory.value()->name, c.file);
  }
}

TEST(SoundClip, DecodesTheSampleTone) {
  // The path is joined by literal concatenation, so the macro must expand to a string literal, and
  // the tone must exist in the build folder before the test runs.
  const auto tone = engine::load_sound_clip(QEL_BINARY_DIR "/samples/audio/tone.wav");
  ASSERT_TRUE(tone.ok()) << tone.error();
  EXPECT_EQ(tone.value()->sample_rate, 44100);
  EXPECT_EQ(tone.value()->channels, 1);
  EXPECT_DOUBLE_EQ(tone.value()->length_seconds(), 1.0);
  float peak = 0;
  for (float s : tone.value()->samples) peak = std::max(peak, std::fabs(s));
  EXPECT_NEAR(peak, 0.5f, 1e-3f);
}

TEST(SoundClip, RejectsWhatIsNotAudioWithItsName) {
  TempFolder temp;
  { std::ofstream(temp / "notes.wav") << "a shopping list, not a sound\n"; }
  { std::ofstream(temp / "empty.wav"); }
  write_sound(temp / "good.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1,
              sine(440, 0.1, 44100, 1));
  const auto good = read_bytes(temp / "good.wav");
  // Twenty bytes hold the RIFF header (12) and the format chunk's id and size (8), so the file
  // looks like a WAV but ends before its format is described.
  const std::vector<std::uint8_t> header_only(good.begin(), good.begin() + 20);
  {
    // The temporary stream closes at the end of the statement, so the bytes are on disk before the
    // loop loads them.
    std::ofstream(temp / "cut.wav", std::ios::binary)
        .write(reinterpret_cast<const char*>(header_only.data()), header_only.size());
  }
  // Zero frames make a well-formed WAV with nothing to play, which must be refused like a broken
  // one.
  std::vector<float> silence;
  write_sound(temp / "nothing.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, silence);

  for (const char* name : {"missing.wav", "notes.wav", "empty.wav", "cut.wav", "nothing.wav"}) {
    SCOPED_TRACE(name);
    const std::string path = (temp / name).string();
    const auto from_file = engine::load_sound_clip(path);
    ASSERT_FALSE(from_file.ok());
    // Errors from the file loader carry the full path, while those from memory carry the name
    // passed in. "missing.wav" is never created, so its memory half decodes an empty buffer.
    EXPECT_NE(from_file.error().find(path), std::string::npos) << from_file.error();
    const auto from_memory = engine::decode_sound_clip(read_bytes(path), name);
    ASSERT_FALSE(from_memory.ok());
    EXPECT_NE(from_memory.error().find(name), std::string::npos) << from_memory.error();
  }
}

TEST(SoundSource, VolumeScalesWhatItAddsToTheMixAndZeroKeepsPlaying) {
  // Pairs of volume and heard level for a clip at 0.5. Volume is held to 0..1: 0.25 gives 0.125, 3
  // is heard as 1 and gives 0.5, and -1 is heard as 0.
  const std::pair<float, float> cases[] = {
      {1.0f, 0.5f}, {0.25f, 0.125f}, {0.0f, 0.0f}, {3.0f, 0.5f}, {-1.0f, 0.0f}};
  for (const auto& [volume, heard] : cases) {
    SCOPED_TRACE(volume);
    RecordingMixer m;
    SoundSource source(m.mixer, "speaker");
    source.set_clip(constant_clip(0.5f, 1.0));
    source.set_volume(volume);
    source.play();
    m.mixer.advance(0.1);
    // 0.1 s at 48000 Hz. The count is asserted first because the loop below would pass on an empty
    // recording.
    ASSERT_EQ(m.frames(), 4800u);
    for (float s : m.heard) ASSERT_FLOAT_EQ(s, heard);
    EXPECT_TRUE(source.is_playing());
    EXPECT_NEAR(source.position_seconds(), 0.1, 1e-9);
  }
}

TEST(SoundSource, VolumeChangesTakeEffectWhilePlaying) {
  // Losing the marker mutes a content's sources and finding it sets them back to 1.
  RecordingMixer m;
  SoundSource source(m.mixer);
  source.set_clip(constant_clip(0.5f, 1.0));
  source.play();
  m.mixer.advance(0.1);
  source.set_volume(0.0f);
  // Frame counts taken between advances mark where each volume begins, so the checks also demand
  // that a change applies from the very next frame, with no fade.
  const std::size_t muted_from = m.frames();
  m.mixer.advance(0.2);
  source.set_volume(1.0f);
  const std::size_t restored_from = m.frames();
  m.mixer.advance(0.1);
  for (float s :
       std::vector<float>(m.heard.begin() + muted_from * 2, m.heard.begin() + restored_from * 2)) {
    ASSERT_EQ(s, 0.0f);
  }
  for (float s : m.since(restored_from)) ASSERT_FLOAT_EQ(s, 0.5f);
  EXPECT_NEAR(source.position_seconds(), 0.4, 1e-9);  // muted time still went by
}

TEST(SoundSource, PlaysToTheEndOfItsClipUnlessLooping) {
  RecordingMixer m;
  SoundSource once(m.mixer, "once");
  once.set_clip(constant_clip(0.5f, 0.5));
  once.play();
  m.mixer.advance(0.25);
  EXPECT_TRUE(once.is_playing());
  EXPECT_NEAR(once.position_seconds(), 0.25, 1e-9);
  m.mixer.advance(0.25);  // ends exactly with this step
  // Reaching the end clears the playing state and puts the position back to zero, just as stop()
  // does in a later test.
  EXPECT_FALSE(once.is_playing());
  EXPECT_EQ(once.position_seconds(), 0.0);
  m.mixer.advance(0.25);
  std::size_t sounding = 0;
  for (std::size_t i = 0; i < m.frames(); ++i) sounding += m.heard[2 * i] != 0.0f;
  // 0.5 s x 48000: no frame of the clip is lost or repeated where the two steps meet, and the
  // third step adds no sound.
  EXPECT_EQ(sounding, 24000u);

  SoundSource looped(m.mixer, "looped");
  looped.set_clip(constant_clip(0.5f, 0.5));
  looped.set_looping(true);
  looped.play();
  const std::size_t from = m.frames();
  m.mixer.advance(1.2);
  EXPECT_TRUE(looped.is_playing());
  // 1.2 s is two full passes of the 0.5 s clip plus 0.2 s. The sample check that follows shows
  // there is no gap at either wrap.
  EXPECT_NEAR(looped.position_seconds(), 0.2, 1e-9);
  for (float s : m.since(from)) ASSERT_FLOAT_EQ(s, 0.5f);
}

TEST(SoundSource, PauseHoldsResumeContinuesAndStopRewinds) {
  RecordingMixer m;
  SoundSource source(m.mixer);
  source.set_clip(constant_clip(0.5f, 1.0));
  source.play();
  m.mixer.advance(0.3);
  source.pause();
  EXPECT_FALSE(source.is_playing());
  EXPECT_TRUE(source.is_paused());
  const std::size_t paused_from = m.frames();
  m.mixer.advance(0.5);
  for (float s : m.since(paused_from)) ASSERT_EQ(s, 0.0f);
  EXPECT_NEAR(source.position_seconds(), 0.3, 1e-9);

  source.resume();
  m.mixer.advance(0.2);
  EXPECT_TRUE(source.is_playing());
  // 0.3 s before the pause plus 0.2 s after it; the 0.5 s spent paused does not count.
  EXPECT_NEAR(source.position_seconds(), 0.5, 1e-9);

  source.stop();
  EXPECT_FALSE(source.is_playing());
  EXPECT_FALSE(source.is_paused());
  EXPECT_EQ(source.position_seconds(), 0.0);
  source.play();
  source.set_position_seconds(0.9);
  m.mixer.advance(0.1);
  EXPECT_FALSE(source.is_playing());  // 0.9 + 0.1 reaches the end of the 1 s clip
}

TEST(SoundMixer, ResamplesClipsToItsOwnRate) {
  RecordingMixer m;
  SoundSource source(m.mixer);
  // Each mixed frame moves 22050 / 48000, about 0.46, of a clip frame, so most mixed frames fall
  // between two clip samples.
  source.set_clip(make_clip(sine(441, 0.5, 22050, 1), 22050, 1));
  source.play();
  m.mixer.advance(0.49);
  EXPECT_TRUE(source.is_playing());
  m.mixer.advance(0.01);
  EXPECT_FALSE(source.is_playing());  // half a second of the clip is half a second of mix
  int rising = 0;
  // Counts upward zero crossings on the left side, one per cycle: 441 Hz for 0.5 s gives about
  // 220. Played frame for frame, the clip would give the same count but end after 11025 / 48000 =
  // 0.23 s, so the count pins the pitch only together with the end time checked above.
  for (std::size_t i = 1; i < m.frames(); ++i) {
    rising += m.heard[2 * (i - 1)] < 0 && m.heard[2 * i] >= 0;
  }
  EXPECT_NEAR(rising, 441 / 2, 1);  // the pitch is kept
}

TEST(SoundMixer, StereoKeepsItsSidesAndMonoFeedsBoth) {
  RecordingMixer m;
  SoundSource stereo(m.mixer);
  SoundSource mono(m.mixer);
  std::vector<float> sides;
  // 4800 frames last 0.1 s, twice the time mixed below, so neither clip ends during the check.
  // Left is 0.5 + 0.1 = 0.6 and right is -0.25 + 0.1 = -0.15.
  for (int i = 0; i < 4800; ++i) sides.insert(sides.end(), {0.5f, -0.25f});
  stereo.set_clip(make_clip(sides, 48000, 2));
  mono.set_clip(constant_clip(0.1f, 0.1));
  stereo.play();
  mono.play();
  m.mixer.advance(0.05);
  for (std::size_t i = 0; i < m.frames(); ++i) {
    ASSERT_FLOAT_EQ(m.heard[2 * i], 0.6f);
    ASSERT_FLOAT_EQ(m.heard[2 * i + 1], -0.15f);
  }
}

TEST(SoundSource, OverlappingClipsAddToTheSourceAndEndOnTheirOwn) {
  RecordingMixer m;
  SoundSource source(m.mixer, "effects");
  source.set_clip(constant_clip(0.2f, 1.0));
  source.set_looping(true);
  source.play();
  // The second argument scales this one clip: 0.3 x 0.5 = 0.15. Left out, as on the next call, the
  // clip is heard at its full level.
  source.play_overlapping(constant_clip(0.3f, 0.1), 0.5f);
  source.play_overlapping(constant_clip(0.1f, 0.1));
  m.mixer.advance(0.1);
  for (float s : m.heard) ASSERT_FLOAT_EQ(s, 0.2f + 0.15f + 0.1f);
  const std::size_t after = m.frames();
  m.mixer.advance(0.1);
  for (float s : m.since(after)) ASSERT_FLOAT_EQ(s, 0.2f);
  EXPECT_TRUE(source.is_playing());

  // Without a clip of its own the source is not playing while an overlapping one sounds.
  SoundSource quiet(m.mixer);
  quiet.play_overlapping(constant_clip(0.4f, 0.1));
  EXPECT_FALSE(quiet.is_playing());
  source.set_volume(0.5f);
  quiet.set_volume(0.0f);
  const std::size_t from = m.frames();
  m.mixer.advance(0.05);
  // The source's volume applies on top: the looping clip gives 0.2 x 0.5 = 0.1, and the 0.4
  // overlapping clip of the muted source adds nothing.
  for (float s : m.since(from)) ASSERT_FLOAT_EQ(s, 0.1f);
}

TEST(SoundMixer, TellsTheObserverOfEveryClipStart) {
  SoundMixer mixer;
  std::vector<std::pair<std::string, std::string>> started;
  // Called from within play() and play_overlapping(): this test never advances the mixer, yet both
  // starts are recorded.
  mixer.set_play_observer([&](const SoundSource& source, const SoundClip& clip) {
    started.emplace_back(source.name(), clip.name);
  });
  SoundSource door(mixer, "door");
  door.set_clip(make_clip({0.1f, 0.1f}, 48000, 1, "creak.wav"));
  door.play();
  door.pause();
  door.resume();  // continuing is not a new start
  door.play_overlapping(make_clip({0.1f}, 48000, 1, "knock.wav"));
  SoundSource empty(mixer, "empty");
  empty.play();  // no clip: nothing starts
  EXPECT_EQ(started, (std::vector<std::pair<std::string, std::string>>{{"door", "creak.wav"},
                                                                       {"door", "knock.wav"}}));
}

TEST(SoundMixer, NullOutputKeepsTimeAcrossSmallSteps) {
  // At 48000 Hz these steps are 800, 800.0016 and 533.33 frames, so the mixer has to carry the
  // fraction over. Dropping a third of a frame in each of the 900 steps of 1/90 s would lose 300
  // frames.
  for (const double dt : {1.0 / 60, 0.0166667, 1.0 / 90}) {
    SCOPED_TRACE(dt);
    SoundMixer mixer;
    const int steps = static_cast<int>(std::lround(10.0 / dt));
    for (int i = 0; i < steps; ++i) mixer.advance(dt);
    // The cast to a reference throws if a mixer built without an output uses some other type,
    // which fails the test.
    const auto& output = dynamic_cast<engine::NullSoundOutput&>(mixer.output());
    EXPECT_EQ(output.frames_written(), std::llround(steps * dt * 48000));
    EXPECT_EQ(mixer.frames_mixed(), output.frames_written());
  }
}

TEST(SoundSource, OutlivesItsMixer) {
  auto mixer = std::make_unique<SoundMixer>();
  SoundSource source(*mixer, "left behind");
  source.set_clip(constant_clip(0.5f, 1.0));
  source.play();
  mixer->advance(0.1);
  // The source was built from a reference to this mixer, so destroying the mixer first has to
  // leave the source usable.
  mixer.reset();
  source.play();  // no mixer to tell or to mix it: the source keeps its own state
  EXPECT_TRUE(source.is_playing());
  // The 0.1 s already played is gone, since play() starts again from the beginning.
  EXPECT_EQ(source.position_seconds(), 0.0);
}

}  // namespace
