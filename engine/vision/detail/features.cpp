#include "engine/vision/detail/features.h"

#include <algorithm>
#include <cmath>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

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

namespace {

constexpr float kLevelScale = 1.2f;

// ORB finds a coarse level's corners on that level's pixel grid and scales them by the
// level's factor alone, which puts them half a level pixel up-left of where they lie in
// the picture; this moves them onto the picture's pixel centres.
void centre_on_picture(std::vector<cv::KeyPoint>& keypoints) {
  for (cv::KeyPoint& k : keypoints) {
    if (k.octave <= 0) continue;
    float shift = 0.5f * (std::pow(kLevelScale, static_cast<float>(k.octave)) - 1);
    k.pt += cv::Point2f(shift, shift);
  }
}

Features orb_features(const cv::Mat& grey, cv::InputArray mask, int max_features, int levels,
                      int corner_threshold) {
  auto orb = cv::ORB::create(max_features, kLevelScale, levels, 31, 0, 2, cv::ORB::HARRIS_SCORE, 31,
                             corner_threshold);
  Features f;
  orb->detectAndCompute(grey, mask, f.keypoints, f.descriptors);
  centre_on_picture(f.keypoints);
  return f;
}

}  // namespace

Features detect_features(const cv::Mat& grey, int max_features, int levels, int corner_threshold) {
  return orb_features(grey, cv::noArray(), max_features, levels, corner_threshold);
}

Features weaker_features(const cv::Mat& grey, const Features& first) {
  Features wide = detect_features(grey, kWideQueryFeatures);
  // The same corner of the same level comes out of both detections at the same place.
  auto key = [](const cv::KeyPoint& k) {
    return (static_cast<std::uint64_t>(k.octave) << 48) ^
           (static_cast<std::uint64_t>(std::lround(k.pt.x * 16)) << 24) ^
           static_cast<std::uint64_t>(std::lround(k.pt.y * 16));
  };
  std::vector<std::uint64_t> seen;
  seen.reserve(first.keypoints.size());
  for (const cv::KeyPoint& k : first.keypoints) seen.push_back(key(k));
  std::sort(seen.begin(), seen.end());
  Features out;
  std::vector<int> rows;
  for (std::size_t i = 0; i < wide.keypoints.size(); ++i) {
    if (std::binary_search(seen.begin(), seen.end(), key(wide.keypoints[i]))) continue;
    out.keypoints.push_back(wide.keypoints[i]);
    rows.push_back(static_cast<int>(i));
  }
  out.descriptors.create(static_cast<int>(rows.size()), 32, CV_8U);
  for (std::size_t r = 0; r < rows.size(); ++r)
    wide.descriptors.row(rows[r]).copyTo(out.descriptors.row(static_cast<int>(r)));
  return out;
}

Features joined(const Features& a, const Features& b) {
  Features out;
  out.keypoints = a.keypoints;
  out.keypoints.insert(out.keypoints.end(), b.keypoints.begin(), b.keypoints.end());
  if (a.descriptors.empty() || b.descriptors.empty())
    out.descriptors = (a.descriptors.empty() ? b.descriptors : a.descriptors).clone();
  else
    cv::vconcat(a.descriptors, b.descriptors, out.descriptors);
  return out;
}

