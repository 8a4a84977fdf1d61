// Cached world placement: whatever moves, turns, scales or changes parent, every node reads
// what the chain of local placements up to its root gives.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/node.h"
#include "engine/core/world.h"

namespace engine {
namespace {

// The placement computed from scratch, without any cache.
Mat4 fresh_matrix(const Node& n) {
  // The parent's matrix stands on the left, so a point goes through the local placement first and
  // then up to the root.
  Mat4 local = Mat4::trs(n.local_position(), n.local_rotation(), n.local_scale());
  return n.parent() ? fresh_matrix(*n.parent()) * local : local;
}
// Multiplied up from the local rotations instead of being read out of the matrix, because uneven
// scales under a turn can shear the matrix.
Quat fresh_rotation(const Node& n) {
  return n.parent() ? (fresh_rotation(*n.parent()) * n.local_rotation()).normalized()
                    : n.local_rotation();
}

void expect_near(Vec3 a, Vec3 b, const std::string& what) {
  EXPECT_NEAR(a.x, b.x, 1e-4f) << what;
  EXPECT_NEAR(a.y, b.y, 1e-4f) << what;
  EXPECT_NEAR(a.z, b.z, 1e-4f) << what;
}

// Compares the matrix, the rotation and the position separately, so a stale value in one of them
// is not hidden by the others.
void expect_fresh(const Node& n, const std::string& after) {
  const std::string what = n.path() + " after " + after;
  const Mat4 cached = n.local_to_world(), fresh = fresh_matrix(n);
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) EXPECT_NEAR(cached.m[c][r], fresh.m[c][r], 1e-5f) << what;
  const Quat q = n.rotation(), fq = fresh_rotation(n);
  // q and -q are the same rotation, so the absolute value of their dot product is compared with 1.
  EXPECT_NEAR(std::abs(q.x * fq.x + q.y * fq.y + q.z * fq.z + q.w * fq.w), 1, 1e-5f) << what;
  expect_near(n.position(), fresh.transform_point({}), what);
}

TEST(Transforms, CachedPlacementFollowsEveryMoveAndParentChange) {
  World world;
  Node& a = world.create("a");
  Node& b = a.add_child("b");
  Node& c = b.add_child("c");
  Node& d = c.add_child("d");
  Node& e = world.create("e");
  Node& f = e.add_child("f");
  for (Node* n : {&a, &b, &c, &d, &e, &f}) n->set_local_position({1, 0.5f, -2});
  c.set_local_euler_angles({10, 20, 30});
  // Built outside the world and owned by the test until a later step hands it over.
  auto detached = std::make_unique<Node>("g");
  detached->add_child("h").set_local_position({0, 3, 0});
  // The plain pointer stays usable after ownership moves into the tree, since the node itself does
  // not move.
  Node* g = detached.get();

  struct Step {
    const char* name;
    std::function<void()> run;
  };
  // The steps build on each other and their order matters: moving e only tests c once c hangs
  // below f, and f has to adopt g before its move can carry g along.
  const Step steps[] = {
      {"moving the root",
       [&] {
         a.set_local_position({4, -1, 2});
       }},
      {"turning a middle node",
       [&] {
         b.rotate({0, 30, 0});
       }},
      {"scaling a middle node",
       [&] {
         b.set_local_scale({2, 1, 0.5f});
       }},
      {"placing a leaf in the world",
       [&] {
         d.set_position({0, 0, 9});
       }},
      {"turning about a world axis",
       [&] {
         c.rotate_about({1, 0, 0}, 45, Space::World);
       }},
      {"moving under another root, keeping the local placement",
       [&] { c.set_parent(&f, Placement::KeepLocal); }},
      {"moving the new parent's root",
       [&] {
         e.set_local_euler_angles({0, 90, 0});
       }},
      {"becoming a root", [&] { d.set_parent(nullptr, Placement::KeepLocal); }},
      {"adding a detached subtree read before",
       [&] {
         (void)g->child(0).position();  // cached while detached
         // Neither g nor its child changes its local placement here, yet what the child cached
         // while detached has to be dropped, because there are now ancestors above it.
         f.add_child(std::move(detached));
       }},
      {"moving the parent of the added subtree",
       [&] {
         f.translate({0, 1, 0}, Space::Self);
       }},
      {"looking at a point",
       [&] {
         g->look_at({5, 5, 5});
       }},
  };
  std::vector<Node*> all = {&a, &b, &c, &d, &e, &f, g, &g->child(0)};
  // A node that was never read has nothing stale to show, so a missed update would go unnoticed.
  // Later steps need no such loop, as checking the nodes reads them again.
  for (Node* n : all) (void)n->local_to_world();  // every cache filled before the first step
  for (const Step& step : steps) {
    step.run();
    // Nodes the step should not affect are checked as well.
    for (Node* n : all) expect_fresh(*n, step.name);
  }
}

TEST(Transforms, ReparentingKeepingTheWorldPlacementKeepsItThroughLaterMoves) {
  World world;
  Node& from = world.create("from");
  Node& to = world.create("to");
  from.set_local_position({1, 2, 3});
  from.set_local_euler_angles({0, 45, 0});
  to.set_local_position({-3, 0, 1});
  // An even scale, so that undoing it under the 90 degree turn causes no shear and the world
  // placement can be kept.
  to.set_local_scale({2, 2, 2});
  to.set_local_euler_angles({0, 0, 90});
  Node& moved = from.add_child("moved");
  Node& below = moved.add_child("below");
  moved.set_local_position({0, 0, 2});
  below.set_local_position({1, 0, 0});
  // Copied before the parent changes. The turn of 45 about y swings the offset (0, 0, 2) to about
  // (1.414, 0, 1.414), so moved sits near (2.414, 2, 4.414).
  const Vec3 at = moved.position(), below_at = below.position();
  const Quat turned = moved.rotation();

  moved.set_parent(&to, Placement::KeepWorld);
  expect_near(moved.position(), at, "moved");
  expect_near(below.position(), below_at, "its child");
  EXPECT_NEAR(angle_between(moved.rotation(), turned), 0, 1e-2f);
  // Under a parent scaled by 2, the local scale has to become 0.5 for the world scale to stay 1.
  expect_near(moved.lossy_scale(), {1, 1, 1}, "its scale");

  from.set_local_position({100, 0, 0});  // the old parent no longer moves it
  expect_near(moved.position(), at, "after the old parent moved");
  // The new parent is a root, so going from x = -3 to -2 shifts what lies below it by exactly 1 in
  // the world; its own scale and turn do not alter that shift.
  to.set_local_position({-2, 0, 1});  // the new one does
  expect_near(moved.position(), at + Vec3{1, 0, 0}, "after the new parent moved");
  expect_near(below.position(), below_at + Vec3{1, 0, 0}, "its child, after the new parent moved");
}

}  // namespace
}  // namespace engine
