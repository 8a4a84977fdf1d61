// SoundEmitter in a world: set up from layouts, mixed by the frame time in the Poll phase,
// volume changes while playing, the trace's play observer, and bad clip settings.
#include "engine/audio/sound_emitter.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <typeindex>
#include <vector>

#include "engine/core/layout.h"

namespace fs = std::filesystem;

namespace engine {
namespace {

// SetUp writes a half-second clip of constant 0.5, speaker() builds layout text around a clip
// setting, and place() turns that text into nodes in the world and returns the emitter. A world
// step then mixes 0.1 s into heard, where last_frame() reads it back. As the clip is constant, the
// recorded level shows the gain, while position_seconds() shows how far playback has come. The
// clip lasts exactly five mixed steps, which the expected positions and the end of playback rely
// on.
constexpr double kStep = 0.1;

class RecordingOutput : public SoundOutput {
 public:
  explicit RecordingOutput(std::vector<float>& heard) : heard_(heard) {}
  int sample_rate() const override { return 48000; }
  void write(const float* stereo, std::size_t frames) override {
    heard_.insert(heard_.end(), stereo, stereo + frames * 2);
  }

 private:
  std::vector<float>& heard_;
};

class BundleClips : public AssetSource {
 public:
  std::map<std::string, SoundClipRef> clips;
  std::shared_ptr<void> find_asset(std::string_view name, std::type_index kind) const override {
    if (kind != std::type_index(typeid(SoundClip))) return nullptr;
    auto it = clips.find(std::string(name));
    // The interface returns a pointer to non-const void, so const has to be cast away; the result
    // still shares ownership with the map's entry.
    return it == clips.end() ? nullptr : std::const_pointer_cast<SoundClip>(it->second);
  }
};

class SoundEmitterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { register_audio_components(); }

