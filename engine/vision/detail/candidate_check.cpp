#include "engine/vision/detail/candidate_check.h"

#include <algorithm>
#include <cmath>
#include <opencv2/calib3d.hpp>

#include "engine/vision/detail/hamming.h"

namespace engine::detail {
namespace {

using Pairs = MatchPairs;

cv::Point2f map_point(const cv::Matx33d& h, cv::Point2f p) {
  double x = h(0, 0) * p.x + h(0, 1) * p.y + h(0, 2);
  double y = h(1, 0) * p.x + h(1, 1) * p.y + h(1, 2);
  double w = h(2, 0) * p.x + h(2, 1) * p.y + h(2, 2);
  if (std::abs(w) < 1e-9) return {-1e9f, -1e9f};
  return {static_cast<float>(x / w), static_cast<float>(y / w)};
}

// The query's features by the cell of a coarse grid they lie in.
class PointGrid {
 public:
  PointGrid(const std::vector<cv::KeyPoint>& points, float cell) : cell_(cell) {
    float right = 1, bottom = 1;
    for (const cv::KeyPoint& k : points)
      right = std::max(right, k.pt.x), bottom = std::max(bottom, k.pt.y);
    columns_ = static_cast<int>(right / cell) + 1;
    rows_ = static_cast<int>(bottom / cell) + 1;
    start_.assign(static_cast<std::size_t>(columns_ * rows_) + 1, 0);
    for (const cv::KeyPoint& k : points) ++start_[cell_of(k.pt) + 1];
    for (std::size_t c = 1; c < start_.size(); ++c) start_[c] += start_[c - 1];
    members_.resize(points.size());
    std::vector<int> fill(start_.begin(), start_.end() - 1);
    for (std::size_t i = 0; i < points.size(); ++i)
      members_[static_cast<std::size_t>(fill[cell_of(points[i].pt)]++)] = static_cast<int>(i);
  }

  // Calls `visit(index)` for every point in the cells that a circle of `radius` around `p`
  // touches.
  template <class Visit>
  void near(cv::Point2f p, float radius, Visit&& visit) const {
    int x0 = std::max(0, static_cast<int>((p.x - radius) / cell_));
    int x1 = std::min(columns_ - 1, static_cast<int>((p.x + radius) / cell_));
    int y0 = std::max(0, static_cast<int>((p.y - radius) / cell_));
    int y1 = std::min(rows_ - 1, static_cast<int>((p.y + radius) / cell_));
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) {
        std::size_t c = static_cast<std::size_t>(y * columns_ + x);
        for (int i = start_[c]; i < start_[c + 1]; ++i)
          visit(members_[static_cast<std::size_t>(i)]);
      }
  }

