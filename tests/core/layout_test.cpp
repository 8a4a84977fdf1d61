// Screens and templates from JSON: fields, references, listeners, and the errors of bad
// layouts, which name the file and the object and leave nothing half-built.
#include <gtest/gtest.h>

#include <fstream>

#include "engine/core/builtin_codecs.h"
#include "engine/core/layout.h"
#include "engine/core/world.h"
#include "tests/support/temp_folder.h"

namespace engine {
namespace {

// Layouts give these values by the names registered in SetUpTestSuite, so an unregistered text
// such as "Warp" is an error.
enum class Mode { Off = 0, Slow = 1, Fast = 2 };

// A component with one field for each kind of value the tests put in a layout, and methods that
// differ in their parameters, so listeners can be matched and refused. The methods leave their
// traces in the fields.
struct Gadget : Component {
  static inline int made = 0;
  Gadget() { ++made; }
  Gadget(const Gadget&) = delete;
  int count = 0;
  float rate = 0;
  bool on = false;
  std::string label;
  Mode mode = Mode::Off;
  Vec3 offset;
  Color tint;
  Ref<Node> other;
  Ref<Gadget> buddy;
  EventList<int> on_value;
  int received = 0;
  void Take(int v) { received = v; }
  // Adds to what is there, while Take overwrites it, so the result tells which of the two ran
  // first.
  void Ping() { ++received; }
  void Named(std::string text) { label = text; }
  void Switch(bool value) { on = value; }
  void Scale(float value) { rate = value; }
  // Two parameters fit neither the one value of the event nor a single constant from the layout,
  // so a listener for it must be refused.
  void Pair(int, int) {}
};

class LayoutTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite, before its first test, because the registry is shared by the
  // tests. The registered texts are the ones layouts must use and the errors quote.
  static void SetUpTestSuite() {
    auto& r = component_registry();
    r.add<Gadget>("Gadget")
        .field("count", &Gadget::count)
        .field("rate", &Gadget::rate)
        .field("on", &Gadget::on)
        .field("label", &Gadget::label)
        .field("mode", &Gadget::mode)
        .field("offset", &Gadget::offset)
        .field("tint", &Gadget::tint)
        .field("other", &Gadget::other)
        .field("buddy", &Gadget::buddy)
        .field("on_value", &Gadget::on_value)
        .method("Take", &Gadget::Take)
        .method("Ping", &Gadget::Ping)
        .method("Named", &Gadget::Named)
        .method("Switch", &Gadget::Switch)
        .method("Scale", &Gadget::Scale)
        .method("Pair", &Gadget::Pair);
    r.add_enum<Mode>({{"Off", Mode::Off}, {"Slow", Mode::Slow}, {"Fast", Mode::Fast}});
  }

  // No file is opened: "test.json" is just the name that the expected errors begin with. The text
  // goes straight to the parser, without the depth limit that the parse_json tests check.
  Result<NodeList> build(const char* text) { return build_nodes(Json::parse(text), "test.json"); }
};

TEST_F(LayoutTest, BuildsObjectsFieldsReferencesAndListeners) {
  // A comes before B in the layout and yet refers to it, so references can be settled only when
  // the objects they name have been built.
  auto nodes = build(R"([
    {"name": "Canvas", "layer": "UI", "position": [1, 2, 3], "rotation": [0, 90, 0],
     "children": [
       {"name": "A", "active": false, "components": [{"type": "Gadget", "fields": {
          "count": 3, "rate": 0.5, "on": true, "label": "x", "mode": "Fast",
          "offset": [1, 0, 0], "tint": [1, 0, 0], "other": "Canvas/B", "buddy": "Canvas/B",
          "on_value": [{"target": "Canvas/B", "component": "Gadget", "method": "Take"},
                       {"target": "Canvas/B", "component": "Gadget", "method": "Ping"}]}}]},
       {"name": "B", "components": [{"type": "Gadget", "enabled": false}]}]}])");
  ASSERT_TRUE(nodes.ok()) << nodes.error();
  Node& canvas = *nodes.value()[0];
  // The layout names the layer, and "UI" stands for number 5.
  EXPECT_EQ(canvas.layer(), 5);
  Node* a = canvas.find_child("A");
  Node* b = canvas.find_child("B");
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(a->active_self());
  auto* g = a->get<Gadget>();
  EXPECT_EQ(g->count, 3);
  EXPECT_FLOAT_EQ(g->rate, 0.5f);
  EXPECT_TRUE(g->on);
  EXPECT_EQ(g->mode, Mode::Fast);
  // Three numbers are enough for a colour; alpha is then 1.
  EXPECT_EQ(g->tint, (Color{1, 0, 0, 1}));
  EXPECT_EQ(g->other.get(), b);
  EXPECT_EQ(g->buddy.get(), b->get<Gadget>());
  EXPECT_FALSE(b->get<Gadget>()->enabled());
  EXPECT_EQ(g->on_value.persistent_count(), 2);
  // Take sets 7 and Ping makes it 8. Called the other way round, the result would be 7, so this
  // also checks that listeners run in layout order.
  g->on_value.invoke(7);
  EXPECT_EQ(b->get<Gadget>()->received, 8) << "Take(7), then the parameterless Ping";
}