  void SetUp() override {
    // The process id keeps test processes running side by side out of each other's folder. Tests
    // within one process reuse the name, which works because TearDown removes the folder.
    folder = fs::temp_directory_path() / ("qel-emitter-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    clip_path = (folder / "half.wav").string();
    // Half a second of a constant 0.5 at the mixer's rate, so every mixed sample is known.
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 1;
    // Float samples store 0.5 exactly, so no rounding from an integer format gets into the
    // comparisons.
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(clip_path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    std::vector<float> samples(24000, 0.5f);
    sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    // Closing completes the file, which must happen before an emitter or load_sound_clip reads it.
    sf_close(file);

    world.use_fixed_step(kStep);
    ASSERT_TRUE(world.service<SoundService>().use_output(std::make_unique<RecordingOutput>(heard)));
  }
  void TearDown() override { fs::remove_all(folder); }

  // The clip text goes into the JSON as it is: a path needs its own quotes, while null and 7 go in
  // bare. Extra fields must begin with a comma, as in , "volume": 5.
  std::string speaker(const std::string& clip, const std::string& extra = "") const {
    return R"([{"name": "Content", "children": [{"name": "Speaker", "components": [
       {"type": "SoundEmitter", "fields": {"clip": )" +
           clip + extra + "}}]}]}]";
  }

  // Without assets the clip setting is read as a file path; with them it is looked up by name.
  SoundEmitter& place(const std::string& text, const AssetSource* assets = nullptr) {
    auto nodes = build_nodes(Json::parse(text), "content.json", assets);
    EXPECT_TRUE(nodes.ok()) << nodes.error();
    Node& root = world.screen().adopt_root(std::move(nodes.value()[0]));
    return *root.find_child("Speaker")->get<SoundEmitter>();
  }

  // The samples of the left side mixed in the last frame.
  std::vector<float> last_frame() const {
    const std::size_t frames = static_cast<std::size_t>(kStep * 48000);
    std::vector<float> left;
    // The index counts stereo frames, hence the division by two. At least one step must have been
    // mixed before, or the subtraction would wrap.
    for (std::size_t i = heard.size() / 2 - frames; i < heard.size() / 2; ++i)
      left.push_back(heard[2 * i]);
    return left;
  }

  fs::path folder;
  std::string clip_path;
  std::vector<float> heard;
  // Declared after heard and so destroyed before it, because the output handed to the world keeps
  // a reference to that vector.
  World world;
};

TEST_F(SoundEmitterTest, PlaysOnStartAcrossFramesUntilItsClipEndsUnlessLooping) {
  std::vector<std::pair<std::string, std::string>> played;
  world.service<SoundService>().played.add_listener(
      [&](const std::string& path, const SoundClip& clip) {
        played.emplace_back(path, clip.name);
      });
  for (const bool loop : {false, true}) {
    SCOPED_TRACE(loop);
    played.clear();
    SoundEmitter& emitter =
        place(speaker("\"" + clip_path + "\"", std::string(R"(, "play_on_start": true, "loop": )") +
                                                   (loop ? "true" : "false")));
    // Building and adopting the layout does not start the sound, even with play_on_start; the
    // first step does.
    EXPECT_FALSE(emitter.is_playing());
    world.step();  // starts in Start, after this frame's mixing
    EXPECT_TRUE(emitter.is_playing());
    EXPECT_EQ(played,
              (std::vector<std::pair<std::string, std::string>>{{"Content/Speaker", clip_path}}));
    for (int frame = 1; frame <= 4; ++frame) {
      world.step();
      EXPECT_TRUE(emitter.is_playing()) << frame;
      // The step that started the sound mixed none of it, so the position is 0.1 after the first
      // pass and 0.4 after the fourth.
      EXPECT_NEAR(emitter.position_seconds(), frame * kStep, 1e-9);
      for (float s : last_frame()) ASSERT_FLOAT_EQ(s, 0.5f);
    }
    // The fifth mixed step uses up the clip's 24000 frames: without looping the emitter stops,
    // with looping it goes on from the beginning.
    world.step();  // the half second is over
    EXPECT_EQ(emitter.is_playing(), loop);
    EXPECT_EQ(played.size(), 1u);  // a loop is not a new start
    // Both passes share one world, so the first speaker has to go before the second is placed, or
    // its sound and play events could mix with the new one's.
    world.destroy(emitter.node().root());
    world.step();
  }
}

TEST_F(SoundEmitterTest, VolumeZeroSilencesAndOneRestoresWhileItKeepsPlaying) {
  // Layouts may write any number: the emitter holds 0..1.
  SoundEmitter& emitter = place(speaker("\"" + clip_path + "\"", R"(, "volume": 5)"));
  EXPECT_FLOAT_EQ(emitter.volume(), 1.0f);
  emitter.set_loop(true);
  emitter.play();
  // Here play() was called before the step, so this step already mixes the clip, unlike a start
  // through play_on_start.
  world.step();
  for (float s : last_frame()) ASSERT_FLOAT_EQ(s, 0.5f);

  emitter.set_volume(0.0f);
  for (int i = 0; i < 3; ++i) {
    world.step();
    EXPECT_TRUE(emitter.is_playing());
    // Compared exactly: a volume of zero must give true silence, not merely a very low level.
    for (float s : last_frame()) ASSERT_EQ(s, 0.0f);
  }
  emitter.set_volume(1.0f);
  world.step();
  EXPECT_TRUE(emitter.is_playing());
  for (float s : last_frame()) ASSERT_FLOAT_EQ(s, 0.5f);
  EXPECT_NEAR(emitter.position_seconds(), 0.0, 1e-9);  // 5 frames of a 0.5 s loop: muted time ran

  emitter.stop();
  // stop() does not touch what is already recorded, so another step is needed before last_frame()
  // can show the silence.
  world.step();
  EXPECT_FALSE(emitter.is_playing());
  for (float s : last_frame()) ASSERT_EQ(s, 0.0f);
}

TEST_F(SoundEmitterTest, DeactivatingHoldsTheSoundAndActivatingContinuesIt) {
  SoundEmitter& emitter = place(speaker("\"" + clip_path + "\""));
  emitter.play();
  world.step();
  world.step();
  // The parent is switched off, not the emitter's own node, so this also covers a state that
  // reaches the emitter from above.
  emitter.node().parent()->set_active(false);
  for (int i = 0; i < 3; ++i) world.step();
  EXPECT_FALSE(emitter.is_playing());
  for (float s : last_frame()) ASSERT_EQ(s, 0.0f);
  emitter.node().parent()->set_active(true);
  // Checked before the next step: activating resumes the sound at once. The position is still 0.2,
  // so the three inactive steps did not move it.
  EXPECT_TRUE(emitter.is_playing());
  EXPECT_NEAR(emitter.position_seconds(), 2 * kStep, 1e-9);
  world.step();
  EXPECT_NEAR(emitter.position_seconds(), 3 * kStep, 1e-9);
  for (float s : last_frame()) ASSERT_FLOAT_EQ(s, 0.5f);
}

TEST_F(SoundEmitterTest, BundleClipsByNameAndBadClipSettingsFailTheLayout) {
  auto clip = load_sound_clip(clip_path);
  ASSERT_TRUE(clip.ok());
  BundleClips bundle;
  bundle.clips["door.wav"] = clip.value();
  SoundEmitter& from_bundle = place(speaker("\"door.wav\""), &bundle);
  // Compares pointers: the emitter must share the bundle's clip, not hold an equal copy.
  EXPECT_EQ(from_bundle.clip().clip, clip.value());

  const std::string text_file = (folder / "notes.wav").string();
  // The temporary stream closes at the end of this statement, so the text is on disk before a
  // layout refers to it. The name ends in .wav, so the failure has to come from the contents.
  std::ofstream(text_file) << "not a sound\n";
  struct Case {
    std::string clip;
    // With a bundle, names are looked up there and nowhere else: the third case gives the path of
    // a file that exists and loads, yet it must fail.
    bool with_bundle;
    std::string message;
  };
  const Case cases[] = {
      {"\"" + (folder / "missing.wav").string() + "\"", false, "missing.wav"},
      {"\"" + text_file + "\"", false, "notes.wav"},
      {"\"" + clip_path + "\"", true, "no sound clip named '" + clip_path + "' in bundle"},
      {"7", false, "expected a sound file or clip name, or null"},
  };
  for (const Case& c : cases) {
    auto nodes =
        build_nodes(Json::parse(speaker(c.clip)), "bundle", c.with_bundle ? &bundle : nullptr);
    ASSERT_FALSE(nodes.ok()) << c.clip;
    // All cases must report the object path and the field, whatever the cause, so that the setting
    // can be found.
    EXPECT_NE(nodes.error().find("object 'Content/Speaker': field 'SoundEmitter.clip'"),
              std::string::npos)
        << nodes.error();
    EXPECT_NE(nodes.error().find(c.message), std::string::npos) << nodes.error();
  }
}

TEST_F(SoundEmitterTest, TheOutputCannotChangeUnderLivingEmitters) {
  // A null clip is a valid setting. The emitter makes no sound, but its existence is enough to
  // block the change of output.
  place(speaker("null"));
  std::vector<float> elsewhere;
  Status s = world.service<SoundService>().use_output(std::make_unique<RecordingOutput>(elsewhere));
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().find("sound output not changed"), std::string::npos) << s.error();
  world.step();
  EXPECT_TRUE(elsewhere.empty());
  // Even with nothing playing, a step writes frames to the output, so heard fills with silence.
  EXPECT_FALSE(heard.empty());  // still mixing into the first output
}

}  // namespace
}  // namespace engine
