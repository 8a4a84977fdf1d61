// Whether a candidate target is really in a query picture, and where: descriptor matches
// kept to one turn, a RANSAC homography, then a second round of matching near where that
// homography puts each target feature, refitted tightly. The second round's count is what
// a fit is judged by: a wrong homography finds few features that agree with it.
#pragma once

#include <optional>
#include <vector>

#include "engine/vision/detail/features.h"

namespace engine::detail {

struct CandidateFit {
  // Matches the first homography held, and those of the guided round that the final
  // homography holds.
  int first_inliers = 0;
  int inliers = 0;
  cv::Mat homography;  // target picture -> query picture
  TargetCorners corners{};
};

// Nothing when no homography holds `min_first_inliers` of the first round's matches or the
// target would lie folded or tiny in the picture.
std::optional<CandidateFit> check_candidate(const Features& query, const TargetModel& target,
                                            int min_first_inliers);
// The same from the query's nearest two target features (one entry a query feature).
std::optional<CandidateFit> check_candidate(const Features& query, const TargetModel& target,
                                            int min_first_inliers,
                                            const std::vector<NearestTwo>& nearest);

}  // namespace engine::detail
