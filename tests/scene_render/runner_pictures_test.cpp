// The runner's pictures: the `screenshot` step and `--screenshots` write the screen as drawn,
// the application's captures, the XR device and camera fields of view reach the trace, and
// bad names and arguments are refused before anything runs.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/registry.h"
#include "engine/image/codec.h"
#include "engine/scene_render/scene_render.h"
#include "engine/xr/xr.h"
#include "scene_fixture.h"
#include "tools/qel/runner/session.h"
#include "tools/qel/runner/tables.h"

namespace qel::runner {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using scene_test::at;
using scene_test::Px;

// What the application asks of the screen, as methods a `call` step can reach.
struct PictureProbe : engine::Component {
  // Runs inside the session when a `call` step names it. The EXPECT records a failure in the
  // running test without stopping the session, and the picture shows up later in the trace as a
  // `file.write` event.
  void Capture() {
    engine::Status s = engine::FrameRenderer::of(world()).capture_screen("ScreenShot.png");
    EXPECT_TRUE(s.ok()) << s.error();
  }
  // Loads the device and switches it on in the same call, without waiting a frame between them.
  // The trace test relies on this to show that the two requests end in a single `xr.device` event.
  void Headset() {
    engine::XrDisplay::of(world()).load_device("Cardboard");
    engine::XrDisplay::of(world()).set_enabled(true);
  }
  // Uses the main camera without a null check, so the scene must have one: SetUp marks Eye with
  // `"main": true`.
  void Narrow() { engine::ViewCamera::main_camera(world())->set_field_of_view(75); }
};

// Owns one uniquely named temporary directory for its lifetime and deletes it with everything in
// it on destruction.
class Folder {
 public:
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "qel-pictures-XXXXXX").string();
    // mkdtemp overwrites the X's in the buffer with the name it picked, so the string must be
    // mutable and path_ may take it only afterwards. ADD_FAILURE serves here because the fatal
    // ASSERT macros return from the function, which a constructor does not allow.
    if (!mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~Folder() {
    // The error_code overload reports a failed removal through ec instead of throwing, which would
    // end the program from a destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Reads the trace as one JSON object per line and keeps those of one kind, in file order. A trace
// that cannot be opened gives an empty list, while a malformed line makes json::parse throw and
// fails the test.
std::vector<json> events(const fs::path& trace, const std::string& kind) {
  std::vector<json> out;
  std::ifstream in(trace);
  for (std::string line; std::getline(in, line);)
    if (json j = json::parse(line); j["event"] == kind) out.push_back(j);
  return out;
}

class RunnerPicturesTest : public ::testing::Test {
 protected:
  // Runs once before the suite's first test. The scene names PictureProbe as a component type and
  // the steps name its methods as text, so both must be registered before a session loads the
  // scene.
  static void SetUpTestSuite() {
    register_all_components();
    engine::component_registry()
        .add<PictureProbe>("PictureProbe")
        .method("Capture", &PictureProbe::Capture)
        .method("Headset", &PictureProbe::Headset)
        .method("Narrow", &PictureProbe::Narrow);
  }
  // The stream is a temporary, so the file is flushed and closed by the end of the statement,
  // before a test calls run().
  void SetUp() override {
    // A red view with a green square at the bottom-left corner of the interface.
    std::ofstream(scenes.path() / "Pictures.json") << R"({"objects": [
      {"name": "Eye", "components": [{"type": "ViewCamera",
          "fields": {"background": [1, 0, 0], "main": true}}]},
      {"name": "Canvas", "layer": "UI", "components": [{"type": "UiRect"}, {"type": "UiCanvas"}],
       "children": [{"name": "Icon", "components": [
          {"type": "UiRect", "fields": {"anchor_min": [0, 0], "anchor_max": [0, 0],
                                        "pivot": [0, 0], "size_delta": [20, 20]}},
          {"type": "UiImage", "fields": {"color": [0, 1, 0]}}]}]},
      {"name": "Probe", "components": [{"type": "PictureProbe"}]}]})";
  }
  // Wraps the given steps in a script for a 60 x 80 screen and runs it to `until` seconds. A
  // script that does not parse and a session that fails both come back as a failed Status, so
  // tests check them the same way. `steps` is pasted in as the inside of a JSON array and may hold
  // several objects separated by commas.
  engine::Status run(const std::string& steps, double until, double every = 0) {
    std::string text = R"({"screen": "Pictures", "until": )" + std::to_string(until) +
                       R"(, "settings": {"screen_size": [60, 80]}, "steps": [)" + steps + "]}";
    auto script = parse_session_script(text, "pictures.json", scenes.path());
    // Returns before a Session exists, which is why a refused script leaves no trace file behind.
    if (!script) return engine::Error{script.error()};
    SessionOptions options{out.path(), scenes.path(), /*quiet=*/true};
    options.screenshot_every = every;
    Session session(std::move(script.value()), options);
    return session.run();
  }
  // The test framework builds a new fixture for each test, so each one starts with its own empty
  // output folder.
  Folder scenes, out;
};

