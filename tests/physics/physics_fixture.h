// A world stepped at 60 frames per second, with helpers to place collision shapes.
#pragma once

#include <gtest/gtest.h>

#include "engine/core/world.h"
#include "engine/physics/physics.h"

namespace physics_test {

// The world is a member, so each test gets a new one and shapes do not carry over. Registered
// components and layer names are not part of it.
class PhysicsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { engine::register_physics_components(); }
  void SetUp() override { world.use_fixed_step(1.0 / 60.0); }

  engine::CollisionWorld& physics() { return world.service<engine::CollisionWorld>(); }

  // Creates a node, under the parent if one is given, and adds a Shape with its default settings.
  // The position is local to the parent. The returned reference lets the test change the shape
  // before the first step.
  template <class Shape>
  Shape& place(const char* name, engine::Vec3 position, engine::Node* parent = nullptr) {
    engine::Node& node = parent ? parent->add_child(name) : world.create(name);
    node.set_local_position(position);
    return node.add<Shape>();
  }

  engine::World world;
};

inline void expect_near(engine::Vec3 actual, engine::Vec3 expected, float tolerance = 1e-4f) {
  EXPECT_NEAR(actual.x, expected.x, tolerance);
  EXPECT_NEAR(actual.y, expected.y, tolerance);
  EXPECT_NEAR(actual.z, expected.z, tolerance);
}

}  // namespace physics_test
