/*
 * Plays a small jewel-collecting game built from a JSON scene and checks its score, animation
 * states, visible objects and sounds. For each test the fixture loads the scene, gives the sound
 * manager its clips, starts logging the name of every clip played and steps the world once. Tests
 * then act through simulated touches or by moving a ball onto jewels, and step the world so that
 * animation, physics and triggers can respond. Component types are registered before the scene is
 * built, since the JSON refers to them by name.
 */
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "behaviours/JewelScript.h"
#include "behaviours/TargetRotationTissue.h"
#include "behaviours/TissueAudioController.h"
#include "behaviours/TissueTouchContoller.h"
#include "behaviours/register_behaviours_components.h"
#include "engine/anim/anim.h"
#include "engine/audio/sound_emitter.h"
#include "engine/core/layout.h"
#include "engine/core/world.h"
#include "engine/physics/physics.h"
#include "engine/scene_render/frame_renderer.h"
#include "engine/scene_render/view_camera.h"
#include "engine/ui/touches.h"

namespace {

using namespace engine;
using qel::TissueAudioController;
using qel::TissueTouchContoller;
using Sounds = TissueAudioController::Sounds;

// The game as a model lays it out: the character with its face and body (its jump lifts the
// face), a stage that turns, the sound manager, the texts, the effect, six jewels in a row
// along x, one over the character's head, and a ball that the test moves through the row.
constexpr const char* kGame = R"([
  {"name": "Camera", "position": [0, 0, -10], "components": [{"type": "ViewCamera", "fields": {"main": true}}]},
  {"name": "tissue",
   "components": [
     {"type": "TissueTouchContoller", "fields": {"tissue": "tissue", "tissueText": "Texts/Play",
       "effect": "Effect", "congText": "Texts/Cong", "soundManager": "Sound", "rotateScript": "Stage"}},
     {"type": "AnimationMachine", "fields": {"states": [
       {"name": "Idle", "transitions": [{"to": "Jump", "trigger": "JUMP"}, {"to": "Clear", "trigger": "CLEAR"}]},
       {"name": "Jump", "length": 0.5,
        "tracks": [{"path": "face", "property": "position", "keys": [[0, [0, 1, 0]], [0.25, [0, 3, 0]], [0.5, [0, 1, 0]]]}],
        "transitions": [{"to": "Idle", "at_end": true}]},
       {"name": "Clear"}]}}],
   "children": [
     {"name": "face", "position": [0, 1, 0], "components": [{"type": "CollisionBox"}]},
     {"name": "Body", "position": [0, -1, 0], "components": [{"type": "CollisionBox"}]}]},
  {"name": "Stage", "components": [{"type": "TargetRotationTissue"}]},
  {"name": "Sound", "components": [{"type": "SoundEmitter"}, {"type": "TissueAudioController"}]},
  {"name": "Texts", "children": [
    {"name": "Play"},
    {"name": "Cong", "active": false, "components": [{"type": "AnimationMachine", "fields": {"states": [
      {"name": "Hidden", "transitions": [{"to": "Show", "trigger": "START"}]}, {"name": "Show"}]}}]}]},
  {"name": "Effect", "active": false},
  {"name": "Jewels", "position": [100, 0, 0], "children": [
    {"name": "J1", "position": [0, 0, 0], "components": [{"type": "CollisionSphere", "fields": {"trigger": true}}, {"type": "JewelScript", "fields": {"soundManager": "Sound"}}]},
    {"name": "J2", "position": [10, 0, 0], "components": [{"type": "CollisionSphere", "fields": {"trigger": true}}, {"type": "JewelScript", "fields": {"soundManager": "Sound"}}]},
    {"name": "J3", "position": [20, 0, 0], "components": [{"type": "CollisionSphere", "fields": {"trigger": true}}, {"type": "JewelScript", "fields": {"soundManager": "Sound"}}]},
    {"name": "J4", "position": [30, 0, 0], "components": [{"type": "CollisionSphere", "fields": {"trigger": true}}, {"type": "JewelScript", "fields": {"soundManager": "Sound"}}]},
    {"name": "J5", "position": [40, 0, 0], "components": [{"type": "CollisionSphere", "fields": {"trigger": true}}, {"type": "JewelScript", "fields": {"soundManager": "Sound", "Tissue": "tissue"}}]},
    {"name": "J6", "position": [50, 0, 0], "components": [{"type": "CollisionSphere", "fields": {"trigger": true}}, {"type": "JewelScript", "fields": {"soundManager": "Sound"}}]}]},
  {"name": "Overhead", "position": [0, 3, 0], "components": [{"type": "CollisionSphere", "fields": {"trigger": true}}, {"type": "JewelScript", "fields": {"soundManager": "Sound"}}]},
  {"name": "Ball", "position": [0, 50, 0], "components": [{"type": "CollisionSphere"}]}
])";