TEST_F(RunnerPicturesTest, TheScreenshotStepWritesTheScreenAsDrawn) {
  engine::Status s = run(R"({"at": 0.5, "do": "screenshot", "name": "start"})", 1);
  ASSERT_TRUE(s.ok()) << s.error();
  auto picture = engine::load_image(out.path() / "start.png");
  ASSERT_TRUE(picture.ok()) << picture.error();
  EXPECT_EQ(picture->width, 60);
  EXPECT_EQ(picture->height, 80);
  // at() counts y from the bottom: (50, 70) is row 80 - 1 - 70 = 9 of the file, outside the 20 x
  // 20 icon, and (5, 5) is row 74, inside it. A picture written upside down would fail the next
  // check.
  EXPECT_EQ(at(*picture, 50, 70), scene_test::kRed);
  EXPECT_EQ(at(*picture, 5, 5), scene_test::kGreen);

  auto shots = events(out.path() / "trace.jsonl", "screenshot");
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_EQ(shots[0]["path"], (out.path() / "start.png").generic_string());
  EXPECT_EQ(shots[0]["t"], 0.5);
  EXPECT_EQ(shots[0]["size"], json::array({60, 80}));
}

TEST_F(RunnerPicturesTest, ScreenshotsEveryFewSecondsOfAppTime) {
  engine::Status s = run("", 2.5, 1.0);
  ASSERT_TRUE(s.ok()) << s.error();
  auto shots = events(out.path() / "trace.jsonl", "screenshot");
  // Shots fall at 1.0 and 2.0; the next would be due at 3.0, after the session ends at 2.5.
  ASSERT_EQ(shots.size(), 2u);
  EXPECT_EQ(shots[0]["name"], "shot-0001");
  EXPECT_NEAR(shots[0]["t"].get<double>(), 1.0, 1e-6);
  EXPECT_NEAR(shots[1]["t"].get<double>(), 2.0, 1e-6);
  EXPECT_TRUE(engine::load_image(out.path() / "shot-0002.png").ok());
  EXPECT_FALSE(fs::exists(out.path() / "shot-0003.png"));
}

TEST_F(RunnerPicturesTest, EveryPictureIsWholeWhenTheSessionEndsAndAFailedOneIsLogged) {
  fs::create_directory(out.path() / "blocked.png");  // the picture's file cannot replace it
  // A shot each 0.05 s up to 0.5 s makes ten. The blocked one must not fail the session, so the
  // status is still expected to be ok.
  engine::Status s = run(R"({"at": 0.2, "do": "screenshot", "name": "blocked"})", 0.5, 0.05);
  ASSERT_TRUE(s.ok()) << s.error();
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(out.path()))
    names.push_back(entry.path().filename().string());
  // Directory order is unspecified. Sorted, blocked.png comes first, the ten shots take places 1
  // to 10 and trace.jsonl is last, which is why the loop below reads names[i + 1].
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 12u) << "ten shots, the blocked name and the trace; no temporaries";
  for (int i = 0; i < 10; ++i) {
    auto picture = engine::load_image(out.path() / names[i + 1]);
    ASSERT_TRUE(picture.ok()) << names[i + 1] << ": " << picture.error();
    EXPECT_EQ(at(*picture, 5, 5), scene_test::kGreen);
  }
  std::vector<std::string> errors;
  for (const json& line : events(out.path() / "trace.jsonl", "log"))
    if (line["level"] == "error") errors.push_back(line["text"]);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("screenshot 'blocked'"), std::string::npos) << errors[0];
  EXPECT_NE(errors[0].find("blocked.png"), std::string::npos) << errors[0];
}

