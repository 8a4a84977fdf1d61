#include "engine/ar/cloud_recognizer.h"

#include <algorithm>

#include "engine/ar/session.h"
#include "engine/core/log.h"
#include "engine/core/node.h"
#include "engine/core/world.h"

namespace engine {

std::string_view cloud_init_error_name(CloudInitError error) {
  switch (error) {
    case CloudInitError::NoNetwork:
      return "no network";
    case CloudInitError::ServiceUnavailable:
      return "service unavailable";
    case CloudInitError::AccessDenied:
      return "access denied";
    case CloudInitError::DatabaseUnreadable:
      return "database unreadable";
  }
  return "unknown";
}

std::string_view cloud_update_error_name(CloudUpdateError error) {
  switch (error) {
    case CloudUpdateError::NoNetwork:
      return "no network";
    case CloudUpdateError::ServiceUnavailable:
      return "service unavailable";
    case CloudUpdateError::AccessDenied:
      return "access denied";
    case CloudUpdateError::RequestTimedOut:
      return "request timed out";
  }
  return "unknown";
}

void CloudRecognizer::add_listener(RecognitionListener& listener) {
  for (const auto& e : listeners_)
    if (e->listener == &listener && !e->removed) return;
  auto entry = std::make_shared<Entry>();
  entry->listener = &listener;
  if (auto* tracked = dynamic_cast<Tracked*>(&listener)) {
    entry->liveness = tracked->liveness();
    entry->tracked = true;
  } else {
    entry->tracked = false;
  }
  listeners_.push_back(entry);
  // A late listener learns the state it missed, as the others heard it.
  if (initialized_) {
    listener.on_recognition_initialized();
    if (scanning() && !entry->removed) listener.on_scanning_changed(true);
  }
}

void CloudRecognizer::remove_listener(RecognitionListener& listener) {
  for (auto& e : listeners_)
    if (e->listener == &listener) e->removed = true;
  std::erase_if(listeners_, [](const auto& e) { return e->removed; });
}

std::vector<std::shared_ptr<CloudRecognizer::Entry>> CloudRecognizer::live_listeners() {
  std::erase_if(listeners_, [](const auto& e) {
    if (e->tracked && e->liveness.expired()) e->removed = true;
    return e->removed;
  });
  return listeners_;
}

template <class Fn>
void CloudRecognizer::notify(Fn&& fn) {
  for (const auto& e : live_listeners()) {
    // Earlier listeners may have removed or destroyed later ones.
    if (e->removed || (e->tracked && e->liveness.expired())) continue;
    fn(*e->listener);
  }
}

void CloudRecognizer::set_recognition_enabled(bool on) {
  if (on == enabled_) return;
  enabled_ = on;
  if (!initialized_) return;
  log_debug("cloud recognition on '", node().path(), "' switched ", on ? "on" : "off");
  if (in_world()) world().service<ArSession>().scanning_switched.invoke(*this, on);
  notify([on](RecognitionListener& l) { l.on_scanning_changed(on); });
}

void CloudRecognizer::Awake() {
  enabled_ = enabled_on_start;
  world().service<ArSession>().add_recognizer(*this);
}

void CloudRecognizer::Start() {
  started_ = true;
}

void CloudRecognizer::initialize(ArBackend& backend, const CloudAccess& access) {
  init_tried_ = true;
  if (std::optional<CloudInitError> error = backend.start_cloud(access)) {
    log_warning("cloud recognition on '", node().path(),
                "' could not initialise: ", cloud_init_error_name(*error));
    CloudInitError e = *error;
    notify([e](RecognitionListener& l) { l.on_initialization_error(e); });
    return;
  }
  initialized_ = true;
  log_info("cloud recognition on '", node().path(), "' initialised");
  notify([](RecognitionListener& l) { l.on_recognition_initialized(); });
  if (enabled_) {
    if (in_world()) world().service<ArSession>().scanning_switched.invoke(*this, true);
    notify([](RecognitionListener& l) { l.on_scanning_changed(true); });
  }
}

void CloudRecognizer::deliver(const SearchResult& result) {
  if (in_world()) world().service<ArSession>().result_delivered.invoke(result);
  notify([&result](RecognitionListener& l) { l.on_search_result(result); });
}

void CloudRecognizer::report_update_error(CloudUpdateError error) {
  log_warning("cloud recognition on '", node().path(), "': ", cloud_update_error_name(error));
  notify([error](RecognitionListener& l) { l.on_update_error(error); });
}

}  // namespace engine
