/*
 * Checks the behaviours that turn nodes, aim a head at a target, switch objects on and off, or
 * raise a talking flag during speech. Most tests build a few nodes in code, set a fixed time step,
 * step the world and read back rotations or flags; one feeds a scene as JSON and expects it to be
 * refused. The head tests share a fixture that builds a small figure and a rig. Angles are in
 * degrees, with positive yaw toward +x, and the expected ones are worked out by hand from the
 * rig's settings.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "behaviours/CursorHit.h"
#include "behaviours/FrameLoop.h"
#include "behaviours/HeadLookController.h"
#include "behaviours/ObjectRotation.h"
#include "behaviours/RotationAroundTarget.h"
#include "behaviours/Sample.h"
#include "behaviours/SetCursorLock.h"
#include "behaviours/StartSpeech.h"
#include "behaviours/register_behaviours_components.h"
#include "engine/anim/anim.h"
#include "engine/audio/sound_emitter.h"
#include "engine/core/layout.h"
#include "engine/core/world.h"

namespace {

using namespace engine;
using qel::BendingSegment;
using qel::HeadLookController;

class MotionTest : public ::testing::Test {
 protected:
  // Runs for MotionTest and again for HeadLookTest, which inherits it, so registration has to bear
  // being called more than once in a process.
  static void SetUpTestSuite() { qel::register_behaviours_components(); }
  World world;
};

// The yaw of a rotation's forward direction in degrees, positive toward +x.
float yaw(Quat q) {
  // Height is left out, so pitch does not show here. With x as the first argument, (0,0,1) gives 0
  // and (1,0,0) gives 90.
  Vec3 f = q * Vec3::forward();
  return std::atan2(f.x, f.z) * kRadToDeg;
}

TEST(AngleAroundAxis, IsSignedByTheAxisAndIgnoresItsOwnComponent) {
  struct Case {
    // In the third case the y parts 5 and -3 lie along the axis and drop out, leaving the first
    // case and its -90; the axis length of 2 must not matter either. Opposite directions have no
    // natural sign and must give +180.
    Vec3 a, b, axis;
    float angle;
  } cases[] = {
      {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}, -90},  // (1,0,0) x (0,0,1) = (0,-1,0)
      {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}, 90},
      {{1, 5, 0}, {0, -3, 1}, {0, 2, 0}, -90},
      {{0, 0, 1}, {0, 0, -1}, {0, 1, 0}, 180},
      {{0, 1, 0}, {1, 0, 0}, {0, 1, 0}, 0},  // one direction along the axis
  };
  for (const Case& c : cases)
    EXPECT_NEAR(HeadLookController::AngleAroundAxis(c.a, c.b, c.axis), c.angle, 1e-3)
        << c.a << " " << c.b << " " << c.axis;
}

// A neck at the origin with a head above it, facing +z, and a target on a circle about them.
class HeadLookTest : public MotionTest {
 protected:
  void SetUp() override {
    world.use_fixed_step(0.25);  // 0.25 s x responsiveness 5: the smoothing reaches its goal
    Node& figure = world.create("Figure");
    neck = &figure.add_child("Neck");
    head = &neck->add_child("Head");
    head->set_local_position({0, 1, 0});
    nose = &head->add_child("Nose");
    // One unit ahead of the head, so the difference of their world positions is the direction the
    // head faces.
    nose->set_local_position({0, 0, 1});
    rig = &figure.add<HeadLookController>();
    rig->overrideAnimation = true;
  }
  // The reference points at the rig's own segment, not the local copy, so tests can read the
  // angles the rig stores there. Each test adds a single chain, so no later push_back can move it.
  BendingSegment& chain(Node& first, Node& last) {
    BendingSegment s;
    s.firstTransform = &first;
    s.lastTransform = &last;
    rig->segments.push_back(s);
    return rig->segments.back();
  }
  // A target level with the head (or with `height`).
  void look_at_degrees(float degrees, float height = 1) {
    // Uses the convention of yaw(): 90 degrees puts the target at (10, height, 0). The default
    // height is the head's own, so no vertical bend is wanted.
    float r = degrees * kDegToRad;
    rig->target = Vec3{std::sin(r), 0, std::cos(r)} * 10 + Vec3{0, height, 0};
  }

  HeadLookController* rig = nullptr;
  Node* neck = nullptr;
  Node* head = nullptr;
  Node* nose = nullptr;
};

TEST_F(HeadLookTest, BendIsTheLargerOfShareAndLagThenClamped) {
  BendingSegment& s = chain(*head, *head);
  look_at_degrees(90);
  world.step();
  EXPECT_EQ(s.chainLength, 1);
  // The share is 54 and the lag 60, so the lag wins.
  EXPECT_NEAR(s.angleH, 60, 1e-2);  // max(90 x 0.6, 90 - 30)
  EXPECT_NEAR(s.angleV, 0, 1e-3);
  EXPECT_NEAR(yaw(head->rotation()), 60, 1e-2);  // the one joint takes the whole turn
  look_at_degrees(170);
  world.step();
  // 170 x 0.6 = 102 and 170 - 30 = 140; both are over the limit of 80.
  EXPECT_NEAR(s.angleH, 80, 1e-2);  // max(102, 140), clamped
  EXPECT_NEAR(yaw(head->rotation()), 80, 1e-2);
  look_at_degrees(-90);
  world.step();
  // The head was left at 80, which is 170 away from this target. The result is still -60, so the
  // angle is measured from straight ahead and not from the last pose.
  EXPECT_NEAR(s.angleH, -60, 1e-2);
}

TEST_F(HeadLookTest, EffectSharesTheTurnOverTheChain) {
  struct Case {
    float effect;
    // Local yaw expected of each joint. The 60 degree bend is split evenly over two joints, 30
    // each, and an effect of 0.5 halves it to 15. That case runs after the full one on the same
    // rig, so it also shows that bends do not pile up from frame to frame.
    float neck_local, head_local;
  } cases[] = {{0, 0, 0}, {1, 30, 30}, {0.5f, 15, 15}};
  BendingSegment& s = chain(*neck, *head);
  for (const Case& c : cases) {
    rig->effect = c.effect;
    look_at_degrees(90);
    world.step();
    EXPECT_EQ(s.chainLength, 2);
    EXPECT_NEAR(yaw(neck->local_rotation()), c.neck_local, 1e-2) << c.effect;
    EXPECT_NEAR(yaw(head->local_rotation()), c.head_local, 1e-2) << c.effect;
  }
}

TEST_F(HeadLookTest, APausedFrameLeavesThePose) {
  chain(*head, *head);
  look_at_degrees(90);
  world.step();
  Quat posed = head->rotation();
  world.use_fixed_step(0);
  // The target jumps to the other side, so any movement in a step of zero seconds would show.
  look_at_degrees(-90);
  world.step();
  EXPECT_EQ(head->rotation(), posed);
}

// The joint's direction after the bend is slerp(before, bent, effect): effect 0 keeps the
// direction from before the bend, 1 follows the bend, 0.5 goes halfway.
TEST_F(HeadLookTest, ANonAffectedJointFollowsTheBendByItsEffect) {
  chain(*neck, *neck);  // the neck bends, carrying the head
  rig->nonAffectedJoints.push_back({head, 0});
  for (float effect : {0.0f, 0.5f, 1.0f}) {
    rig->nonAffectedJoints[0].effect = effect;
    // Posed straight, as an animation would before the rig bends it.
    neck->set_local_rotation(Quat::identity());
    head->set_local_rotation(Quat::identity());
    look_at_degrees(90, 0);  // level with the neck, the chain's end
    world.step();
    // The neck's own bend must not depend on the effect given to the joint it carries.
    EXPECT_NEAR(yaw(neck->rotation()), 60, 1e-2);
    Vec3 nose_dir = nose->position() - head->position();
    // Gives 0, 30 and 60 degrees for the three effects.
    EXPECT_NEAR(std::atan2(nose_dir.x, nose_dir.z) * kRadToDeg, 60 * effect, 1e-2) << effect;
  }
}

TEST_F(MotionTest, ARigWhoseLastJointIsNotBelowItsFirstIsRefused) {
  // The first segment is valid and the second has its ends swapped, so the error must name index 1
  // as well as the file, the object and the field.
  auto nodes = build_nodes(Json::parse(R"([{"name": "Robot",
    "components": [{"type": "HeadLookController", "fields": {"segments": [
      {"firstTransform": "Robot/Spine", "lastTransform": "Robot/Spine/Neck"},
      {"firstTransform": "Robot/Spine/Neck", "lastTransform": "Robot/Spine"}]}}],
    "children": [{"name": "Spine", "children": [{"name": "Neck"}]}]}])"),
                           "robot.json");
  ASSERT_FALSE(nodes.ok());
  EXPECT_NE(nodes.error().find("robot.json: object 'Robot': field "
                               "'HeadLookController.segments[1].lastTransform': 'Robot/Spine' is "
                               "not below firstTransform 'Robot/Spine/Neck'"),
            std::string::npos)
      << nodes.error();
}

TEST_F(MotionTest, CursorLockPointsTheRigAtTheCameras) {
  Node& camera = world.create("ARCamera");
  camera.set_position({3, 4, 5});
  Node& robot = world.create("Robot");
  auto& rig = robot.add<HeadLookController>();
  robot.add<qel::SetCursorLock>();
  Node& bare = world.create("Bare");
  bare.add<qel::SetCursorLock>();  // no rig of its own: feeds nothing
  world.step();
  world.step();
  // Two nodes ask for the lock but just one hit component appears, made for the node that has a
  // rig; the test itself adds none to the camera.
  ASSERT_EQ(camera.get_all<qel::CursorHit>().size(), 1u);
  EXPECT_EQ(camera.get<qel::CursorHit>()->headLook.get(), &rig);
  EXPECT_EQ(rig.target, (Vec3{3, 4, 5}));
  // No camera of this name exists here, and the lock must neither need it nor create it.
  EXPECT_EQ(world.find("VRCamera"), nullptr);
}

TEST_F(MotionTest, TurnersStepPerFrameOrPerSecond) {
  for (double fps : {60.0, 30.0}) {
    // A new world for each rate, so that turns from the first rate do not carry into the second.
    World w;
    w.use_fixed_step(1 / fps);
    Node& loop = w.create("Loop");
    loop.add<qel::FrameLoop>();
    Node& planet = w.create("Planet");
    planet.add<qel::ObjectRotation>().planetSpeedRotation = 10;
    Node& around = w.create("Around");
    around.add<qel::RotationAroundTarget>();
    for (int i = 0; i < static_cast<int>(fps); ++i) w.step();  // one second
    // This turn is about z, which yaw() would barely notice, so the tilt of the up direction is
    // measured instead. One degree a frame gives 60 at 60 fps and 30 at 30 fps, while the planet's
    // 10 degrees a second come to the same angle at both rates.
    Vec3 up = loop.rotation() * Vec3::up();
    EXPECT_NEAR(std::atan2(up.x, up.y) * kRadToDeg, fps, 1e-2) << fps;  // -fps about z: toward +x
    EXPECT_NEAR(yaw(planet.rotation()), -10, 1e-2) << fps;
    EXPECT_NEAR(yaw(around.rotation()), fps, 1e-2) << fps;
  }
}

TEST_F(MotionTest, SampleFlipsEachObjectByItsOwnState) {
  struct Case {
    // The mixed pair would also pass if the two states were merely swapped; the equal pair rules
    // that out.
    bool p1, p2;
  } cases[] = {{true, false}, {true, true}};
  for (const Case& c : cases) {
    Node& a = world.create("A");
    Node& b = world.create("B");
    a.set_active(c.p1);
    b.set_active(c.p2);
    auto& sample = world.create("Switch").add<qel::Sample>();
    sample.p1 = &a;
    sample.p2 = &b;
    sample.Change();
    EXPECT_EQ(a.active_self(), !c.p1);
    EXPECT_EQ(b.active_self(), !c.p2);
  }
}

TEST_F(MotionTest, TalkingLastsExactlyWhileTheSpeechPlays) {
  world.use_fixed_step(0.05);
  auto clip = std::make_shared<SoundClip>();
  clip->name = "speech";
  clip->sample_rate = 8000;
  clip->channels = 1;
  clip->samples.assign(8000 / 4, 0.5f);  // 0.25 s
  Node& robot = world.create("Robot");
  auto& machine = robot.add<AnimationMachine>();
  auto& voice = robot.add<SoundEmitter>();
  voice.set_clip(clip);
  auto& speaker = robot.add<qel::StartSpeech>();
  speaker.robotAnimator = &machine;
  speaker.speech = &voice;
  world.step();

  speaker.PlaySpeech();
  int talking_frames = 0;
  // 20 steps of 0.05 s make one second, four times the clip, so the flag is seen both up and down.
  for (int i = 0; i < 20; ++i) {
    world.step();
    EXPECT_EQ(machine.flag("IsTalking"), voice.is_playing()) << "frame " << i;
    talking_frames += machine.flag("IsTalking");
  }
  // 0.25 s / 0.05 s is 5 frames; one either way is allowed for how the start and the end fall on
  // frame borders.
  EXPECT_GE(talking_frames, 4);
  EXPECT_LE(talking_frames, 6);

  speaker.speech.reset();
  speaker.PlaySpeech();  // nothing to play: up for this frame only
  // The flag goes up inside the call itself, before any step, and the next step takes it down
  // because nothing is playing.
  EXPECT_TRUE(machine.flag("IsTalking"));
  world.step();
  EXPECT_FALSE(machine.flag("IsTalking"));
}

}  // namespace
