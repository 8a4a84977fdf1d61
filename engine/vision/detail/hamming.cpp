#include "engine/vision/detail/hamming.h"

#include <bit>
#include <cstring>

namespace engine::detail {

int hamming_distance(const std::uint8_t* a, const std::uint8_t* b) {
  std::uint64_t x[4], y[4];
  std::memcpy(x, a, 32);
  std::memcpy(y, b, 32);
  return std::popcount(x[0] ^ y[0]) + std::popcount(x[1] ^ y[1]) + std::popcount(x[2] ^ y[2]) +
         std::popcount(x[3] ^ y[3]);
}

std::vector<NearestTwo> nearest_two(const cv::Mat& query, const cv::Mat& train) {
  std::vector<NearestTwo> out(static_cast<std::size_t>(query.rows));
  const int rows = train.rows;
  for (int q = 0; q < query.rows; ++q) {
    std::uint64_t x[4];
    std::memcpy(x, query.ptr<std::uint8_t>(q), 32);
    NearestTwo n;
    for (int t = 0; t < rows; ++t) {
      std::uint64_t y[4];
      std::memcpy(y, train.ptr<std::uint8_t>(t), 32);
      int d = std::popcount(x[0] ^ y[0]) + std::popcount(x[1] ^ y[1]) + std::popcount(x[2] ^ y[2]) +
              std::popcount(x[3] ^ y[3]);
      if (d < n.second_distance) {
        if (d < n.best_distance) {
          n.second = n.best;
          n.second_distance = n.best_distance;
          n.best = t;
          n.best_distance = d;
        } else {
          n.second = t;
          n.second_distance = d;
        }
      }
    }
    out[static_cast<std::size_t>(q)] = n;
  }
  return out;
}

}  // namespace engine::detail
