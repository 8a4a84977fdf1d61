#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <random>

#include "engine/vision/detail/hamming_lists.h"

using engine::detail::HammingLists;

namespace {

int distance(const std::uint8_t* a, const std::uint8_t* b) {
  int d = 0;
  for (int i = 0; i < 32; ++i) d += std::popcount(static_cast<unsigned>(a[i] ^ b[i]));
  return d;
}

void flip_bits(std::uint8_t* row, int bits, std::mt19937& rng) {
  std::uniform_int_distribution<int> any(0, 255);
  for (int i = 0; i < bits; ++i) {
    int bit = any(rng);
    row[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
  }
}

// Rows in clumps, as descriptors of alike corners are: each a seed with 24 bits flipped.
struct Clumped {
  std::vector<std::array<std::uint8_t, 32>> data;
  std::vector<const std::uint8_t*> rows;
  Clumped(std::size_t seeds, std::size_t each, std::mt19937& rng) {
    std::uniform_int_distribution<int> byte(0, 255);
    for (std::size_t s = 0; s < seeds; ++s) {
      std::array<std::uint8_t, 32> seed;
      for (auto& b : seed) b = static_cast<std::uint8_t>(byte(rng));
      for (std::size_t i = 0; i < each; ++i) {
        data.push_back(seed);
        flip_bits(data.back().data(), 24, rng);
      }
    }
    for (const auto& r : data) rows.push_back(r.data());
  }
};

// How many of `queries` (rows of `clumped` with 8 bits flipped) find their row, checking that
// everything found is as near as said and within the limit.
int found_sources(const HammingLists& lists, const Clumped& clumped, std::size_t probes,
                  std::mt19937& rng, int queries = 200) {
  std::uniform_int_distribution<std::size_t> any(0, clumped.rows.size() - 1);
  int found = 0;
  std::vector<HammingLists::Near> near;
  for (int q = 0; q < queries; ++q) {
    std::size_t source = any(rng);
    std::array<std::uint8_t, 32> query = clumped.data[source];
    flip_bits(query.data(), 8, rng);
    near.clear();
    lists.near(query.data(), probes, 40, near);
    for (const HammingLists::Near& n : near) {
      EXPECT_EQ(n.distance, distance(query.data(), clumped.rows[n.row]));
      EXPECT_LE(n.distance, 40);
      found += n.row == source;
    }
  }
  return found;
}

}  // namespace

// A query finds its near rows among those of the lists it probes, with their true distance,
// with few lists (every centre compared) and with many (the centres' groups compared first).
TEST(HammingLists, FindsNearRowsInTheListsNearestAQuery) {
  std::mt19937 rng(1);
  Clumped clumped(300, 16, rng);
  for (std::size_t centres : {std::size_t{64}, std::size_t{1200}}) {
    SCOPED_TRACE(centres);
    HammingLists lists = HammingLists::build(clumped.rows, centres, 2);
    EXPECT_EQ(lists.size(), clumped.rows.size());
    EXPECT_GE(found_sources(lists, clumped, 2, rng), 180) << "of 200";
  }
}

// Saved lists load over the same rows to the same lists; bytes that are not lists over
// those rows are refused with a reason.
TEST(HammingLists, LoadsWhatItSavedAndRefusesWhatDoesNotFit) {
  std::mt19937 rng(2);
  Clumped clumped(100, 8, rng);
  HammingLists lists = HammingLists::build(clumped.rows, 40, 1);
  std::vector<std::uint8_t> saved = lists.encode();
  auto loaded = HammingLists::decode(saved, clumped.rows);
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->encode(), saved);
  std::vector<HammingLists::Near> a, b;
  for (const std::uint8_t* row : clumped.rows) {
    lists.near(row, 2, 60, a);
    loaded->near(row, 2, 60, b);
  }
  EXPECT_EQ(a.size(), b.size());
  EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) {
    return x.row == y.row && x.distance == y.distance;
  }));

  std::vector<const std::uint8_t*> fewer(clumped.rows.begin(), clumped.rows.end() - 1);
  std::vector<std::uint8_t> wrong_magic = saved, cut = saved, out_of_range = saved;
  wrong_magic[0] ^= 1;
  cut.resize(saved.size() - 3);
  std::memset(out_of_range.data() + out_of_range.size() - 4, 0xff, 4);
  struct Case {
    const char* what;
    const std::vector<std::uint8_t>& bytes;
    const std::vector<const std::uint8_t*>& rows;
    const char* reason;
  };
  const Case cases[] = {
      {"another file", wrong_magic, clumped.rows, "not a file of feature lists"},
      {"other rows", saved, fewer, "not 799"},
      {"cut short", cut, clumped.rows, "does not fit"},
      {"a list out of range", out_of_range, clumped.rows, "out of range"},
  };
  for (const Case& c : cases) {
    auto refused = HammingLists::decode(c.bytes, c.rows);
    ASSERT_FALSE(refused) << c.what;
    EXPECT_NE(refused.error().find(c.reason), std::string::npos)
        << c.what << ": " << refused.error();
  }
}