 private:
  std::size_t cell_of(cv::Point2f p) const {
    int x = std::clamp(static_cast<int>(p.x / cell_), 0, columns_ - 1);
    int y = std::clamp(static_cast<int>(p.y / cell_), 0, rows_ - 1);
    return static_cast<std::size_t>(y * columns_ + x);
  }
  float cell_;
  int columns_ = 1, rows_ = 1;
  std::vector<int> start_;
  std::vector<int> members_;
};

// A guided match: a query feature near where the homography puts a target feature, turned
// and sized alike within these, and more alike in its bits than a free match must be,
// since near any place of a textured picture some feature is alike by chance.
constexpr int kGuidedDistance = 56;
constexpr float kGuidedTurn = 30;      // degrees
constexpr float kGuidedScale = 1.75f;  // either way
// A seed's matches: at least this many, placed within this share of their distance from the
// seed's point (a tilt of 50 degrees shortens a side by a third). Up to kSeeds seeds, and
// only when the first fit holds fewer than kClearFirstInliers.
constexpr std::size_t kSeedMatches = 6;
constexpr float kSeedSlack = 0.4f;
constexpr std::size_t kSeeds = 3;
constexpr int kClearFirstInliers = 20;

// Every query feature that lies within `radius` of where `h` puts a target feature, turned
// and sized as `h` turns and sizes it there, and alike enough: its most alike target
// feature.
Pairs guided_round(const Features& query, const PointGrid& grid, const Features& target,
                   const cv::Matx33d& h, float radius) {
  std::vector<int> best_distance(query.keypoints.size(), kGuidedDistance + 1);
  std::vector<int> best_target(query.keypoints.size(), -1);
  for (std::size_t t = 0; t < target.keypoints.size(); ++t) {
    const cv::KeyPoint& k = target.keypoints[t];
    cv::Point2f at = map_point(h, k.pt);
    if (at.x < -radius || at.y < -radius) continue;
    // The local turn and scale of `h` along the feature's own direction.
    double turn = k.angle * CV_PI / 180;
    float step = std::max(2.f, k.size / 4);
    cv::Point2f ahead = map_point(h, k.pt + cv::Point2f(step * static_cast<float>(std::cos(turn)),
                                                        step * static_cast<float>(std::sin(turn))));
    cv::Point2f d = ahead - at;
    float scale = std::sqrt(d.dot(d)) / step;
    if (!(scale > 0.05f)) continue;
    float angle = static_cast<float>(std::atan2(d.y, d.x) * 180 / CV_PI);
    float size = k.size * scale;
    const std::uint8_t* row = target.descriptors.ptr<std::uint8_t>(static_cast<int>(t));
    grid.near(at, radius, [&](int q) {
      const cv::KeyPoint& p = query.keypoints[static_cast<std::size_t>(q)];
      cv::Point2f off = p.pt - at;
      if (off.dot(off) > radius * radius) return;
      float ratio = p.size / size;
      if (ratio > kGuidedScale || ratio * kGuidedScale < 1) return;
      float turn_off = std::abs(std::fmod(p.angle - angle + 540.f, 360.f) - 180.f);
      if (turn_off > kGuidedTurn) return;
      int distance = hamming_distance(query.descriptors.ptr<std::uint8_t>(q), row);
      if (distance < best_distance[static_cast<std::size_t>(q)]) {
        best_distance[static_cast<std::size_t>(q)] = distance;
        best_target[static_cast<std::size_t>(q)] = static_cast<int>(t);
      }
    });
  }
  Pairs pairs;
  for (std::size_t q = 0; q < best_target.size(); ++q)
    if (best_target[q] >= 0) {
      pairs.from.push_back(target.keypoints[static_cast<std::size_t>(best_target[q])].pt);
      pairs.to.push_back(query.keypoints[q].pt);
    }
  return pairs;
}

// Starting homographies for the guided rounds where the first round's matches are mostly
// wrong: each match says where the target lies by its own place, turn and size (a
// similarity); the matches that several of them agree on, loosely as a tilt allows, are
// fitted alone. The best `count` seeds, each from matches no earlier seed took.
std::vector<cv::Mat> seeded_fits(const Pairs& pairs, std::size_t count) {
  const std::size_t n = pairs.from.size();
  std::vector<std::vector<int>> agree(n);
  for (std::size_t i = 0; i < n; ++i) {
    double turn = pairs.turn[i] * CV_PI / 180;
    float c = static_cast<float>(std::cos(turn)) * pairs.scale[i];
    float s = static_cast<float>(std::sin(turn)) * pairs.scale[i];
    for (std::size_t j = 0; j < n; ++j) {
      cv::Point2f d = pairs.from[j] - pairs.from[i];
      cv::Point2f seen = pairs.to[i] + cv::Point2f(c * d.x - s * d.y, s * d.x + c * d.y);
      cv::Point2f off = seen - pairs.to[j];
      float reach = 6 + kSeedSlack * pairs.scale[i] * std::sqrt(d.dot(d));
      if (off.dot(off) <= reach * reach) agree[i].push_back(static_cast<int>(j));
    }
  }
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return agree[a].size() > agree[b].size(); });
  std::vector<char> taken(n, 0);
  std::vector<cv::Mat> fits;
  for (std::size_t i : order) {
    if (fits.size() >= count || agree[i].size() < kSeedMatches) break;
    if (taken[i]) continue;
    Pairs part;
    for (int j : agree[i]) {
      part.from.push_back(pairs.from[static_cast<std::size_t>(j)]);
      part.to.push_back(pairs.to[static_cast<std::size_t>(j)]);
      taken[static_cast<std::size_t>(j)] = 1;
    }
    std::vector<unsigned char> mask;
    cv::Mat h = cv::findHomography(part.from, part.to, cv::USAC_DEFAULT, 6.0, mask, 500, 0.99);
    if (!h.empty()) fits.push_back(h);
  }
  return fits;
}

