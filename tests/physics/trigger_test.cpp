#include <string>
#include <vector>

#include "tests/physics/physics_fixture.h"

namespace {

using namespace engine;
using physics_test::PhysicsTest;

// Moves its node by `step` in every Update, as an animation would.
class Mover : public Component {
 public:
  Vec3 step;
  Vec3 turn;  // degrees per frame
  void Update() override {
    node().translate(step, Space::World);
    node().rotate(turn);
  }
};

// Writes down what a shape hears, with the frame it heard it in.
class TriggerLog {
 public:
  void watch(CollisionShape& shape) {
    World& world = shape.world();
    std::string name = shape.node().name();
    connections_.push_back(shape.entered.connect([this, &world, name](CollisionShape& other) {
      lines.push_back(std::to_string(world.frame()) + " " + name + " entered by " +
                      other.node().name());
    }));
    connections_.push_back(shape.left.connect([this, &world, name](CollisionShape& other) {
      lines.push_back(std::to_string(world.frame()) + " " + name + " left by " +
                      other.node().name());
    }));
  }
  std::vector<std::string> lines;

 private:
  std::vector<Connection> connections_;
};

using Lines = std::vector<std::string>;

TEST_F(PhysicsTest, ShapesMovingThroughATriggerEnterAndLeave) {
  CollisionBox& gate = place<CollisionBox>("Gate", {0, 0, 0});
  gate.is_trigger = true;
  CollisionSphere& ball = place<CollisionSphere>("Ball", {-3, 0, 0});
  ball.radius = 0.25f;
  ball.node().add<Mover>().step = {0.5f, 0, 0};
  TriggerLog log;
  log.watch(gate);
  log.watch(ball);

  for (int i = 0; i < 12; ++i) world.step();
  // The ball first reaches the gate in frame 5 (x = -0.5) and clears it in frame 8 (x = 1);
  // each is reported at the start of the next frame.
  EXPECT_EQ(log.lines, (Lines{"6 Gate entered by Ball", "6 Ball entered by Gate",
                              "9 Gate left by Ball", "9 Ball left by Gate"}));
}

TEST_F(PhysicsTest, TriggersMoveWithTheirAnimatedParents) {
  Node& arm = world.create("Arm");
  arm.add<Mover>().turn = {0, 10, 0};
  CollisionSphere& jewel = place<CollisionSphere>("Jewel", {2, 0, 0}, &arm);
  jewel.is_trigger = true;
  jewel.radius = 0.2f;
  place<CollisionBox>("Post", {0, 0, -2}).size = {0.2f, 1, 0.2f};
  TriggerLog log;
  log.watch(jewel);

  // Turning 10 degrees a frame about y carries the jewel from +x to -z at frame 9.
  for (int i = 0; i < 12; ++i) world.step();
  EXPECT_EQ(log.lines, (Lines{"10 Jewel entered by Post", "11 Jewel left by Post"}));
}

TEST_F(PhysicsTest, ContactsEndWhenAShapeStopsTakingPart) {
  CollisionBox& zone = place<CollisionBox>("Zone", {0, 0, 0});
  zone.is_trigger = true;
  zone.size = {4, 4, 4};
  CollisionBox& a = place<CollisionBox>("A", {1, 0, 0});
  CollisionSphere& b = place<CollisionSphere>("B", {-1, 0, 0});
  TriggerLog log;
  log.watch(zone);
  world.step();  // the shapes start
  world.step();
  EXPECT_EQ(log.lines, (Lines{"2 Zone entered by A", "2 Zone entered by B"}));

  // A destroyed shape is gone without a report; a disabled one is reported leaving.
  log.lines.clear();
  world.destroy(a.node());
  b.set_enabled(false);
  world.step();
  world.step();
  EXPECT_EQ(log.lines, (Lines{"3 Zone left by B"}));

  log.lines.clear();
  b.set_enabled(true);
  place<CollisionBox>("C", {0, 1, 0});
  world.step();
  world.step();
  EXPECT_EQ(log.lines, (Lines{"5 Zone entered by B", "6 Zone entered by C"}));

  // A trigger destroyed with shapes inside reports nothing to them.
  TriggerLog other_side;
  other_side.watch(b);
  world.destroy(zone.node());
  world.step();
  world.step();
  EXPECT_TRUE(other_side.lines.empty()) << other_side.lines.front();
}

TEST_F(PhysicsTest, ATriggerThatRemovesItselfOnEntryIsReportedOnce) {
  // As a collected jewel does: it destroys its own object when something enters it.
  CollisionSphere& jewel = place<CollisionSphere>("Jewel", {0, 0, 0});
  jewel.is_trigger = true;
  int collected = 0;
  Connection c = jewel.entered.connect([&](CollisionShape&) {
    ++collected;
    world.destroy(jewel.node());
  });
  CollisionBox& hand = place<CollisionBox>("Hand", {-2, 0, 0});
  hand.node().add<Mover>().step = {0.25f, 0, 0};
  for (int i = 0; i < 20; ++i) world.step();
  EXPECT_EQ(collected, 1);
  EXPECT_EQ(world.find("Jewel"), nullptr);
}

TEST_F(PhysicsTest, OnlyTriggerAgainstShapeOnOtherObjectsMakeContacts) {
  CollisionBox& a = place<CollisionBox>("A", {0, 0, 0});
  a.is_trigger = true;
  CollisionBox& b = place<CollisionBox>("B", {0.8f, 0, 0});  // two triggers overlap
  b.is_trigger = true;
  place<CollisionBox>("C", {0, 0.5f, 0});                  // overlaps both triggers
  CollisionSphere& own = a.node().add<CollisionSphere>();  // inside A, out of B's reach
  own.radius = 0.1f;
  TriggerLog log;
  log.watch(a);
  log.watch(b);
  log.watch(own);
  world.step();
  world.step();
  EXPECT_EQ(log.lines, (Lines{"2 A entered by C", "2 B entered by C"}));
}

TEST_F(PhysicsTest, OverlapFollowsTheShapesAsTheyLie) {
  struct Case {
    const char* name;
    Vec3 other_position;
    Vec3 other_angles;
    bool sphere;
    bool touching;
  };
  // A trigger box of size 1 at the origin against a unit box or a sphere of radius 0.5.
  const Case cases[] = {
      {"boxes apart", {1.1f, 0, 0}, {}, false, false},
      {"boxes face to face", {1, 0, 0}, {}, false, true},
      {"turned box reaches with its edge", {1.2f, 0, 0}, {0, 45, 0}, false, true},
      {"turned box out of reach", {1.25f, 0, 0}, {0, 45, 0}, false, false},
      {"turned box beside a corner", {1.1f, 1.1f, 0}, {0, 0, 45}, false, false},
      {"sphere near a corner but outside", {0.9f, 0.9f, 0}, {}, true, false},
      {"sphere at a face", {0.95f, 0, 0}, {}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World fresh;
    fresh.create("Trigger").add<CollisionBox>().is_trigger = true;
    Node& other = fresh.create("Other");
    other.set_local_position(c.other_position);
    other.set_local_euler_angles(c.other_angles);
    CollisionShape& shape = c.sphere ? static_cast<CollisionShape&>(other.add<CollisionSphere>())
                                     : other.add<CollisionBox>();
    int entered = 0;
    Connection con = shape.entered.connect([&](CollisionShape&) { ++entered; });
    fresh.step();
    fresh.step();
    EXPECT_EQ(entered, c.touching ? 1 : 0);
  }
}

// Connects to its node's shape when it starts, as content behaviours do.
class EntryCounter : public Component {
 public:
  void Start() override {
    connection_ =
        node().get<CollisionShape>()->entered.connect([this](CollisionShape&) { ++entries; });
  }
  int entries = 0;

 private:
  Connection connection_;
};

TEST_F(PhysicsTest, AListenerConnectedInStartHearsAnOverlapFromTheStart) {
  CollisionSphere& jewel = place<CollisionSphere>("Jewel", {0, 0, 0});
  jewel.is_trigger = true;
  EntryCounter& counter = jewel.node().add<EntryCounter>();
  place<CollisionBox>("Hand", {0.2f, 0, 0});
  for (int i = 0; i < 3; ++i) world.step();
  EXPECT_EQ(counter.entries, 1);

  // The same for a shape made during a frame, next to one already there.
  Node& late = world.create("Late");
  late.set_local_position({0, 0.2f, 0});
  CollisionBox& box = late.add<CollisionBox>();
  box.is_trigger = true;
  EntryCounter& late_counter = late.add<EntryCounter>();
  for (int i = 0; i < 3; ++i) world.step();
  EXPECT_EQ(late_counter.entries, 1);
}

}  // namespace
