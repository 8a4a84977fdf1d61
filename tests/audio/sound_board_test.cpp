// Mixer groups, the sound board's snapshot blends over time, and the platform's shutter
// sound played through the mixer.
#include "engine/audio/sound_board.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/audio/media_action_sound.h"
#include "engine/audio/sound_emitter.h"
#include "engine/core/layout.h"
#include "engine/core/world.h"

namespace engine {
namespace {

// The tests drive a World in fixed steps of 0.1 s, and what the mixer writes in a step is appended
// to the fixture's heard vector, so a test can check levels sample by sample. The blend tests read
// the board's group volumes instead. They call place_board first, because it fills snapshots with
// Preview at index 0 and Default at index 1, and the weights passed to blend_to follow that order.
constexpr double kStep = 0.1;
// One step of 0.1 s at the 48000 Hz reported by RecordingOutput is 4800 frames, so this changes
// together with kStep or that rate.
constexpr std::size_t kFramesPerStep = 4800;

class RecordingOutput : public SoundOutput {
 public:
  explicit RecordingOutput(std::vector<float>& heard) : heard_(heard) {}
  int sample_rate() const override { return 48000; }
  void write(const float* stereo, std::size_t frames) override {
    // A frame is a left and a right float, so 4800 frames append 9600 values.
    heard_.insert(heard_.end(), stereo, stereo + frames * 2);
  }

 private:
  std::vector<float>& heard_;
};

// With the same value in all samples, the expected output is value times gain at any position in
// the clip.
SoundClipRef constant_clip(float value, int frames) {
  auto clip = std::make_shared<SoundClip>();
  clip->name = "constant";
  clip->sample_rate = 48000;
  clip->channels = 1;
  clip->samples.assign(frames, value);
  return clip;
}

class SoundBoardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { register_audio_components(); }

  void SetUp() override {
    world.use_fixed_step(kStep);
    ASSERT_TRUE(world.service<SoundService>().use_output(std::make_unique<RecordingOutput>(heard)));
  }

  // A board with the snapshots "Default" (all at 1) and "Preview" (music low, voice off).
  SoundBoard& place_board() {
    auto nodes = build_nodes(Json::parse(R"([{"name": "Mixer",
      "components": [{"type": "SoundBoard"}],
      "children": [
        {"name": "Default", "components": [{"type": "SoundSnapshot",
          "fields": {"volumes": {"Master": 1, "Music": 1, "Voice": 1}}}]},
        {"name": "Preview", "components": [{"type": "SoundSnapshot",
          "fields": {"volumes": {"Music": 0.2, "Voice": 0}}}]}]}])"),
                             "mixer.json");
    EXPECT_TRUE(nodes.ok()) << nodes.error();
    // The tree is moved into the screen here, so the lookups below go through the adopted root and
    // not through nodes.
    Node& root = world.screen().adopt_root(std::move(nodes.value()[0]));
    // Preview comes first although the layout lists it second; weights {1, 0} therefore mean
    // Preview alone.
    snapshots = {Ref<SoundSnapshot>(root.find_child("Preview")->get<SoundSnapshot>()),
                 Ref<SoundSnapshot>(root.find_child("Default")->get<SoundSnapshot>())};
    return *root.get<SoundBoard>();
  }

  // The left sample of the last stereo pair. At least one step must have been mixed, as the index
  // would wrap on an empty vector.
  float left_of_last_step() const { return heard[heard.size() - 2]; }

  World world;
  std::vector<float> heard;
  std::vector<Ref<SoundSnapshot>> snapshots;
};

TEST_F(SoundBoardTest, GroupGainsScaleTheirSourcesAndTheMasterScalesAll) {
  SoundMixer& mixer = world.service<SoundService>().mixer();
  SoundSource music(mixer, "music");
  music.set_group("Music");
  music.set_clip(constant_clip(0.8f, 48000));
  music.set_looping(true);
  // This source gets no group, so the Music gain leaves it alone: 0.8 * 0.25 + 0.1 = 0.3, and the
  // master at 0.5 then halves the whole sum to 0.15.
  SoundSource plain(mixer, "plain");
  plain.set_clip(constant_clip(0.1f, 48000));
  plain.set_looping(true);
  music.play();
  plain.play();

  mixer.set_group_gain("Music", 0.25f);
  world.step();
  EXPECT_FLOAT_EQ(left_of_last_step(), 0.8f * 0.25f + 0.1f);
  mixer.set_group_gain(kMasterGroup, 0.5f);
  world.step();
  EXPECT_FLOAT_EQ(left_of_last_step(), (0.8f * 0.25f + 0.1f) * 0.5f);
  mixer.set_group_gain("Music", 7.0f);  // held to 0..1
  EXPECT_FLOAT_EQ(mixer.group_gain("Music"), 1.0f);
  // A group whose gain was never set reads as full volume.
  EXPECT_FLOAT_EQ(mixer.group_gain("Unknown"), 1.0f);
}

