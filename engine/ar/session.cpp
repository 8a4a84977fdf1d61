/*
 * Once per frame the poll hook drops dead references, lets the backend take its picture, updates
 * the active, followed targets and then runs cloud recognition. Tracking goes first because
 * recognition reads the fresh statuses to hold back results for targets already found. Both passes
 * walk copies of the lists, since the code they call can add or destroy components. Settings from
 * a file, with the environment behind them, supply the keys for initialising recognizers.
 */
#include "engine/ar/session.h"

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "engine/ar/scripted.h"
#include "engine/core/layout.h"
#include "engine/core/log.h"

namespace engine {

ArSession::ArSession(World& world)
    : world_(world), backend_(std::make_unique<ScriptedArBackend>()) {
  hook_ = world_.add_frame_hook(FramePhase::Poll, [this] { poll(); });
}

ArSession::~ArSession() = default;

void ArSession::set_backend(std::unique_ptr<ArBackend> backend) {
  // A null argument brings in a fresh scripted backend, so backend_ is never null and poll() uses
  // it unchecked. The old backend is destroyed here, which invalidates pointers obtained from
  // scripted().
  backend_ = backend ? std::move(backend) : std::make_unique<ScriptedArBackend>();
}

ScriptedArBackend* ArSession::scripted() {
  return dynamic_cast<ScriptedArBackend*>(backend_.get());
}

Status ArSession::load_settings_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return Error{file.string() + ": cannot read the settings file"};
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = parse_json(text.str(), file.string());
  if (!parsed) return Error{parsed.error()};
  const Json& j = parsed.value();
  if (!j.is_object()) return Error{file.string() + ": expected an object of settings"};
  // Members collect in a local map that replaces settings_ only once all are accepted, so a failed
  // load keeps the earlier settings. A successful load replaces rather than merges: names absent
  // from the new file fall back to the environment.
  std::map<std::string, std::string, std::less<>> read;
  for (const auto& [name, value] : j.items()) {
    // Only the name goes into the error: the value may be a secret.
    if (!value.is_string()) return Error{file.string() + ": setting '" + name + "' is not a text"};
    read[name] = value.get<std::string>();
  }
  settings_ = std::move(read);
  return {};
}

std::optional<std::string> ArSession::setting(std::string_view name) const {
  // An entry holding an empty text still counts as set and hides the environment variable of that
  // name.
  if (auto it = settings_.find(name); it != settings_.end()) return it->second;
  // getenv needs a terminated string, which a string_view does not promise.
  std::string key(name);
  if (const char* v = std::getenv(key.c_str())) return std::string(v);
  return std::nullopt;
}

CloudAccess ArSession::access_for(const CloudRecognizer& recognizer) const {
  CloudAccess access;
  auto read = [&](const std::string& name, std::string& out) {
    if (name.empty()) return;
    if (auto v = setting(name))
      out = *v;
    else
      log_warning("cloud access setting '", name, "' named by '", recognizer.node().path(),
                  "' is not set");
  };
  read(recognizer.access_key_setting, access.access_key);
  read(recognizer.secret_key_setting, access.secret_key);
  return access;
}

void ArSession::add_recognizer(CloudRecognizer& recognizer) {
  recognizers_.emplace_back(&recognizer);
}

void ArSession::add_target(TrackedTarget& target) {
  targets_.emplace_back(&target);
}

void ArSession::poll() {
  std::erase_if(recognizers_, [](const auto& r) { return !r; });
  std::erase_if(targets_, [](const auto& t) { return !t; });
  backend_->take_picture(world_.time());
  update_tracking();
  update_recognition();
}

void ArSession::update_tracking() {
  // Status changes run application code, which may add or destroy targets.
  auto targets = targets_;
  for (const auto& ref : targets) {
    TrackedTarget* t = ref.get();
    // Tested at each step, since an earlier target's notifications may have destroyed or
    // deactivated this one. A skipped target keeps its last status and pose.
    if (!t || !t->node().active_in_hierarchy() || !t->following()) continue;
    bool seen = backend_->sees_target(t->target_name());
    t->observe(seen, seen ? backend_->target_pose(t->target_name()) : std::nullopt);
  }
  tracking_updated.raise();
}

void ArSession::update_recognition() {
  auto recognizers = recognizers_;
  bool scanning = false;
  for (const auto& ref : recognizers) {
    CloudRecognizer* r = ref.get();
    if (!r || !r->active_and_enabled()) continue;
    // A recognizer initialised in this pass does not count as scanning until the next frame.
    if (r->wants_initialization())
      r->initialize(*backend_, access_for(*r));
    else if (r->scanning())
      scanning = true;
  }
  CloudAnswer answer = backend_->poll_cloud(world_.time(), scanning);
  if (!answer.result && !answer.error) return;
  if (answer.result) {
    // Like a real cloud service, targets already being tracked are not reported again.
    for (const auto& t : targets_)
      if (t && t->target_name() == answer.result->target_name && is_found_status(t->status()))
        return;
  }
  // The switches are read again because initialisation or an earlier delivery may have changed
  // them.
  for (const auto& ref : recognizers) {
    CloudRecognizer* r = ref.get();
    if (!r || !r->active_and_enabled() || !r->scanning()) continue;
    if (answer.result)
      r->deliver(*answer.result);
    else
      r->report_update_error(*answer.error);
  }
}

}  // namespace engine
