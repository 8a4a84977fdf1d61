/*
 * Finds the two closest train descriptors for each query descriptor by comparing it with every
 * train row, counting differing bits over 32 bytes. nearest_two sizes the result, then runs the
 * AVX2 loop where the processor has it and the scalar loop elsewhere. Both pass their distances
 * through offer in row order, so they give the same answer. Rows are read as 32 bytes whatever the
 * matrix says, so both must hold descriptors of that width.
 */
#include "engine/vision/detail/hamming.h"

#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace engine::detail {
namespace {

// Keeps the two smallest distances seen.
inline void offer(NearestTwo& n, int row, int d) {
  // An equal distance does not displace the second: 40, 30, 30, 30 for rows 0 to 3 leaves row 1
  // best and row 2 second, and row 3 is dropped.
  if (d >= n.second_distance) return;
  if (d < n.best_distance) {
    n.second = n.best;
    n.second_distance = n.best_distance;
    n.best = row;
    n.best_distance = d;
  } else {
    n.second = row;
    n.second_distance = d;
  }
}

void nearest_two_scalar(const cv::Mat& query, const cv::Mat& train, std::vector<NearestTwo>& out) {
  for (int q = 0; q < query.rows; ++q) {
    const std::uint8_t* a = query.ptr<std::uint8_t>(q);
    NearestTwo& n = out[static_cast<std::size_t>(q)];
    for (int t = 0; t < train.rows; ++t)
      offer(n, t, hamming_distance(a, train.ptr<std::uint8_t>(t)));
  }
}

#if defined(__x86_64__)
// 32 bytes at once: bits counted per nibble through a table, summed per 8 bytes.
__attribute__((target("avx2"))) void nearest_two_avx2(const cv::Mat& query, const cv::Mat& train,
                                                      std::vector<NearestTwo>& out) {
  // The byte shuffle looks up within each 16-byte half separately, so the 16 entries stand here
  // twice.
  const __m256i table = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 0, 1, 1, 2,
                                         1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
  const __m256i low = _mm256_set1_epi8(0x0f);
  const int rows = train.rows;
  for (int q = 0; q < query.rows; ++q) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(query.ptr(q)));
    NearestTwo& n = out[static_cast<std::size_t>(q)];
    for (int t = 0; t < rows; ++t) {
      __m256i x =
          _mm256_xor_si256(a, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(train.ptr(t))));
      // The shift works on 16-bit units and drags bits over from the neighbouring byte; the mask
      // removes them. Byte 0xB7 counts 3 for its 7 and 3 for its 11, so 6.
      __m256i counts = _mm256_add_epi8(
          _mm256_shuffle_epi8(table, _mm256_and_si256(x, low)),
          _mm256_shuffle_epi8(table, _mm256_and_si256(_mm256_srli_epi16(x, 4), low)));
      __m256i sums = _mm256_sad_epu8(counts, _mm256_setzero_si256());
      __m128i half = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
      int d = static_cast<int>(_mm_cvtsi128_si64(half) + _mm_extract_epi64(half, 1));
      offer(n, t, d);
    }
  }
}
#endif

}  // namespace

int hamming_distance(const std::uint8_t* a, const std::uint8_t* b) {
  // Copying into words lets the rows have any alignment.
  std::uint64_t x[4], y[4];
  std::memcpy(x, a, 32);
  std::memcpy(y, b, 32);
  return std::popcount(x[0] ^ y[0]) + std::popcount(x[1] ^ y[1]) + std::popcount(x[2] ^ y[2]) +
         std::popcount(x[3] ^ y[3]);
}

std::vector<NearestTwo> nearest_two(const cv::Mat& query, const cv::Mat& train) {
  // Entries start at row -1 and distance 1 << 30. An empty train set leaves them so, and a single
  // train row leaves the second so.
  std::vector<NearestTwo> out(static_cast<std::size_t>(query.rows));
  if (train.empty() || query.empty()) return out;
#if defined(__x86_64__)
  // Only nearest_two_avx2 is compiled for AVX2, so it must not be reached on a processor without
  // it.
  if (__builtin_cpu_supports("avx2")) {
    nearest_two_avx2(query, train, out);
    return out;
  }
#endif
  nearest_two_scalar(query, train, out);
  return out;
}

}  // namespace engine::detail
