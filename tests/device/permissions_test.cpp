// Runtime permissions: answers come in a later frame's poll, "never" and iOS's final answers
// skip the dialog afterwards, and questions are shown one at a time in the order asked.
#include "engine/device/permissions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/core/log.h"
#include "engine/device/device.h"
#include "temp_folder.h"

namespace {

using engine::kCameraPermission;
using engine::kWriteStoragePermission;
using engine::PermissionAnswer;
using engine::PermissionQuestion;
using engine::Platform;
using engine::RuntimePermissions;

// Holds every question until the test answers it, as a person at the screen would.
class HeldDialog final : public engine::PermissionDialog {
 public:
  // Only the newest callback is kept, so a second question shown before the first was answered
  // would replace it. The one-at-a-time rule keeps that from happening.
  void show(const PermissionQuestion& q, std::function<void(PermissionAnswer)> answer) override {
    shown.push_back(q);
    answer_ = std::move(answer);
  }
  // The callback is moved out and the member cleared before the call, so a show() made from inside
  // it could store a new callback without losing it. A question must be waiting, because calling
  // an empty std::function throws.
  void answer(PermissionAnswer a) {
    auto f = std::move(answer_);
    answer_ = nullptr;
    f(a);
  }
  std::vector<PermissionQuestion> shown;

