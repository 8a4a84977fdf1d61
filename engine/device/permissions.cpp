/*
 * Works through permission requests in a queue where only the front one is active. A request is
 * appended, then settled either from the remembered sets or by a dialog, and the hook on the Poll
 * phase later delivers the answer, updates the sets and moves on to the next request. Settling and
 * delivering are separate steps, so a callback waits for a poll even when the dialog replies at
 * once. The sets can be loaded from a file, which is rewritten after each answer a dialog gave.
 */
#include "engine/device/permissions.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include "engine/core/log.h"
#include "engine/device/device.h"

namespace engine {

std::string_view permission_answer_name(PermissionAnswer answer) {
  switch (answer) {
    case PermissionAnswer::Allowed:
      return "allow";
    case PermissionAnswer::Denied:
      return "deny";
    case PermissionAnswer::DeniedNeverAsk:
      return "never";
  }
  return "deny";
}

std::optional<PermissionAnswer> parse_permission_answer(std::string_view name) {
  if (name == "allow") return PermissionAnswer::Allowed;
  if (name == "deny") return PermissionAnswer::Denied;
  if (name == "never") return PermissionAnswer::DeniedNeverAsk;
  return std::nullopt;
}

void ScriptedPermissionDialog::show(const PermissionQuestion& question,
                                    std::function<void(PermissionAnswer)> answer) {
  auto it = answers_.find(question.permission);
  PermissionAnswer a = it == answers_.end() ? PermissionAnswer::Allowed : it->second;
  // iOS offers no "never ask again": its refusal is a plain one (and final anyway).
  if (!question.offers_never && a == PermissionAnswer::DeniedNeverAsk) a = PermissionAnswer::Denied;
  answer(a);
}

RuntimePermissions::RuntimePermissions(World& world)
    : world_(world), dialog_(std::make_unique<ScriptedPermissionDialog>()) {
  hook_ = world_.add_frame_hook(FramePhase::Poll, [this] { deliver(); });
}

bool RuntimePermissions::has_permission(std::string_view permission) const {
  if (device(world_.context()).platform() == Platform::Desktop) return true;
  return granted_.contains(permission);
}

void RuntimePermissions::keep_in(std::filesystem::path file) {
  // Set before the read, so a file that does not exist yet still becomes the place save() writes
  // to.
  file_ = std::move(file);
  std::ifstream in(file_);
  if (!in) return;  // nothing remembered yet
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    std::istringstream words(line);
    std::string state, permission, rest;
    words >> state >> permission;
    if (line.empty()) continue;
    auto* into = state == "granted" ? &granted_
                 : state == "never" ? &never_
                 : state == "asked" ? &asked_
                                    : nullptr;
    // A third word spoils the line: "granted a b" is skipped whole, not read as a grant of a.
    if (!into || permission.empty() || (words >> rest)) {
      log_warning(file_.string(), ":", number,
                  ": not 'granted', 'never' or 'asked' and a "
                  "permission; skipped");
      continue;
    }
    into->insert(permission);
  }
}

void RuntimePermissions::save() const {
  if (file_.empty()) return;
  std::ostringstream text;
  for (const auto& [state, set] :
       {std::pair{"granted", &granted_}, std::pair{"never", &never_}, std::pair{"asked", &asked_}})
    for (const std::string& p : *set) text << state << ' ' << p << '\n';
  std::filesystem::path temporary = file_;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text.str();
    if (!out.flush()) {
      log_error(temporary.string(), ": cannot write the permissions");
      return;
    }
  }
  // The block above has closed the stream, so the rename puts a finished file in place. A failed
  // write has already returned, leaving the old file as it was.
  std::error_code ec;
  std::filesystem::rename(temporary, file_, ec);
  if (ec) {
    log_error(file_.string(), ": cannot keep the permissions: ", ec.message());
    std::filesystem::remove(temporary, ec);
  }
}

void RuntimePermissions::set_dialog(std::unique_ptr<PermissionDialog> dialog) {
  dialog_ = std::move(dialog);
  // A dialog showing on the old one is not answered any more: ask again on the new one.
  alive_ = std::make_shared<int>(0);
  showing_ = false;
  ask_front();
}

