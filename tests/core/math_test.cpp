/*
 * Checks rotations, matrices and vector helpers against results that can be worked out by hand.
 * The tests share no state. Rotations are compared by the angle between them, and most vectors per
 * component within 1e-4.
 */
#include <gtest/gtest.h>

#include "engine/math/math.h"

namespace engine {
namespace {

TEST(Math, EulerAnglesRoundTripAndComposeZThenXThenY) {
  // Several angle triples describe one turn, such as 270 and -90 about y, so the rebuilt rotations
  // are compared, not the triples.
  const Vec3 cases[] = {{10, 20, 30}, {0, 270, 0}, {350, 45, 5}, {80, 120, 200}};
  for (Vec3 e : cases) {
    Vec3 back = Quat::euler(e).euler_angles();
    EXPECT_LT(angle_between(Quat::euler(back), Quat::euler(e)), 0.01f) << e;
  }
  // The rightmost factor acts first: 30 about z, then 10 about x, then 20 about y.
  Quat composed = Quat::angle_axis(20, Vec3::up()) * Quat::angle_axis(10, Vec3::right()) *
                  Quat::angle_axis(30, Vec3::forward());
  EXPECT_LT(angle_between(composed, Quat::euler({10, 20, 30})), 0.01f);
}

TEST(Math, MatricesInvertAndProjectForward) {
  Mat4 m = Mat4::trs({1, 2, 3}, Quat::euler({10, 40, 70}), {2, 3, 4});
  Vec3 p{0.5f, -1, 2};
  Vec3 back = m.inverse().transform_point(m.transform_point(p));
  EXPECT_NEAR(back.x, p.x, 1e-4);
  EXPECT_NEAR(back.y, p.y, 1e-4);
  EXPECT_NEAR(back.z, p.z, 1e-4);
  Mat4 proj = Mat4::perspective(60, 1, 0.1f, 100);
  Vec3 near_clip = proj.transform_point({0, 0, 0.1f});
  Vec3 far_clip = proj.transform_point({0, 0, 100});
  EXPECT_NEAR(near_clip.z, -1, 1e-4);
  EXPECT_NEAR(far_clip.z, 1, 1e-3);
}

void expect_near(Vec3 a, Vec3 b, const char* what) {
  EXPECT_NEAR(a.x, b.x, 1e-4) << what;
  EXPECT_NEAR(a.y, b.y, 1e-4) << what;
  EXPECT_NEAR(a.z, b.z, 1e-4) << what;
}

TEST(Math, DirectionsTurnProjectAndInterpolate) {
  const Vec3 pairs[][2] = {
      {{1, 0, 0}, {0, 0, 2}}, {{1, 2, 3}, {-3, 1, 0.5f}}, {{0, 1, 0}, {0, -1, 0}}};
  // Lengths must not matter. The last pair is opposite, where the turning axis is not unique, so
  // only the turned direction is checked.
  for (const auto& p : pairs)
    expect_near(Quat::from_to(p[0], p[1]) * p[0].normalized(), p[1].normalized(), "from_to");
  EXPECT_EQ(Quat::from_to({}, {1, 0, 0}), Quat::identity());

  EXPECT_NEAR(angle_between(Vec3{1, 0, 0}, Vec3{0, 0, 5}), 90, 1e-4);
  // atan(0.001) is about 0.057 degrees, which leaves 179.943.
  EXPECT_NEAR(angle_between(Vec3{1, 0, 0}, Vec3{-1, 0.001f, 0}), 179.943f, 1e-2);
  // 8 / 4 = 2 times the axis (0, 2, 0); the axis need not have unit length.
  expect_near(project({3, 4, 5}, {0, 2, 0}), {0, 4, 0}, "project");

  // Halfway from x (length 1) to z (length 3): the 45-degree direction at length 2.
  expect_near(slerp(Vec3{1, 0, 0}, Vec3{0, 0, 3}, 0.5f), Vec3{1, 0, 1}.normalized() * 2, "slerp");
  expect_near(slerp(Vec3{1, 0, 0}, Vec3{0, 0, 3}, 7), {0, 0, 3}, "slerp clamps t");
  // Opposite directions leave the plane of the arc open, so only the length and the right angle
  // are checked.
  Vec3 through = slerp(Vec3{1, 0, 0}, Vec3{-1, 0, 0}, 0.5f);
  EXPECT_NEAR(through.length(), 1, 1e-4);
  EXPECT_NEAR(dot(through, {1, 0, 0}), 0, 1e-4);

  Vec3 a{0, 0, 2}, b{1, 1, 1};
  // Removing the part of b along z turns (1, 1, 1) into (1, 1, 0) before it is normalized.
  orthonormalize(a, b);
  expect_near(a, {0, 0, 1}, "orthonormalize a");
  expect_near(b, Vec3{1, 1, 0}.normalized(), "orthonormalize b");
}

}  // namespace
}  // namespace engine
