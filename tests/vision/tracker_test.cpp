// The on-device tracker on a made-up camera sequence: a photo target moving in perspective
// over a photo background, hidden for a while and shown again; and the pose of a target
// seen straight on at a known distance.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <opencv2/imgproc.hpp>

#include "engine/image/codec.h"
#include "engine/vision/marker_tracker.h"

namespace {

namespace fs = std::filesystem;
using engine::MarkerTracker;
using engine::TargetCorners;

const fs::path kSet = fs::path(QEL_BINARY_DIR) / "vision-set";

cv::Mat rgba_of(const engine::Image& image) {
  return cv::Mat(image.height, image.width, CV_8UC4, const_cast<std::uint8_t*>(image.rgba.data()))
      .clone();
}

engine::Image image_of(const cv::Mat& rgba) {
  engine::Image image(rgba.cols, rgba.rows);
  std::memcpy(image.rgba.data(), rgba.data, image.rgba.size());
  return image;
}

// Frame `i` of a 640x480 sequence: the target's corners move along a slow path with a
// changing tilt; `hidden` leaves the target out.
struct Sequence {
  cv::Mat target, background;
  TargetCorners corners_at(int i) const {
    float t = static_cast<float>(i) * 0.05f;
    float cx = 320 + 60 * std::sin(t), cy = 240 + 30 * std::sin(1.7f * t);
    float half = 120 + 20 * std::sin(0.8f * t);
    float lean = 30 * std::sin(1.3f * t);  // the top edge narrower or wider: a tilt
    float h = half * static_cast<float>(target.rows) / target.cols;
    return {{{cx - half + lean, cy - h},
             {cx + half - lean, cy - h},
             {cx + half, cy + h},
             {cx - half, cy + h}}};
  }
  engine::Image frame(int i, bool hidden = false) const {
    cv::Mat view = background.clone();
    if (!hidden) {
      TargetCorners c = corners_at(i);
      std::vector<cv::Point2f> from = {
          {0, 0},
          {static_cast<float>(target.cols), 0},
          {static_cast<float>(target.cols), static_cast<float>(target.rows)},
          {0, static_cast<float>(target.rows)}};
      std::vector<cv::Point2f> to;
      for (const auto& p : c) to.push_back({p.x, p.y});
      cv::Mat h = cv::getPerspectiveTransform(from, to), warped, mask;
      cv::warpPerspective(target, warped, h, view.size());
      cv::warpPerspective(cv::Mat(target.size(), CV_8U, cv::Scalar(255)), mask, h, view.size());
      warped.copyTo(view, mask);
    }
    return image_of(view);
  }
};

Sequence make_sequence() {
  auto target = engine::load_image(kSet / "targets/astronaut.png");
  auto background = engine::load_image(kSet / "targets/coffee.png");
  EXPECT_TRUE(target && background);
  Sequence s;
  s.target = rgba_of(target.value());
  cv::resize(rgba_of(background.value()), s.background, cv::Size(640, 480));
  // Dimmed, so that the background is not mistaken for the target's texture.
  s.background.convertTo(s.background, -1, 0.5, 0);
  return s;
}

float worst_error(const TargetCorners& a, const TargetCorners& b) {
  float worst = 0;
  for (int i = 0; i < 4; ++i) worst = std::max(worst, std::hypot(a[i].x - b[i].x, a[i].y - b[i].y));
  return worst;
}

TEST(MarkerTracker, FollowsAMovingTargetLosesItWhenHiddenAndFindsItAgain) {
  Sequence seq = make_sequence();
  MarkerTracker tracker;
  float aspect = static_cast<float>(seq.target.rows) / seq.target.cols;
  ASSERT_TRUE(tracker.start(seq.frame(0), seq.corners_at(0), 1.0f, aspect));
  std::vector<float> errors;
  for (int i = 1; i <= 40; ++i) {
    ASSERT_TRUE(tracker.follow(seq.frame(i))) << "frame " << i;
    errors.push_back(worst_error(tracker.corners(), seq.corners_at(i)));
  }
  // Followed against the first picture, the corners do not drift as the target moves and
  // tilts: each picture's error stays that of the start (flow from picture to picture alone
  // walks off by half a pixel in these 40).
  std::sort(errors.begin(), errors.end());
  EXPECT_LE(errors[errors.size() / 2], 0.3f) << "median worst-corner error in pixels";
  EXPECT_LE(errors.back(), 0.5f);

  EXPECT_FALSE(tracker.follow(seq.frame(41, /*hidden=*/true)));
  EXPECT_FALSE(tracker.following());
  EXPECT_TRUE(tracker.remembers());
  EXPECT_FALSE(tracker.find_again(seq.frame(42, true)));
  ASSERT_TRUE(tracker.find_again(seq.frame(60))) << "the same target back in view";
  EXPECT_LE(worst_error(tracker.corners(), seq.corners_at(60)), 4.0f);
  EXPECT_TRUE(tracker.follow(seq.frame(61)));
}

TEST(MarkerTracker, ALostTargetIsLookedForInOnePictureOfAFewAndFoundWithinThem) {
  Sequence seq = make_sequence();
  MarkerTracker tracker;
  float aspect = static_cast<float>(seq.target.rows) / seq.target.cols;
  ASSERT_TRUE(tracker.start(seq.frame(0), seq.corners_at(0), 1.0f, aspect));
  ASSERT_TRUE(tracker.follow(seq.frame(1)));
  EXPECT_FALSE(tracker.follow(seq.frame(2, /*hidden=*/true)));
  // Two looks' worth of pictures without the target, then it is back: it is looked for only
  // in the last picture of each few, so it is found there and not before.
  int frame = 3;
  for (int i = 0; i < 2 * MarkerTracker::kLookEvery; ++i)
    EXPECT_FALSE(tracker.look_again(seq.frame(frame++, true)));
  for (int i = 1; i < MarkerTracker::kLookEvery; ++i)
    EXPECT_FALSE(tracker.look_again(seq.frame(frame++))) << "looked at picture " << i;
  ASSERT_TRUE(tracker.look_again(seq.frame(frame))) << "found at the next look";
  EXPECT_LE(worst_error(tracker.corners(), seq.corners_at(frame)), 4.0f);
  EXPECT_TRUE(tracker.follow(seq.frame(frame + 1)));
}

TEST(MarkerTracker, PoseOfATargetSeenStraightOn) {
  // A 1-unit-wide square target 2 units in front of a 60-degree camera, in the middle.
  auto camera = engine::CameraLens::from_fov(640, 480, 60);
  float half = camera.fx * 0.5f / 2;
  Sequence seq = make_sequence();
  cv::resize(seq.target, seq.target, cv::Size(400, 400));
  TargetCorners c = {{{320 - half, 240 - half},
                      {320 + half, 240 - half},
                      {320 + half, 240 + half},
                      {320 - half, 240 + half}}};
  MarkerTracker tracker;
  cv::Mat view = seq.background.clone();
  std::vector<cv::Point2f> from = {{0, 0}, {400, 0}, {400, 400}, {0, 400}}, to;
  for (const auto& p : c) to.push_back({p.x, p.y});
  cv::Mat h = cv::getPerspectiveTransform(from, to), warped, mask;
  cv::warpPerspective(seq.target, warped, h, view.size());
  cv::warpPerspective(cv::Mat(400, 400, CV_8U, cv::Scalar(255)), mask, h, view.size());
  warped.copyTo(view, mask);
  ASSERT_TRUE(tracker.start(image_of(view), c, 1.0f, 1.0f));
  auto pose = tracker.pose(camera);
  ASSERT_TRUE(pose);
  EXPECT_NEAR(pose->translation[0], 0, 0.01);
  EXPECT_NEAR(pose->translation[1], 0, 0.01);
  EXPECT_NEAR(pose->translation[2], 2, 0.02);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(pose->rotation[i], i % 4 == 0 ? 1 : 0, 0.01) << i;
}

}  // namespace
