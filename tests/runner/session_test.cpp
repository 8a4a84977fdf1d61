// Sessions end to end: the example's trace, scripts rejected with the step or setting named,
// runtime step failures, not-yet-available steps, the data folder shared by two sessions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/Const.h"
#include "engine/core/context.h"
#include "engine/core/registry.h"
#include "engine/device/gyroscope.h"
#include "engine/math/math.h"
#include "engine/prefs/prefs.h"
#include "temp_folder.h"
#include "tools/qel/runner/hand_held.h"
#include "tools/qel/runner/session.h"
#include "tools/qel/runner/tables.h"
#include "vr/scene/PlayerRotation.h"

namespace qel::runner {
namespace {

using nlohmann::json;

// Reads one JSON value from each line. A line that is not valid JSON throws and so fails the test,
// while a file that cannot be opened gives an empty list.
std::vector<json> read_trace(const std::filesystem::path& file) {
  std::vector<json> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
  return lines;
}

// "event name-or-on" for every line but logs and probes.
std::vector<std::string> story(const std::vector<json>& trace) {
  std::vector<std::string> out;
  for (const auto& line : trace) {
    std::string event = line["event"];
    if (event == "log" || event == "probe") continue;
    // The first key present decides, in the order name, on, key, value. A prefs.set line has both
    // a key and a value and is told by its key, as in "prefs.set CONTENT_ID"; a line with none of
    // the four, such as http.request, stays a bare event name.
    if (line.contains("name"))
      event += " " + line["name"].get<std::string>();
    else if (line.contains("on"))
      event += line["on"].get<bool>() ? " on" : " off";
    else if (line.contains("key"))
      event += " " + line["key"].get<std::string>();
    else if (line.contains("value"))
      event += " " + line["value"].get<std::string>();
    out.push_back(event);
  }
  return out;
}

// Parses and runs a script given as text. An error in the script and a failure while running come
// back through the same Status, so a test that cares which one happened must look at the message
// or the trace. The folder is where relative paths in the settings start, and "test.json" is the
// name the messages give the script.
engine::Status run_text(const std::string& text, const std::filesystem::path& out,
                        const std::filesystem::path& folder = QEL_SOURCE_DIR "/examples",
                        std::filesystem::path scenes = {}) {
  auto script = parse_session_script(text, "test.json", folder);
  // A rejected script returns here, before a Session is made.
  if (!script) return engine::Error{script.error()};
  // The script is moved into the session, so the local result must not be read after this line.
  Session session(std::move(script.value()), {out, std::move(scenes), /*quiet=*/true});
  return session.run();
}

TEST(SessionTest, MarkerRoundTripTraceTellsTheStoryInOrder) {
  TempFolder out;
  auto script = read_session_script(QEL_SOURCE_DIR "/examples/marker_roundtrip.json");
  ASSERT_TRUE(script.ok()) << script.error();
  Session session(std::move(script.value()), {out.path(), {}, /*quiet=*/true});
  engine::Status s = session.run();
  ASSERT_TRUE(s.ok()) << s.error();

  // The trace is read after run() has returned, and it is the only thing the checks below look at.
  auto trace = read_trace(out / "trace.jsonl");
  // Progress calls and requests are many; the story keeps their first line each.
  std::vector<std::string> told;
  // Only neighbours that are equal are folded into one. download.callback is still told twice
  // because an http.request and a bundle.cache stand between its two runs, and an event that comes
  // back later in the session, such as recognition.enabled on, is kept as well.
  for (const auto& event : story(trace))
    if (told.empty() || told.back() != event) told.push_back(event);
  EXPECT_EQ(told, (std::vector<std::string>{
                      "scene.load AR",
                      "orientation Portrait",  // held in portrait for 0.3 s
                      "prefs.delete MARKER_INFO",
                      "prefs.delete META_DATA",
                      "prefs.delete CONTENT_ID",
                      "recognition.enabled on",
                      "orientation AutoRotation",
                      "recognition.result poster01",
                      "recognition.enabled off",
                      "tracking.found poster01",
                      "prefs.set MARKER_INFO",
                      "http.request",  // the manifest
                      "prefs.set km_assetbundleversioncache_poster01",
                      "download.callback",
                      "http.request",  // the bundle
                      "bundle.cache poster01",
                      "download.callback",
                      "audio.play",  // the placed model's Chime starts
                      "tracking.lost poster01",
                      "recognition.enabled on",   // the handler's Refresh; the call finds it on
                      "tracking.found poster01",  // kept by tracking: no second search result
                      "recognition.enabled off",
                  }));
  double last_t = 0;
  for (const auto& line : trace) {
    ASSERT_TRUE(line["t"].is_number() && line["frame"].is_number_integer()) << line;
    // Equal times are allowed, since several lines can be written in one frame.
    EXPECT_GE(line["t"].get<double>(), last_t) << "lines are in time order";
    last_t = line["t"];
  }
  for (const auto& line : trace)
    if (line["event"] == "recognition.result") {
      // Shown at 1.0; recognised after the 0.5 s delay.
      double t = line["t"];
      EXPECT_NEAR(t, 1.5, 1e-3) << line;
      EXPECT_EQ(line["metadata"], "name:poster01,type:3d");
    }
  // find_if stops at the first probe in the trace, so this relies on the script probing
  // ImageTarget before anything else. The other probes are found by their path.
  auto probe =
      std::find_if(trace.begin(), trace.end(), [](const json& l) { return l["event"] == "probe"; });
  ASSERT_NE(probe, trace.end());
  EXPECT_EQ((*probe)["path"], "ImageTarget");
  EXPECT_EQ((*probe)["found"], true);
  EXPECT_EQ((*probe)["components"],
            json::array({"TrackedTarget", "TrackingRelay", "CustomTrackableEventHandler"}));
  // This is the rotation that turns nothing, in the order x, y, z, w. The whole numbers here
  // compare equal to floating-point ones in the trace, because the JSON library compares numbers
  // by value.
  EXPECT_EQ((*probe)["localRotation"], json::array({0, 0, 0, 1}));

  auto model = std::find_if(trace.begin(), trace.end(), [](const json& l) {
    return l["event"] == "probe" && l["path"] == "ImageTarget/Content/poster01";
  });
  ASSERT_NE(model, trace.end());
  EXPECT_EQ((*model)["found"], true) << "the model stays placed on the marker";

  // The scanning line sweeps the 960 pixels of the scanning area (half the 1920-pixel
  // screen) in 5 s from the first frame (t = 1/60), so it tops +480 at 5 + 1/60 s. A probe
  // runs at the start of its frame and sees the line as the previous frame (t = 4.9833)
  // left it: two frames, 6.4 pixels, short of the top.
  auto bar = std::find_if(trace.begin(), trace.end(), [](const json& l) {
    return l["event"] == "probe" && l["path"] == "Canvas/ScanningArea/Bar";
  });
  ASSERT_NE(bar, trace.end());
  // The line moves 960 / 5 = 192 pixels a second, or 3.2 in a frame of 1/60 s, so two frames short
  // of the top is 480 - 6.4 = 473.6. The tolerance of 0.1 is far below one frame's movement, so a
  // probe that ran one frame earlier or later would fail here.
  EXPECT_NEAR((*bar)["anchoredPosition"][1].get<double>(), 473.6, 0.1) << *bar;
  EXPECT_NEAR((*bar)["alpha"].get<double>(), 0.8, 1e-6);
  EXPECT_EQ((*bar)["fill"], 1);
  EXPECT_EQ((*bar)["components"], json::array({"UiRect", "UiImage"}));
}

TEST(SessionTest, BadScriptsAreRejectedNamingWhatIsWrong) {
  // The opening text is 35 characters long and opens three objects, which leaves room for 1021
  // brackets within the limit of 1024 levels. The next bracket is the 1022nd, at column 35 + 1022
  // = 1057, the column the message must name. The nesting goes on far beyond the limit, so the
  // parser has to stop at the limit and not go down to the end.
  const std::string deep_setting = R"({"settings": {"permissions": {"x": )" +
                                   std::string(200'000, '[') + std::string(200'000, ']') + "}}}";
  // The error is a part of the message, so a row names just what matters to it. Some values sit at
  // the edge of a rule: with a dt of 0.001 the longest session of 1000000 frames lasts 1000 s, so
  // an until of 1000.5 is too long. The width 4294967396 is 2^32 + 100 and would pass as 100 if it
  // were cut to 32 bits before the range check.
  struct Case {
    std::string script;
    const char* error;
  } cases[] = {
      {"{", "test.json: not valid JSON at line 1, column 2"},
      {"{\n  \"dt\": 0.01,\n  \"until\" 3\n}", "not valid JSON at line 3, column 11"},
      {R"({"until": 1e400})", "not valid JSON at line 1, column 15: number overflow"},
      {deep_setting, "test.json: nested deeper than 1024 levels at line 1, column 1057"},
      {"[]", "a session script is a JSON object"},
      {R"({"scren": "AR"})", "test.json: unknown key 'scren'"},
      {R"({"dt": 0})", "'dt' must be"},
      {R"({"until": -1})", "'until' must be"},
      {R"({"settings": {"targts": "x"}})", "settings: unknown key 'targts'"},
      {R"({"settings": {"reachable": "yes"}})", "settings: 'reachable' must be true or false"},
      {R"({"settings": {"platform": "Symbian"}})", "settings: 'platform': 'Symbian' is not"},
      {R"({"settings": {"screen_size": [1080]}})", "settings: 'screen_size': must be [width"},
      {R"({"settings": {"screen_size": [100000, 100000]}})", "'screen_size': must be [width"},
      {R"({"settings": {"screen_size": [4294967396, 100]}})", "1 to 8192 each"},
      {R"({"settings": {"screen_size": [-1, 100]}})", "1 to 8192 each"},
      {R"({"dt": 1e-300})", "'dt' must be a frame step in seconds, 0.0001 to 1"},
      {R"({"until": 1e308})", "'until' 1e+308 is past the longest session, 1000000 frames"},
      {R"({"dt": 0.001, "until": 1000.5})", "'until' 1000.5 is past the longest session"},
      {R"({"steps": [{"at": 1e308, "do": "hide_marker"}]})",
       "step 0 (hide_marker): 'at' 1e+308 is past the longest session"},
      {R"({"settings": {"content_url": "http://127.0.0.1/\u0000/"}})",
       "settings: 'content_url': the address holds a space or control character (0x00)"},
      {R"({"settings": {"content_url": "http://127.0.0.1/a b/"}})", "(0x20)"},
      {R"({"settings": {"content_url": "ftp://127.0.0.1/"}})", "is not an http or https address"},
      {R"({"settings": {"content_url": "https:///path/"}})", "names no host"},
      {R"({"settings": {"orientation": "AutoRotation"}})", "settings: 'orientation'"},
      {R"({"settings": {"permissions": {"android.permission.CAMERA": "maybe"}}})",
       "settings: 'permissions': 'android.permission.CAMERA': 'maybe' is not granted, allow, "
       "deny or never"},
      {R"({"settings": {"targets": "missing.json"}})", "missing.json: cannot read"},
      {R"({"steps": {}})", "'steps' must be an array"},
      {R"({"steps": [3]})", "step 0: expected an object"},
      {R"({"steps": [{"at": 1}]})", "step 0: 'do' is missing"},
      {R"({"steps": [{"at": 1, "do": "dance"}]})", "step 0 (dance): unknown step kind (known: "},
      {R"({"steps": [{"do": "hide_marker"}]})", "step 0 (hide_marker): 'at' is missing"},
      {R"({"steps": [{"at": -1, "do": "hide_marker"}]})", "step 0 (hide_marker): 'at' must be"},
      {R"({"steps": [{"at": 1, "do": "hide_marker"}, {"at": 2, "do": "probe"}]})",
       "step 1 (probe): 'path' is missing"},
      {R"({"steps": [{"at": 1, "do": "probe", "path": 7}]})",
       "step 0 (probe): 'path' must be a text"},
      {R"({"steps": [{"at": 1, "do": "probe", "path": "x", "paht": "y"}]})",
       "step 0 (probe): unknown key 'paht'"},
      {R"({"until": 2, "steps": [{"at": 3, "do": "hide_marker"}]})",
       "step 0 (hide_marker): 'at' 3"},
      {R"({"steps": [{"at": 1, "do": "show_marker", "name": "poster01"}]})",
       "step 0 (show_marker): 'poster01' needs 'metadata': there is no 'targets' setting"},
      {R"({"settings": {"targets": "../samples/targets.json"},
           "steps": [{"at": 1, "do": "hide_marker"}, {"at": 1, "do": "show_marker", "name": "x"}]})",
       "step 1 (show_marker): 'x' is not in the target database"},
      {R"({"steps": [{"at": 1, "do": "orientation", "value": "Sideways"}]})",
       "step 0 (orientation): 'value' 'Sideways' is not"},
      {R"({"steps": [{"at": 1, "do": "network", "reachable": 1}]})",
       "step 0 (network): 'reachable' must be true or false"},
      {R"({"steps": [{"at": 1, "do": "free_storage", "bytes": -5}]})",
       "step 0 (free_storage): 'bytes' must be 0 or more"},
      {R"({"steps": [{"at": 1, "do": "tap", "x": 1}]})", "step 0 (tap): 'y' is missing"},
      {R"({"steps": [{"at": 1, "do": "touch", "id": 0, "phase": "pressed", "x": 1, "y": 1}]})",
       "step 0 (touch): 'phase' 'pressed' is not began, moved"},
      {R"({"steps": [{"at": 1, "do": "gyro", "attitude": [0, 0, 1]}]})",
       "step 0 (gyro): 'attitude' needs four numbers"},
      {R"({"steps": [{"at": 1, "do": "gyro", "attitude": [0, 0, 0, 0]}]})",
       "step 0 (gyro): 'attitude' is all zero"},
      {R"({"screen": "Nowhere"})", "screen 'Nowhere'"},
  };
  for (const auto& c : cases) {
    // Each script gets an output folder of its own, so nothing written for one row can be met by
    // the next.
    TempFolder out;
    engine::Status s = run_text(c.script, out.path());
    // The deeply nested script is over 400000 characters long; a failure prints just its
    // beginning.
    const std::string shown = c.script.substr(0, 200);
    ASSERT_FALSE(s.ok()) << shown;
    EXPECT_NE(s.error().find(c.error), std::string::npos) << shown << "\n  -> " << s.error();
    // The message must stay on one line even where the script itself has line breaks, as in the
    // second row.
    EXPECT_EQ(s.error().find('\n'), std::string::npos) << "one line: " << s.error();
    // Whatever part of the script is wrong, the message begins with the script's name; rfind from
    // position 0 accepts no later place.
    EXPECT_EQ(s.error().rfind("test.json: ", 0), 0u) << s.error();
  }
}

TEST(SessionTest, FailingStepEndsTheSessionAndIsTraced) {
  TempFolder out;
  // The missing method is found when the step runs and not when the script is parsed, so the
  // session plays its first second and leaves a trace behind.
  engine::Status s = run_text(R"({"screen": "AR", "until": 5, "steps": [
      {"at": 1, "do": "call", "path": "CloudRecognition", "component": "CustomCloudImageTarget",
       "method": "Nope"}]})",
                              out.path());
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().find("step 0 (call): CustomCloudImageTarget has no method 'Nope'"),
            std::string::npos)
      << s.error();
  // A failed session still leaves a trace that can be read to its end, and the failure is its last
  // line.
  auto trace = read_trace(out / "trace.jsonl");
  ASSERT_FALSE(trace.empty());
  EXPECT_EQ(trace.back()["event"], "log");
  EXPECT_EQ(trace.back()["level"], "error");
  // The step is due at 1 and the script would run until 5, so a last line before 1.1 means that no
  // later frame was played.
  EXPECT_LT(trace.back()["t"].get<double>(), 1.1) << "the session stopped at the failure";

