// The photo capture in sessions: a tap on the capture control and a click on save reach the
// photo-frame screen; on Android the photo is scanned, checked as a JPEG and kept in
// OUT/photos/; on iOS the photo library's error setting picks the alert's message; a bad
// error code is refused before the session runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "temp_folder.h"
#include "tests/support/session_run.h"

namespace qel::runner {
namespace {

using nlohmann::json;
using test_support::run_session;
using test_support::SessionRun;

SessionRun run_capture(const TempFolder& out, const std::string& platform,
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
  return run_session(text.dump(), QEL_SOURCE_DIR "/examples", out.path(), "capture.json");
}

TEST(CaptureSession, OnAndroidTheSavedPhotoIsScannedCheckedAndKept) {
  TempFolder out;
  SessionRun r = run_capture(out, "Android", json::object());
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
  SessionRun r = run_capture(out, "iOS", {{"photo_library_error", "-3305"}});
  ASSERT_TRUE(r.status) << r.status.error();
  EXPECT_TRUE(r.events("media.scan").empty());
  const auto probes = r.events("probe");
  ASSERT_EQ(probes.size(), 1u);
  EXPECT_EQ(probes[0]["text"], "ストレージに写真を保存するために必要な空き容量がありません。");

  TempFolder bad_out;
  SessionRun bad = run_capture(bad_out, "iOS", {{"photo_library_error", "denied"}});
  ASSERT_FALSE(bad.status);
  EXPECT_NE(bad.status.error().find("photo_library_error"), std::string::npos)
      << bad.status.error();
}

}  // namespace
}  // namespace qel::runner