namespace {

// The features of `grey` as the affine `to_view` shows it, in the picture's own coordinates.
// ORB keeps no corner within its patch's reach of a level's edge, so on the coarse levels
// (the target seen small) only the middle of the picture would have corners: the view is
// widened by the picture mirrored out around it, and only corners on the picture are kept.
Features features_seen(const cv::Mat& grey, cv::Mat to_view, int max_features) {
  std::vector<cv::Point2f> box = {{0, 0},
                                  {static_cast<float>(grey.cols), 0},
                                  {static_cast<float>(grey.cols), static_cast<float>(grey.rows)},
                                  {0, static_cast<float>(grey.rows)}},
                           seen;
  cv::transform(box, seen, to_view);
  cv::Rect2f bounds = cv::boundingRect(seen);
  to_view.at<double>(0, 2) += kTargetMargin - bounds.x;
  to_view.at<double>(1, 2) += kTargetMargin - bounds.y;
  cv::Size size(static_cast<int>(bounds.width) + 1 + 2 * kTargetMargin,
                static_cast<int>(bounds.height) + 1 + 2 * kTargetMargin);
  cv::Mat view, inside;
  cv::warpAffine(grey, view, to_view, size, cv::INTER_LINEAR, cv::BORDER_REFLECT_101);
  cv::warpAffine(cv::Mat(grey.size(), CV_8U, cv::Scalar(255)), inside, to_view, size,
                 cv::INTER_NEAREST, cv::BORDER_CONSTANT);
  cv::erode(inside, inside, cv::Mat(), cv::Point(-1, -1), 2);
  Features f = orb_features(view, inside, max_features, kTargetLevels, kTargetCornerThreshold);
  cv::Mat back;
  cv::invertAffineTransform(to_view, back);
  const double a = back.at<double>(0, 0), b = back.at<double>(0, 1), c = back.at<double>(1, 0),
               d = back.at<double>(1, 1);
  for (cv::KeyPoint& k : f.keypoints) {
    float x = k.pt.x, y = k.pt.y;
    k.pt = {static_cast<float>(a * x + b * y + back.at<double>(0, 2)),
            static_cast<float>(c * x + d * y + back.at<double>(1, 2))};
    double turn = k.angle * CV_PI / 180, dx = std::cos(turn), dy = std::sin(turn);
    double mapped = std::atan2(c * dx + d * dy, a * dx + b * dy) * 180 / CV_PI;
    k.angle = static_cast<float>(mapped < 0 ? mapped + 360 : mapped);
  }
  return f;
}

// `grey` compressed by `tilt` across the direction `angle` degrees: an affine view of the
// picture seen tilted.
cv::Mat tilted(const cv::Mat& grey, double tilt, double angle) {
  cv::Mat to_view =
      cv::getRotationMatrix2D(cv::Point2f(grey.cols / 2.f, grey.rows / 2.f), angle, 1);
  to_view.row(0) /= tilt;
  return to_view;
}

}  // namespace

Features target_features(const cv::Mat& grey, int max_features) {
  return features_seen(grey, cv::Mat::eye(2, 3, CV_64F), max_features);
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
  model.appearance = appearance_of(grey);
  model.features = target_features(grey, kTargetFeatures);
  // ORB's corners and descriptors hold to about 30 degrees of tilt; the views reach further.
  std::vector<cv::Mat> descriptors = {model.features.descriptors};
  for (int v = 0; v < kTargetTiltViews; ++v) {
    Features f = features_seen(grey, tilted(grey, kTargetTilt, 180.0 * v / kTargetTiltViews),
                               kTiltViewFeatures);
    if (f.keypoints.empty()) continue;
    model.features.keypoints.insert(model.features.keypoints.end(), f.keypoints.begin(),
                                    f.keypoints.end());
    descriptors.push_back(f.descriptors);
  }
  cv::vconcat(descriptors, model.features.descriptors);
  return model;
}

cv::Mat appearance_of(const cv::Mat& grey) {
  float scale =
      static_cast<float>(kAppearanceSide) / static_cast<float>(std::max(grey.cols, grey.rows));
  cv::Mat small;
  cv::resize(grey, small,
             cv::Size(std::max(1, static_cast<int>(std::lround(grey.cols * scale))),
                      std::max(1, static_cast<int>(std::lround(grey.rows * scale)))),
             0, 0, cv::INTER_AREA);
  return small;
}

namespace {

// Appearance pixels -> target pixels: pixel centres, as resizing places them.
cv::Mat appearance_to_target(const TargetModel& target) {
  double sx = target.width / target.appearance.cols, sy = target.height / target.appearance.rows;
  return cv::Mat(cv::Matx33d(sx, 0, 0.5 * sx - 0.5, 0, sy, 0.5 * sy - 0.5, 0, 0, 1));
}

}  // namespace