  for (const char* bad :
       {R"("path": "Nowhere", "component": "X", "method": "Y")",
        R"("path": "CloudRecognition", "component": "TrackingRelay", "method": "Y")"}) {
    TempFolder o;
    std::string text =
        std::string(R"({"screen": "AR", "steps": [{"at": 0.5, "do": "call", )") + bad + "}]}";
    // Only the failure is checked here, not its wording.
    EXPECT_FALSE(run_text(text, o.path()).ok()) << bad;
  }
}

TEST(SessionTest, CameraPoseMovesTheMainCameraToLookAtItsPoint) {
  TempFolder out;
  // The probe runs 0.1 s after the pose is set, so it sees the camera already moved.
  ASSERT_TRUE(run_text(R"({"screen": "AR", "until": 0.5, "steps": [
      {"at": 0.1, "do": "camera_pose", "position": [3, 1, -2], "look_at": [0, 1, 0]},
      {"at": 0.2, "do": "probe", "path": "ARCamera"}]})",
                       out.path())
                  .ok());
  auto trace = read_trace(out / "trace.jsonl");
  auto probe =
      std::find_if(trace.begin(), trace.end(), [](const json& l) { return l["event"] == "probe"; });
  ASSERT_NE(probe, trace.end());
  EXPECT_EQ((*probe)["position"], json::parse("[3.0, 1.0, -2.0]"));
  // The trace writes a rotation as x, y, z, w, the order in which the quaternion is filled below.
  // The test compares the direction the camera looks in and not the four numbers, because a
  // quaternion and its negative are the same turn.
  const json& q = (*probe)["localRotation"];
  engine::Quat r{q[0].get<float>(), q[1].get<float>(), q[2].get<float>(), q[3].get<float>()};
  engine::Vec3 forward = r * engine::Vec3::forward();
  // From the position (3, 1, -2) to the point (0, 1, 0) is (-3, 0, 2). The length does not matter,
  // as only the angle between the two directions is measured.
  EXPECT_LT(engine::angle_between(forward, engine::Vec3{-3, 0, 2}), 0.01f);

  // The first row has two numbers where a position needs three. In the last one the camera stands
  // on the very point it should look at, which leaves no direction to turn to. A position at the
  // origin without a look_at is refused too.
  for (const char* bad : {R"("position": [1, 2])", R"("position": [0, 0, 0])",
                          R"("position": [1, 1, 1], "look_at": [1, 1, 1])"}) {
    TempFolder o;
    std::string text =
        std::string(R"({"screen": "AR", "steps": [{"at": 0.1, "do": "camera_pose", )") + bad +
        "}]}";
    EXPECT_FALSE(run_text(text, o.path()).ok()) << bad;
  }
}