TEST_F(LayoutTest, ListenersCallOneParameterMethodsWithTheLayoutsConstant) {
  // The first four listeners each carry a constant for another parameter type and act on B. The
  // last has none and acts on C, so the two ways of passing a value do not mix in one object.
  auto nodes = build(R"([
    {"name": "A", "components": [{"type": "Gadget", "fields": {"on_value": [
       {"target": "B", "component": "Gadget", "method": "Switch", "argument": true},
       {"target": "B", "component": "Gadget", "method": "Take", "argument": -4},
       {"target": "B", "component": "Gadget", "method": "Scale", "argument": 2},
       {"target": "B", "component": "Gadget", "method": "Named", "argument": "go"},
       {"target": "C", "component": "Gadget", "method": "Take"}]}}]},
    {"name": "B", "components": [{"type": "Gadget"}]},
    {"name": "C", "components": [{"type": "Gadget"}]}])");
  ASSERT_TRUE(nodes.ok()) << nodes.error();
  auto& event = nodes.value()[0]->get<Gadget>()->on_value;
  const Gadget& b = *nodes.value()[1]->get<Gadget>();
  const Gadget& c = *nodes.value()[2]->get<Gadget>();
  event.invoke(9);
  EXPECT_TRUE(b.on);
  EXPECT_EQ(b.received, -4) << "the constant, not the event's 9";
  EXPECT_FLOAT_EQ(b.rate, 2) << "an integer in the layout is a number for a float";
  EXPECT_EQ(b.label, "go");
  EXPECT_EQ(c.received, 9) << "a listener without a constant still takes the event's value";

  // A copied event list (a template placed again) keeps the constants.
  EventList<int> copy = event;
  // Reset so that the -4 below must come from the copied list and not from the first invoke.
  nodes.value()[1]->get<Gadget>()->received = 0;
  copy.invoke(1);
  EXPECT_EQ(b.received, -4);
}

