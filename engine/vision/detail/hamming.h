// Brute-force nearest neighbours between 32-byte binary descriptors, by popcount.
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

namespace engine::detail {

struct NearestTwo {
  int best = -1;  // row of the train set; -1 when it is empty
  int best_distance = 1 << 30;
  int second = -1;
  int second_distance = 1 << 30;
};

// For each query row, its two nearest train rows.
std::vector<NearestTwo> nearest_two(const cv::Mat& query, const cv::Mat& train);

int hamming_distance(const std::uint8_t* a, const std::uint8_t* b);

}  // namespace engine::detail