TEST(SessionTest, ASlowDownloadCompletesInTheFrameItsLastBytesArrive) {
  TempFolder out;
  // The sample model's bundle (12 KB) over half a second of real time.
  engine::Status s = run_text(R"({"screen": "AR", "until": 1.8,
      "settings": {"serve": "@samples", "targets": "../samples/targets.json",
                   "recognition_delay": 0.1, "link_speed": 24576, "pace": "real"},
      "steps": [{"at": 0.1, "do": "show_marker", "name": "poster01"}]})",
                              out.path());
  ASSERT_TRUE(s.ok()) << s.error();
  int calls = 0, all_bytes_but_not_done = 0;
  bool completed = false;
  for (const auto& line : read_trace(out / "trace.jsonl")) {
    if (line["event"] != "download.callback") continue;
    ++calls;
    // Once a callback has reported the end, this stays true whatever the later lines say.
    completed = completed || line["isComplete"] == true;
    // Counts the callbacks that already show all the bytes but not yet the end. The comparison
    // with 0.9999 avoids asking a floating-point progress to be exactly 1.
    if (line["isComplete"] == false && line["progress"].get<double>() > 0.9999)
      ++all_bytes_but_not_done;
  }
  EXPECT_GT(calls, 5) << "the progress is seen along the way";
  EXPECT_TRUE(completed);
  // The frame that sees the last bytes may come just before the end is known; never more.
  EXPECT_LE(all_bytes_but_not_done, 1);
}

