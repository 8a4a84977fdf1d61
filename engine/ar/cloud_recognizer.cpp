/*
 * Takes one recognizer from its layout switch to running recognition and passes each outcome on to
 * its listeners. Awake copies the switch and joins the session, and Start marks the recognizer as
 * ready, after which the session can call initialize, deliver and report_update_error. Notices go
 * through one helper that first forgets destroyed listeners. While the recognizer is in a world, a
 * scanning change or a result reaches the session's signal before the listeners.
 */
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

// Adding a listener twice has no effect. Destroyed ones are dropped first because a new listener
// can sit at the address of an old one and would then be taken for a duplicate.
void CloudRecognizer::add_listener(RecognitionListener& listener) {
  drop_gone_listeners();
  for (const Listening& l : listeners_.listening)
    if (l.listener == &listener) return;
  Listening added{&listener, {}, false, {}};
  if (auto* tracked = dynamic_cast<Tracked*>(&listener)) {
    added.liveness = tracked->liveness();
    added.tracked = true;
  }
  // Earlier listeners may remove or destroy later ones during a notice.
  added.connection = listeners_.notices.connect(
      [&listener, liveness = added.liveness, tracked = added.tracked](const Notice& notice) {
        if (!tracked || !liveness.expired()) notice(listener);
      });
  listeners_.listening.push_back(std::move(added));
  // A late listener learns the state it missed, as the others heard it.
  if (initialized_) {
    listener.on_recognition_initialized();
    // The notice just given may have removed or destroyed the listener, so the second one goes out
    // only if its entry is still there and alive; the test compares the address and does not touch
    // the object.
    auto still = [&] {
      return std::any_of(listeners_.listening.begin(), listeners_.listening.end(),
                         [&](const Listening& l) { return l.listener == &listener && !l.gone(); });
    };
    if (scanning() && still()) listener.on_scanning_changed(true);
  }
}

void CloudRecognizer::remove_listener(RecognitionListener& listener) {
  std::erase_if(listeners_.listening, [&](const Listening& l) { return l.listener == &listener; });
}

void CloudRecognizer::drop_gone_listeners() {
  std::erase_if(listeners_.listening, [](const Listening& l) { return l.gone(); });
}

template <class Fn>
void CloudRecognizer::notify(Fn&& fn) {
  drop_gone_listeners();
  listeners_.notices.raise(Notice(std::forward<Fn>(fn)));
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
  // Set before the outcome is known, so a failed start is not tried again: wants_initialization()
  // stays false from here on.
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
  // Read after the notice, as a listener may have switched recognition off in it; scanning is then
  // not announced as on.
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