float appearance_agreement(const cv::Mat& grey, const TargetModel& target,
                           const cv::Mat& homography) {
  const cv::Mat& look = target.appearance;
  if (look.empty() || grey.empty() || homography.empty()) return -1;
  // Appearance pixels -> query pixels, taken from the pyramid level nearest the appearance
  // in size so that the warp samples without aliasing.
  cv::Mat to_query = homography * appearance_to_target(target);
  std::vector<cv::Point2f> box = {{0, 0},
                                  {static_cast<float>(look.cols), 0},
                                  {static_cast<float>(look.cols), static_cast<float>(look.rows)},
                                  {0, static_cast<float>(look.rows)}},
                           seen;
  cv::perspectiveTransform(box, seen, to_query);
  double span = std::sqrt(std::abs(cv::contourArea(seen)) / static_cast<double>(look.total()));
  cv::Mat source = grey;
  while (span > 2 && source.cols > 32) {
    cv::Mat down;
    cv::pyrDown(source, down);
    source = down;
    span /= 2;
    to_query = cv::Mat(cv::Matx33d(0.5, 0, 0, 0, 0.5, 0, 0, 0, 1)) * to_query;
  }
  cv::Mat seen_look, inside;
  cv::warpPerspective(source, seen_look, to_query, look.size(),
                      cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT);
  cv::warpPerspective(cv::Mat(source.size(), CV_8U, cv::Scalar(255)), inside, to_query, look.size(),
                      cv::INTER_NEAREST | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT);
  // A correlation over a sliver of the target says nothing.
  if (static_cast<std::size_t>(cv::countNonZero(inside)) < look.total() / 2) return -1;
  cv::Mat a, b;
  look.convertTo(a, CV_32F);
  seen_look.convertTo(b, CV_32F);
  cv::Scalar mean_a, dev_a, mean_b, dev_b;
  cv::meanStdDev(a, mean_a, dev_a, inside);
  cv::meanStdDev(b, mean_b, dev_b, inside);
  if (dev_a[0] < 1 || dev_b[0] < 1) return -1;
  cv::Mat product = (a - mean_a[0]).mul(b - mean_b[0]);
  return static_cast<float>(cv::mean(product, inside)[0] / (dev_a[0] * dev_b[0]));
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

namespace {

// Keeps the matches whose turn (query angle minus target angle) lies within 45 degrees of
// the most common turn: a flat target turns all its points alike, so this drops most
// wrong matches before RANSAC, which then finds a target holding few right ones.
void keep_common_turn(MatchPairs& pairs) {
  const std::vector<float>& turns = pairs.turn;
  constexpr int kBins = 12;  // of 30 degrees
  int count[kBins] = {};
  std::vector<int> bin(turns.size());
  for (std::size_t i = 0; i < turns.size(); ++i) {
    float t = std::fmod(turns[i] + 720.f, 360.f);
    bin[i] = std::min(kBins - 1, static_cast<int>(t / (360.f / kBins)));
    ++count[bin[i]];
  }
  int common = 0, most = -1;
  for (int b = 0; b < kBins; ++b) {
    int around = count[(b + kBins - 1) % kBins] + count[b] + count[(b + 1) % kBins];
    if (around > most) most = around, common = b;
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < turns.size(); ++i) {
    int off = (bin[i] - common + kBins) % kBins;
    if (off > 1 && off < kBins - 1) continue;
    pairs.from[kept] = pairs.from[i];
    pairs.to[kept] = pairs.to[i];
    pairs.turn[kept] = pairs.turn[i];
    pairs.scale[kept] = pairs.scale[i];
    ++kept;
  }
  pairs.from.resize(kept);
  pairs.to.resize(kept);
  pairs.turn.resize(kept);
  pairs.scale.resize(kept);
}

}  // namespace

MatchPairs first_matches(const Features& query, const Features& target) {
  return first_matches(query, target, nearest_two(query.descriptors, target.descriptors));
}

MatchPairs first_matches(const Features& query, const Features& target,
                         const std::vector<NearestTwo>& nearest) {
  MatchPairs pairs;
  for (std::size_t q = 0; q < nearest.size(); ++q) {
    const NearestTwo& n = nearest[q];
    if (n.best < 0 || n.best_distance > kMatchDistance) continue;
    // The ratio test, unless the runner-up is the same spot at another scale or view.
    if (n.second >= 0 && n.best_distance > kMatchRatio * n.second_distance) {
      cv::Point2f apart = target.keypoints[n.best].pt - target.keypoints[n.second].pt;
      if (apart.dot(apart) > 8 * 8) continue;
    }
    pairs.from.push_back(target.keypoints[n.best].pt);
    pairs.to.push_back(query.keypoints[q].pt);
    pairs.turn.push_back(query.keypoints[q].angle - target.keypoints[n.best].angle);
    pairs.scale.push_back(query.keypoints[q].size / target.keypoints[n.best].size);
  }
  keep_common_turn(pairs);
  return pairs;
}

std::optional<Verified> verify_target(const Features& query, const TargetModel& target,
                                      int min_inliers) {
  const Features& t = target.features;
  if (query.descriptors.empty() || t.descriptors.rows < 4) return std::nullopt;
  MatchPairs pairs = first_matches(query, t);
  std::vector<cv::Point2f>& from = pairs.from;
  std::vector<cv::Point2f>& to = pairs.to;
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
