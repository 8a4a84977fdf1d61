// TakeScreenshot on the photo-frame screen: the capture with its shutter and flash, the
// preview's picture (never a stale or half-written file, at the picture's aspect), cancel,
// saving once into the camera folder with its media scan, the success dialog, the alert for
// each failure, and the iOS photo library's answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>

#include "capture/TakeScreenshot.h"
#include "engine/image/codec.h"
#include "tests/capture/capture_fixture.h"

namespace capture_test {
namespace {

using engine::ScreenOrientation;
using qel::TakeScreenshot;

// The names a save may give its photo within the next few seconds.
std::vector<std::string> names_from_now(const std::string& prefix, const std::string& type) {
  std::vector<std::string> names;
  const std::time_t now = std::time(nullptr);
  // Four names, for this second and the three after it, because the clock may tick on before the
  // save picks its name.
  for (int s = 0; s < 4; ++s) {
    std::time_t t = now + s;
    std::tm local{};
    localtime_r(&t, &local);
    // The stamp is 14 digits (4 for the year, 2 for each of the five other parts), so 16 bytes
    // hold it with its terminator.
    char text[16];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &local);
    names.push_back(prefix + text + type);
  }
  return names;
}

// Judges the file by decoding its bytes and not by its extension. An unreadable file counts as
// false, so callers can pass any path.
bool is_jpeg_of(const fs::path& file, int width, int height) {
  auto bytes = engine::read_file_bytes(file);
  if (!bytes) return false;
  auto image = engine::decode_jpeg(*bytes);
  return image && image->width == width && image->height == height;
}

TEST_F(CaptureTest, CaptureHidesTheCommonUiThenShowsThePictureAtItsAspectAfterTheFlash) {
  // 1080 / 1920 is the 0.5625 expected of the aspect fitter below.
  device().set_screen_size({1080, 1920});
  open_photoframe();
  ASSERT_TRUE(shown("Canvas/CommonUI"));
  EXPECT_FALSE(shown("CaptureCanvas/CapturePreviewPortrait"));
  EXPECT_FALSE(shown("CaptureCanvas/FlashCanvas"));

  shot->TakeCapture();
  shot->TakeCapture();  // a second press only hides things again
  EXPECT_TRUE(shot->m_IsTakingCapture);
  EXPECT_FALSE(shown("Canvas/CommonUI"));
  EXPECT_TRUE(shown("CaptureCanvas/FlashCanvas"));
  EXPECT_EQ(device().orientation_setting(), ScreenOrientation::Portrait) << "locked";
  world.step();
  EXPECT_EQ(sounds, std::vector<std::string>{"platform:shutter_click"});

  // run_for aims half a step short of the time asked, so rounding does not add a step: 0.26 s is
  // 13 steps of 0.02 s, on top of the one already taken.
  run_for(0.26);  // 0.28 s since the press
  EXPECT_TRUE(shown("CaptureCanvas/FlashCanvas")) << "the flash lasts 0.3 s";
  EXPECT_FALSE(shown("CaptureCanvas/CapturePreviewPortrait"));
  // Two more steps reach 0.32 s, just past the end of the flash.
  run_for(0.04);
  EXPECT_FALSE(shown("CaptureCanvas/FlashCanvas"));
  EXPECT_TRUE(shown("CaptureCanvas/CapturePreviewPortrait"));
  EXPECT_FALSE(shown("CaptureCanvas/CapturePreviewLandscape"));

  ASSERT_TRUE(run_until_picture());
  EXPECT_EQ(captures.size(), 1u) << "one picture for two presses";
  EXPECT_EQ(sounds.size(), 1u) << "one shutter for two presses";
  const auto& picture = raw_portrait()->texture();
  // The preview shows the very object that m_TempScreenShot holds, not a copy of it.
  EXPECT_EQ(picture.get(), shot->m_TempScreenShot.get());
  EXPECT_EQ(picture->width, 1080);
  EXPECT_EQ(picture->height, 1920);
  auto* fitter = at("CaptureCanvas/CapturePreviewPortrait/PreviewFramePortrait/Mat/Picture")
                     .get<engine::AspectFitter>();
  EXPECT_FLOAT_EQ(fitter->aspect_ratio, 0.5625f);
  EXPECT_TRUE(shown("CaptureCanvas/CapturePreviewPortrait/PreviewFramePortrait"));
  // The capture control's cyan ring is not in the picture: the common UI was hidden.
  const std::uint8_t* centre = picture->pixel(540, 1920 - 1 - (77 + 120));
  // Image rows count down from the top while the layout counts up, so the ring's height of 197 is
  // row 1920 - 1 - 197 = 1722. Low red with high green and blue is the ring's cyan.
  EXPECT_FALSE(centre[0] < 90 && centre[1] > 200 && centre[2] > 230)
      << int(centre[0]) << "," << int(centre[1]) << "," << int(centre[2]);
  EXPECT_FALSE(shown("Canvas/CommonUI"));
}

TEST_F(CaptureTest, InLandscapeTheLandscapePreviewShowsAndCancelHidesIt) {
  open_photoframe();
  // The order matters: opening the screen sets portrait, so rotation is freed after that and
  // before the device is turned.
  device().set_screen_orientation(ScreenOrientation::AutoRotation);  // the screen asked portrait
  device().turn_device(ScreenOrientation::LandscapeLeft);
  world.step();
  shot->TakeCapture();
  // The capture locks the orientation the device is in, not portrait as such.
  EXPECT_EQ(device().orientation_setting(), ScreenOrientation::LandscapeLeft);
  ASSERT_TRUE(run_until_picture());
  run_for(0.3);
  EXPECT_TRUE(shown("CaptureCanvas/CapturePreviewLandscape/PreviewFrameLandscape"));
  EXPECT_FALSE(shown("CaptureCanvas/CapturePreviewPortrait"));
  // The 270 x 480 screen lies on its side, so the picture is 480 wide.
  EXPECT_EQ(raw_landscape()->texture()->width, 480);
  EXPECT_FLOAT_EQ(at("CaptureCanvas/CapturePreviewLandscape/PreviewFrameLandscape/Mat/Picture")
                      .get<engine::AspectFitter>()
                      ->aspect_ratio,
                  480.0f / 270.0f);
  // Cancel undoes what the capture set up: it hides the preview, brings the common UI back, drops
  // the picture and frees the orientation.
  shot->OnCancel();
  EXPECT_FALSE(shown("CaptureCanvas/CapturePreviewLandscape"));
  EXPECT_TRUE(shown("Canvas/CommonUI"));
  EXPECT_EQ(raw_landscape()->texture(), nullptr);
  EXPECT_EQ(device().orientation_setting(), ScreenOrientation::AutoRotation);
}

TEST_F(CaptureTest, AStaleOrStillEmptyCaptureFileNeverShows) {
  open_photoframe();
  const fs::path file = persistent() / "ScreenShot.jpg";
  engine::Image stale(4, 4);
  engine::fill(stale, 255, 0, 0);
  fs::create_directories(persistent());
  // A readable 4 x 4 red picture. If it were ever shown, the size check at the end would catch it,
  // as the real capture is 270 x 480.
  ASSERT_TRUE(engine::save_png(stale, file));

  shot->TakeCapture();
  // No step has run since the press, so the deletion happens inside TakeCapture itself.
  EXPECT_FALSE(fs::exists(file)) << "deleted before the new capture is asked for";
  std::ofstream(file).close();  // as if the new file had appeared but held nothing yet
  world.step();
  world.step();
  EXPECT_EQ(raw_portrait()->texture(), nullptr) << "an empty file is not decoded";
  // The empty file must not end the wait either: the preview goes on looking until the real
  // capture can be decoded.
  ASSERT_TRUE(run_until_picture());
  const auto& picture = raw_portrait()->texture();
  EXPECT_EQ(picture->width, 270);
  EXPECT_EQ(picture->height, 480);
  const std::uint8_t* p = picture->pixel(10, 10);
  EXPECT_EQ(p[3], 255) << "the screen's own picture, not a blank texture";
}

TEST_F(CaptureTest, TwoSavePressesSaveOneJpegThatIsScannedThenTheDialogClosesThePreview) {
  open_photoframe();
  shot->TakeCapture();
  ASSERT_TRUE(run_until_picture());
  EXPECT_FALSE(fs::exists(gallery())) << "the folder is made on the first save";
  double scanned = 0;
  // Notes the app time of the scan, from which the one-second wait below is measured.
  engine::media_scanner(context).set_observer(
      [&](const engine::MediaScanRequest&) { scanned = world.time(); });
  // The second press must not start another save, which the single photo and the single scan below
  // confirm.
  shot->OnSave();
  shot->OnSave();
  shot->OnCancel();  // refused while saving
  EXPECT_TRUE(shot->m_IsSaving);
  EXPECT_TRUE(shown("CaptureCanvas/CapturePreviewPortrait"));
  run_for(0.2);

  const std::vector<fs::path> photos = files_in(gallery());
  ASSERT_EQ(photos.size(), 1u);
  const std::string name = photos[0].filename().string();
  // rfind with position 0 can match only at the start, so this tests for the prefix.
  EXPECT_EQ(name.rfind("QEL_", 0), 0u) << name;
  // 4 for the prefix, 14 for the time stamp and 4 for ".jpg": 22 characters.
  EXPECT_EQ(name.size(), std::string("QEL_").size() + 14 + 4) << name;
  EXPECT_TRUE(is_jpeg_of(photos[0], 270, 480)) << "JPEG bytes whatever the extension";
  ASSERT_EQ(scans().size(), 1u);
  EXPECT_EQ(scans()[0].path, (tmp / "external").string() + "/DCIM/QEL AR/" + name);
  EXPECT_EQ(scans()[0].mime_type, "image/jpeg");
  EXPECT_TRUE(fs::exists(persistent() / name)) << "the temporary copy waits a second";
  EXPECT_FALSE(shown("Canvas/CommonUI"));

  // A second on, the copy is deleted, and the success dialog grows in over 0.5 s while the
  // common UI comes back.
  while (!shown("Canvas/CommonUI") && world.time() < scanned + 2) world.step();
  // The loop gives up two seconds after the scan, so a common UI that never returns fails here
  // instead of hanging the test.
  EXPECT_NEAR(world.time() - scanned, 1.0, 0.1);
  EXPECT_FALSE(fs::exists(persistent() / name));
  run_for(0.5);
  engine::Node& dialog = at("CaptureCanvas/DialogSuccessPortrait");
  EXPECT_NEAR(dialog.local_scale().x, 1.0f, 1e-4);
  EXPECT_NEAR(dialog.get<engine::UiImage>()->color.a, 1.0f, 1e-4);
  // The flag outlasts the writing of the file: it is cleared only when the dialog closes the
  // preview.
  EXPECT_TRUE(shot->m_IsSaving);
  // 0.5 s and 1.5 s bring the dialog to 2.0 s, where it has shrunk to half size and is fully
  // transparent, yet the preview is still up.
  run_for(1.5);  // shrinks from 1.5 s to 2.0 s
  EXPECT_NEAR(dialog.local_scale().x, 0.5f, 1e-4);
  EXPECT_NEAR(dialog.get<engine::UiImage>()->color.a, 0.0f, 1e-4);
  EXPECT_TRUE(shown("CaptureCanvas/CapturePreviewPortrait"));
  run_for(0.22);  // 2.2 s after the dialog began
  EXPECT_FALSE(shown("CaptureCanvas/CapturePreviewPortrait"));
  EXPECT_FALSE(shot->m_IsSaving);
  EXPECT_FALSE(shot->m_IsTakingCapture);
  // The picture is released with the preview, so the next capture starts from nothing.
  EXPECT_EQ(shot->m_TempScreenShot, nullptr);
  EXPECT_EQ(device().orientation_setting(), ScreenOrientation::AutoRotation);
  EXPECT_EQ(files_in(gallery()).size(), 1u);

  // The folder is reused, and a photo already there under the saved name is replaced.
  for (const std::string& n : names_from_now("QEL_", ".jpg"))
    std::ofstream(gallery() / n) << "older photo";
  // The new photo's name must be in this list. Any other name would mean that the save had not met
  // an older file, and the last check would say nothing about replacing one.
  const std::vector<std::string> taken = names_from_now("QEL_", ".jpg");
  capture_and_save();
  ASSERT_EQ(scans().size(), 2u);
  const fs::path second = scans().back().path;
  EXPECT_NE(std::find(taken.begin(), taken.end(), second.filename().string()), taken.end());
  EXPECT_TRUE(is_jpeg_of(second, 270, 480)) << "the older file under its name is replaced";
}

TEST_F(CaptureTest, FolderNameTypeAndPlatformDecideWhereThePhotoGoesAndWhatIsScanned) {
  struct Case {
    const char* dir;
    const char* type;
    engine::Platform platform;
    const char* folder;  // under the external storage
    bool scanned;
  };
  // An empty folder name leaves a double slash, because the path is joined as text. The type
  // changes the extension but not the bytes, which stay JPEG. Desktop uses the same folder as
  // Android but asks for no scan.
  const Case cases[] = {
      {"", ".jpg", engine::Platform::Android, "/DCIM//", true},
      {"QEL AR", ".png", engine::Platform::Android, "/DCIM/QEL AR/", true},
      {"QEL AR", ".jpg", engine::Platform::Desktop, "/DCIM/QEL AR/", false},
  };
  open_photoframe();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder + std::string(c.type));
    device().set_platform(c.platform);
    shot->m_ForAndroid_MediaDirName = c.dir;
    shot->m_FileType = c.type;
    // Requests pile up over the cases, so each case compares with the count before it.
    const std::size_t scans_before = scans().size();
    capture_and_save();
    // With the 1.5 s inside capture_and_save this makes 4 s, more than the one-second wait and the
    // 2.2 s dialog together, so the save is over before the next case captures.
    run_for(2.5);
    const fs::path folder = (tmp / "external").string() + c.folder;
    bool found = false;
    // The second and third cases share a folder. Without the extension check, the .png photo of
    // the second would let the third pass without saving anything.
    for (const fs::path& p : files_in(folder))
      if (p.extension() == c.type) found = found || is_jpeg_of(p, 270, 480);
    EXPECT_TRUE(found);
    ASSERT_EQ(scans().size(), scans_before + (c.scanned ? 1 : 0));
    if (c.scanned) {
      EXPECT_EQ(scans().back().mime_type, "image/jpeg");
      EXPECT_NE(scans().back().path.find(c.folder), std::string::npos) << scans().back().path;
    }
  }
}

