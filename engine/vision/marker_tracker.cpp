#include "engine/vision/marker_tracker.h"

#include <cmath>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "engine/vision/detail/candidate_check.h"
#include "engine/vision/detail/features.h"

namespace engine {
namespace {

constexpr int kSide = 320;          // the rectified target the device keeps, longer side
constexpr int kMinPoints = 12;      // fewer surviving points: the flow has failed
constexpr int kTrackedPoints = 80;  // points followed by flow
// A look for a lost target: the first round of matches a fit must hold before its guided
// round, and the guided matches that count as found.
constexpr int kLookFirstInliers = 8;
constexpr int kLookInliers = 20;
const cv::Size kFlowWindow(21, 21);
constexpr int kFlowLevels = 3;     // picture to picture
constexpr int kCorrectLevels = 1;  // against the first picture: a small error alone
// The first picture's rectified target is compared at half its size: as exact for the
// fit of 80 points, and a quarter of the pixels to rectify each picture.
constexpr double kCorrectScale = 0.5;

// A picture's pyramid for the flow, built once and used as the next picture's previous.
std::vector<cv::Mat> flow_pyramid(const cv::Mat& grey, int levels) {
  std::vector<cv::Mat> pyramid;
  cv::buildOpticalFlowPyramid(grey, pyramid, kFlowWindow, levels);
  return pyramid;
}

cv::Mat grey_full(const Image& picture) {
  cv::Mat rgba(picture.height, picture.width, CV_8UC4,
               const_cast<std::uint8_t*>(picture.rgba.data()));
  cv::Mat grey;
  cv::cvtColor(rgba, grey, cv::COLOR_RGBA2GRAY);
  return grey;
}

std::vector<cv::Point2f> box(float w, float h) {
  return {{0, 0}, {w, 0}, {w, h}, {0, h}};
}

// Flow from picture to picture adds up its small errors, and a square window drifts on a
// patch whose perspective changes: the followed corners walk off the paper while a pose
// fitted to the same points stays on it. So each homography the flow gives is corrected
// against the first picture's rectified target: the new picture, rectified by the
// homography, is matched to it point by point (the two differ by that small error alone),
// and the homography is refitted on where the target's points were found. Empty when too
// few points were found.
cv::Mat against_first(const std::vector<cv::Mat>& flat, const cv::Mat& grey,
                      const cv::Mat& to_picture, const std::vector<cv::Point2f>& on_target) {
  // Compared pixels -> target pixels: pixel centres, as resizing places them.
  const double up = 1 / kCorrectScale, shift = 0.5 * up - 0.5;
  const cv::Mat to_seen = to_picture * cv::Mat(cv::Matx33d(up, 0, shift, 0, up, shift, 0, 0, 1));
  cv::Mat seen;
  cv::warpPerspective(grey, seen, to_seen, flat[0].size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                      cv::BORDER_REPLICATE);
  std::vector<cv::Point2f> compared;
  const float back = static_cast<float>(shift / up);
  for (const cv::Point2f& p : on_target)
    compared.push_back(p * static_cast<float>(kCorrectScale) - cv::Point2f(back, back));
  std::vector<cv::Point2f> found = compared;
  std::vector<unsigned char> ok;
  std::vector<float> error;
  cv::calcOpticalFlowPyrLK(
      flat, flow_pyramid(seen, kCorrectLevels), compared, found, ok, error, kFlowWindow,
      kCorrectLevels, cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 30, 0.01),
      cv::OPTFLOW_USE_INITIAL_FLOW);
  std::vector<cv::Point2f> from, at;
  for (std::size_t i = 0; i < ok.size(); ++i)
    if (ok[i]) {
      from.push_back(on_target[i]);
      at.push_back(found[i]);
    }
  if (static_cast<int>(from.size()) < kMinPoints) return {};
  std::vector<cv::Point2f> in_picture;
  cv::perspectiveTransform(at, in_picture, to_seen);
  return cv::findHomography(from, in_picture, cv::RANSAC, 2.0);
}

}  // namespace

