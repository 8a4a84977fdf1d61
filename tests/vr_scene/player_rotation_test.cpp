// The gyroscope look-around: the attitude remapped into the scene's left-handed frame and
// turned a quarter about x, read every frame from the context's gyroscope.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/core/context.h"
#include "engine/core/world.h"
#include "engine/device/gyroscope.h"
#include "vr/scene/PlayerRotation.h"
#include "vr/scene/VRSceneManager.h"

namespace qel {
namespace {

using engine::Quat;
using engine::Vec3;

void expect_near(Vec3 got, Vec3 want, const char* what) {
  EXPECT_NEAR(got.x, want.x, 1e-5f) << what;
  EXPECT_NEAR(got.y, want.y, 1e-5f) << what;
  EXPECT_NEAR(got.z, want.z, 1e-5f) << what;
}

// Attitudes in the sensor's right-handed frame (z out of the screen), and where the scene's
// forward and up end up.
struct Pose {
  const char* what;
  Quat attitude;
  Vec3 forward, up;
};

const float kHalf = std::sqrt(0.5f);
const Pose kPoses[] = {
    {"flat, screen up: looks straight down", Quat::identity(), {0, -1, 0}, {0, 0, 1}},
    {"stood upright: looks ahead", {kHalf, 0, 0, kHalf}, {0, 0, 1}, {0, 1, 0}},
    // Upright, then turned a quarter counter-clockwise seen from above (about the sensor's z).
    {"upright and turned left",
     Quat{0, 0, kHalf, kHalf} * Quat{kHalf, 0, 0, kHalf},
     {-1, 0, 0},
     {0, 1, 0}},
    {"flat, screen down: looks up", {0, 1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
};

TEST(PlayerRotation, RemapsTheAttitudeAndTurnsAQuarterAboutX) {
  for (const Pose& p : kPoses) {
    const Quat r = PlayerRotation::RotationFor(p.attitude);
    expect_near(r * Vec3{0, 0, 1}, p.forward, p.what);
    expect_near(r * Vec3{0, 1, 0}, p.up, p.what);
  }
  const Quat flat = PlayerRotation::RotationFor(Quat::identity());
  EXPECT_NEAR(flat.x, kHalf, 1e-6f);
  EXPECT_NEAR(flat.w, kHalf, 1e-6f);
}

TEST(PlayerRotation, FollowsTheGyroscopeEveryFrameAndKeepsItOn) {
  register_vr_scene_components();
  engine::Context context;
  engine::World world{context};
  world.use_fixed_step(1.0 / 60);
  engine::Node& rig = world.create("Rig");
  rig.add<PlayerRotation>();
  engine::Gyroscope& gyro = engine::gyroscope(context);
  world.step();
  EXPECT_TRUE(gyro.enabled()) << "switched on at start";
  expect_near(rig.forward(), {0, -1, 0}, "identity at start");

  gyro.set_attitude({kHalf, 0, 0, kHalf});
  gyro.set_enabled(false);
  world.step();
  EXPECT_TRUE(gyro.enabled()) << "switched on again when found off";
  expect_near(rig.forward(), {0, 0, 1}, "the new reading in the next frame");
}

}  // namespace
}  // namespace qel
