// Recognising printed targets in camera pictures. Each target's picture is described by ORB
// features; a query picture's features are matched against all targets (a flat scan for a
// small database, feature lists over every target's features for a large one),
// the best candidates are verified with a RANSAC homography and a second, guided round of
// matching where it puts the target, and only a target whose final homography holds enough
// matches counts as seen. The features are kept in an index file
// beside the targets file and rebuilt only for pictures that changed.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/ar/scripted.h"
#include "engine/core/result.h"
#include "engine/image/image.h"

namespace engine {

struct PicturePoint {
  float x = 0;
  float y = 0;
};

// Where the target's picture lies in a camera picture, in pixels: its top-left, top-right,
// bottom-right and bottom-left corners.
using TargetCorners = std::array<PicturePoint, 4>;

struct MarkerMatch {
  std::size_t target = 0;  // index in the recognizer's targets
  std::string name;
  std::string metadata;
  int inliers = 0;  // matches the homography holds
  float score = 0;  // 0..1: inliers against what a clear view of the target gives
  TargetCorners corners{};
};

struct RecognizerTuning {
  // A homography holding this many matches of the guided round is a match on its own...
  int min_inliers = 20;
  // ...and one holding fewer, down to this many, when the picture also looks like the
  // target where the homography puts it (normalised correlation at least `min_agreement`).
  int checked_inliers = 12;
  float min_agreement = 0.35f;
  // Candidates verified geometrically per query, and how many of them are looked at again
  // with the query's weaker features when none holds.
  int candidates = 4;
  int second_look_candidates = 4;
  // Above this many targets the candidate search uses feature lists, not a flat scan.
  std::size_t flat_limit = 256;
};

// How many threads OpenCV may use inside one call (process-wide). 1 where calls already run
// on threads of their own (the service's connections) or where one core is measured.
void set_vision_threads(int count);

class MarkerRecognizer;

namespace detail {
struct TargetModel;
struct RecognizerData;
// A recognizer over target features made elsewhere (the benchmark's generated distractors),
// its candidate search's feature lists (if it needs them) kept in `candidate_file` when one
// is given.
MarkerRecognizer recognizer_of(std::vector<TargetModel> targets, RecognizerTuning tuning = {},
                               const std::filesystem::path& candidate_file = {});
}  // namespace detail

class MarkerRecognizer {
 public:
  // The features of every target of `database` that has a picture (targets without one are
  // skipped: they cannot be seen). Those in `index_file` are reused when the picture's bytes
  // are unchanged; when anything changed the file is written anew. A database large enough
  // for the feature lists of the candidate search keeps them in `candidate_file_for(index_file)`,
  // loaded again while the features are the same. An unreadable or corrupt picture fails the whole
  // build, naming the target and the file.
  static Result<MarkerRecognizer> open(const TargetDatabase& database,
                                       const std::filesystem::path& index_file,
                                       RecognizerTuning tuning = {});
  // The same without an index file.
  static Result<MarkerRecognizer> build(const TargetDatabase& database,
                                        RecognizerTuning tuning = {});
  // The index file kept beside a targets file ("targets.json" -> "targets.json.index").
  static std::filesystem::path index_file_for(const std::filesystem::path& targets_file);
  // The candidate search's file beside an index file ("targets.json.index.graph": the name
  // of the graph earlier versions kept there, so such a file is rebuilt in place, not left).
  static std::filesystem::path candidate_file_for(const std::filesystem::path& index_file);

  MarkerRecognizer(MarkerRecognizer&&) noexcept;
  MarkerRecognizer& operator=(MarkerRecognizer&&) noexcept;
  ~MarkerRecognizer();

  // The best verified target in `picture`, or nothing. Safe from several threads at once.
  std::optional<MarkerMatch> recognize(const Image& picture) const;
  // Only against one target (the tracker's re-detection).
  std::optional<MarkerMatch> recognize_target(const Image& picture, std::size_t target) const;

  std::size_t target_count() const;
  // How many targets' features came from the index file in the last open (the rest were
  // computed from their pictures).
  std::size_t reused_count() const { return reused_; }
  const detail::TargetModel& target(std::size_t index) const;

 private:
  friend MarkerRecognizer detail::recognizer_of(std::vector<detail::TargetModel>, RecognizerTuning,
                                                const std::filesystem::path&);
  explicit MarkerRecognizer(std::unique_ptr<detail::RecognizerData> data);
  std::unique_ptr<detail::RecognizerData> data_;
  std::size_t reused_ = 0;
};

}  // namespace engine
