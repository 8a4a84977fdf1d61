/*
 * Casts rays at collision shapes and checks what is hit, how far away, with which normal and
 * texture coordinate. A table of single-shape cases covers the geometry, each in a world of its
 * own, while the remaining tests place several shapes or change one to check length limits,
 * layers, order, parent transforms and shapes that drop out. Apart from the test that destroys a
 * node, nothing steps the world, so the casts must work on shapes and transforms as they stand at
 * the time of the call.
 */
#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include "engine/core/layers.h"
#include "engine/render/mesh.h"
#include "engine/scene_render/view_camera.h"
#include "tests/physics/physics_fixture.h"

namespace {

using namespace engine;
using physics_test::expect_near;
using physics_test::PhysicsTest;

// One shape placed in front of a ray from the origin along +z (unless the case moves the ray).
struct ShapeCase {
  const char* name;
  // Runs after the node has been put at (0, 0, 5), so a case that sets a position replaces that
  // one.
  std::function<void(Node&)> make;  // adds the shape and places the node
  Vec3 origin{0, 0, 0};
  Vec3 direction{0, 0, 1};
  bool hits;
  // Measured in world units along the normalized direction, whatever the length of the direction
  // given.
  float distance = 0;
  // Left at zero, the expected normal is not compared, though the hit's normal must still have
  // length 1.
  Vec3 normal{};
  // Compared for every hit, so the box and sphere cases that leave it out expect (0, 0).
  Vec2 texture_coord{};
};

// About 0.7071. It is half the diagonal of a unit square and also each component of a unit vector
// at 45 degrees, and the cases use it both ways.
const float kHalfDiagonal = std::sqrt(0.5f);

std::vector<ShapeCase> shape_cases() {
  // The size is captured by value because the returned function runs after this call has ended. A
  // unit box at z = 5 has its near face at 5 - 0.5 = 4.5.
  auto box = [](Vec3 size) { return [size](Node& n) { n.add<CollisionBox>().size = size; }; };
  return {
      {"box ahead", box({1, 1, 1}), {}, {0, 0, 1}, true, 4.5f, {0, 0, -1}},
      {"box beside the ray",
       [](Node& n) {
         n.add<CollisionBox>();
         // The box now spans x = 0.5 to 1.5, so the ray along x = 0 misses it.
         n.set_local_position({1, 0, 5});
       },
       {},
       {0, 0, 1},
       false},
      {"box turned 45 degrees",
       [](Node& n) {
         n.add<CollisionBox>();
         // An edge now points at the ray, at z = 5 - 0.7071. The faces run back from it at 45
         // degrees, so a ray 0.1 to the side travels 0.1 further, to about 4.393. Being off the
         // edge also makes the normal that of one definite face.
         n.set_local_euler_angles({0, 45, 0});
       },
       {0.1f, 0, 0},
       {0, 0, 1},
       true,
       5 - kHalfDiagonal + 0.1f,
       {kHalfDiagonal, 0, -kHalfDiagonal}},
      {"box stretched along z",
       [](Node& n) {
         n.add<CollisionBox>();
         // The half depth grows from 0.5 to 2, so the near face is at 5 - 2 = 3.
         n.set_local_scale({1, 1, 4});
       },
       {},
       {0, 0, 1},
       true,
       3,
       {0, 0, -1}},
      {"box passed at an angle", box({1, 1, 1}), {-5, 0, 0}, {1, 0, 0.5f}, false},
      {"box met at an angle",
       box({1, 1, 1}),
       {-5, 0, 0},
       {1, 0, 1},
       true,
       std::sqrt(50.0f) - std::sqrt(0.5f),
       {-1, 0, 0}},
      {"box from above", box({2, 2, 2}), {0, 10, 5}, {0, -1, 0}, true, 9, {0, 1, 0}},
      {"ray starting inside a box", box({20, 20, 20}), {}, {0, 0, 1}, false},
      {"sphere ahead",
       [](Node& n) { n.add<CollisionSphere>(); },
       {},
       {0, 0, 1},
       true,
       4.5f,
       {0, 0, -1}},
      {"sphere scaled keeps round by its largest scale",
       [](Node& n) {
         n.add<CollisionSphere>();
         // The largest scale applies in every direction: the radius is 0.5 * 3 = 1.5 and the hit
         // is at 5 - 1.5 = 3.5, although the scale along the ray is 1.
         n.set_local_scale({1, 3, 1});
       },
       {},
       {0, 0, 1},
       true,
       3.5f,
       {0, 0, -1}},
      {"sphere passed by",
       [](Node& n) {
         n.add<CollisionSphere>();
         // The centre is 0.6 from the ray, just more than the default radius of 0.5.
         n.set_local_position({0.6f, 0, 5});
       },
       {},
       {0, 0, 1},
       false},
      {"sphere met at an angle",
       [](Node& n) { n.add<CollisionSphere>().radius = 1; },
       {-5, 0, 0},
       {1, 0, 1},
       true,
       std::sqrt(50.0f) - 1,
       {-kHalfDiagonal, 0, -kHalfDiagonal}},
      {"ray starting inside a sphere",
       [](Node& n) { n.add<CollisionSphere>().radius = 10; },
       {},
       {0, 0, 1},
       false},
      {"quad at its middle",
       [](Node& n) { n.add<CollisionQuad>(); },
       {},
       {0, 0, 1},
       true,
       5,
       {0, 0, -1},
       {0.5f, 0.5f}},
      {"quad off its middle",
       [](Node& n) {
         // Texture coordinates run from 0 to 1 across the size: x = 0.5 gives 0.5 + 0.5 / 2 =
         // 0.75, and y = -1 gives 0.5 - 1 / 4 = 0.25.
         n.add<CollisionQuad>().size = {2, 4};
       },
       {0.5f, -1, 0},
       {0, 0, 1},
       true,
       5,
       {0, 0, -1},
       {0.75f, 0.25f}},
      {"quad from behind",
       [](Node& n) { n.add<CollisionQuad>(); },
       {0, 0, 10},
       {0, 0, -1},
       true,
       5,
       {0, 0, 1},
       {0.5f, 0.5f}},
      {"quad seen edge on",
       [](Node& n) {
         n.add<CollisionQuad>();
         // The ray now lies in the quad's plane, where there is no single meeting point, and this
         // counts as a miss.
         n.set_local_euler_angles({0, 90, 0});
       },
       {},
       {0, 0, 1},
       false},
      {"quad tilted back",
       [](Node& n) {
         n.add<CollisionQuad>();
         // At height 0.2 the tilted quad lies 0.2 * tan(60) = 0.346 further back. Measured along
         // the quad that height is 0.2 / cos(60) = 0.4, so the vertical texture coordinate is 0.5
         // + 0.4 = 0.9.
         n.set_local_euler_angles({60, 0, 0});
       },
       {0, 0.2f, 0},
       {0, 0, 1},
       true,
       5 + 0.2f * std::tan(60 * kDegToRad),
       {},
       {0.5f, 0.9f}},
      {"quad outside its edge",
       [](Node& n) { n.add<CollisionQuad>(); },
       {0.51f, 0, 0},
       {0, 0, 1},
       false},
      {"mesh quad with its texture coordinates",
       [](Node& n) {
         // For a 2 by 2 quad the hit at (-0.5, 0.5) gives 0.5 - 0.25 = 0.25 and 0.5 + 0.25 = 0.75.
         n.add<CollisionMesh>().mesh = std::make_shared<const Mesh>(Mesh::quad(2, 2));
       },
       {-0.5f, 0.5f, 0},
       {0, 0, 1},
       true,
       5,
       {0, 0, -1},
       {0.25f, 0.75f}},
      {"mesh cube scaled",
       [](Node& n) {
         n.add<CollisionMesh>().mesh = std::make_shared<const Mesh>(Mesh::cube(1));
         // The unit cube becomes 2 deep, so its near face is at 5 - 1 = 4. The texture coordinate
         // stays at the middle of the face, as scale does not affect it.
         n.set_local_scale({2, 2, 2});
       },
       {},
       {0, 0, 1},
       true,
       4,
       {0, 0, -1},
       {0.5f, 0.5f}},
      {"mesh cube passed by",
       [](Node& n) { n.add<CollisionMesh>().mesh = std::make_shared<const Mesh>(Mesh::cube(1)); },
       {0, 0.6f, 0},
       {0, 0, 1},
       false},
      {"mesh without a mesh", [](Node& n) { n.add<CollisionMesh>(); }, {}, {0, 0, 1}, false},
      {"box scaled to nothing",
       [](Node& n) {
         n.add<CollisionBox>();
         // A zero scale cannot be inverted. The ray runs through the flattened box at y = 0, yet
         // the result must be a clean miss.
         n.set_local_scale({1, 0, 1});
       },
       {},
       {0, 0, 1},
       false},
  };
}

TEST_F(PhysicsTest, EachShapeIsHitOrMissedAsItLies) {
  for (const ShapeCase& c : shape_cases()) {
    SCOPED_TRACE(c.name);
    // A world per case keeps the shapes of earlier cases out of the ray's way.
    World fresh;
    Node& node = fresh.create(c.name);
    node.set_local_position({0, 0, 5});
    c.make(node);
    auto hit = fresh.service<CollisionWorld>().cast_ray(c.origin, c.direction);
    // A mismatch ends the whole test here, so later cases are not tried. Past this line a missing
    // hit is an expected one.
    ASSERT_EQ(hit.has_value(), c.hits);
    if (!hit) continue;
    EXPECT_NEAR(hit->distance, c.distance, 1e-4f);
    // The direction is normalized because some cases pass longer ones. For the box met at an
    // angle, (1, 0, 1) from x = -5 reaches x = -0.5 after 4.5 * sqrt(2) = 6.364 units.
    expect_near(hit->point, c.origin + c.direction.normalized() * c.distance);
    if (c.normal != Vec3{}) expect_near(hit->normal, c.normal);
    EXPECT_NEAR(hit->normal.length(), 1, 1e-4f);
    EXPECT_NEAR(hit->texture_coord.x, c.texture_coord.x, 1e-4f);
    EXPECT_NEAR(hit->texture_coord.y, c.texture_coord.y, 1e-4f);
    EXPECT_EQ(hit->node(), &node);
    // Looked up by the base type, which finds whichever kind of shape the case added.
    EXPECT_EQ(hit->shape.get(), node.get<CollisionShape>());
  }
}

TEST_F(PhysicsTest, RaysStopAtTheirLength) {
  place<CollisionBox>("Box", {0, 0, 5});  // near face at 4.5
  EXPECT_FALSE(physics().cast_ray({}, {0, 0, 1}, 4.4f));
  // The limit is inclusive: a face exactly at the ray's length is hit.
  EXPECT_TRUE(physics().cast_ray({}, {0, 0, 1}, 4.5f));
  EXPECT_TRUE(physics().cast_ray({}, {0, 0, 1}, kUnlimited));
  EXPECT_TRUE(physics().cast_ray({}, {0, 0, 3}, 4.6f)) << "the direction's length is not used";
  // A negative length or a direction of zero length gives no hit.
  EXPECT_FALSE(physics().cast_ray({}, {0, 0, 1}, -1));
  EXPECT_FALSE(physics().cast_ray({}, {0, 0, 0}));
  EXPECT_TRUE(physics().cast_ray_all({}, {0, 0, 1}, 4.4f).empty());
}

TEST_F(PhysicsTest, LayersByNameChooseWhatIsHit) {
  // The name outlasts this test's world, so it is cleared again at the end.
  set_layer_name(8, "Gaze");
  CollisionQuad& gaze = place<CollisionQuad>("Target", {0, 0, 5});
  gaze.node().set_layer(layer_by_name("Gaze"));
  CollisionQuad& passed = place<CollisionQuad>("Ignored", {0, 0, 3});
  passed.node().set_layer(layer_by_name("Ignore"));
  CollisionQuad& ui = place<CollisionQuad>("Panel", {0, 0, 7});
  ui.node().set_layer(layer_by_name("UI"));
  ASSERT_EQ(layer_by_name("Ignore"), kIgnoreLayer);

  // Gives the name of the first shape hit within the layers. Along the ray stand Ignored at 3,
  // Target at 5 and Panel at 7, so each answer shows which layers were let through.
  auto nearest = [&](LayerSet layers) -> std::string {
    auto hit = physics().cast_ray({}, {0, 0, 1}, kUnlimited, layers);
    return hit ? hit->node()->name() : "nothing";
  };
  EXPECT_EQ(nearest(kDefaultLayers), "Target") << "the default passes the ignore layer";
  EXPECT_EQ(nearest(LayerSet::named({"Gaze"})), "Target");
  EXPECT_EQ(nearest(LayerSet::named({"UI"})), "Panel");
  EXPECT_EQ(nearest(LayerSet::named({"UI", "Ignore"})), "Ignored");
  EXPECT_EQ(nearest(LayerSet::named({"Default"})), "nothing");
  // An unknown name is skipped here and adds no layer, whereas in a layout it fails the build.
  EXPECT_EQ(nearest(LayerSet::named({"NoSuchLayer"})), "nothing");
  EXPECT_EQ(nearest(LayerSet{}), "nothing") << "an empty set never hits";
  EXPECT_EQ(nearest(LayerSet::all()), "Ignored");
  std::vector<std::string> names{"Gaze", "NoSuchLayer"};
  EXPECT_EQ(LayerSet::named(names), LayerSet::only(8));
  set_layer_name(8, "");
}

TEST_F(PhysicsTest, NearestHitFirst) {
  place<CollisionBox>("Far", {0, 0, 6});
  place<CollisionSphere>("Behind", {0, 0, -3});
  place<CollisionQuad>("Near", {0, 0, 3});
  // With a depth of 1 around z = 4.5 its near face is at 4, between Near at 3 and Far, whose face
  // is at 5.5. Placing Far first shows that the results are sorted by distance, not by creation.
  CollisionBox& volume = place<CollisionBox>("Volume", {0, 0, 4.5f});
  volume.is_trigger = true;
  volume.size = {3, 3, 1};

  auto hit = physics().cast_ray({}, {0, 0, 1});
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->node()->name(), "Near");