PermissionQuestion RuntimePermissions::question_for(const std::string& permission) const {
  PermissionQuestion q;
  q.permission = permission;
  q.question = permission;
  if (device(world_.context()).platform() == Platform::IOS) {
    q.offers_never = false;
    if (permission == kCameraPermission) {
      q.question = "NSCameraUsageDescription";
      q.text = "\u201c" + label_ + "\u201d Would Like to Access the Camera";
    } else if (permission == kWriteStoragePermission) {
      q.question = "NSPhotoLibraryAddUsageDescription";
      q.text = "\u201c" + label_ + "\u201d Would Like to Add to your Photos";
    } else {
      q.text = "\u201c" + label_ + "\u201d Would Like to Use " + permission;
    }
    return q;
  }
  if (permission == kCameraPermission)
    q.text = "Allow " + label_ + " to take pictures and record video?";
  else if (permission == kWriteStoragePermission)
    q.text = "Allow " + label_ + " to access photos, media, and files on your device?";
  else
    q.text = "Allow " + label_ + " to use " + permission + "?";
  return q;
}

void RuntimePermissions::request(const std::string& permission, PermissionCallbacks callbacks) {
  // The question's text is built now, so a label set later does not change requests already
  // queued.
  queue_.push_back(Pending{permission, std::move(callbacks), question_for(permission), {}, false});
  ask_front();
}

void RuntimePermissions::ask_front() {
  if (showing_ || queue_.empty()) return;
  Pending& front = queue_.front();
  if (front.answer) return;  // answered, waiting for the next poll
  const bool ios = device(world_.context()).platform() == Platform::IOS;
  // Grants are tested first, so one made through grant() outweighs a refusal still held in never_
  // or asked_.
  if (has_permission(front.permission)) {
    front.answer = PermissionAnswer::Allowed;
  } else if (never_.contains(front.permission)) {
    front.answer = PermissionAnswer::DeniedNeverAsk;
  } else if (ios && asked_.contains(front.permission)) {
    // With grants handled above, a question asked before on iOS is taken as refused. On Android a
    // plain refusal is not looked up, so the next request shows the dialog again.
    front.answer = PermissionAnswer::Denied;
  } else {
    front.dialog = true;
    // Set before show(), because a dialog may answer inside that call, as ScriptedPermissionDialog
    // does, and the callback drops an answer that arrives while this is false.
    showing_ = true;
    std::weak_ptr<int> alive = alive_;
    dialog_->show(front.question, [this, alive](PermissionAnswer a) {
      // The expiry test comes first: when it is true this object may be gone, and the short
      // circuit keeps its members from being read.
      if (alive.expired() || !showing_ || queue_.empty()) return;
      showing_ = false;
      queue_.front().answer = a;
    });
  }
}

void RuntimePermissions::deliver() {
  // Only the front request is ever answered; an answer given during this poll (the next
  // question's) waits for the next frame.
  if (queue_.empty() || !queue_.front().answer) return;
  // Taken off the queue before any outside code runs, so a request made from a callback is not
  // held up behind one already answered.
  Pending done = std::move(queue_.front());
  queue_.pop_front();
  const PermissionAnswer a = *done.answer;
  if (a == PermissionAnswer::Allowed) granted_.insert(done.permission);
  if (a == PermissionAnswer::DeniedNeverAsk) never_.insert(done.permission);
  if (done.dialog) asked_.insert(done.permission);
  // Answers without a dialog do not trigger a write; permissions added by grant() reach the file
  // with the next dialog's answer.
  if (done.dialog) save();
  log_info("permission ", done.permission, ": ", permission_answer_name(a),
           done.dialog ? "" : " (no dialog)");
  answered.invoke(PermissionResult{done.permission, done.question.question, a, done.dialog});
  const std::function<void()>& callback = a == PermissionAnswer::Allowed ? done.callbacks.allowed
                                          : a == PermissionAnswer::Denied
                                              ? done.callbacks.denied
                                              : done.callbacks.denied_never_ask;
  if (callback) callback();
  // If the dialog answers at once, the next request is settled here but delivered in the next
  // poll, so three queued requests take three frames.
  ask_front();
}

}  // namespace engine
