// The eases at their ends, their midpoints and the points that give each its character.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/tween/ease.h"

namespace engine {
namespace {

// Usable at compile time, as the polynomial ones are in tween tables.
static_assert(eased(Ease::OutQuad, 0.5) == 0.75);
static_assert(eased(Ease::OutBounce, 1) == 1);

TEST(EaseTest, KnownPoints) {
  struct Case {
    Ease ease;
    double at;
    double expected;
  };
  const double c1 = 1.70158, c3 = c1 + 1;
  const Case cases[] = {
      {Ease::Linear, 0.5, 0.5},
      {Ease::Linear, 0.25, 0.25},
      {Ease::OutQuad, 0.5, 0.75},
      {Ease::OutQuad, 0.25, 0.4375},
      {Ease::InQuad, 0.5, 0.25},
      {Ease::InOutQuad, 0.25, 0.125},
      {Ease::InOutQuad, 0.75, 0.875},
      // out-back overshoots by the 10 % its constant is chosen for, at t = 1 - 2c1/(3c3).
      {Ease::OutBack, 0.5, 1 - c3 / 8 + c1 / 4},
      {Ease::OutBack, 1 - 2 * c1 / (3 * c3), 1.1},
      // in-back pulls back as far first, at t = 2c1/(3c3).
      {Ease::InBack, 0.5, c3 / 8 - c1 / 4},
      {Ease::InBack, 2 * c1 / (3 * c3), -0.1},
      // out-bounce touches 1 at 1/2.75 and bounces: at 0.5 it is on the first bounce.
      {Ease::OutBounce, 1 / 2.75, 1},
      {Ease::OutBounce, 0.5, 0.765625},
      {Ease::OutBounce, 0.8, 0.94},
      // out-circ: a quarter circle.
      {Ease::OutCirc, 0.5, std::sqrt(0.75)},
      {Ease::OutCirc, 0.2, 0.6},
      // out-expo: 1 - 2^(-10 t), then exactly 1 at the end.
      {Ease::OutExpo, 0.5, 1 - 1.0 / 32},
      {Ease::OutExpo, 0.1, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "ease " << static_cast<int>(c.ease) << " at " << c.at);
    EXPECT_NEAR(eased(c.ease, c.at), c.expected, 1e-4);
  }
  for (Ease e : {Ease::Linear, Ease::InQuad, Ease::OutQuad, Ease::InOutQuad, Ease::InBack,
                 Ease::OutBack, Ease::OutBounce, Ease::OutCirc, Ease::OutExpo}) {
    SCOPED_TRACE(static_cast<int>(e));
    EXPECT_EQ(eased(e, 0), 0.0);
    EXPECT_EQ(eased(e, 1), 1.0);
    EXPECT_EQ(eased(e, -0.5), 0.0) << "fractions are held to 0..1";
    EXPECT_EQ(eased(e, 7), 1.0);
    EXPECT_EQ(eased(e, NAN), 0.0);
  }
  EXPECT_EQ(kDefaultEase, Ease::OutQuad);
}

}  // namespace
}  // namespace engine
