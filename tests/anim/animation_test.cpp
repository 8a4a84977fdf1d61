/*
 * Plays small state lists, written as JSON, on a three-level object tree and checks the objects
 * after a counted number of frames. build() turns the text into nodes, and place() hands the root
 * to the world's screen, where stepping the world advances the AnimationMachine. The tests steer
 * it between frames with a trigger, a flag or play(), then read its state and the values its
 * tracks wrote. Bell sits on the same object as the machine and gives clip events something to
 * call. The component types must be registered before a layout is built, so the suite does that
 * once at its start.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/anim/anim.h"
#include "engine/core/builtin_codecs.h"
#include "engine/core/layout.h"
#include "engine/core/registry.h"
#include "engine/core/world.h"
#include "engine/ui/ui.h"

namespace {

using namespace engine;

// Counts the calls an animation event makes.
class Bell : public Component {
 public:
  void Ring() { rings.push_back(world().frame()); }
  // Runs from an event of the playing clip, so play() is called while the machine is still working
  // through that clip.
  void Leave() {
    if (auto* m = node().get<AnimationMachine>()) m->play("Idle");
  }
  std::vector<std::uint64_t> rings;
};

class AnimationTest : public ::testing::Test {
 protected:
  // build_nodes finds components by their "type" text and events find methods by name, so the
  // types and Bell's two methods must be registered before the first build. Registering once per
  // suite is enough, because the registry is shared by the tests while each test has its own
  // world.
  static void SetUpTestSuite() {
    register_animation_components();
    register_ui_components();
    component_registry()
        .add<Bell>("Bell")
        .method("Ring", &Bell::Ring)
        .method("Leave", &Bell::Leave);
  }
  // A step exact in binary, so clip ends land on frames.
  void SetUp() override { world.use_fixed_step(0.125); }

  // The states text is spliced into the layout as it stands, so it must be a complete JSON array.
  // "hero.json" is the source name that a build error has to mention.
  Result<NodeList> build(const std::string& states) {
    return build_nodes(Json::parse(R"([{"name": "Hero", "components": [
        {"type": "Bell"},
        {"type": "AnimationMachine", "fields": {"states": )" +
                                   states + R"(}}],
        "children": [{"name": "Body", "children": [{"name": "Glow",
          "components": [{"type": "UiGroup"}]}]}]}])"),
                       "hero.json");
  }
  // The layout has one root, Hero, so element 0 is moved out of the list and into the screen. The
  // returned reference is to the node now living there.
  Node& place(const std::string& states) {
    auto nodes = build(states);
    if (!nodes.ok()) ADD_FAILURE() << nodes.error();
    return world.screen().adopt_root(std::move(nodes.value()[0]));
  }

  World world;
};

// With 0.125 s frames, Jump enters at 0, reaches y = 2 and rings after four more frames, and ends
// after eight.
constexpr const char* kJumper = R"([
  {"name": "Idle", "transitions": [{"to": "Jump", "trigger": "JUMP"}]},
  {"name": "Jump", "length": 1,
   "tracks": [{"path": "Body", "property": "position",
               "keys": [[0, [0, 0, 0]], [0.5, [0, 2, 0]], [1, [0, 0, 0]]]}],
   "events": [{"time": 0.5, "method": "Ring"}],
   "transitions": [{"to": "Idle", "at_end": true}]}])";

TEST_F(AnimationTest, TriggerPlaysTheClipInTheSameFrameAndReturnsAtItsEnd) {
  Node& hero = place(kJumper);
  auto& machine = *hero.get<AnimationMachine>();
  Node& body = *hero.find_child("Body");
  world.step();
  EXPECT_EQ(machine.state_name(), "Idle");

  machine.set_trigger("JUMP");
  world.step();  // taken after this frame's Update: the clip's first key shows at once
  EXPECT_EQ(machine.state_name(), "Jump");
  EXPECT_FLOAT_EQ(machine.state_time(), 0);
  world.step();
  world.step();
  EXPECT_NEAR(body.local_position().y, 1.0f, 1e-4f);  // 0.25 s in, on the way to 2 at 0.5 s
  // A second jump asked for in mid-jump has no transition to take: it is dropped, not queued.
  machine.set_trigger("JUMP");
  // Six frames take the clip from 0.25 s to 1 s, passing the event at 0.5 s once.
  for (int i = 0; i < 6; ++i) world.step();
  EXPECT_EQ(machine.state_name(), "Idle");  // 1 s: the end, and back
  EXPECT_EQ(hero.get<Bell>()->rings.size(), 1u);
  // Had the second trigger been queued, Idle would take it in these frames and be in Jump again.
  for (int i = 0; i < 5; ++i) world.step();
  EXPECT_EQ(machine.state_name(), "Idle");
  EXPECT_NEAR(body.local_position().y, 0, 1e-4f);
}

TEST_F(AnimationTest, FlagsHoldAStateWhileTheyLast) {
  Node& hero = place(R"([
    {"name": "Idle", "transitions": [{"to": "Talk", "when": {"IsTalking": true}}]},
    {"name": "Talk", "loop": true,
     "tracks": [{"path": "Body", "property": "scale", "keys": [[0, [1, 1, 1]], [0.5, [1, 3, 1]]]}],
     "transitions": [{"to": "Idle", "when": {"IsTalking": false}}]}])");
  auto& machine = *hero.get<AnimationMachine>();
  world.step();
  machine.set_flag("IsTalking", true);
  EXPECT_TRUE(machine.flag("IsTalking"));
  // The first frame enters Talk at 0 and the other five add 0.625 s. Talk gives no length, so its
  // last key at 0.5 s sets the pass; 0.125 s into it is a quarter of the way from 1 to 3, which
  // gives 1.5.
  for (int i = 0; i < 6; ++i) {
    world.step();
    EXPECT_EQ(machine.state_name(), "Talk");
  }
  // 0.625 s into a 0.5 s loop: 0.125 s into the second pass.
  EXPECT_NEAR(hero.find_child("Body")->local_scale().y, 1.5f, 1e-4f);
  machine.set_flag("IsTalking", false);
  world.step();
  EXPECT_EQ(machine.state_name(), "Idle");
}

// One ring at entry plus two in each of four passes makes 9. The event at time 0 counts again at
// every wrap, including the wrap that falls on the last frame.
TEST_F(AnimationTest, LoopingEventsFireOncePerPassAndAtEntry) {
  Node& hero = place(R"([
    {"name": "Spin", "loop": true, "length": 0.25,
     "events": [{"time": 0, "method": "Ring"}, {"time": 0.125, "method": "Ring", "component": "Bell"}]}])");
  for (int i = 0; i < 9; ++i) world.step();  // the entry, then 1 s: four passes
  // At 0 (entry), then at 0.125 and at the wrap to 0 in each pass.
  EXPECT_EQ(hero.get<Bell>()->rings.size(), 9u);
}

TEST_F(AnimationTest, ActiveAndAlphaTracksAndAnEventThatSwitchesState) {
  Node& hero = place(R"([
    {"name": "Idle"},
    {"name": "Fade", "length": 1,
     "tracks": [{"path": "Body/Glow", "property": "alpha", "keys": [[0, 1], [1, 0]]},
                {"path": "Body", "property": "active", "keys": [[0, true], [0.3, false]]}],
     "events": [{"time": 0.5, "method": "Leave"}, {"time": 0.6, "method": "Ring"}]}])");
  auto& machine = *hero.get<AnimationMachine>();
  Node& body = *hero.find_child("Body");
  world.step();
  ASSERT_TRUE(machine.play("Fade"));
  EXPECT_FALSE(machine.play("Nowhere"));
  // The first frame after play() shows time 0, so three frames reach 0.25 s, where alpha is 1 -
  // 0.25 = 0.75.
  world.step();
  world.step();
  world.step();
  EXPECT_NEAR(body.find_child("Glow")->get<UiGroup>()->alpha, 0.75f, 1e-4f);
  EXPECT_TRUE(body.active_self());
  // At 0.375 s the 0.3 s key has been passed. An active track does not blend: it held true at 0.25
  // s and is false now.
  world.step();
  EXPECT_FALSE(body.active_self());
  world.step();  // 0.5 s: Leave switches to Idle; the old clip's later event never fires
  EXPECT_EQ(machine.state_name(), "Idle");
  // Enough frames to carry the old clip past 0.6 s, so a Ring left over from Fade would show up
  // here.
  for (int i = 0; i < 5; ++i) world.step();
  EXPECT_TRUE(hero.get<Bell>()->rings.empty());
}

// The track path "Body" must resolve below the copy, not below the node it was copied from. Three
// frames put the copy at 0.25 s and y = 1, while the first hero stays in Idle at exactly 0.
TEST_F(AnimationTest, CopiesPlayOnTheirOwnObjects) {
  Node& hero = place(kJumper);
  Node& copy = world.instantiate(hero, nullptr);
  world.step();
  copy.get<AnimationMachine>()->set_trigger("JUMP");
  for (int i = 0; i < 3; ++i) world.step();
  EXPECT_EQ(copy.get<AnimationMachine>()->state_name(), "Jump");
  EXPECT_EQ(hero.get<AnimationMachine>()->state_name(), "Idle");
  EXPECT_NEAR(copy.find_child("Body")->local_position().y, 1.0f, 1e-4f);
  EXPECT_EQ(hero.find_child("Body")->local_position().y, 0);
}

// States are checked while the nodes are built, so no world is stepped here. Each expected text is
// a part of the error that holds the field's path with its array indexes; an out-of-order key or a
// repeated name is reported at the later of the two entries.
TEST_F(AnimationTest, BadStatesAreRefusedWithTheObjectAndFieldNamed) {
  struct Case {
    const char* states;
    const char* error;
  };
  const Case cases[] = {
      {R"([{"name": "Idle", "transitions": [{"to": "Jump", "trigger": "JUMP"}]}])",
       "object 'Hero': field 'AnimationMachine.states[0].transitions[0].to': no state 'Jump'"},
      {R"([{"name": "Idle", "events": [{"time": 0, "method": "Sing"}]}])",
       "field 'AnimationMachine.states[0].events[0].method': no component of 'Hero' has a method "
       "'Sing'"},
      {R"([{"name": "Idle", "events": [{"method": "Ring", "component": "AnimationMachine"}]}])",
       "no component of 'Hero' has a method 'Ring'"},
      {R"([{"name": "Idle", "tracks": [{"path": "Legs", "property": "position", "keys": [[0, [0, 0, 0]]]}]}])",
       "field 'AnimationMachine.states[0].tracks[0].path': no object 'Legs' below 'Hero'"},
      {R"([{"name": "Idle", "tracks": [{"property": "colour", "keys": [[0, 1]]}]}])",
       "field 'AnimationMachine.states[0].tracks[0].property'"},
      {R"([{"name": "Idle", "tracks": [{"property": "alpha", "keys": [[1, 1], [0, 0]]}]}])",
       "field 'AnimationMachine.states[0].tracks[0].keys[1]': keys are out of time order"},
      {R"([{"name": "A"}, {"name": "A"}])",
       "field 'AnimationMachine.states[1].name': a second state named 'A'"},
      {R"([{"loop": true}])", "field 'AnimationMachine.states[0].name': a state needs a name"},
  };
  for (const Case& c : cases) {
    auto nodes = build(c.states);
    ASSERT_FALSE(nodes.ok()) << c.states;
    EXPECT_NE(nodes.error().find(c.error), std::string::npos) << nodes.error();
    EXPECT_NE(nodes.error().find("hero.json"), std::string::npos) << nodes.error();
  }
}

}  // namespace