TEST_F(LayoutTest, BadLayoutsNameTheFileTheObjectAndTheFault) {
  // An empty message marks a layout that must build. The others hold a part of the error, and some
  // leave out the file and object in front of it.
  struct Case {
    const char* layout;
    const char* message;
  };
  // The cases go from unknown names over wrong value types and references to listeners and object
  // keys. Numbers are not bent to fit: 1.5 is no integer, 1 is no truth value, and 3000000000 is
  // above 2147483647, the largest 32-bit int.
  const Case cases[] = {
      {R"([{"name": "P", "children": [{"name": "Q", "components": [{"type": "Gizmo"}]}]}])",
       "test.json: object 'P/Q': unknown component type 'Gizmo'"},
      {R"([{"name": "P", "components": [{"type": "Gadget", "fields": {"cuont": 1}}]}])",
       "test.json: object 'P': Gadget has no field 'cuont'"},
      {R"([{"name": "P", "components": [{"type": "Gadget", "fields": {"count": "3"}}]}])",
       "test.json: object 'P': field 'Gadget.count': expected a number"},
      {R"([{"name": "P", "components": [{"type": "Gadget", "fields": {"count": 1.5}}]}])",
       "expected an integer"},
      {R"([{"name": "P", "components": [{"type": "Gadget", "fields": {"mode": "Warp"}}]}])",
       "unknown value 'Warp'"},
      {R"([{"name": "P", "components": [{"type": "Gadget", "fields": {"other": "P/Nope"}}]}])",
       "test.json: object 'P': field 'Gadget.other': unknown reference 'P/Nope'"},
      {R"([{"name": "P", "components": [{"type": "Gadget", "fields": {"buddy": "P"}}]},
           {"name": "R"}])",
       ""},  // valid: a component may point at its own object
      {R"([{"name": "P", "components": [{"type": "Gadget", "fields": {"buddy": "R"}}]},
           {"name": "R"}])",
       "object 'R' has no Gadget"},
      {R"([{"name": "P", "components": [{"type": "Gadget", "fields": {"on_value": [
           {"target": "P", "component": "Gadget", "method": "Jump"}]}}]}])",
       "listener: Gadget has no method 'Jump'"},
      {R"([{"name": "P", "components": [{"type": "Gadget", "fields": {"on_value": [
           {"target": "P", "component": "Gadget", "method": "Named"}]}}]}])",
       "takes other arguments than this event passes"},
      {R"([{"name": "P", "components": [{"type": "Gadget", "fields": {"on_value": [
           {"target": "P", "component": "Gadget", "method": "Switch", "argument": 1}]}}]}])",
       "test.json: object 'P': field 'Gadget.on_value': listener: Gadget.Switch takes true or "
       "false, not the argument 1"},
      {R"([{"name": "P", "components": [{"type": "Gadget", "fields": {"on_value": [
           {"target": "P", "component": "Gadget", "method": "Take", "argument": 2.5}]}}]}])",
       "listener: Gadget.Take takes an integer, not the argument 2.5"},
      {R"([{"name": "P", "components": [{"type": "Gadget", "fields": {"on_value": [
           {"target": "P", "component": "Gadget", "method": "Take",
            "argument": 3000000000}]}}]}])",
       "listener: Gadget.Take takes an integer, not the argument 3000000000"},
      {R"([{"name": "P", "components": [{"type": "Gadget", "fields": {"on_value": [
           {"target": "P", "component": "Gadget", "method": "Named", "argument": null}]}}]}])",
       "listener: Gadget.Named takes a text, not the argument null"},
      {R"([{"name": "P", "components": [{"type": "Gadget", "fields": {"on_value": [
           {"target": "P", "component": "Gadget", "method": "Ping", "argument": true}]}}]}])",
       "test.json: object 'P': field 'Gadget.on_value': listener: Gadget.Ping does not take one "
       "argument"},
      {R"([{"name": "P", "components": [{"type": "Gadget", "fields": {"on_value": [
           {"target": "P", "component": "Gadget", "method": "Pair", "argument": 1}]}}]}])",
       "listener: Gadget.Pair does not take one argument"},
      {R"([{"name": "P", "colour": 3}])", "test.json: object 'P': unknown key 'colour'"},
      {R"([{"name": "P", "layer": "Sky"}])", "unknown layer 'Sky'"},
      {R"([{"name": "P", "position": [1, 2]}])", "expected an array of 3 numbers"},
      {R"([{"tag": "x"}])", "an object needs a non-empty text \"name\""},
  };
  for (const Case& c : cases) {
    Gadget::made = 0;
    auto nodes = build(c.layout);
    // Needs its own branch, because searching for an empty text succeeds in any string and would
    // prove nothing about the error.
    if (std::string(c.message).empty()) {
      EXPECT_TRUE(nodes.ok()) << c.layout;
      continue;
    }
    ASSERT_FALSE(nodes.ok()) << c.layout;
    EXPECT_NE(nodes.error().find(c.message), std::string::npos)
        << "got: " << nodes.error() << "\nwanted: " << c.message;
  }
}

// A chain of objects `depth` deep: n0/n1/...
std::string nested_objects(int depth) {
  std::string text;
  // Opens the objects one inside the other and closes them in the loop below. A depth of 2 gives
  // n0 with the child n1, whose children are empty. Working with loops lets a test ask for
  // thousands of levels without deep recursion here.
  for (int i = 0; i < depth; ++i)
    text += R"({"name": "n)" + std::to_string(i) + R"(", "children": [)";
  for (int i = 0; i < depth; ++i) text += "]}";
  return text;
}