// 800 samples at 8000 Hz last 0.1 s. The tests look only at the name, which ends up in the sound
// log.
std::shared_ptr<const SoundClip> tone(std::string name) {
  auto clip = std::make_shared<SoundClip>();
  clip->name = std::move(name);
  clip->sample_rate = 8000;
  clip->channels = 1;
  clip->samples.assign(800, 0.25f);
  return clip;
}

class TissueGameTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qel::register_behaviours_components();
    register_scene_render_components();
  }

  void SetUp() override {
    // At this step the jump's 0.25 s rise takes 15 frames and one second takes 60.
    world.use_fixed_step(1.0 / 60.0);
    auto nodes = build_nodes(Json::parse(kGame), "tissue.json");
    // A fatal failure in SetUp keeps the test body from running, so no test looks for nodes in a
    // scene that was not loaded.
    ASSERT_TRUE(nodes.ok()) << nodes.error();
    // Ownership of each root passes to the world's screen; the list is left with emptied entries.
    for (auto& n : nodes.value()) world.screen().adopt_root(std::move(n));
    auto& audio = *world.find("Sound")->get<TissueAudioController>();
    // Slots 1 to 3 get clips with telling names; slot 0 is left as the scene loaded it.
    audio.audioClips[1].clip = tone("jump");
    audio.audioClips[2].clip = tone("jewel");
    audio.audioClips[3].clip = tone("clear");
    // Attached before the first step, so a sound made at start-up would be logged too and break
    // the tests that expect an empty or exact list.
    world.service<SoundService>().played.add_listener(
        [this](const std::string&, const SoundClip& clip) { sounds.push_back(clip.name); });
    // This frame counts: the stage test adds 59 more to reach 60.
    world.step();
  }

  TissueTouchContoller& game() { return *world.find("tissue")->get<TissueTouchContoller>(); }
  std::string character_state() {
    return world.find("tissue")->get<AnimationMachine>()->state_name();
  }
  // A finger down and up at the point's place on the screen, in the next frame's poll step
  // as the platform delivers touches.
  void tap_at(Vec3 point) {
    // World point to screen point through the scene's main camera, so a tap follows the layout and
    // no pixel numbers are written down.
    Vec3 screen = ViewCamera::main_camera(world)->world_to_screen_point(point);
    // The hook disconnects itself on its first run, so later steps do not repeat the tap. It
    // captures locals by reference, which works because the step that runs it happens before this
    // function returns.
    Connection once = world.add_frame_hook(FramePhase::Poll, [&] {
      TouchScreen::of(world).begin(0, {screen.x, screen.y});
      TouchScreen::of(world).end(0, {screen.x, screen.y});
      once.disconnect();
    });
    world.step();
  }
  // Moves the ball onto a jewel; the jewel hears it at the start of the next frame.
  void collect(const char* jewel) {
    // Uses the jewel's world position, with the row's own offset of 100 along x included: J3 is at
    // (120, 0, 0).
    world.find("Ball")->set_position(world.find(std::string("Jewels/") + jewel)->position());
    // Two steps are needed: physics notices the overlap in the first and the jewel reacts in the
    // second. With one step the score would still be the old one.
    world.step();
    world.step();
  }

  World world;
  std::vector<std::string> sounds;
};

TEST_F(TissueGameTest, OnlyATapOnTheFaceJumps) {
  // The body has a collision box as well, so this shows that the game tells which part was hit and
  // not merely that something was.
  tap_at({0, -1, 0});  // the body
  tap_at({5, 5, 0});   // nothing
  EXPECT_EQ(character_state(), "Idle");
  EXPECT_TRUE(sounds.empty());
  tap_at({0, 1, 0});
  EXPECT_EQ(character_state(), "Jump");
  EXPECT_EQ(sounds, std::vector<std::string>{"jump"});
}

TEST_F(TissueGameTest, TheJumpCarriesTheFaceIntoTheJewelOverhead) {
  tap_at({0, 1, 0});
  // The animation lifts the face from y = 1 to y = 3 in 15 frames, where the overhead jewel hangs;
  // 20 frames cover the top and the frame in which the jewel reacts.
  for (int i = 0; i < 20; ++i) world.step();
  EXPECT_EQ(game().score, 1);
  // A collected jewel is removed from the world, so looking it up by name gives null.
  EXPECT_EQ(world.find("Overhead"), nullptr);
  EXPECT_EQ(sounds, (std::vector<std::string>{"jump", "jewel"}));
}