struct MarkerTracker::State {
  detail::TargetModel model;  // features of the rectified target (its pixels)
  std::vector<cv::Mat> flat;  // the rectified target as the first picture showed it (pyramid)
  float width = 1, aspect = 1;
  std::vector<cv::Mat> previous;       // last grey picture's pyramid
  std::vector<cv::Point2f> points;     // in the last picture
  std::vector<cv::Point2f> on_target;  // the same points on the rectified target
  int pictures_since_look = 0;         // while lost
};

MarkerTracker::MarkerTracker() = default;
MarkerTracker::~MarkerTracker() = default;
MarkerTracker::MarkerTracker(MarkerTracker&&) noexcept = default;
MarkerTracker& MarkerTracker::operator=(MarkerTracker&&) noexcept = default;

bool MarkerTracker::remembers() const {
  return state_ != nullptr;
}

bool MarkerTracker::start(const Image& picture, const TargetCorners& corners, float width,
                          float aspect) {
  following_ = false;
  state_.reset();
  if (picture.empty() || aspect <= 0 || width <= 0) return false;
  auto state = std::make_unique<State>();
  state->width = width;
  state->aspect = aspect;
  cv::Mat grey = grey_full(picture);
  float tw = aspect <= 1 ? kSide : kSide / aspect;
  float th = tw * aspect;
  std::vector<cv::Point2f> seen;
  for (const PicturePoint& c : corners) seen.push_back({c.x, c.y});
  cv::Mat to_target = cv::getPerspectiveTransform(seen, box(tw, th));
  cv::Mat flat;
  cv::warpPerspective(grey, flat, to_target, cv::Size(static_cast<int>(tw), static_cast<int>(th)));
  cv::Mat compared;
  cv::resize(flat, compared, cv::Size(), kCorrectScale, kCorrectScale, cv::INTER_AREA);
  state->flat = flow_pyramid(compared, kCorrectLevels);
  state->model.width = tw;
  state->model.height = th;
  state->model.features = detail::detect_features(flat, 500, 8);

  // Points to follow: good corners inside the target's region of the picture.
  cv::Mat mask = cv::Mat::zeros(grey.size(), CV_8U);
  std::vector<cv::Point> quad;
  for (const auto& p : seen) quad.emplace_back(cvRound(p.x), cvRound(p.y));
  cv::fillConvexPoly(mask, quad, cv::Scalar(255));
  std::vector<cv::Point2f> points;
  cv::goodFeaturesToTrack(grey, points, kTrackedPoints, 0.01, 6, mask);
  if (static_cast<int>(points.size()) < kMinPoints) return false;
  cv::perspectiveTransform(points, state->on_target, to_target);
  state->points = std::move(points);
  state->previous = flow_pyramid(grey, kFlowLevels);
  state_ = std::move(state);
  corners_ = corners;
  following_ = true;
  return true;
}

bool MarkerTracker::follow(const Image& picture) {
  if (!state_) return false;
  if (!following_) return look_again(picture);
  State& s = *state_;
  cv::Mat grey = grey_full(picture);
  std::vector<cv::Point2f> moved;
  std::vector<unsigned char> ok;
  std::vector<float> error;
  std::vector<cv::Mat> levels = flow_pyramid(grey, kFlowLevels);
  cv::calcOpticalFlowPyrLK(s.previous, levels, s.points, moved, ok, error, kFlowWindow,
                           kFlowLevels);
  std::vector<cv::Point2f> kept, kept_target;
  for (std::size_t i = 0; i < ok.size(); ++i)
    if (ok[i]) {
      kept.push_back(moved[i]);
      kept_target.push_back(s.on_target[i]);
    }
  s.previous = std::move(levels);
  if (static_cast<int>(kept.size()) >= kMinPoints) {
    std::vector<unsigned char> inliers;
    cv::Mat h = cv::findHomography(kept_target, kept, cv::RANSAC, 3.0, inliers);
    if (!h.empty()) {
      if (cv::Mat fixed = against_first(s.flat, grey, h, kept_target); !fixed.empty()) h = fixed;
      std::vector<cv::Point2f> c;
      cv::perspectiveTransform(box(s.model.width, s.model.height), c, h);
      TargetCorners next;
      for (int i = 0; i < 4; ++i) next[i] = {c[i].x, c[i].y};
      // The points kept for the next picture are where the corrected homography puts
      // them, so that no point's own error carries over.
      std::vector<cv::Point2f> points, on_target;
      for (std::size_t i = 0; i < inliers.size(); ++i)
        if (inliers[i]) on_target.push_back(kept_target[i]);
      if (!on_target.empty()) cv::perspectiveTransform(on_target, points, h);
      if (static_cast<int>(points.size()) >= kMinPoints && detail::plausible_quad(next, 400)) {
        s.points = std::move(points);
        s.on_target = std::move(on_target);
        corners_ = next;
        return true;
      }
    }
  }
  following_ = false;
  return find_again(picture);
}