// A setting whose part is not built yet: known, checked, not applied.
const SettingRegistrar kFutureSetting{
    {.name = "future_setting", .type = FieldType::Text, .order = 50, .check = {}, .apply = {}}};
// And a step of such a part.
const StepRegistrar kFutureStep{{.name = "future_step", .fields = {}, .check = {}, .run = {}}};

TEST(SessionTest, StepsAndSettingsNotBuiltYetAreReportedAndSkipped) {
  TempFolder out;
  // The setting has no apply function and the step no run function, which is what makes them not
  // available yet. The probe is due at the same time as the skipped step and comes after it, so
  // its line in the trace shows that the session went on.
  engine::Status s = run_text(R"({"screen": "AR", "settings": {"future_setting": "x"},
      "steps": [{"at": 0.5, "do": "future_step"},
                {"at": 0.5, "do": "probe", "path": "Canvas/Missing"}]})",
                              out.path());
  ASSERT_TRUE(s.ok()) << s.error();
  auto trace = read_trace(out / "trace.jsonl");
  std::vector<std::string> warnings;
  for (const auto& l : trace)
    if (l["event"] == "log" && l["level"] == "warning") warnings.push_back(l["text"]);
  // The whole list is compared, so a further warning from anywhere in the session would fail the
  // test too. The setting is reported before the step.
  EXPECT_EQ(warnings,
            (std::vector<std::string>{"setting 'future_setting' is not available yet; ignored",
                                      "step 0 (future_step): not available yet; skipped"}));
  auto probe =
      std::find_if(trace.begin(), trace.end(), [](const json& l) { return l["event"] == "probe"; });
  ASSERT_NE(probe, trace.end());
  // Comparing the whole line shows that a probe of a missing object writes no position, components
  // or other keys. The time and frame are copied from the line itself and so are not tested. A
  // missing object is an answer for a probe, while for a call it is a failure.
  EXPECT_EQ(*probe, (json{{"t", (*probe)["t"]},
                          {"frame", (*probe)["frame"]},
                          {"event", "probe"},
                          {"path", "Canvas/Missing"},
                          {"found", false}}));
}