TEST_F(TissueGameTest, TheFifthJewelClearsOnceAndLaterOnesOnlySound) {
  for (const char* j : {"J1", "J2", "J3", "J4"}) collect(j);
  EXPECT_EQ(game().score, 4);
  EXPECT_TRUE(world.find("Texts/Play")->active_self());
  EXPECT_FALSE(world.find("Effect")->active_self());
  EXPECT_EQ(sounds, std::vector<std::string>(4, "jewel"));
  // Six in the row less the four collected.
  EXPECT_EQ(world.find("Jewels")->child_count(), 2u);  // the collected ones are gone

  // This jewel is fifth in the order and also the only one whose scene fields set Tissue, so
  // reordering the collection here would change two things at once.
  collect("J5");
  EXPECT_EQ(game().score, 5);
  EXPECT_FALSE(world.find("Texts/Play")->active_self());
  EXPECT_TRUE(world.find("Texts/Cong")->active_self());
  EXPECT_TRUE(world.find("Effect")->active_self());
  EXPECT_EQ(character_state(), "Clear");
  EXPECT_EQ(world.find("Texts/Cong")->get<AnimationMachine>()->state_name(), "Show");
  EXPECT_EQ(sounds.back(), "clear");

  collect("J6");
  EXPECT_EQ(game().score, 6);
  // The full order matters: the fifth jewel sounds before the clear does, and the sixth adds its
  // own sound without a second clear.
  std::vector<std::string> expected(5, "jewel");
  expected.push_back("clear");
  expected.push_back("jewel");
  EXPECT_EQ(sounds, expected);

  // The face still jumps the character's sound after the clear.
  tap_at({0, 1, 0});
  // Only the sound is checked: the Clear state has no transitions in the scene, so the animation
  // cannot go back to Jump.
  EXPECT_EQ(sounds.back(), "jump");
}

TEST_F(TissueGameTest, TwoCollidersEnteringOneJewelTogetherCountOnce) {
  Node& second = world.create("SecondBall");
  second.set_position({0, 60, 0});
  second.add<CollisionSphere>();
  // Lets the second ball exist for a frame away from the jewel, so that both balls enter it in the
  // same later frame.
  world.step();
  // Copied before the jewel is collected, because its node is removed afterwards.
  Vec3 at = world.find("Jewels/J1")->position();
  world.find("Ball")->set_position(at);
  second.set_position(at);
  world.step();
  world.step();
  // Two enter events reach one jewel, and without a guard the score would be 2 with two sounds
  // logged.
  EXPECT_EQ(game().score, 1);
  EXPECT_EQ(sounds, std::vector<std::string>{"jewel"});
}

TEST_F(TissueGameTest, TheStageTurnsADegreeAFrameUnlessHeld) {
  Node& stage = *world.find("Stage");
  // Despite its name this returns the forward direction, not an angle; the checks compare
  // directions.
  auto yaw = [&] { return stage.forward(); };
  // With the step in SetUp this makes 60 frames.
  for (int i = 0; i < 59; ++i) world.step();
  // 60 frames (one second at 60 per second) of -1 degree about y.
  EXPECT_NEAR(angle_between(yaw(), Vec3::forward()), 60, 1e-2);
  // angle_between has no sign, so the x part is what shows the turn goes toward -x.
  EXPECT_LT(yaw().x, 0);
  game().KeepPosY();
  Vec3 held = yaw();
  for (int i = 0; i < 10; ++i) world.step();
  EXPECT_NEAR(angle_between(yaw(), held), 0, 1e-4);
  game().UnKeepPosY();
  world.step();
  // One degree after ten held frames: the stage goes on from where it was held and does not catch
  // up on the missed turns.
  EXPECT_NEAR(angle_between(yaw(), held), 1, 1e-2);

  game().rotateScript.reset();
  game().KeepPosY();  // nothing to hold: it keeps turning
  world.step();
  // One degree from the step before and one from this step, measured from the same held direction.
  EXPECT_NEAR(angle_between(yaw(), held), 2, 1e-2);
}

TEST_F(TissueGameTest, BackgroundMusicIsSilent) {
  auto& audio = *world.find("Sound")->get<TissueAudioController>();
  audio.PlaySE(Sounds::BGM);
  audio.StopBGM();
  // A sound that does play shows the log still works, so the silence before it means something.
  audio.PlaySE(Sounds::JEWEL);
  EXPECT_EQ(sounds, std::vector<std::string>{"jewel"});
}

}  // namespace