  auto all = physics().cast_ray_all({}, {0, 0, 1}, 10);
  std::vector<std::string> order;
  for (const auto& h : all) order.push_back(h.node()->name());
  EXPECT_EQ(order, (std::vector<std::string>{"Near", "Volume", "Far"}));
  EXPECT_FLOAT_EQ(all[1].distance, 4);

  // Leaves out the trigger volume, so Near and Far remain.
  auto solid_only = physics().cast_ray_all({}, {0, 0, 1}, 10, kDefaultLayers, TriggerHits::Ignore);
  EXPECT_EQ(solid_only.size(), 2u);
  // Far's face at 5.5 is past the limit of 5, which leaves Near and Volume.
  EXPECT_EQ(physics().cast_ray_all({}, {0, 0, 1}, 5).size(), 2u);
}

TEST_F(PhysicsTest, ShapesFollowTheirParents) {
  Node& parent = world.create("Parent");
  parent.set_local_position({0, 0, 10});
  parent.set_local_euler_angles({0, 90, 0});  // the parent's +x points along world -z
  parent.set_local_scale({2, 2, 2});
  CollisionBox& box = place<CollisionBox>("Child", {1, 0, 0}, &parent);
  // The local x of 1 is doubled by the scale and turned to -z, which gives 10 - 2 = 8.
  expect_near(box.node().position(), {0, 0, 8});

  auto hit = physics().cast_ray({}, {0, 0, 1});
  ASSERT_TRUE(hit);
  EXPECT_NEAR(hit->distance, 7, 1e-4f);  // a unit box doubled: near face 1 before its centre
  expect_near(hit->normal, {0, 0, -1});

  parent.set_local_position({3, 0, 10});  // the child moves out of the ray
  EXPECT_FALSE(physics().cast_ray({}, {0, 0, 1}));
  hit = physics().cast_ray({3, 0, 0}, {0, 0, 1});
  ASSERT_TRUE(hit);
  EXPECT_NEAR(hit->distance, 7, 1e-4f);

  // The box's half width along world x becomes 0.5 * 0.5 = 0.25, so it spans 2.75 to 3.25: the ray
  // at 3.3 misses and the one at 3.2 hits.
  parent.set_local_scale({2, 2, 0.5f});  // the parent's z is the child's world x
  EXPECT_FALSE(physics().cast_ray({3.3f, 0, 0}, {0, 0, 1}));
  EXPECT_TRUE(physics().cast_ray({3.2f, 0, 0}, {0, 0, 1}));
}

