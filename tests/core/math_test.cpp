#include <gtest/gtest.h>

#include "engine/math/math.h"

namespace engine {
namespace {

TEST(Math, EulerAnglesRoundTripAndComposeZThenXThenY) {
  const Vec3 cases[] = {{10, 20, 30}, {0, 270, 0}, {350, 45, 5}, {80, 120, 200}};
  for (Vec3 e : cases) {
    Vec3 back = Quat::euler(e).euler_angles();
    EXPECT_LT(angle_between(Quat::euler(back), Quat::euler(e)), 0.01f) << e;
  }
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

}  // namespace
}  // namespace engine