TEST_F(CaptureTest, ARefusedSaveShowsTheStorageAlertAndLeavesThePreviewToCancel) {
  storage_granted = false;
  // The answer is scripted before the screen opens, since the screen asks for the permission by
  // itself. The cast to a reference throws if the dialog is of another kind.
  dynamic_cast<engine::ScriptedPermissionDialog&>(engine::RuntimePermissions::of(world).dialog())
      .set_answer(engine::kWriteStoragePermission, engine::PermissionAnswer::Denied);
  open_photoframe();
  shot->TakeCapture();
  ASSERT_TRUE(run_until_picture());
  shot->OnSave();
  world.step();
  // A failed save goes back to the state before it: no longer saving, but still in a capture, so
  // the preview stays and a cancel is accepted.
  EXPECT_FALSE(shot->m_IsSaving);
  EXPECT_TRUE(shot->m_IsTakingCapture);
  EXPECT_EQ(alert_text("Title"), "保存に失敗しました");
  EXPECT_EQ(alert_text("Message"), TakeScreenshot::StorageAccessMessage("QEL AR"));
  EXPECT_NE(alert_text("Message").find("「QEL AR」を選び"), std::string::npos);
  EXPECT_TRUE(files_in(persistent()).size() == 1u) << "only the capture file: no copy written";

  // The alert grows from 0.9 and fades in over 0.25 s; its close shrinks it and hides it.
  engine::Node& alert = at("CaptureCanvas/PhotoLibraryPermission");
  EXPECT_TRUE(alert.active_self());
  // 13 steps, or 0.26 s, is just over the alert's 0.25 s.
  run_for(0.26);
  EXPECT_NEAR(alert.local_scale().x, 1.0f, 1e-4);
  EXPECT_NEAR(alert.get<engine::UiGroup>()->alpha, 1.0f, 1e-4);
  shot->closePhotoLibraryAlert();
  run_for(0.1);
  // Partway through closing the alert must still be active, or its shrinking would not be seen. It
  // is switched off only at the end.
  EXPECT_TRUE(alert.active_self());
  EXPECT_LT(alert.local_scale().x, 1.0f);
  run_for(0.2);
  EXPECT_FALSE(alert.active_self());
  EXPECT_NEAR(alert.local_scale().x, 0.9f, 1e-4);

  EXPECT_TRUE(shown("CaptureCanvas/CapturePreviewPortrait"));
  shot->OnCancel();  // accepted after a failed save
  EXPECT_FALSE(shown("CaptureCanvas/CapturePreviewPortrait"));
  EXPECT_TRUE(shown("Canvas/CommonUI"));
  EXPECT_FALSE(shot->m_IsTakingCapture);
  run_for(0.6);
  EXPECT_FLOAT_EQ(world.service<engine::SoundService>().mixer().group_gain("Content"), 1.0f);
}

