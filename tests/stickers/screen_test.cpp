// The sticker screen in sessions: an image marker's content placed in the safe area whatever
// its template's placement, removed with the orientation given back when the screen goes,
// the storage question, and content without a rectangle at its root refused.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/session_run.h"
#include "tests/support/temp_folder.h"
#include "tools/pack/pack.h"
#include "tools/qel/runner/tables.h"

namespace qel::runner {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Each test gets its own pair of temporary folders, and SetUp packs the two contents before the
// test body runs. A test then describes a session as timed steps, plays it with run, and checks
// only what the trace recorded.
class StickerScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    register_all_components();
    // Placed off the origin, turned and scaled: the screen must undo all of it.
    pack("tilted01", R"({"templates": [{"name": "tilted01", "position": [30, 40, 5],
        "rotation": [10, 20, 30], "scale": [2, 3, 1],
        "components": [{"type": "UiRect", "fields": {"size_delta": [300, 200]}}],
        "children": [{"name": "Picture", "components": [
            {"type": "UiRect"}, {"type": "UiImage"}]}]}]})");
    // The root here has no components at all; the UiRect and UiImage are on its child. The refusal
    // therefore has to come from looking at the root itself.
    pack("norect01", R"({"templates": [{"name": "norect01", "children": [
        {"name": "Picture", "components": [{"type": "UiRect"}, {"type": "UiImage"}]}]}]})");
  }
  // Returns void because ASSERT_TRUE needs it. A failed assertion leaves only this function, so
  // SetUp still goes on to its next step.
  void pack(const std::string& name, const std::string& templates) {
    fs::create_directories(sources / name);
    // The stream is a temporary that ends with this statement, so the file is flushed and closed
    // before the packer reads it.
    std::ofstream(sources / name / "templates.json") << templates;
    auto packed = qel::pack::pack_content_folder(sources / name, bundles);
    ASSERT_TRUE(packed.ok()) << packed.error();
  }
  // Uses EXPECT_TRUE, since an ASSERT cannot stand in a function that returns a value. After a
  // failed run the caller still gets whatever trace there is, so tests check counts before
  // indexing.
  test_support::SessionRun run(const json& permissions, const json& steps) {
    json script = {{"screen", "AR"},
                   {"until", 6},
                   {"settings",
                    {{"serve", bundles.string()},
                     {"recognition_delay", 0.1},
                     {"platform", "Android"},
                     {"permissions", permissions}}},
                   {"steps", steps}};
    auto r = test_support::run_session(script.dump(), sources.path(), out.path(), "sticker.json");
    EXPECT_TRUE(r.status.ok()) << r.status.error();
    return r;
  }
  // `fields` is taken by value, so the time and the action are added to a copy and the caller's
  // object stays as it was.
  static json at(double t, const char* what, json fields = json::object()) {
    fields["at"] = t;
    fields["do"] = what;
    return fields;
  }
  static json marker(double t, const std::string& name) {
    return at(t, "show_marker", {{"name", name}, {"metadata", "name:" + name + ",type:image"}});
  }
  test_support::TempFolder sources{"qel-sticker-src"}, out{"qel-sticker-out"};
  // Must stay declared after `sources`, which its initializer reads. Lying inside that folder, the
  // bundles are removed along with it.
  fs::path bundles = sources / "bundles";
};

// The marker is shown twice with a reload of AR between, so the second probe looks at content
// placed anew on a second sticker screen.
TEST_F(StickerScreenTest, ContentSitsAtTheSafeAreasOriginAndGoesWithTheScreen) {
  auto r =
      run(json::object(),
          json::array(
              {marker(0.2, "tilted01"), at(1.5, "probe", {{"path", "Canvas/SafeArea/tilted01"}}),
               at(1.6, "load_screen", {{"name", "AR"}}), at(2.5, "hide_marker"),
               marker(2.6, "tilted01"), at(4.0, "probe", {{"path", "Canvas/SafeArea/tilted01"}})}));
  auto probes = r.events("probe");
  // Stops the test on a wrong count, because the loop below would pass without checking anything
  // if there were no probes.
  ASSERT_EQ(probes.size(), 2u);
  for (const json& p : probes) {
    ASSERT_TRUE(p["found"].get<bool>()) << "named exactly as the target";
    // Position [30, 40, 5], rotation [10, 20, 30] and scale [2, 3, 1] in the template must come
    // out as zero, the identity quaternion (w last) and ones. The json comparison is by numeric
    // value, so 0 matches a traced 0.0.
    EXPECT_EQ(p["localPosition"], json::array({0, 0, 0}));
    EXPECT_EQ(p["localRotation"], json::array({0, 0, 0, 1}));
    EXPECT_EQ(p["localScale"], json::array({1, 1, 1}));
  }

  // The orientation: portrait on each opening, automatic rotation as each sticker screen
  // goes (before the AR screen's own portrait); the storage question the first time only,
  // since its answer (allow) is kept.
  std::vector<std::string> story;
  // Three kinds of event go into one list in trace order, so the comparison also fixes their order
  // relative to each other, which separate lists would lose.
  for (const json& l : r.trace) {
    if (l["event"] == "scene.load") story.push_back("load " + l["name"].get<std::string>());
    if (l["event"] == "orientation") story.push_back(l["value"].get<std::string>());
    if (l["event"] == "permission.request") story.push_back(l["permission"].get<std::string>());
  }
  const std::string storage = "android.permission.WRITE_EXTERNAL_STORAGE";
  // The storage permission appears once, after the first sticker screen's Portrait, and is absent
  // at the same place the second time. The last AutoRotation has no load after it, as no step asks
  // for another screen.
  EXPECT_EQ(story,
            (std::vector<std::string>{"load AR", "Portrait", "AutoRotation", "load Sticker",
                                      "Portrait", storage, "AutoRotation", "load AR", "Portrait",
                                      "AutoRotation", "load Sticker", "Portrait", "AutoRotation"}));
}

TEST_F(StickerScreenTest, StorageAlreadyGrantedIsNotAskedAndBadContentIsRefused) {
  auto r = run({{"android.permission.WRITE_EXTERNAL_STORAGE", "granted"}},
               json::array({marker(0.2, "norect01"),
                            at(1.5, "probe", {{"path", "Canvas/SafeArea/norect01"}}),
                            at(1.5, "probe", {{"path", "Canvas/CommonUI"}})}));
  EXPECT_TRUE(r.events("permission.request").empty());
  auto probes = r.events("probe");
  ASSERT_EQ(probes.size(), 2u);
  // Both probes are set for 1.5, so the indexes rely on the trace keeping the order of the steps:
  // the content first, then CommonUI.
  EXPECT_FALSE(probes[0]["found"].get<bool>());
  EXPECT_TRUE(probes[1]["found"].get<bool>()) << "the screen itself is there";
  std::vector<std::string> errors;
  for (const json& l : r.events("log"))
    if (l["level"] == "error") errors.push_back(l["text"]);
  // Exactly one error is wanted: it makes errors[0] valid below and rules out further errors
  // following from the refusal.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("object 'norect01': no UiRect at the root"), std::string::npos)
      << errors[0];
  std::vector<std::string> screens;
  for (const json& l : r.events("scene.load")) screens.push_back(l["name"]);
  // Sticker is loaded and nothing comes after it, so refused content neither keeps the screen from
  // opening nor sends the session back to AR.
  EXPECT_EQ(screens, (std::vector<std::string>{"AR", "Sticker"}));
}

}  // namespace
}  // namespace qel::runner
