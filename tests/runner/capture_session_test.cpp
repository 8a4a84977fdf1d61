// The photo capture in sessions: a tap on the capture control and a click on save reach the
// photo-frame screen; on Android the photo is scanned, checked as a JPEG and kept in
// OUT/photos/; on iOS the photo library's error setting picks the alert's message; a bad
// error code is refused before the session runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "temp_folder.h"
#include "tools/qel/runner/session.h"

namespace qel::runner {
namespace {

using nlohmann::json;

struct CaptureRun {
  engine::Status status;
  std::vector<json> trace;
  std::filesystem::path out;

  std::vector<json> events(const std::string& name) const {
    std::vector<json> found;
    for (const json& line : trace)
      if (line["event"] == name) found.push_back(line);
    return found;
  }
};

CaptureRun run_capture(const TempFolder& out, const std::string& platform,
                       const json& extra_settings) {
  json settings = {{"platform", platform},
                   {"screen_size", {270, 480}},
                   {"orientation", "Portrait"},
                   {"permissions", {{"android.permission.WRITE_EXTERNAL_STORAGE", "allow"}}}};
  settings.update(extra_settings);
  const json text = {
      {"screen", "Photoframe"},
      {"until", 2.0},
      {"settings", settings},
      {"steps",
       {{{"at", 0.2}, {"do", "tap"}, {"x", 135}, {"y", 139}},
        {{"at", 0.8}, {"do", "click"}, {"path", "CaptureCanvas/CapturePreviewPortrait/SaveButton"}},
        {{"at", 1.5},
         {"do", "probe"},
         {"path", "CaptureCanvas/PhotoLibraryPermission/Panel/Message"}}}}};
  CaptureRun r;
  r.out = out.path();
  auto script = parse_session_script(text.dump(), "capture.json", QEL_SOURCE_DIR "/examples");
  if (!script) {
    r.status = engine::Error{script.error()};
    return r;
  }
  Session session(std::move(script.value()), {out.path(), {}, /*quiet=*/true});
  r.status = session.run();
  std::ifstream in(out / "trace.jsonl");
  for (std::string line; std::getline(in, line);) r.trace.push_back(json::parse(line));
  return r;
}

TEST(CaptureSession, OnAndroidTheSavedPhotoIsScannedCheckedAndKept) {
  TempFolder out;
  CaptureRun r = run_capture(out, "Android", json::object());
  ASSERT_TRUE(r.status) << r.status.error();
  ASSERT_EQ(r.events("audio.play").size(), 1u);
  const auto scans = r.events("media.scan");
  ASSERT_EQ(scans.size(), 1u);
  EXPECT_EQ(scans[0]["type"], "image/jpeg");
  const auto checks = r.events("photo.check");
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0]["jpeg"], true);
  EXPECT_EQ(checks[0]["size"], json({270, 480}));
  const std::filesystem::path kept = checks[0]["kept"].get<std::string>();
  EXPECT_EQ(kept.parent_path(), out / "photos");
  EXPECT_TRUE(std::filesystem::exists(kept));
}

TEST(CaptureSession, OnIosThePhotoLibrarysErrorSettingPicksTheAlertsMessage) {
  TempFolder out;
  CaptureRun r = run_capture(out, "iOS", {{"photo_library_error", "-3305"}});
  ASSERT_TRUE(r.status) << r.status.error();
  EXPECT_TRUE(r.events("media.scan").empty());
  const auto probes = r.events("probe");
  ASSERT_EQ(probes.size(), 1u);
  EXPECT_EQ(probes[0]["text"], "ストレージに写真を保存するために必要な空き容量がありません。");

  TempFolder bad_out;
  CaptureRun bad = run_capture(bad_out, "iOS", {{"photo_library_error", "denied"}});
  ASSERT_FALSE(bad.status);
  EXPECT_NE(bad.status.error().find("photo_library_error"), std::string::npos)
      << bad.status.error();
}

}  // namespace
}  // namespace qel::runner