TEST(SessionTest, WithoutAScreenTheAppStartsOnPermissionAndAsksByTheScriptedAnswers) {
  // One row gives the answers the user would make and the requests that must follow, in order. A
  // permission that is already granted is not asked for, so the second row expects one request and
  // the third none.
  struct Case {
    std::string permissions;
    std::vector<std::string> asked;  // "permission answer dialog"
  };
  const std::vector<Case> cases = {
      {R"({"android.permission.CAMERA": "deny", "android.permission.WRITE_EXTERNAL_STORAGE":
          "never"})",
       {"android.permission.CAMERA deny dialog",
        "android.permission.WRITE_EXTERNAL_STORAGE never dialog"}},
      {R"({"android.permission.CAMERA": "granted", "android.permission.WRITE_EXTERNAL_STORAGE":
          "allow"})",
       {"android.permission.WRITE_EXTERNAL_STORAGE allow dialog"}},
      {R"({"android.permission.CAMERA": "granted", "android.permission.WRITE_EXTERNAL_STORAGE":
          "granted"})",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.permissions);
    TempFolder out;
    // The script names no screen, which is what makes the app begin at its own first screen.
    engine::Status s = run_text(
        R"({"until": 0.5, "settings": {"permissions": )" + c.permissions + "}}", out.path());
    ASSERT_TRUE(s.ok()) << s.error();
    std::vector<std::string> asked, screens;
    for (const auto& line : read_trace(out / "trace.jsonl")) {
      // What the permission screen asked (the title screen may ask again on its own).
      if (line["event"] == "permission.request" && screens.size() < 2)
        asked.push_back(line["permission"].get<std::string>() + " " +
                        line["answer"].get<std::string>() +
                        (line["dialog"].get<bool>() ? " dialog" : ""));
      // The load of Permission is the first entry and the request for Top the second. From then on
      // the size check above is false, and later permission requests are left out.
      if (line["event"] == "scene.load" || line["event"] == "scene.request")
        screens.push_back(line["event"].get<std::string>() + " " + line["name"].get<std::string>());
    }
    EXPECT_EQ(asked, c.asked);
    // There may be more than two entries, since the title screen follows. The check must stop the
    // test when there are fewer, or the two lines below would read past the end.
    ASSERT_GE(screens.size(), 2u);
    EXPECT_EQ(screens[0], "scene.load Permission");
    // Top is requested in each row, even when the camera is denied: the answers do not hold the
    // user on the permission screen.
    EXPECT_EQ(screens[1], "scene.request Top");
  }
}