TEST_F(RunnerPicturesTest, CapturesXrAndFieldOfViewReachTheTrace) {
  engine::Status s = run(R"({"at": 0.5, "do": "call", "path": "Probe", "component": "PictureProbe",
                             "method": "Capture"},
                            {"at": 0.6, "do": "call", "path": "Probe", "component": "PictureProbe",
                             "method": "Headset"},
                            {"at": 0.7, "do": "call", "path": "Probe", "component": "PictureProbe",
                             "method": "Narrow"})",
                         1);
  ASSERT_TRUE(s.ok()) << s.error();
  const fs::path trace = out.path() / "trace.jsonl";
  auto writes = events(trace, "file.write");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0]["path"], "persistent/ScreenShot.png");
  EXPECT_GT(writes[0]["size"].get<int>(), 0);
  EXPECT_EQ(writes[0]["frame"], 31);  // drawn in frame 30, in place at the start of 31

  // Switched on before the device came up: one change, when it does, a frame later.
  auto xr = events(trace, "xr.device");
  ASSERT_EQ(xr.size(), 1u);
  EXPECT_EQ(xr[0]["device"], "Cardboard");
  // The call at 0.6 s falls in frame 36, by the same rate that puts 0.5 s in frame 30, so a change
  // one frame later is recorded in 37.
  EXPECT_EQ(xr[0]["enabled"], true);
  EXPECT_EQ(xr[0]["frame"], 37);

  auto fov = events(trace, "camera.fov");
  // One event only: the camera's starting field of view is not reported, just the change to 75.
  ASSERT_EQ(fov.size(), 1u);
  EXPECT_EQ(fov[0]["path"], "Eye");
  EXPECT_EQ(fov[0]["fov"], 75);
}

TEST_F(RunnerPicturesTest, PictureNamesWithFoldersAreRefusedBeforeTheSessionRuns) {
  for (const char* name : {"../escape", "a/b", "", ".."}) {
    engine::Status s =
        run(std::string(R"({"at": 0.1, "do": "screenshot", "name": ")") + name + "\"}", 1);
    ASSERT_FALSE(s.ok()) << name;
    EXPECT_NE(s.error().find("screenshot"), std::string::npos) << s.error();
  }
  // The four attempts share one output folder, so a single check shows that none of them got as
  // far as writing a trace.
  EXPECT_FALSE(fs::exists(out.path() / "trace.jsonl"));
}

TEST(RunnerPictureArguments, BadOptionsAreUsageErrors) {
  struct Case {
    // `args` is the command line without the program's name; `says` is the option that the error
    // text has to mention.
    std::vector<std::string> args;
    std::string says;
  };
  const Case cases[] = {
      {{"session", "x.json", "--out", "o", "--screenshots", "soon"}, "--screenshots"},
      {{"session", "x.json", "--out", "o", "--screenshots", "0"}, "--screenshots"},
      {{"run", "--size", "10x10"}, "--size"},
      {{"run", "--size", "540"}, "--size"},
      {{"run", "--frames", "-3"}, "--frames"},
      {{"run", "--window"}, "--window"},
  };
  for (const Case& c : cases) {
    // New streams for each case, so a message left by an earlier one cannot satisfy the search.
    std::ostringstream out, err;
    EXPECT_EQ(run_command_line(c.args, {out, err}), 2) << c.args.back();
    EXPECT_NE(err.str().find(c.says), std::string::npos) << err.str();
  }
}

}  // namespace
}  // namespace qel::runner