bool MarkerTracker::look_again(const Image& picture) {
  if (!state_) return false;
  if (following_) return true;
  if (++state_->pictures_since_look < kLookEvery) return false;
  return find_again(picture);
}

bool MarkerTracker::find_again(const Image& picture) {
  if (!state_) return false;
  State& s = *state_;
  s.pictures_since_look = 0;
  float scale = 1;
  cv::Mat grey = detail::grey_of(picture, detail::kQuerySide, scale);
  detail::Features query = detail::detect_features(grey, detail::kQueryFeatures);
  auto found = detail::check_candidate(query, s.model, kLookFirstInliers);
  if (!found || found->inliers < kLookInliers) return false;
  // Start following afresh from where the features put it.
  TargetCorners corners;
  for (int i = 0; i < 4; ++i)
    corners[i] = {found->corners[i].x / scale, found->corners[i].y / scale};
  detail::TargetModel model = std::move(s.model);
  float width = s.width, aspect = s.aspect;
  if (!start(picture, corners, width, aspect)) {
    // Nothing to follow there; keep remembering the target.
    state_ = std::make_unique<State>();
    state_->model = std::move(model);
    state_->width = width;
    state_->aspect = aspect;
    return false;
  }
  return true;
}

std::optional<TargetPose> MarkerTracker::pose(const CameraLens& camera) const {
  if (!following_ || !state_) return std::nullopt;
  const State& s = *state_;
  const float w = s.width, h = s.width * s.aspect;
  // The target's plane: centred, x along its top edge, y down its side, z into the paper.
  // Every followed point is a correspondence: many points hold the pose far steadier than
  // the four corners alone, whose small errors tilt it.
  std::vector<cv::Point3f> object;
  std::vector<cv::Point2f> image = s.points;
  const float sx = w / s.model.width, sy = h / s.model.height;
  for (const cv::Point2f& p : s.on_target)
    object.push_back({p.x * sx - w / 2, p.y * sy - h / 2, 0});
  if (object.size() < 4) {
    object = {{-w / 2, -h / 2, 0}, {w / 2, -h / 2, 0}, {w / 2, h / 2, 0}, {-w / 2, h / 2, 0}};
    image.clear();
    for (const PicturePoint& c : corners_) image.push_back({c.x, c.y});
  }
  cv::Matx33d k(camera.fx, 0, camera.cx, 0, camera.fy, camera.cy, 0, 0, 1);
  cv::Vec3d rvec, tvec;
  if (!cv::solvePnP(object, image, k, cv::noArray(), rvec, tvec, false, cv::SOLVEPNP_IPPE))
    return std::nullopt;
  cv::solvePnPRefineLM(object, image, k, cv::noArray(), rvec, tvec);
  cv::Matx33d r;
  cv::Rodrigues(rvec, r);
  TargetPose pose;
  for (int i = 0; i < 9; ++i) pose.rotation[i] = static_cast<float>(r.val[i]);
  for (int i = 0; i < 3; ++i) pose.translation[i] = static_cast<float>(tvec[i]);
  return pose;
}

}  // namespace engine