TEST_F(SoundBoardTest, BlendsLinearlyToTheWeightedMixOfSnapshotsOverItsTime) {
  SoundBoard& board = place_board();
  world.step();
  struct Case {
    // Weights are divided by their sum: {3, 1} gives Music (3 * 0.2 + 1 * 1) / 4 = 0.4 and Voice
    // (3 * 0 + 1 * 1) / 4 = 0.25.
    std::vector<float> weights;
    float music, voice;
  };
  // Groups a snapshot leaves out count as full volume in the mix.
  for (const Case& c : {Case{{1, 0}, 0.2f, 0.0f}, Case{{1, 1}, 0.6f, 0.5f},
                        Case{{0, 1}, 1.0f, 1.0f}, Case{{3, 1}, 0.4f, 0.25f}}) {
    SCOPED_TRACE(c.weights[0]);
    // The cases share one board, so a blend starts where the case before it ended: the second goes
    // from 0.2 to 0.6 and stands at 0.36 after two steps.
    const float music_from = board.group_volume("Music");
    board.blend_to(snapshots, c.weights, 0.5);
    for (int i = 0; i < 2; ++i) world.step();  // 0.2 of 0.5 s
    EXPECT_NEAR(board.group_volume("Music"), music_from + (c.music - music_from) * 0.4f, 1e-5);
    EXPECT_TRUE(board.blending());
    // Six steps make 0.6 s, one past the end of the blend, so rounding in the summed step times
    // cannot leave it unfinished.
    for (int i = 0; i < 4; ++i) world.step();
    EXPECT_FALSE(board.blending());
    EXPECT_NEAR(board.group_volume("Music"), c.music, 1e-6);
    EXPECT_NEAR(board.group_volume("Voice"), c.voice, 1e-6);
    EXPECT_FLOAT_EQ(board.group_volume(kMasterGroup), 1.0f);
  }
}

TEST_F(SoundBoardTest, ANewBlendStartsFromWhereTheLastStoodAndZeroWeightsChangeNothing) {
  SoundBoard& board = place_board();
  world.step();
  board.blend_to(snapshots, std::vector<float>{1, 0}, 1.0);
  for (int i = 0; i < 5; ++i) world.step();                  // halfway: music at 0.6
  board.blend_to(snapshots, std::vector<float>{0, 1}, 0.0);  // at once, back to the default
  // Checked before any step: a blend over zero seconds takes effect inside the call.
  EXPECT_FLOAT_EQ(board.group_volume("Music"), 1.0f);
  // Had the first blend gone on, it would now be at 0.6 of its way and Music at 0.52.
  world.step();
  EXPECT_FLOAT_EQ(board.group_volume("Music"), 1.0f) << "the replaced blend goes on no further";

  // Weights that sum to zero give no mix to aim for, and neither do empty references with positive
  // weights, so both calls must leave the volumes alone and start no blend.
  board.blend_to(snapshots, std::vector<float>{0, 0}, 0.5);
  board.blend_to(std::vector<Ref<SoundSnapshot>>{{}, {}}, std::vector<float>{1, 1}, 0.5);
  world.step();
  EXPECT_FLOAT_EQ(board.group_volume("Music"), 1.0f);
  EXPECT_FALSE(board.blending());
}

TEST_F(SoundBoardTest, SnapshotVolumesInALayoutMustBeNumbers) {
  auto bad = build_nodes(Json::parse(R"([{"name": "S", "components": [{"type": "SoundSnapshot",
    "fields": {"volumes": {"Music": "loud"}}}]}])"),
                         "mixer.json");
  ASSERT_FALSE(bad.ok());
  // The message has to name both the group and the field, so that the bad entry can be found in
  // the layout.
  EXPECT_NE(bad.error().find("'Music'"), std::string::npos) << bad.error();
  EXPECT_NE(bad.error().find("volumes"), std::string::npos) << bad.error();
}

TEST_F(SoundBoardTest, TheShutterIsAudibleThroughTheMixerAfterItsObjectIsGone) {
  std::vector<std::string> played;
  world.service<SoundService>().played.add_listener(
      [&](const std::string& path, const SoundClip& clip) {
        played.push_back(path + ":" + clip.name);
      });
  { android::media::MediaActionSound(world).play(android::media::MediaActionSound::SHUTTER_CLICK); }
  android::media::MediaActionSound(world).play(99);  // no such sound: nothing
  world.step();
  // A single entry also proves that the unknown sound 99 was not announced as played.
  EXPECT_EQ(played, std::vector<std::string>{"platform:shutter_click"});
  float loudest = 0;
  // Scans the samples of the last step on both sides, 9600 values, since the click's peak may lie
  // anywhere in it.
  for (std::size_t i = heard.size() - 2 * kFramesPerStep; i < heard.size(); ++i)
    loudest = std::max(loudest, std::abs(heard[i]));
  EXPECT_GT(loudest, 0.05f);
  const SoundClipRef clip =
      android::media::MediaActionSound::clip_for(android::media::MediaActionSound::SHUTTER_CLICK);
  EXPECT_LT(clip->length_seconds(), kStep) << "the click is over within the frame";
}

}  // namespace
}  // namespace engine