TEST_F(PhysicsTest, OnlyShapesTakingPartAreHit) {
  CollisionBox& box = place<CollisionBox>("Box", {0, 0, 5});
  box.set_enabled(false);
  EXPECT_FALSE(physics().cast_ray({}, {0, 0, 1}));
  box.set_enabled(true);
  box.node().set_active(false);
  EXPECT_FALSE(physics().cast_ray({}, {0, 0, 1}));
  box.node().set_active(true);
  EXPECT_TRUE(physics().cast_ray({}, {0, 0, 1}));

  // Taken while the box still exists and read after it is destroyed, to check that the record does
  // not keep a dangling node.
  auto kept = physics().cast_ray({}, {0, 0, 1});
  world.destroy(box.node());
  world.step();
  EXPECT_FALSE(physics().cast_ray({}, {0, 0, 1}));
  EXPECT_EQ(kept->node(), nullptr) << "a kept hit record reads as absent once its shape is gone";
}

TEST_F(PhysicsTest, CameraRayThroughAScreenPoint) {
  Node& eye = world.create("Camera");
  ViewCamera& camera = eye.add<ViewCamera>();
  camera.set_target(std::make_shared<RenderTarget>(100, 100));
  // With a square target and 90 degrees, the view reaches as far to each side as it does forward,
  // so at depth 5 the 100 pixels cover -5 to 5.
  camera.set_field_of_view(90);
  place<CollisionQuad>("Face", {0, 0, 5});
  place<CollisionQuad>("Corner", {4, 4, 5});

  // Turns a pixel position into a world ray and names what it hits. Heights grow upwards: 90 of
  // 100 lands at y = 4.
  auto through = [&](Vec2 screen) -> std::string {
    ViewRay ray = camera.screen_point_to_ray(screen);
    auto hit = physics().cast_ray({ray.origin, ray.direction});
    return hit ? hit->node()->name() : "nothing";
  };
  EXPECT_EQ(through({50, 50}), "Face");
  EXPECT_EQ(through({90, 90}), "Corner");  // 40 of 50 pixels off centre at 45 degrees: 4 at 5
  // Lands at (-4, 4), where no quad stands, so a mirrored x axis would be noticed.
  EXPECT_EQ(through({10, 90}), "nothing");
}

}  // namespace
