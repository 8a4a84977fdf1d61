// The scripted AR backend: a cloud target database read from a JSON file and a camera view
// into which printed targets enter and leave (the runner's show_marker / hide_marker steps
// and tests drive it). It stands where the camera and the cloud service are absent.
//
// Cloud recognition answers only while it is switched on and a target of the database (or
// one shown with its own metadata) is in view: once the same target has been in view, with
// recognition on, for the recognition delay, the result is delivered; a target still in view
// is answered again after another delay. While the network is down it answers an update
// error instead, once per outage. Tracking sees a target exactly while it is in view.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ar/session.h"
#include "engine/core/result.h"

namespace engine {

struct CloudTarget {
  std::string name;
  std::string metadata;
  std::filesystem::path picture;  // optional; absolute once loaded from a file
  float size = 1;
  int tracking_rating = 5;
};

// Targets by name. The file form:
//   {"targets": [{"name": "poster01", "metadata": "name:poster01,type:3d",
//                 "picture": "pictures/poster01.png", "size": 1.0, "rating": 5}]}
// "name" and "metadata" are required; "picture" is relative to the file and must exist.
class TargetDatabase {
 public:
  static Result<TargetDatabase> load(const std::filesystem::path& file);
  // `source` names the text in errors; `base` resolves pictures.
  static Result<TargetDatabase> parse(std::string_view text, const std::string& source,
                                      const std::filesystem::path& base = {});

  // Adds or replaces the target of that name.
  void add(CloudTarget target);
  const CloudTarget* find(std::string_view name) const;
  const std::vector<CloudTarget>& targets() const { return targets_; }

 private:
  std::vector<CloudTarget> targets_;
};

class ScriptedArBackend : public ArBackend {
 public:
  static constexpr double kDefaultRecognitionDelay = 0.5;

  void set_database(TargetDatabase database) { database_ = std::move(database); }
  const TargetDatabase& database() const { return database_; }

  // Seconds a target must be in view, with recognition on, before it is recognised.
  void set_recognition_delay(double seconds) { delay_ = seconds; }
  double recognition_delay() const { return delay_; }

  // Whether the cloud can be reached (default: always).
  void set_network_check(std::function<bool()> online) { online_ = std::move(online); }

  // Keys the database insists on (a cloud database with access control); by default none.
  void require_access(CloudAccess access) { required_ = std::move(access); }

  // --- the camera's view
  // A printed target enters the view (again: its metadata is replaced). `metadata`
  // overrides the database's, so targets outside the database can be shown too; without
  // either the target is seen (and tracked) but never recognised.
  void show_target(std::string name, std::optional<std::string> metadata = std::nullopt);
  // Returns false when no target of that name was in view.
  bool hide_target(std::string_view name);
  void hide_all_targets();
  // Names in the order they entered the view.
  std::vector<std::string> targets_in_view() const;

  std::optional<CloudInitError> start_cloud(const CloudAccess& access) override;
  CloudAnswer poll_cloud(double now, bool scanning) override;
  bool sees_target(std::string_view name) const override;

 private:
  struct InView {
    std::string name;
    std::optional<std::string> metadata;
  };
  // The first target in view that the cloud can answer, with its metadata.
  std::optional<SearchResult> candidate() const;

  TargetDatabase database_;
  double delay_ = kDefaultRecognitionDelay;
  std::function<bool()> online_;
  std::optional<CloudAccess> required_;
  std::vector<InView> view_;
  std::string timing_;  // the candidate being timed, empty when none
  double since_ = 0;
  bool outage_reported_ = false;
};

}  // namespace engine
