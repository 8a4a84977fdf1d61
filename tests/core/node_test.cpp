// Objects: hierarchy, placement in the left-handed frame, deferred destroy, weak references
// and copies with remapped references.
#include <gtest/gtest.h>

#include "engine/core/builtin_codecs.h"
#include "engine/core/event.h"
#include "engine/core/node.h"
#include "engine/core/registry.h"
#include "engine/core/world.h"

namespace engine {
namespace {

void expect_near(Vec3 a, Vec3 b) {
  EXPECT_NEAR(a.x, b.x, 1e-4f);
  EXPECT_NEAR(a.y, b.y, 1e-4f);
  EXPECT_NEAR(a.z, b.z, 1e-4f);
}

// Holds the forms of reference a copy has to deal with: a node, a component, a list of nodes and
// an event whose persistent calls name a target.
struct Pointer : Component {
  Ref<Node> target;
  Ref<Pointer> peer;
  std::vector<Ref<Node>> many;
  float speed = 0;
  int pokes = 0;
  EventList<> on_poke;
  void Poke() { ++pokes; }
};

struct Counted : Component {
  // Static, so the count outlives the destroyed components; a test that reads it must reset it
  // first.
  static inline int destroyed = 0;
  void OnDestroy() override { ++destroyed; }
};

class NodeTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite, so the type is registered a single time although each test gets
  // its own world. The strings given here are the names a persistent call uses to reach a method.
  static void SetUpTestSuite() {
    component_registry()
        .add<Pointer>("Pointer")
        .field("target", &Pointer::target)
        .field("peer", &Pointer::peer)
        .field("many", &Pointer::many)
        .field("speed", &Pointer::speed)
        .field("on_poke", &Pointer::on_poke)
        .method("Poke", &Pointer::Poke);
  }
  World world;
};

TEST_F(NodeTest, ChildrenFollowTheirParentInTheLeftHandedFrame) {
  Node& parent = world.create("parent");
  Node& child = parent.add_child("child");
  child.set_local_position({0, 0, 1});
  parent.set_local_position({1, 2, 3});
  // A 90 degree turn about y sends +z to +x, so the child's offset (0, 0, 1) becomes (1, 0, 0) and
  // lands at (2, 2, 3).
  parent.set_local_euler_angles({0, 90, 0});  // forward turns to the right
  expect_near(child.position(), {2, 2, 3});
  expect_near(parent.forward(), {1, 0, 0});
  // The parent's scale also stretches the child's offset, from 1 to 2 along x.
  parent.set_local_scale({2, 2, 2});
  expect_near(child.position(), {3, 2, 3});
  // The world offset from the parent is (0, 0, 2). Undoing the turn gives (-2, 0, 0), and undoing
  // the scale of 2 gives (-1, 0, 0).
  child.set_position({1, 2, 5});
  expect_near(child.local_position(), {-1, 0, 0});
}

TEST_F(NodeTest, TurnsAboutItsOwnAxes) {
  Node& n = world.create("n");
  n.rotate({0, 90, 0});
  // After the first turn the node's own x axis points along (0, 0, -1). Pitching about it tips
  // forward from (1, 0, 0) down to (0, -1, 0) and leaves right unchanged.
  n.rotate({90, 0, 0}, Space::Self);  // pitch about the turned x axis
  expect_near(n.forward(), {0, -1, 0});
  expect_near(n.right(), {0, 0, -1});
  // At a pitch of 90 the y and z angles can be traded against each other, so only x has a definite
  // value to check.
  Vec3 e = n.euler_angles();
  EXPECT_NEAR(e.x, 90, 1e-2);
}

TEST_F(NodeTest, ReparentingKeepsWorldOrLocalPlacementAndMovesToTheEnd) {
  Node& a = world.create("a");
  Node& b = world.create("b");
  b.set_local_position({5, 0, 0});
  Node& x = a.add_child("x");
  a.add_child("y");
  x.set_local_position({1, 0, 0});
  // The world x stays 1 under a parent at 5, so the local x becomes 1 - 5 = -4.
  x.set_parent(&b, Placement::KeepWorld);
  expect_near(x.position(), {1, 0, 0});
  // The -4 is now carried over as it is. The node rejoins behind y, hence index 1, even though it
  // was a's first child before it left.
  x.set_parent(&a, Placement::KeepLocal);
  expect_near(x.local_position(), {-4, 0, 0});
  EXPECT_EQ(x.sibling_index(), 1u);
  x.move_to_first_sibling();
  EXPECT_EQ(&a.child(0), &x);
  EXPECT_EQ(world.find("a/x"), &x);
  EXPECT_EQ(x.path(), "a/x");
}

TEST_F(NodeTest, DestroyIsDeferredAndReferencesReadAbsentAfterwards) {
  Node& n = world.create("n");
  Node& child = n.add_child("child");
  child.add<Counted>();
  auto& c = n.add<Counted>();
  // Taken before the destroy, so the test can watch the same references turn from present to
  // absent.
  Ref<Node> node_ref = n, child_ref = child;
  Ref<Counted> comp_ref = c;
  Counted::destroyed = 0;
  world.destroy(n);
  world.destroy(n);  // twice is harmless
  EXPECT_TRUE(node_ref && comp_ref) << "still there until the end of the frame";
  // The pending destroys are carried out by the end of this step.
  world.step();
  EXPECT_FALSE(node_ref);
  EXPECT_FALSE(child_ref);
  EXPECT_FALSE(comp_ref);
  // One call for the component on n and one for the child's; the repeated request adds none.
  EXPECT_EQ(Counted::destroyed, 2);
  EXPECT_EQ(world.find("n"), nullptr);
}

// Asks for another destroy while its own is being carried out, so the pending set grows during the
// flush.
struct TakesAlong : Component {
  Ref<Node> other;
  void OnDestroy() override {
    if (other) world().destroy(*other);
  }
};

TEST_F(NodeTest, ADestroyAskedForInOnDestroyHappensInTheSameFlush) {
  Node& first = world.create("first");
  Node& second = world.create("second");
  // The two point at each other, so the flush must cope with a cycle as well as with a late
  // request.
  first.add<TakesAlong>().other = second;
  second.add<TakesAlong>().other = first;  // asks again for one already going: harmless
  Ref<Node> a = first, b = second;
  world.destroy(first);
  world.step();
  EXPECT_FALSE(a);
  EXPECT_FALSE(b);
  EXPECT_TRUE(world.screen().roots().empty());
}

TEST_F(NodeTest, DestroyingOneComponentKeepsTheObject) {
  Node& n = world.create("n");
  auto& c = n.add<Counted>();
  Ref<Counted> ref = c;
  // Given a component, destroy takes only that component; its node stays and can still be found by
  // path.
  world.destroy(c);
  world.step();
  EXPECT_FALSE(ref);
  EXPECT_EQ(n.get<Counted>(), nullptr);
  EXPECT_EQ(world.find("n"), &n);
}

TEST_F(NodeTest, CopiesRemapReferencesInsideAndKeepThoseOutside) {
  Node& outside = world.create("outside");
  Node& original = world.create("template");
  Node& part = original.add_child("part");
  auto& p = original.add<Pointer>();
  auto& q = part.add<Pointer>();
  p.target = part;
  p.peer = q;
  // Mixes a target inside the copied subtree with one outside it, so remapping has to be decided
  // per element.
  p.many = {Ref<Node>(part), Ref<Node>(outside)};
  p.speed = 3;
  q.target = outside;
  // A persistent call is plain data: a target node, a component name and a method name. That is
  // why it can be copied and remapped, unlike a listener that is a closure.
  p.on_poke.add_persistent({Ref<Node>(part), "Pointer", "Poke"});
  p.on_poke.add_listener([] {});  // runtime listeners are not copied

  // The copy is placed under outside, yet outside is not part of the copied subtree, so references
  // to it must stay as they are.
  Node& copy = world.instantiate(original, &outside);
  auto* cp = copy.get<Pointer>();
  Node* copy_part = copy.find_child("part");
  ASSERT_TRUE(cp && copy_part);
  EXPECT_EQ(copy.parent(), &outside);
  EXPECT_EQ(cp->target.get(), copy_part);
  EXPECT_EQ(cp->peer.get(), copy_part->get<Pointer>());
  EXPECT_EQ(cp->many[0].get(), copy_part);
  EXPECT_EQ(cp->many[1].get(), &outside);
  EXPECT_EQ(copy_part->get<Pointer>()->target.get(), &outside);
  EXPECT_EQ(cp->speed, 3);
  EXPECT_EQ(cp->on_poke.persistent_count(), 1);
  EXPECT_EQ(cp->on_poke.listener_count(), 0);
  // Proves that the event's target was remapped too: the poke reaches the copied part, and the
  // original's count stays 0.
  cp->on_poke.invoke();
  EXPECT_EQ(copy_part->get<Pointer>()->pokes, 1);
  EXPECT_EQ(q.pokes, 0);
}

TEST_F(NodeTest, EventListenersSurviveChangesDuringTheCall) {
  EventList<int> event;
  std::vector<int> seen;
  int second = 0;
  // Call 1 logs 1, drops the second listener and adds one that has to wait. Call 2 logs 2, then
  // the listener added in call 1 logs 102; the one added during call 2 waits in turn.
  event.add_listener([&](int v) {
    seen.push_back(v);
    event.remove_listener(second);  // removed while running: skipped this time
    event.add_listener([&](int w) { seen.push_back(100 + w); });  // runs from the next call
  });
  second = event.add_listener([&](int v) { seen.push_back(-v); });
  event.invoke(1);
  EXPECT_EQ(seen, std::vector<int>{1});
  seen.clear();
  event.invoke(2);
  EXPECT_EQ(seen, (std::vector<int>{2, 102}));
}

TEST_F(NodeTest, FindsByNameAndTagAmongActiveObjects) {
  Node& a = world.create("a");
  Node& hidden = a.add_child("target");
  hidden.set_tag("CommonUI");
  // Only the parent is switched off, so the search has to take the ancestors' state into account
  // to pass over the child.
  a.set_active(false);
  Node& shown = world.create("b").add_child("target");
  shown.set_tag("CommonUI");
  EXPECT_EQ(world.find_by_name("target"), &shown);
  EXPECT_EQ(world.find_with_tag("CommonUI"), &shown);
  EXPECT_EQ(world.find("a/target"), &hidden) << "paths find inactive objects too";
  EXPECT_EQ(world.find_all_with_tag("CommonUI").size(), 1u);
}

}  // namespace
}  // namespace engine