TEST(SessionTest, ThePhoneRemembersANeverAnswerForTheNextSessionOnItsDataFolder) {
  TempFolder work;
  // Reads back the questions of one session by its output folder, in the same wording as the test
  // above.
  auto asked = [&](const char* out) {
    std::vector<std::string> lines;
    for (const auto& line : read_trace(work / out / "trace.jsonl")) {
      if (line["event"] == "scene.request") break;  // the permission screen's questions only
      if (line["event"] == "permission.request")
        lines.push_back(line["permission"].get<std::string>() + " " +
                        line["answer"].get<std::string>() +
                        (line["dialog"].get<bool>() ? " dialog" : ""));
    }
    return lines;
  };
  // The data folder "phone" is relative to the work folder passed to run_text. Both sessions pass
  // the same one, so they share the phone's memory while their traces go to separate output
  // folders.
  const std::string first = R"({"until": 0.3, "settings": {"data_dir": "phone", "permissions": {
      "android.permission.CAMERA": "never", "android.permission.WRITE_EXTERNAL_STORAGE": "allow"}}})";
  ASSERT_TRUE(run_text(first, work / "out1", work.path()).ok());
  EXPECT_EQ(asked("out1"),
            (std::vector<std::string>{"android.permission.CAMERA never dialog",
                                      "android.permission.WRITE_EXTERNAL_STORAGE allow dialog"}));
  // The next start: the camera is answered without a dialog whatever the user would say,
  // and storage is granted, so only the camera request is made.
  const std::string second = R"({"until": 0.3, "settings": {"data_dir": "phone", "permissions": {
      "android.permission.CAMERA": "allow"}}})";
  // This session must run after the first one has ended, because it starts from what that one left
  // in the data folder.
  ASSERT_TRUE(run_text(second, work / "out2", work.path()).ok());
  // The answer is still "never" although the script now says "allow", and the missing word
  // "dialog" shows that the user was not asked.
  EXPECT_EQ(asked("out2"), std::vector<std::string>{"android.permission.CAMERA never"});
}

// Writes a preference when called, so a session can show its store at work.
struct PrefsWriter : engine::Component {
  // The result is dropped on purpose: the test judges the write by the trace and by the stored
  // value. Both methods take no arguments, and a call step reaches them by name alone.
  void Write() { (void)engine::preferences(context()).set_text("CONTENT_ID", "poster01"); }
  void Erase() { (void)engine::preferences(context()).remove("CONTENT_ID"); }
};