 private:
  std::function<void(PermissionAnswer)> answer_;
};

// Records which callback ran, as "allow" / "deny" / "never".
engine::PermissionCallbacks record(std::vector<std::string>& into) {
  // The callbacks hold a reference to the vector, so it must outlive the last one that can run.
  return {[&into] { into.push_back("allow"); }, [&into] { into.push_back("deny"); },
          [&into] { into.push_back("never"); }};
}

class PermissionsTest : public ::testing::Test {
 protected:
  engine::World world;
};

TEST_F(PermissionsTest, ScriptedAnswersArriveInALaterFrameAndNeverSkipsLaterDialogs) {
  // The two dialog flags tell whether the first and the second request put a question on screen;
  // granted_after is the permission's state once both are answered.
  struct Case {
    Platform platform;
    std::string setting;  // "granted" or the dialog's answer
    std::string first, second;
    bool first_dialog, second_dialog, granted_after;
  };
  // Taking Android with "never": the first request shows the dialog and answers "never", the
  // second answers "never" again without a dialog, and the permission stays refused. On iOS the
  // same setting comes back as "deny", since there is no such choice there.
  const std::vector<Case> cases = {
      {Platform::Android, "granted", "allow", "allow", false, false, true},
      {Platform::Android, "allow", "allow", "allow", true, false, true},
      {Platform::Android, "deny", "deny", "deny", true, true, false},  // asked again each time
      {Platform::Android, "never", "never", "never", true, false, false},
      // iOS: two answers, the first one final.
      {Platform::IOS, "deny", "deny", "deny", true, false, false},
      {Platform::IOS, "never", "deny", "deny", true, false, false},
      {Platform::IOS, "allow", "allow", "allow", true, false, true},
      // The desktop has no runtime permissions.
      {Platform::Desktop, "deny", "allow", "allow", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(engine::platform_name(c.platform)) + " " + c.setting);
    // A world of its own per case, as answers are remembered and would spill into the next
    // platform's case.
    engine::World w;
    engine::device(w.context()).set_platform(c.platform);
    auto& permissions = RuntimePermissions::of(w);
    auto scripted = std::make_unique<engine::ScriptedPermissionDialog>();
    // A permission granted beforehand gets no scripted answer, because no dialog should be
    // reached.
    if (c.setting == "granted")
      permissions.grant(kCameraPermission);
    else
      scripted->set_answer(kCameraPermission, *engine::parse_permission_answer(c.setting));
    permissions.set_dialog(std::move(scripted));
    std::vector<engine::PermissionResult> results;
    permissions.answered.add_listener(
        [&](const engine::PermissionResult& r) { results.push_back(r); });

    std::vector<std::string> answers;
    permissions.request(kCameraPermission, record(answers));
    EXPECT_TRUE(answers.empty()) << "never answered inside the request";
    w.step();
    ASSERT_EQ(answers, std::vector<std::string>{c.first});
    permissions.request(kCameraPermission, record(answers));
    // The first step delivers the answer. The second would bring out a callback that ran twice.
    w.step();
    w.step();
    ASSERT_EQ(answers, (std::vector<std::string>{c.first, c.second})) << "exactly one callback";
    ASSERT_EQ(results.size(), 2u);
    // The results come through the answered event, which also tells whether a dialog was used; the
    // callbacks do not.
    EXPECT_EQ(results[0].dialog, c.first_dialog);
    EXPECT_EQ(results[1].dialog, c.second_dialog);
    EXPECT_EQ(permissions.has_permission(kCameraPermission), c.granted_after);
  }
}

TEST_F(PermissionsTest, QuestionsComeOneAtATimeAndAnAnswerWaitsForTheNextPoll) {
  auto& permissions = RuntimePermissions::of(world);
  auto held = std::make_unique<HeldDialog>();
  // Taken before the pointer is moved away. The move hands over ownership but leaves the object
  // where it is, so the reference holds for as long as the permissions keep this dialog.
  HeldDialog& dialog = *held;
  permissions.set_application_label("QEL AR");
  permissions.set_dialog(std::move(held));
  std::vector<std::string> camera, storage;
  permissions.request(kCameraPermission, record(camera));
  permissions.request(kWriteStoragePermission, record(storage));
  // Several frames without an answer: the second question must not appear just because time
  // passes.
  for (int i = 0; i < 5; ++i) world.step();
  ASSERT_EQ(dialog.shown.size(), 1u) << "the storage question waits for the camera answer";
  EXPECT_EQ(dialog.shown[0].text, "Allow QEL AR to take pictures and record video?");
  EXPECT_TRUE(permissions.dialog_showing());
  EXPECT_TRUE(camera.empty());

  dialog.answer(PermissionAnswer::Denied);
  EXPECT_TRUE(camera.empty()) << "delivered in the poll, not from the dialog";
  EXPECT_EQ(dialog.shown.size(), 1u);
  // One poll does both jobs: it delivers the camera answer and then shows the waiting storage
  // question.
  world.step();
  EXPECT_EQ(camera, std::vector<std::string>{"deny"});
  ASSERT_EQ(dialog.shown.size(), 2u);
  EXPECT_EQ(dialog.shown[1].permission, kWriteStoragePermission);
  dialog.answer(PermissionAnswer::DeniedNeverAsk);
  world.step();
  EXPECT_EQ(storage, std::vector<std::string>{"never"});
  EXPECT_FALSE(permissions.dialog_showing());
  EXPECT_FALSE(permissions.has_permission(kCameraPermission));
}

TEST_F(PermissionsTest, IosAsksItsOwnCameraAndPhotoQuestions) {
  engine::device(world.context()).set_platform(Platform::IOS);
  auto& permissions = RuntimePermissions::of(world);
  auto held = std::make_unique<HeldDialog>();
  HeldDialog& dialog = *held;
  permissions.set_dialog(std::move(held));
  permissions.request(kCameraPermission, {});
  // There was no step since the request, so the question must already have been shown inside it.
  // The step that follows takes the answer in and frees the dialog for the storage question, which
  // again appears without a step.
  dialog.answer(PermissionAnswer::Allowed);
  world.step();
  permissions.request(kWriteStoragePermission, {});
  ASSERT_EQ(dialog.shown.size(), 2u);
  EXPECT_EQ(dialog.shown[0].question, "NSCameraUsageDescription");
  EXPECT_EQ(dialog.shown[1].question, "NSPhotoLibraryAddUsageDescription");
  EXPECT_FALSE(dialog.shown[1].offers_never);
}

TEST_F(PermissionsTest, KeptAnswersCarryOverAndABadLineIsSkipped) {
  TempFolder folder;
  const auto file = folder / "permissions.txt";
  {
    // The temporary stream closes at the end of this statement, so both lines are on disk before
    // keep_in reads them. The second line starts with a word that is no known answer.
    std::ofstream(file) << "granted android.permission.CAMERA\nmaybe android.permission.X\n";
    engine::World w;
    auto& permissions = RuntimePermissions::of(w);
    engine::LogCapture log;
    permissions.keep_in(file);
    EXPECT_TRUE(log.contains(file.string() + ":2:")) << "the bad line is named";
    EXPECT_TRUE(permissions.has_permission(kCameraPermission));
    // A fresh "never" for storage is given while the file is in use, so the file must now hold it
    // beside the camera grant that was read from it.
    auto scripted = std::make_unique<engine::ScriptedPermissionDialog>();
    scripted->set_answer(kWriteStoragePermission, PermissionAnswer::DeniedNeverAsk);
    permissions.set_dialog(std::move(scripted));
    permissions.request(kWriteStoragePermission, {});
    w.step();
  }
  // A second world has nothing in common with the first but the file. It is given no dialog, yet
  // storage answers "never" with the dialog flag false, so the answer can only have come from what
  // was kept.
  engine::World later;
  auto& permissions = RuntimePermissions::of(later);
  permissions.keep_in(file);
  std::vector<engine::PermissionResult> results;
  permissions.answered.add_listener(
      [&](const engine::PermissionResult& r) { results.push_back(r); });
  permissions.request(kWriteStoragePermission, {});
  later.step();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].answer, PermissionAnswer::DeniedNeverAsk);
  EXPECT_FALSE(results[0].dialog);
  EXPECT_TRUE(permissions.has_permission(kCameraPermission));
  // The kept file must not leave a temporary one with this name beside it.
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));
}

}  // namespace