TEST_F(CaptureTest, AGalleryThatCannotBeWrittenShowsTheAlertAndLeavesNothingHalfWritten) {
  open_photoframe();
  for (const bool folder_blocked : {true, false}) {
    SCOPED_TRACE(folder_blocked);
    // Each round starts with an empty DCIM folder, so the obstacle of the first round cannot cause
    // the failure of the second.
    fs::remove_all(tmp / "external");
    fs::create_directories(tmp / "external" / "DCIM");
    if (folder_blocked) {
      // With DCIM in place this makes a regular file at the gallery's path, so the folder cannot
      // be created there.
      std::ofstream(gallery()) << "a file where the folder should be";
    } else {
      // A folder under each name the photo may get: the photo cannot take its place.
      for (const std::string& n : names_from_now("QEL_", ".jpg"))
        fs::create_directories(gallery() / n);
    }
    shot->TakeCapture();
    ASSERT_TRUE(run_until_picture());
    shot->OnSave();
    run_for(0.2);
    EXPECT_FALSE(shot->m_IsSaving);
    EXPECT_EQ(alert_text("Message"), TakeScreenshot::StorageAccessMessage("QEL AR"));
    // A scan is asked for only once a photo is in place, so neither round may leave one.
    EXPECT_TRUE(scans().empty());
    if (!folder_blocked) {
      // The blocking folders are all that may remain: a regular file here would be a leftover of
      // the failed save.
      for (const fs::path& p : files_in(gallery())) EXPECT_TRUE(fs::is_directory(p)) << p;
    }
    // Brings the screen back to idle for the next round. The 0.3 s covers the alert's 0.25 s
    // close.
    shot->closePhotoLibraryAlert();
    shot->OnCancel();
    run_for(0.3);
  }
}

