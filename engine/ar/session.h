// The AR session: the per-world service that owns the camera backend, the target tracker and
// the cloud recognizers and tracked targets of the running screens, and drives them in the
// poll phase of every frame: first the tracking status of each tracked target, then cloud
// recognition (initialisation, results, update errors).
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ar/cloud_recognizer.h"
#include "engine/ar/tracking.h"
#include "engine/core/event.h"
#include "engine/core/ref.h"
#include "engine/core/result.h"
#include "engine/core/signal.h"
#include "engine/core/world.h"

namespace engine {

// What cloud recognition produced in one frame.
struct CloudAnswer {
  std::optional<SearchResult> result;
  std::optional<CloudUpdateError> error;
};

// What sees the camera picture: the scripted backend, later a vision backend.
class ArBackend {
 public:
  virtual ~ArBackend() = default;
  // Connects cloud recognition with the database's access keys; nullopt when ready.
  virtual std::optional<CloudInitError> start_cloud(const CloudAccess& access) = 0;
  // The start of a frame at world time `now`, before tracking is read: a backend that looks
  // at camera pictures takes the newest one here, so that the poses read next are of the
  // picture the frame shows.
  virtual void take_picture(double now) { (void)now; }
  // One frame of cloud recognition at world time `now`. `scanning`: whether any recognizer
  // is switched on; while it is not, nothing is recognised.
  virtual CloudAnswer poll_cloud(double now, bool scanning) = 0;
  // Whether the camera sees the target named `name` now.
  virtual bool sees_target(std::string_view name) const = 0;
  // Its pose now, when this backend measures poses.
  virtual std::optional<TargetPose> target_pose(std::string_view name) const {
    (void)name;
    return std::nullopt;
  }
  // The camera the poses are measured with, while this backend measures poses.
  virtual std::optional<CameraLens> camera_lens() const { return std::nullopt; }
};

class ScriptedArBackend;

class ArSession : public WorldService {
 public:
  // Starts with a ScriptedArBackend holding an empty database.
  explicit ArSession(World& world);
  ~ArSession() override;

  ArBackend& backend() { return *backend_; }
  void set_backend(std::unique_ptr<ArBackend> backend);
  // The backend when it is the scripted one, else nullptr.
  ScriptedArBackend* scripted();

  TargetTracker& target_tracker() { return tracker_; }

  // Settings (name -> value) that recognizers' access_key_setting / secret_key_setting name,
  // from a JSON object of texts. They are consulted before the environment. Errors name the
  // file and the member, never a value.
  Status load_settings_file(const std::filesystem::path& file);
  // A setting's value from the settings file, else the environment.
  std::optional<std::string> setting(std::string_view name) const;

  // Observers for the runner's trace and for tests (runtime listeners only).
  EventList<const CloudRecognizer&, bool> scanning_switched;  // as listeners hear it
  EventList<const SearchResult&> result_delivered;            // before the listeners
  EventList<const TrackedTarget&> target_found;  // raised by relays before their `found`
  EventList<const TrackedTarget&> target_lost;   // raised by relays before their `lost`
  // Each frame once every followed target's status and pose are set, before recognition:
  // what is placed by a pose (the scene's camera) moves here, ahead of the frame's updates.
  Signal<> tracking_updated;

  // Used by the components.
  void add_recognizer(CloudRecognizer& recognizer);
  void add_target(TrackedTarget& target);

 private:
  void poll();
  void update_tracking();
  void update_recognition();
  CloudAccess access_for(const CloudRecognizer& recognizer) const;

  World& world_;
  Connection hook_;
  std::unique_ptr<ArBackend> backend_;
  TargetTracker tracker_;
  std::vector<Ref<CloudRecognizer>> recognizers_;
  std::vector<Ref<TrackedTarget>> targets_;
  std::map<std::string, std::string, std::less<>> settings_;
};

}  // namespace engine
