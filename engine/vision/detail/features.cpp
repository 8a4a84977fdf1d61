#include "engine/vision/detail/features.h"

#include <algorithm>
#include <cmath>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/vision/detail/hamming.h"

namespace engine::detail {

cv::Mat grey_of(const Image& picture, int max_side, float& scale) {
  cv::Mat rgba(picture.height, picture.width, CV_8UC4,
               const_cast<std::uint8_t*>(picture.rgba.data()));
  cv::Mat grey;
  cv::cvtColor(rgba, grey, cv::COLOR_RGBA2GRAY);
  int side = std::max(picture.width, picture.height);
  scale = 1;
  if (side > max_side) {
    scale = static_cast<float>(max_side) / static_cast<float>(side);
    cv::Mat small;
    cv::resize(grey, small, cv::Size(), scale, scale, cv::INTER_AREA);
    grey = small;
  }
  return grey;
}

Features detect_features(const cv::Mat& grey, int max_features, int levels, int corner_threshold) {
  auto orb = cv::ORB::create(max_features, 1.2f, levels, 31, 0, 2, cv::ORB::HARRIS_SCORE, 31,
                             corner_threshold);
  Features f;
  orb->detectAndCompute(grey, cv::noArray(), f.keypoints, f.descriptors);
  return f;
}

TargetModel describe_target(const Image& picture) {
  TargetModel model;
  float scale = 1;
  cv::Mat grey = grey_of(picture, kTargetSide, scale);
  // Small pictures are enlarged so that their features exist at the sizes a camera sees.
  int side = std::max(grey.cols, grey.rows);
  if (side < kTargetSide) {
    float up = static_cast<float>(kTargetSide) / static_cast<float>(side);
    cv::Mat big;
    cv::resize(grey, big, cv::Size(), up, up, cv::INTER_CUBIC);
    grey = big;
  }
  model.width = static_cast<float>(grey.cols);
  model.height = static_cast<float>(grey.rows);
  model.features = detect_features(grey, kTargetFeatures, kTargetLevels, kTargetCornerThreshold);
  return model;
}

bool plausible_quad(const TargetCorners& c, float min_area) {
  // Convex and not folded: every turn has the same sign.
  float sign = 0;
  float area = 0;
  for (int i = 0; i < 4; ++i) {
    const PicturePoint& a = c[i];
    const PicturePoint& b = c[(i + 1) % 4];
    const PicturePoint& d = c[(i + 2) % 4];
    float cross = (b.x - a.x) * (d.y - b.y) - (b.y - a.y) * (d.x - b.x);
    if (cross == 0) return false;
    if (sign == 0) sign = cross;
    if ((cross > 0) != (sign > 0)) return false;
    area += a.x * b.y - b.x * a.y;
  }
  return std::abs(area) / 2 >= min_area;
}

std::optional<Verified> verify_target(const Features& query, const TargetModel& target,
                                      int min_inliers) {
  const Features& t = target.features;
  if (query.descriptors.empty() || t.descriptors.rows < 4) return std::nullopt;
  std::vector<NearestTwo> nearest = nearest_two(query.descriptors, t.descriptors);
  std::vector<cv::Point2f> from, to;
  for (std::size_t q = 0; q < nearest.size(); ++q) {
    const NearestTwo& n = nearest[q];
    if (n.best < 0 || n.best_distance > kMatchDistance) continue;
    // The ratio test, unless the runner-up is the same spot at another scale of the pyramid.
    if (n.second >= 0 && n.best_distance > kMatchRatio * n.second_distance) {
      cv::Point2f apart = t.keypoints[n.best].pt - t.keypoints[n.second].pt;
      if (apart.dot(apart) > 8 * 8) continue;
    }
    from.push_back(t.keypoints[n.best].pt);
    to.push_back(query.keypoints[q].pt);
  }
  if (static_cast<int>(from.size()) < min_inliers) return std::nullopt;
  std::vector<unsigned char> mask;
  cv::Mat h = cv::findHomography(from, to, cv::USAC_DEFAULT, 4.0, mask, 1000, 0.995);
  if (h.empty()) return std::nullopt;
  int inliers = static_cast<int>(std::count(mask.begin(), mask.end(), 1));
  if (inliers < min_inliers) return std::nullopt;
  // Refit on the inliers alone for corners as exact as the matches allow.
  std::vector<cv::Point2f> in_from, in_to;
  for (std::size_t i = 0; i < mask.size(); ++i)
    if (mask[i]) {
      in_from.push_back(from[i]);
      in_to.push_back(to[i]);
    }
  cv::Mat refined = cv::findHomography(in_from, in_to, 0);
  if (!refined.empty()) h = refined;

  std::vector<cv::Point2f> box = {
      {0, 0}, {target.width, 0}, {target.width, target.height}, {0, target.height}};
  std::vector<cv::Point2f> seen;
  cv::perspectiveTransform(box, seen, h);
  Verified v;
  v.inliers = inliers;
  v.homography = h;
  for (int i = 0; i < 4; ++i) v.corners[i] = {seen[i].x, seen[i].y};
  if (!plausible_quad(v.corners, 400)) return std::nullopt;
  return v;
}

}  // namespace engine::detail