TEST_F(LayoutTest, ObjectsNestedTooDeepAreRefusedNamingTheObject) {
  // Follows the first child down and counts from 1 for the root, which is enough because the chain
  // has one child per level.
  auto deepest = [](const Node* n) {
    int depth = 1;
    for (; n->child_count() > 0; n = &n->child(0)) ++depth;
    return depth;
  };
  // Exactly at the limit, which must still build. Each object adds a brace and a bracket, so 256
  // objects and the outer array make 513 levels of JSON.
  auto fine = parse_json("[" + nested_objects(kMaxObjectDepth) + "]", "fine.json");
  ASSERT_TRUE(fine.ok()) << fine.error();
  auto built = build_nodes(*fine, "fine.json");
  ASSERT_TRUE(built.ok()) << built.error();
  EXPECT_EQ(deepest(built->front().get()), kMaxObjectDepth);

  // Far deeper than the stack would allow a recursive builder.
  auto dir = std::filesystem::temp_directory_path() / "qel_layout_deep_test";
  std::filesystem::create_directories(dir);
  // With the outer object and its array, 12,000 objects make 24,002 levels of JSON. The error
  // expected below is still the one about objects, with its path, so the limit on JSON nesting
  // must not step in first when a layout file is loaded.
  std::ofstream(dir / "Deep.json") << R"({"objects": [)" << nested_objects(12'000) << "]}";
  auto deep = load_layout_file(dir / "Deep.json");
  // Removed before the first ASSERT, which would leave the test and the folder behind on failure.
  std::filesystem::remove_all(dir);
  ASSERT_FALSE(deep.ok());
  std::string path = "n0";
  // The path runs from n0 to n256, which is 257 names: the object reported is the first one past
  // the limit of 256.
  for (int i = 1; i <= kMaxObjectDepth; ++i) path += "/n" + std::to_string(i);
  EXPECT_EQ(deep.error(), "Deep.json: object '" + path + "': objects nest deeper than 256 levels");
}

TEST_F(LayoutTest, IncludesTakeObjectsFromFilesOfTheFolderInPlace) {
  test_support::TempFolder dir;
  std::filesystem::create_directories(dir / "parts");
  // The stream is a temporary and closes at the end of the statement, so the file is complete
  // before a layout is loaded from it.
  auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(dir / name) << text;
  };
  // This file lies in parts itself and still writes "parts/one.json": include paths start at the
  // folder of the screen file, not at that of the including file.
  write("parts/pair.json",
        R"({"objects": [{"name": "B"}, {"include": "parts/one.json"}, {"name": "D"}]})");
  write("parts/one.json", R"({"objects": [{"name": "C"}]})");
  write("Screen.json",
        R"({"objects": [{"name": "A"}, {"include": "parts/pair.json"}, {"name": "E"}]})");
  auto nodes = load_layout_file(dir / "Screen.json");
  ASSERT_TRUE(nodes.ok()) << nodes.error();
  std::string order;
  for (const auto& n : *nodes) order += n->name();
  // Included objects take the place of their entry, two files deep here, so the names read in
  // order across the three files.
  EXPECT_EQ(order, "ABCDE");

  write("parts/self.json", R"({"objects": [{"include": "parts/self.json"}]})");
  write("parts/bad.json", R"({"objects": [{"name": "X", "colour": 1}]})");
  write("outside.json", R"({"objects": []})");
  // Each entry is put after a valid object "A" in S.json, which is written anew for each case. For
  // a fault in a nested file the error lists the chain of includes, as with self.json.
  struct Case {
    const char* include;  // the JSON of the entry
    const char* error;
  } cases[] = {
      {R"({"include": "parts/missing.json"})", "S.json: include 'parts/missing.json': "},
      {R"({"include": "../outside.json"})",
       "S.json: include '../outside.json': '../outside.json' is not a file name inside the "
       "layout's folder"},
      {R"({"include": "/etc/passwd"})", "is not a file name inside the layout's folder"},
      {R"({"include": ""})", "is not a file name inside the layout's folder"},
      {R"({"include": "parts/self.json"})",
       "S.json: include 'parts/self.json': self.json: include 'parts/self.json': includes itself"},
      {R"({"include": "parts/one.json", "name": "Y"})",
       "S.json: an include is {\"include\": \"file.json\"} and nothing else"},
      {R"({"include": 3})", "an include is {\"include\": \"file.json\"} and nothing else"},
      {R"({"include": "parts/bad.json"})", "unknown key 'colour'"},
  };
  for (const Case& c : cases) {
    write("S.json", std::string(R"({"objects": [{"name": "A"}, )") + c.include + "]}");
    auto built = load_layout_file(dir / "S.json");
    ASSERT_FALSE(built.ok()) << c.include;
    EXPECT_NE(built.error().find(c.error), std::string::npos) << built.error();
  }
}