// A RANSAC homography over `pairs` refitted on its inliers alone; the inliers are counted.
cv::Mat fit(const Pairs& pairs, double threshold, int& inliers) {
  inliers = 0;
  if (pairs.from.size() < 4) return {};
  std::vector<unsigned char> mask;
  cv::Mat h =
      cv::findHomography(pairs.from, pairs.to, cv::USAC_DEFAULT, threshold, mask, 1000, 0.995);
  if (h.empty()) return {};
  Pairs held;
  for (std::size_t i = 0; i < mask.size(); ++i)
    if (mask[i]) {
      held.from.push_back(pairs.from[i]);
      held.to.push_back(pairs.to[i]);
    }
  inliers = static_cast<int>(held.from.size());
  if (inliers < 4) return {};
  cv::Mat refined = cv::findHomography(held.from, held.to, 0);
  return refined.empty() ? h : refined;
}

}  // namespace

std::optional<CandidateFit> check_candidate(const Features& query, const TargetModel& target,
                                            int min_first_inliers) {
  return check_candidate(query, target, min_first_inliers,
                         nearest_two(query.descriptors, target.features.descriptors));
}

std::optional<CandidateFit> check_candidate(const Features& query, const TargetModel& target,
                                            int min_first_inliers,
                                            const std::vector<NearestTwo>& nearest) {
  const Features& t = target.features;
  if (query.descriptors.empty() || t.descriptors.rows < 4) return std::nullopt;
  Pairs first = first_matches(query, t, nearest);
  if (static_cast<int>(first.from.size()) < min_first_inliers) return std::nullopt;
  int first_inliers = 0;
  std::vector<cv::Mat> starts;
  if (cv::Mat h = fit(first, 4.0, first_inliers); !h.empty() && first_inliers >= min_first_inliers)
    starts.push_back(h);
  // A first fit holding many matches is right as it is; the seeds are for weak ones.
  if (first_inliers < kClearFirstInliers)
    for (cv::Mat& h : seeded_fits(first, kSeeds)) starts.push_back(std::move(h));

  // From each start, guided rounds in a narrowing window; the start that ends holding the
  // most matches wins.
  PointGrid grid(query.keypoints, 8);
  CandidateFit out;
  out.first_inliers = first_inliers;
  for (const cv::Mat& start : starts) {
    cv::Mat h = start;
    int inliers = 0;
    for (float radius : {12.f, 6.f, 4.f}) {
      int held = 0;
      cv::Mat next = fit(guided_round(query, grid, t, cv::Matx33d(h), radius), 3.0, held);
      if (next.empty() || held < inliers) break;
      h = next;
      inliers = held;
    }
    if (inliers <= out.inliers) continue;
    // The corners from the guided matches together with the first round's that the fit
    // holds: the guided ones alone crowd where the texture is densest and tilt the fit
    // elsewhere.
    Pairs all = guided_round(query, grid, t, cv::Matx33d(h), 4.f);
    const cv::Matx33d held_by(h);
    for (std::size_t i = 0; i < first.from.size(); ++i) {
      cv::Point2f off = map_point(held_by, first.from[i]) - first.to[i];
      if (off.dot(off) > 3 * 3) continue;
      all.from.push_back(first.from[i]);
      all.to.push_back(first.to[i]);
    }
    int all_held = 0;
    if (cv::Mat joint = fit(all, 3.0, all_held); !joint.empty()) h = joint;
    std::vector<cv::Point2f> box = {
        {0, 0}, {target.width, 0}, {target.width, target.height}, {0, target.height}};
    std::vector<cv::Point2f> seen;
    cv::perspectiveTransform(box, seen, h);
    TargetCorners corners;
    for (int i = 0; i < 4; ++i) corners[i] = {seen[i].x, seen[i].y};
    if (!plausible_quad(corners, 400)) continue;
    out.inliers = inliers;
    out.homography = h;
    out.corners = corners;
  }
  if (out.inliers == 0) return std::nullopt;
  return out;
}

}  // namespace engine::detail