TEST(SessionTest, DataFolderKeepsTheStoreAcrossSessionsAndWritesAreTraced) {
  // The names given here are the ones the scene file uses as a type and the call steps use as
  // component and method. The registration must come before the first session, which builds the
  // object from the scene file.
  engine::component_registry()
      .add<PrefsWriter>("PrefsWriter")
      .method("Write", &PrefsWriter::Write)
      .method("Erase", &PrefsWriter::Erase);
  TempFolder work;
  // Writing a file does not create its folder, so the folder has to be there first.
  std::filesystem::create_directories(work / "scenes");
  // The stream is a temporary that closes at the end of this statement, so the file is complete
  // before a session reads it. Its name, Store, is what the scripts give as their screen.
  std::ofstream(work / "scenes/Store.json")
      << R"({"objects": [{"name": "Writer", "components": [{"type": "PrefsWriter"}]}]})";
  std::string text = R"({"screen": "Store", "settings": {"data_dir": "state"}, "steps": [
      {"at": 0.5, "do": "call", "path": "Writer", "component": "PrefsWriter", "method": "Write"}]})";
  ASSERT_TRUE(run_text(text, work / "out1", work.path(), work / "scenes").ok());
  // Apart from logs and probes the trace holds just these two lines, so the session writes no
  // other preference.
  EXPECT_EQ(story(read_trace(work / "out1/trace.jsonl")),
            (std::vector<std::string>{"scene.load Store", "prefs.set CONTENT_ID"}));
  // The story tells a prefs.set by its key alone, so the value is checked on the line itself.
  for (const auto& line : read_trace(work / "out1/trace.jsonl"))
    if (line["event"] == "prefs.set") {
      EXPECT_EQ(line["value"], "poster01");
    }

  // Like a second start of the app on the same phone: the value is still there.
  {
    // The store is opened directly, without a session, to show that the value is in the file. The
    // block around it closes the store again before the next session opens the same file.
    auto store = engine::PreferenceStore::open(work / "state/preferences.sqlite");
    ASSERT_TRUE(store.ok()) << store.error();
    EXPECT_EQ(store.value()->get_text("CONTENT_ID"), "poster01");
  }
  // The key erased here was written by the earlier session, so the delete works on the kept store
  // and not on something this session made.
  std::string erase = R"({"screen": "Store", "settings": {"data_dir": "state"}, "steps": [
      {"at": 0.5, "do": "call", "path": "Writer", "component": "PrefsWriter", "method": "Erase"}]})";
  ASSERT_TRUE(run_text(erase, work / "out2", work.path(), work / "scenes").ok());
  EXPECT_EQ(story(read_trace(work / "out2/trace.jsonl")),
            (std::vector<std::string>{"scene.load Store", "prefs.delete CONTENT_ID"}));
}

TEST(SessionTest, ContentUrlIsSetOncePerContext) {
  engine::Context context;
  // The address in use before any override; the checks below compare against it to see that a
  // refused override changes nothing.
  std::string built_in = Const::URL::AssetBundleURL(context);
  EXPECT_EQ(built_in.rfind("https://", 0), 0u);
  EXPECT_TRUE(built_in.ends_with("/kavendi/QEL/android/"));

  // In order: a scheme that is neither http nor https, a missing slash at the end, no host, and no
  // scheme.
  for (const char* bad : {"ftp://host/", "https://host/no-slash", "https://", "host/"}) {
    EXPECT_FALSE(Const::URL::OverrideAssetBundleURL(context, bad).ok()) << bad;
    EXPECT_EQ(Const::URL::AssetBundleURL(context), built_in);
  }
  const std::string local = "http://127.0.0.1:8080/kavendi/QEL/android/";
  // The refused tries above did not use up the one change a context allows, so the first good
  // address is still accepted.
  ASSERT_TRUE(Const::URL::OverrideAssetBundleURL(context, local).ok());
  EXPECT_EQ(Const::URL::AssetBundleURL(context), local);
  // A second address is refused even though it is well formed, and the message names the address
  // that stays in force.
  engine::Status again = Const::URL::OverrideAssetBundleURL(context, "https://other.example/");
  EXPECT_FALSE(again.ok());
  EXPECT_NE(again.error().find(local), std::string::npos) << again.error();
  EXPECT_EQ(Const::URL::AssetBundleURL(context), local);

  // The override belongs to the context and not to the program, so two sessions in one process do
  // not disturb each other.
  engine::Context next_run;
  EXPECT_EQ(Const::URL::AssetBundleURL(next_run), built_in) << "a new context starts afresh";
  EXPECT_TRUE(Const::URL::OverrideAssetBundleURL(next_run, "https://other.example/").ok());
}

