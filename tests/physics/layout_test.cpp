/*
 * Builds node trees from JSON layouts and checks that the physics components in them come out
 * configured, connected and usable. Component types are registered by name first, then build_nodes
 * turns the JSON into nodes or an error, and the test hands the root to the world's screen before
 * casting rays or stepping frames. Layer names and asset names are resolved during the build, so
 * names must be set and the asset source supplied before it. Bad names are expected to fail the
 * whole build with a message that points at the field.
 */
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <typeindex>

#include "engine/core/builtin_codecs.h"
#include "engine/core/layout.h"
#include "engine/core/registry.h"
#include "engine/render/mesh.h"
#include "tests/physics/physics_fixture.h"

namespace {

using namespace engine;
using physics_test::PhysicsTest;

// A component with a layer set field, as a gaze controller's target layers are.
class LayerUser : public Component {
 public:
  LayerSet layers;
};

// Counts the calls a layout binds to it.
class Counter : public Component {
 public:
  void Collect() { ++collected; }
  void Drop() { ++dropped; }
  int collected = 0;
  int dropped = 0;
};

class PhysicsLayoutTest : public PhysicsTest {
 protected:
  // Hides the base fixture's function of the same name, so the physics components have to be
  // registered here again. The names given here are the ones that layouts use for types, fields
  // and bound methods.
  static void SetUpTestSuite() {
    register_physics_components();
    component_registry().add<LayerUser>("LayerUser").field("layers", &LayerUser::layers);
    component_registry()
        .add<Counter>("Counter")
        .method("Collect", &Counter::Collect)
        .method("Drop", &Counter::Drop);
  }
};

TEST_F(PhysicsLayoutTest, LayoutsDeclareShapesAndLayers) {
  // Layer names are set outside any world, so they outlast this test. The name must exist before
  // build_nodes meets "Jewels", and it is cleared at the end to leave layer 9 unnamed for other
  // tests.
  set_layer_name(9, "Jewels");
  // Positions are relative to the parent, so with Game at z = 10 the face's sphere is centred at
  // (0, 0, 10) and the glass stands at z = 5. The jewel's node is at y = 3, but its box is shifted
  // by -1 and is 2 high, so it spans y = 1 to 3.
  auto nodes = build_nodes(Json::parse(R"([
    {"name": "Game", "position": [0, 0, 10], "children": [
      {"name": "face", "components": [{"type": "CollisionSphere", "fields": {"radius": 1}}]},
      {"name": "Jewel", "layer": "Jewels", "position": [0, 3, 0], "components": [
        {"type": "CollisionBox", "fields": {"trigger": true, "size": [1, 2, 1],
                                            "center": [0, -1, 0],
          "on_enter": [{"target": "Game/Jewel", "component": "Counter", "method": "Collect"}],
          "on_leave": [{"target": "Game/Jewel", "component": "Counter", "method": "Drop"}]}},
        {"type": "Counter"}]},
      {"name": "Glass", "layer": "Ignore", "position": [0, 0, -5],
       "components": [{"type": "CollisionQuad", "fields": {"size": [4, 4]}}]},
      {"name": "Gaze", "components": [
        {"type": "LayerUser", "fields": {"layers": ["Default", "Jewels"]}}]}]}])"),
                           "Game.json");
  ASSERT_TRUE(nodes.ok()) << nodes.error();
  // The root is moved out of the result, so from here on the tree is reached through this
  // reference and no longer through nodes.
  Node& game = world.screen().adopt_root(std::move(nodes.value()[0]));

  auto* box = game.find_child("Jewel")->get<CollisionBox>();
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->is_trigger);
  EXPECT_EQ(box->size, (Vec3{1, 2, 1}));
  LayerSet layers = game.find_child("Gaze")->get<LayerUser>()->layers;
  EXPECT_EQ(layers, LayerSet::named({"Default", "Jewels"}));

  // The glass in front is on the ignore layer: the default casts pass it.
  auto hit = physics().cast_ray({}, {0, 0, 1});
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->node()->name(), "face");
  // The sphere's centre is 10 away and its radius is 1, so the ray meets it at 9.
  EXPECT_NEAR(hit->distance, 9, 1e-4f);
  auto from_above = physics().cast_ray({0, 20, 10}, {0, -1, 0}, kUnlimited, layers);
  ASSERT_TRUE(from_above);
  EXPECT_EQ(from_above->node()->name(), "Jewel");
  // The box's top is at y = 3, so a ray from y = 20 travels 17. The face's top at y = 1 lies
  // further down the same ray, and the trigger box still counts as a hit.
  EXPECT_NEAR(from_above->distance, 17, 1e-4f);

  // The face sits in the jewel's volume, which reaches down to the face's top.
  int entered = 0;
  // The sphere's top and the box's bottom are both at y = 1, so this also relies on shapes that
  // just touch counting as overlapping.
  Connection c = box->entered.connect([&](CollisionShape& other) {
    EXPECT_EQ(other.node().name(), "face");
    ++entered;
  });
  world.step();  // the shapes start
  // Contacts are reported from the second frame on, because the first one only starts the shapes.
  world.step();
  EXPECT_EQ(entered, 1);
  auto* counter = game.find_child("Jewel")->get<Counter>();
  EXPECT_EQ(counter->collected, 1) << "the layout's listener hears the entry too";
  // Takes the sphere to y = -5, well below the box, so the next frame reports it leaving and adds
  // no second entry.
  game.find_child("face")->set_local_position({0, -5, 0});
  world.step();
  EXPECT_EQ(counter->dropped, 1);
  EXPECT_EQ(counter->collected, 1);

  // Copies carry the shapes' settings.
  Node& copy = world.instantiate(*game.find_child("Jewel"), nullptr);
  EXPECT_EQ(copy.get<CollisionBox>()->center, (Vec3{0, -1, 0}));
  set_layer_name(9, "");
}

