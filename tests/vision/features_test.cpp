// Where the features a picture gives lie on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <opencv2/imgproc.hpp>

#include "engine/image/codec.h"
#include "engine/vision/detail/features.h"

namespace {

namespace fs = std::filesystem;

const fs::path kSet = fs::path(QEL_BINARY_DIR) / "vision-set";

float median(std::vector<float> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A picture enlarged exactly 1.2^3 times: the fourth level of its pyramid is the picture
// again, pixel for pixel, so the corners found there are the picture's own corners and
// must come back to the same places on it.
TEST(Features, ACoarseLevelsPointsLieWhereThePictureShowsThem) {
  auto image = engine::load_image(kSet / "targets/astronaut.png");
  ASSERT_TRUE(image) << image.error();
  cv::Mat rgba(image->height, image->width, CV_8UC4, image->rgba.data()), grey, picture, enlarged;
  cv::cvtColor(rgba, grey, cv::COLOR_RGBA2GRAY);
  cv::resize(grey, picture, cv::Size(250, 250), 0, 0, cv::INTER_AREA);
  cv::resize(picture, enlarged, cv::Size(432, 432), 0, 0, cv::INTER_LINEAR);

  const engine::detail::Features own = engine::detail::detect_features(picture, 2000, 1);
  const engine::detail::Features levels = engine::detail::detect_features(enlarged, 4000, 4);
  const float scale = 432.0f / 250.0f;
  std::vector<float> dx, dy;
  for (const cv::KeyPoint& k : levels.keypoints) {
    if (k.octave != 3) continue;
    // Enlarged -> picture pixels, centres kept as resizing keeps them.
    const cv::Point2f at((k.pt.x + 0.5f) / scale - 0.5f, (k.pt.y + 0.5f) / scale - 0.5f);
    const cv::KeyPoint* nearest = nullptr;
    float best = 1.5f * 1.5f;
    for (const cv::KeyPoint& o : own.keypoints) {
      const cv::Point2f d = o.pt - at;
      if (d.dot(d) < best) best = d.dot(d), nearest = &o;
    }
    if (!nearest) continue;
    dx.push_back(at.x - nearest->pt.x);
    dy.push_back(at.y - nearest->pt.y);
  }
  ASSERT_GE(dx.size(), 20u) << "corners found on both";
  // Left on the level's own grid they would sit 0.21 px up-left.
  EXPECT_NEAR(median(dx), 0, 0.05);
  EXPECT_NEAR(median(dy), 0, 0.05);
}

// A second look adds the query's weaker corners to those of the first look, each corner
// once: the first look's matches are kept by row, so none may come again.
TEST(Features, AQuerysWeakerCornersAreNewOnes) {
  auto image = engine::load_image(kSet / "views/000.jpg");
  ASSERT_TRUE(image) << image.error();
  float scale = 1;
  const cv::Mat grey = engine::detail::grey_of(image.value(), engine::detail::kQuerySide, scale);
  const engine::detail::Features first =
      engine::detail::detect_features(grey, engine::detail::kQueryFeatures);
  const engine::detail::Features weaker = engine::detail::weaker_features(grey, first);
  const engine::detail::Features wide =
      engine::detail::detect_features(grey, engine::detail::kWideQueryFeatures);

  ASSERT_EQ(weaker.keypoints.size(), static_cast<std::size_t>(weaker.descriptors.rows));
  EXPECT_GT(weaker.keypoints.size(), wide.keypoints.size() / 2);
  std::size_t repeated = 0;
  for (const cv::KeyPoint& k : weaker.keypoints)
    repeated += std::any_of(first.keypoints.begin(), first.keypoints.end(), [&](const auto& o) {
      return o.octave == k.octave && cv::norm(o.pt - k.pt) < 0.01;
    });
  EXPECT_EQ(repeated, 0u);
  // What the wide detection finds is all there, in the first look or the weaker corners.
  EXPECT_GE(first.keypoints.size() + weaker.keypoints.size(), wide.keypoints.size());
  const engine::detail::Features all = engine::detail::joined(first, weaker);
  ASSERT_EQ(all.descriptors.rows, first.descriptors.rows + weaker.descriptors.rows);
  EXPECT_EQ(cv::norm(all.descriptors.rowRange(first.descriptors.rows, all.descriptors.rows),
                     weaker.descriptors, cv::NORM_HAMMING),
            0);
}

}  // namespace