TEST(SessionTest, TheVRScreenOpensInHeadsetViewAndTheGyroTurnsItsCamera) {
  TempFolder out;
  // The attitude is a quarter turn about the x axis, as 0.7071 is both the sine and the cosine of
  // half of 90 degrees. The probe comes 0.1 s later, two frames at this dt, so the rig has had
  // time to follow. ChangeVRMode at 1.0 then switches from headset view to phone view.
  ASSERT_TRUE(run_text(R"({"screen": "VR", "dt": 0.05, "until": 1.5, "steps": [
      {"at": 0.5, "do": "gyro", "attitude": [0.70710678, 0, 0, 0.70710678]},
      {"at": 0.6, "do": "probe", "path": "CameraRig"},
      {"at": 1.0, "do": "call", "path": "VRScene", "component": "VRSceneManager",
       "method": "ChangeVRMode"}]})",
                       out.path())
                  .ok());
  std::vector<std::string> told;
  // Keeps the device, field of view and orientation lines in the order they were traced. Repeats
  // are not folded here, unlike in the marker story, because setting the orientation again after a
  // wait is part of what is tested.
  for (const json& line : read_trace(out / "trace.jsonl")) {
    const std::string event = line["event"];
    if (event == "xr.device")
      told.push_back(event + " " + line["device"].get<std::string>() +
                     (line["enabled"].get<bool>() ? " on" : " off"));
    // dump() writes the number as JSON, so a floating-point 75 becomes "75.0" in the list below.
    if (event == "camera.fov") told.push_back(event + " " + line["fov"].dump());
    if (event == "orientation") told.push_back(event + " " + line["value"].get<std::string>());
    if (event == "probe") {
      const json& r = line["localRotation"];
      EXPECT_NEAR(r[0].get<double>(), 0, 1e-4) << "held upright, the rig looks ahead";
      // For a rotation of unit length a w of 1 means no turn at all.
      EXPECT_NEAR(r[3].get<double>(), 1, 1e-4);
    }
  }
  // The first four lines belong to the opening in headset view, the last four to the call at 1.0.
  EXPECT_EQ(told, (std::vector<std::string>{
                      "orientation LandscapeLeft",
                      "xr.device Cardboard off",    // up in the next frame's poll
                      "orientation LandscapeLeft",  // set again after the wait
                      "xr.device Cardboard on",
                      "orientation LandscapeLeft",  // the switch to phone view
                      "xr.device None off",
                      "orientation LandscapeLeft",
                      "camera.fov 75.0",
                  }));
}

TEST(SessionTest, TheWindowsHandHeldPhoneLooksAheadAndTurnsWithTheDrag) {
  engine::Context phone_context;
  // Turns the phone's attitude into a viewing direction through the same function the player's
  // camera uses, so the test covers both the phone and that conversion. Straight ahead is (0, 0,
  // 1).
  auto looks = [&] {
    return qel::PlayerRotation::RotationFor(engine::gyroscope(phone_context).attitude()) *
           engine::Vec3{0, 0, 1};
  };
  auto expect_looks = [&](engine::Vec3 want, const char* what) {
    const engine::Vec3 got = looks();
    EXPECT_NEAR(got.x, want.x, 1e-4f) << what;
    EXPECT_NEAR(got.y, want.y, 1e-4f) << what;
    EXPECT_NEAR(got.z, want.z, 1e-4f) << what;
  };
  HandHeldPhone phone;
  // This gives the starting attitude; each turn below adds to what the earlier ones left, so their
  // order matters.
  phone.hold_upright(phone_context);
  expect_looks({0, 0, 1}, "held upright: ahead");
  // 360 pixels at 0.25 degrees make 90 degrees, which carries the view from z to x.
  phone.turn(phone_context, 360, 0);  // a quarter turn at 0.25 degrees a pixel
  expect_looks({1, 0, 0}, "dragged right: to the right");
  // The -360 undoes the turn to the right. The -180 makes 45 degrees, and a negative second number
  // looks up, so y and z both become the square root of one half.
  phone.turn(phone_context, -360, -180);  // back, and the mouse up by 45 degrees
  expect_looks({0, std::sqrt(0.5f), std::sqrt(0.5f)}, "dragged up: up");
  phone.turn(phone_context, 0, -1000);
  EXPECT_GT(looks().z, 0) << "the tilt stops short of straight up";
}

}  // namespace
}  // namespace qel::runner