// The meshes a bundle would hand out by name.
class MeshShelf : public AssetSource {
 public:
  // Returns the mesh only if both the name and the type match. The result is a shared_ptr<void>,
  // so the caller casts it back by the kind it asked for, and handing out another type would make
  // that cast wrong. Null means not found, which build_nodes turns into an error.
  std::shared_ptr<void> find_asset(std::string_view name, std::type_index kind) const override {
    if (name == "panel" && kind == std::type_index(typeid(Mesh))) return panel;
    return nullptr;
  }
  std::shared_ptr<Mesh> panel = std::make_shared<Mesh>(Mesh::quad(2, 1));
};

TEST_F(PhysicsLayoutTest, MeshShapesTakeTheirMeshFromTheBundle) {
  MeshShelf shelf;
  auto nodes = build_nodes(Json::parse(R"([{"name": "Screen", "position": [0, 0, 4],
      "components": [{"type": "CollisionMesh", "fields": {"mesh": "panel"}}]}])"),
                           "screen.bundle", &shelf);
  ASSERT_TRUE(nodes.ok()) << nodes.error();
  world.screen().adopt_root(std::move(nodes.value()[0]));
  auto hit = physics().cast_ray({0.5f, 0.25f, 0}, {0, 0, 1});
  ASSERT_TRUE(hit);
  // The panel is 2 wide and 1 high, centred on the node. A hit at x = 0.5 gives 0.5 + 0.5 / 2 =
  // 0.75, and y = 0.25 gives 0.5 + 0.25 / 1 = 0.75.
  EXPECT_NEAR(hit->texture_coord.x, 0.75f, 1e-4f);
  EXPECT_NEAR(hit->texture_coord.y, 0.75f, 1e-4f);

  auto missing = build_nodes(Json::parse(R"([{"name": "Screen",
      "components": [{"type": "CollisionMesh", "fields": {"mesh": "nowhere"}}]}])"),
                             "screen.bundle", &shelf);
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("field 'CollisionMesh.mesh'"), std::string::npos)
      << missing.error();
}

TEST_F(PhysicsLayoutTest, BadLayerSetsNameTheField) {
  struct Case {
    const char* layers;
    const char* error;
  };
  // Each error is matched as a part of the full message, so only the first case pins the field's
  // name. The number in the last case is 2^33, which does not fit in 32 layer bits.
  const Case cases[] = {
      {R"(["Default", "Nowhere"])", "field 'LayerUser.layers': unknown layer 'Nowhere'"},
      {R"("Nowhere")", "unknown layer 'Nowhere'"},
      {R"(true)", "expected layer bits, a layer name or a list of names"},
      {R"(8589934592)", "layer bits above 32"},
  };
  for (const Case& c : cases) {
    // Names the JSON value in failures, since the cases share the same assertions.
    SCOPED_TRACE(c.layers);
    auto nodes = build_nodes(Json::parse(std::string(R"([{"name": "A", "components": [
        {"type": "LayerUser", "fields": {"layers": )") +
                                         c.layers + "}}]}]"),
                             "A.json");
    ASSERT_FALSE(nodes.ok());
    EXPECT_NE(nodes.error().find(c.error), std::string::npos) << nodes.error();
  }
  auto numeric = build_nodes(Json::parse(R"([{"name": "A", "components": [
      {"type": "LayerUser", "fields": {"layers": 36}}]}])"),
                             "A.json");
  ASSERT_TRUE(numeric.ok()) << numeric.error();
  // A number is taken as the raw bits: 36 is 32 + 4, which means layers 5 and 2.
  EXPECT_EQ(numeric.value()[0]->get<LayerUser>()->layers, LayerSet{36});
  auto one = build_nodes(Json::parse(R"([{"name": "A", "components": [
      {"type": "LayerUser", "fields": {"layers": "UI"}}]}])"),
                         "A.json");
  ASSERT_TRUE(one.ok()) << one.error();
  // A single name may stand without a list. UI is layer 5 without being named by this test.
  EXPECT_EQ(one.value()[0]->get<LayerUser>()->layers, LayerSet::only(5));
}

}  // namespace