TEST_F(LayoutTest, JsonFaultsNameTheLineAndColumn) {
  // Columns count from 1 and point at where reading stopped. For "tru" that is column 11, the line
  // break after the word, and for "[1," it is column 4, just past the text. In the last case the
  // third bracket, at column 8, is the one too many for a limit of 2.
  struct Case {
    std::string text;
    int max_depth;
    const char* error;  // empty: parses
  } cases[] = {
      {"{\n  \"a\": tru\n}", kMaxJsonDepth,
       "doc.json: not valid JSON at line 2, column 11: syntax error while parsing value"},
      {"[1,", kMaxJsonDepth, "doc.json: not valid JSON at line 1, column 4: syntax error"},
      {"[1] 2", kMaxJsonDepth, "at line 1, column 5: syntax error"},
      {"[0, 1e400]", kMaxJsonDepth, "at line 1, column 9: number overflow parsing '1e400'"},
      {std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']'), kMaxJsonDepth, ""},
      {"\n" + std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']'),
       kMaxJsonDepth, "doc.json: nested deeper than 1024 levels at line 2, column 1025"},
      // Brackets in texts are not nesting, nor is an escaped quote the end of a text.
      {R"(["[[[", {"a": "\"{{{"}])", 2, ""},
      {R"([{"a": [1]}])", 2, "nested deeper than 2 levels at line 1, column 8"},
  };
  for (const Case& c : cases) {
    auto j = parse_json(c.text, "doc.json", c.max_depth);
    if (std::string(c.error).empty()) {
      // The text is cut to 80 characters so that a failure does not print the cases with a
      // thousand brackets in full.
      EXPECT_TRUE(j.ok()) << c.text.substr(0, 80) << ": " << j.error();
      continue;
    }
    ASSERT_FALSE(j.ok()) << c.text.substr(0, 80);
    EXPECT_NE(j.error().find(c.error), std::string::npos)
        << "got: " << j.error() << "\nwanted: " << c.error;
  }
}

TEST_F(LayoutTest, ABadScreenFileLeavesTheCurrentScreenRunning) {
  auto dir = std::filesystem::temp_directory_path() / "qel_layout_test";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "Good.json")
      << R"({"objects": [{"name": "G", "components": [{"type": "Gadget"}]}]})";
  // A valid Gadget stands before the unknown type, so the fault comes up when the object already
  // has a component.
  std::ofstream(dir / "Bad.json")
      << R"({"objects": [{"name": "G", "components": [{"type": "Gadget"}, {"type": "Gizmo"}]}]})";
  std::ofstream(dir / "Broken.json") << R"({"objects": [ {"name": )";
  World world;
  // From here on a screen name stands for a file of this folder: "Good" opens Good.json.
  world.set_screen_folder(dir);
  ASSERT_TRUE(world.open_screen("Good").ok());
  // Held over both failed attempts: it would turn false if either of them had torn down the
  // running screen before its own layout was known to be good.
  Ref<Node> good = world.find("G");
  auto bad = world.open_screen("Bad");
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().find("Bad.json: object 'G': unknown component type 'Gizmo'"),
            std::string::npos);
  auto broken = world.open_screen("Broken");
  ASSERT_FALSE(broken.ok());
  EXPECT_NE(broken.error().find("Broken.json: not valid JSON"), std::string::npos);
  EXPECT_TRUE(good);
  EXPECT_EQ(world.screen().name(), "Good");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace engine