TEST_F(CaptureTest, TheIosPhotoLibraryAnswersCompleteTheSaveOrPickTheAlertMessage) {
  struct Case {
    std::optional<std::string> error;
    std::string message;  // empty: the save completes
  };
  // Each error is text handed to the device as the photo library's answer. No error completes the
  // save, and the three others each select their own alert message.
  const Case cases[] = {
      {std::nullopt, ""},
      {"-3311", TakeScreenshot::PhotoAccessMessage("QEL AR")},
      {"-3305", "ストレージに写真を保存するために必要な空き容量がありません。"},
      {"-3301", TakeScreenshot::StorageAccessMessage("QEL AR")},
  };
  device().set_platform(engine::Platform::IOS);
  open_photoframe();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error.value_or("none"));
    device().set_photo_library_error(c.error);
    // Clears what the case before left behind. A stored photo would break the checks for an empty
    // library, and an old alert text could pass for a new one.
    for (const fs::path& p : files_in(tmp / "photo-library")) fs::remove(p);
    at("CaptureCanvas/PhotoLibraryPermission/Panel/Message").get<engine::UiText>()->text.clear();
    shot->TakeCapture();
    ASSERT_TRUE(run_until_picture());
    shot->OnSave();
    // 0.15 s stops short of the 0.2 s wait, and the 0.1 s that follows goes past it.
    run_for(0.15);
    EXPECT_TRUE(shot->m_IsSaving) << "the hand-over waits 0.2 s";
    run_for(0.1);
    EXPECT_FALSE(fs::exists(gallery())) << "iOS has no camera folder of ours";
    if (c.message.empty()) {
      const auto stored = files_in(tmp / "photo-library");
      ASSERT_EQ(stored.size(), 1u);
      EXPECT_TRUE(is_jpeg_of(stored[0], 270, 480));
      // The copy is already gone soon after the hand-over, whereas on Android it stays for a
      // second after the scan.
      EXPECT_FALSE(fs::exists(persistent() / stored[0].filename())) << "the copy is deleted";
      EXPECT_TRUE(shot->m_IsSaving) << "until the dialog is over";
      // Longer than the dialog's 2.2 s, so the save has ended and the next case can capture.
      run_for(2.3);
      EXPECT_FALSE(shot->m_IsTakingCapture);
    } else {
      EXPECT_FALSE(shot->m_IsSaving);
      EXPECT_EQ(alert_text("Message"), c.message);
      EXPECT_TRUE(files_in(tmp / "photo-library").empty());
      // After a failure the capture is still open, so it is cancelled here. Otherwise the next
      // TakeCapture would count as a second press and take no new picture.
      shot->closePhotoLibraryAlert();
      shot->OnCancel();
    }
  }
  EXPECT_TRUE(scans().empty()) << "no media scan off Android";
  // The list covers all four captures, since it is never cleared.
  EXPECT_TRUE(sounds.empty()) << "the shutter is Android's";
}

}  // namespace
}  // namespace capture_test
