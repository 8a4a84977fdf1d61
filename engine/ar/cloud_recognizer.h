// Cloud recognition: a component that, while switched on, has the cloud target database
// compare the camera picture with its targets and reports what it finds to its listeners.
//
// Listeners hear five notifications, in this order of declaration: initialised,
// initialisation error, update error, scanning state changed and new search result. The
// recognizer initialises in the poll of the frame after its Start (as a real cloud service
// answers later, never inside the call that asked); a listener added after that hears
// "initialised" (and "scanning" when it scans) at once.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/signal.h"

namespace engine {

// What the cloud answered for a recognised target.
struct SearchResult {
  std::string target_name;
  std::string metadata;  // the target's free-text metadata string
  std::string unique_target_id;
  float target_size = 0;    // width of the printed target in scene units
  int tracking_rating = 0;  // 0..5, how well the picture tracks
};

enum class CloudInitError {
  NoNetwork,           // the service could not be reached
  ServiceUnavailable,  // it answered but cannot serve now
  AccessDenied,        // the access keys are missing or wrong
  DatabaseUnreadable,  // the target database could not be opened
};

enum class CloudUpdateError {
  NoNetwork,
  ServiceUnavailable,
  AccessDenied,
  RequestTimedOut,
};

std::string_view cloud_init_error_name(CloudInitError error);
std::string_view cloud_update_error_name(CloudUpdateError error);

// The access keys of a cloud database. They are settings: never built in, never logged.
struct CloudAccess {
  std::string access_key;
  std::string secret_key;
  bool complete() const { return !access_key.empty() && !secret_key.empty(); }
};

class RecognitionListener {
 public:
  virtual ~RecognitionListener() = default;
  virtual void on_recognition_initialized() {}
  virtual void on_initialization_error(CloudInitError error) { (void)error; }
  virtual void on_update_error(CloudUpdateError error) { (void)error; }
  virtual void on_scanning_changed(bool scanning) { (void)scanning; }
  virtual void on_search_result(const SearchResult& result) { (void)result; }
};

class ArBackend;

class CloudRecognizer : public Component {
 public:
  // --- layout fields
  // The switch as the screen starts ("recognition_enabled").
  bool enabled_on_start = true;
  // Names of the settings holding the database's access keys ("access_key_setting",
  // "secret_key_setting"): looked up in the session's settings file, then the environment.
  // Empty: the database needs none.
  std::string access_key_setting;
  std::string secret_key_setting;

  // A listener that is a component (or any Tracked object) is dropped by itself once it is
  // destroyed; any other listener must be removed before it goes away.
  void add_listener(RecognitionListener& listener);
  void remove_listener(RecognitionListener& listener);

  // The on/off switch. Switching it while initialised reports "scanning changed" to the
  // listeners before the call returns; before initialisation the switch is kept and takes
  // effect when initialisation succeeds.
  bool recognition_enabled() const { return enabled_; }
  void set_recognition_enabled(bool on);
  bool initialized() const { return initialized_; }
  // Initialised and switched on.
  bool scanning() const { return initialized_ && enabled_; }

  // For layouts and the runner's `call` step.
  void enable_recognition() { set_recognition_enabled(true); }
  void disable_recognition() { set_recognition_enabled(false); }

  void Awake() override;
  void Start() override;

 private:
  friend class ArSession;
  using Notice = std::function<void(RecognitionListener&)>;
  struct Listening {
    RecognitionListener* listener;
    std::weak_ptr<char> liveness;  // empty when the listener is not Tracked
    bool tracked;
    Connection connection;
    bool gone() const { return tracked && liveness.expired(); }
  };
  // Forgets the listeners destroyed since (their connections end).
  void drop_gone_listeners();
  template <class Fn>
  void notify(Fn&& fn);

  // Called by the session.
  bool wants_initialization() const { return started_ && !init_tried_; }
  void initialize(ArBackend& backend, const CloudAccess& access);
  void deliver(const SearchResult& result);
  void report_update_error(CloudUpdateError error);

  bool enabled_ = true;
  bool started_ = false;
  bool init_tried_ = false;
  bool initialized_ = false;
  // A copy of the recognizer (an instantiated layout) starts without listeners.
  struct Listeners {
    Listeners() = default;
    Listeners(const Listeners&) {}
    Listeners& operator=(const Listeners&) { return *this; }
    Signal<const Notice&> notices;
    std::vector<Listening> listening;  // in the order added
  };
  Listeners listeners_;
};

}  // namespace engine
