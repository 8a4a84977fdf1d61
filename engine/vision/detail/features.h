// The OpenCV side of recognition and tracking: feature extraction, a target's features, and
// the homography check. Only engine/vision's sources include this (OpenCV headers are heavy).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>

#include "engine/image/image.h"
#include "engine/vision/detail/hamming.h"
#include "engine/vision/marker_recognizer.h"

namespace engine::detail {

// A target picture is described at this longer side; a camera picture is looked at with its
// longer side at most this.
inline constexpr int kTargetSide = 480;
inline constexpr int kQuerySide = 640;
inline constexpr int kTargetFeatures = 1000;
inline constexpr int kQueryFeatures = 1000;
// A second look at a candidate the first one could not settle takes the query's weaker
// corners too, up to this many features in all.
inline constexpr int kWideQueryFeatures = 3000;
// A target's pyramid reaches further down, so that it is found at a quarter of its size.
inline constexpr int kTargetLevels = 12;
// How far a target's picture is mirrored out around it for its coarse levels' corners.
inline constexpr int kTargetMargin = 240;
inline constexpr int kQueryLevels = 8;
// Lower than the usual 20, so that dim and blurred views keep their corners; a target's
// lower still, so that a picture with soft texture gets features all over.
inline constexpr int kQueryCornerThreshold = 12;
inline constexpr int kTargetCornerThreshold = 7;
// A target is also described as seen tilted: compressed by this factor (about 50 degrees)
// across each of this many directions, with this many features each.
inline constexpr int kTargetTiltViews = 4;
inline constexpr double kTargetTilt = 1.6;
inline constexpr int kTiltViewFeatures = 300;
// A match: at most this many differing bits, and clearly nearer than the next candidate.
inline constexpr int kMatchDistance = 64;
inline constexpr float kMatchRatio = 0.8f;

struct Features {
  std::vector<cv::KeyPoint> keypoints;
  cv::Mat descriptors;  // one 32-byte ORB descriptor a row
};

struct TargetModel {
  std::string name;
  std::string metadata;
  std::string picture;  // the file, as the targets file resolves it
  std::uint64_t picture_hash = 0;
  float width = 0;  // of the picture the features were taken on
  float height = 0;
  Features features;
  // The picture in grey, small (kAppearanceSide on its longer side): what a view of it
  // must look like where a homography puts it.
  cv::Mat appearance;
};

inline constexpr int kAppearanceSide = 64;

// The appearance of a target whose features were taken on `grey`.
cv::Mat appearance_of(const cv::Mat& grey);

// How alike `grey` (a query picture) looks to the target where `homography` (target ->
// query) puts it: the normalised correlation of the two, -1..1, over the part of the
// target inside the picture; -1 when too little of it is.
float appearance_agreement(const cv::Mat& grey, const TargetModel& target,
                           const cv::Mat& homography);

// 8-bit grey of an RGBA picture, scaled so its longer side is at most `max_side`; `scale`
// is set to the factor from the picture to the result.
cv::Mat grey_of(const Image& picture, int max_side, float& scale);

// `levels` of a pyramid scaled by 1.2 each; corners must stand out from their ring of
// pixels by `corner_threshold` grey levels.
Features detect_features(const cv::Mat& grey, int max_features, int levels = kQueryLevels,
                         int corner_threshold = kQueryCornerThreshold);

// The query's weaker corners, for a second look: what a detection of kWideQueryFeatures
// finds beyond `first` (the query's features of kQueryFeatures), none of those again.
Features weaker_features(const cv::Mat& grey, const Features& first);

// `a`'s features, then `b`'s.
Features joined(const Features& a, const Features& b);

// The features of a target's picture alone (no tilted views), corners found all over it
// down to its coarsest level.
Features target_features(const cv::Mat& grey, int max_features);

// The target's features from its picture: those of the picture itself, then those of its
// tilted views with their points and angles mapped back onto the picture.
TargetModel describe_target(const Image& picture);

struct Verified {
  int inliers = 0;
  cv::Mat homography;  // target picture -> query picture
  TargetCorners corners{};
};

// Matched points, one entry per match in each array.
struct MatchPairs {
  std::vector<cv::Point2f> from;  // on the target
  std::vector<cv::Point2f> to;    // in the query
  std::vector<float> turn;        // query angle minus target angle, degrees
  std::vector<float> scale;       // query size over target size
};

// The query's nearest matches on `target` that pass the ratio test, kept to the turn most
// of them share.
MatchPairs first_matches(const Features& query, const Features& target);
// The same from the query's nearest two target features, one entry a query feature.
MatchPairs first_matches(const Features& query, const Features& target,
                         const std::vector<NearestTwo>& nearest);

// Matches `query` against the target with the ratio test and fits a RANSAC homography; the
// fit must hold `min_inliers` matches and map the target to a plausible quadrilateral.
std::optional<Verified> verify_target(const Features& query, const TargetModel& target,
                                      int min_inliers);

// Whether a quadrilateral (in order) is convex, of some size and not folded.
bool plausible_quad(const TargetCorners& corners, float min_area);

}  // namespace engine::detail
