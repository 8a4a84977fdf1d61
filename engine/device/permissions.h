// The phone's runtime permissions, as Android asks them: a test for one permission and a
// request that shows the system dialog (one at a time, in the order asked) and answers with
// exactly one of allowed, denied, or denied with never ask again. Answers reach the caller
// on the main thread, in the poll of a later frame, as a real dialog's answer would. A
// permission denied with never ask again, or one already granted, is answered without a
// dialog. Permissions are named by their Android identifiers ("android.permission.CAMERA").
//
// On the iOS platform the camera and storage questions are iOS's camera and photo-library
// questions, with two answers, each final: later requests answer without a dialog. The
// desktop platform has no runtime permissions: everything is granted.
#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/core/event.h"
#include "engine/core/signal.h"
#include "engine/core/world.h"

namespace engine {

inline constexpr char kCameraPermission[] = "android.permission.CAMERA";
inline constexpr char kWriteStoragePermission[] = "android.permission.WRITE_EXTERNAL_STORAGE";

enum class PermissionAnswer { Allowed, Denied, DeniedNeverAsk };

// "allow", "deny", "never" (the runner's words), and back.
std::string_view permission_answer_name(PermissionAnswer answer);
std::optional<PermissionAnswer> parse_permission_answer(std::string_view name);

// What the system dialog asks.
struct PermissionQuestion {
  std::string permission;    // the Android identifier the application asked for
  std::string question;      // the platform's name of the question (on iOS its Info.plist key)
  std::string text;          // the dialog's text
  bool offers_never = true;  // Android's "Don't ask again"; iOS has none
};

// The dialog a request shows: answered by a script or by a person at the window.
class PermissionDialog {
 public:
  virtual ~PermissionDialog() = default;
  // Shows `question`; `answer` is called once, on the main thread, when the user answers
  // (at once or in a later frame). Never shown twice at the same time.
  virtual void show(const PermissionQuestion& question,
                    std::function<void(PermissionAnswer)> answer) = 0;
};

// Answers every dialog at once from a table, by permission; a permission not in it is
// allowed.
class ScriptedPermissionDialog final : public PermissionDialog {
 public:
  void set_answer(const std::string& permission, PermissionAnswer answer) {
    answers_[permission] = answer;
  }
  void show(const PermissionQuestion& question,
            std::function<void(PermissionAnswer)> answer) override;

 private:
  std::unordered_map<std::string, PermissionAnswer> answers_;
};

// A request once answered, for the runner's trace.
struct PermissionResult {
  std::string permission;
  std::string question;
  PermissionAnswer answer;
  bool dialog;  // false: answered without showing a dialog
};

struct PermissionCallbacks {
  std::function<void()> allowed;
  std::function<void()> denied;
  std::function<void()> denied_never_ask;
};

class RuntimePermissions : public WorldService {
 public:
  explicit RuntimePermissions(World& world);

  static RuntimePermissions& of(World& world) { return world.service<RuntimePermissions>(); }

  // True when the permission is granted (always on the desktop platform).
  bool has_permission(std::string_view permission) const;

  // Asks for the permission; exactly one callback runs, in the poll of a later frame. An
  // empty callback is allowed (the answer is then only recorded).
  void request(const std::string& permission, PermissionCallbacks callbacks);

  // The phone's state before the application runs: the permission is already granted.
  void grant(const std::string& permission) { granted_.insert(permission); }

  // Keeps what the phone remembers (granted, denied with never ask again, iOS's answered
  // questions) in `file`: read now, rewritten (to a temporary name, then renamed) whenever an
  // answer changes it, so a later run on the same data folder starts from it. A line that
  // cannot be read is logged with the file and line and skipped.
  void keep_in(std::filesystem::path file);

  // Who answers the dialogs (default: a ScriptedPermissionDialog with no answers set).
  void set_dialog(std::unique_ptr<PermissionDialog> dialog);
  PermissionDialog& dialog() { return *dialog_; }

  // The name the dialogs give the application.
  void set_application_label(std::string label) { label_ = std::move(label); }

  // A dialog is on the screen, waiting for its answer.
  bool dialog_showing() const { return showing_; }

  // Raised for every answer delivered, before its callback runs.
  EventList<const PermissionResult&> answered;

 private:
  struct Pending {
    std::string permission;
    PermissionCallbacks callbacks;
    PermissionQuestion question;
    std::optional<PermissionAnswer> answer;
    bool dialog = false;
  };

  PermissionQuestion question_for(const std::string& permission) const;
  // Answers the front request without a dialog when the platform would, else shows its
  // dialog; does nothing while a dialog is showing.
  void ask_front();
  void deliver();
  void save() const;

  World& world_;
  Connection hook_;
  std::string label_ = "the application";
  std::set<std::string, std::less<>> granted_;
  std::set<std::string, std::less<>> never_;  // Android: denied with never ask again
  std::set<std::string, std::less<>> asked_;  // iOS: answered once, final
  std::filesystem::path file_;
  std::deque<Pending> queue_;
  bool showing_ = false;
  std::unique_ptr<PermissionDialog> dialog_;
  // Tells a dialog's late answer whether this service still waits for it.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace engine
