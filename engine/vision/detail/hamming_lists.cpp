/*
 * Files descriptors into lists around trained centres and answers a query by scanning only the
 * lists whose centres are nearest. build trains the centres on a sample, assigns every row to its
 * nearest and hands both to file, which lays the rows out list by list. encode keeps only the
 * centres and each row's list; decode checks them and calls file again, so everything else is
 * derived afresh from the caller's rows. With many lists, file also groups the centres by the same
 * training, and near then picks groups first, lists second and rows last. centres_ must be set
 * before file runs, since the list count is read from it.
 */
#include "engine/vision/detail/hamming_lists.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <thread>

namespace engine::detail {
namespace {

constexpr std::size_t kRow = 32;
// Eight bytes without a closing zero, compared whole by decode. A change to the layout encode
// writes needs a change here, or old files would be read as new ones.
constexpr char kMagic[8] = {'Q', 'E', 'L', 'V', 'L', 'S', 'T', '1'};
// Rows sampled per centre to train it, and rounds of training.
constexpr std::size_t kSamplesPerCentre = 24;
// A fixed number of rounds, with no test for convergence, so training time is bounded.
constexpr int kTrainingRounds = 6;
// Up to this many lists a query compares itself with every centre; above, with the groups'
// centres and then with those of its nearest few groups.
constexpr std::size_t kUngroupedLists = 1024;
// More groups miss fewer of the truly nearest centres, but each adds its members to the
// comparisons.
constexpr std::size_t kGroupProbes = 6;

// A query's four words held in registers while it is compared with row after row.
struct Words {
  std::uint64_t w[4];
  explicit Words(const std::uint8_t* row) {
    for (int i = 0; i < 4; ++i) w[i] = word(row, i);
  }
  static std::uint64_t word(const std::uint8_t* row, int i) {
    std::uint64_t v;
    // Copied rather than cast, so a row may start at any address.
    std::memcpy(&v, row + 8 * i, 8);
    return v;
  }
  int distance(const std::uint8_t* row) const {
    return std::popcount(w[0] ^ word(row, 0)) + std::popcount(w[1] ^ word(row, 1)) +
           std::popcount(w[2] ^ word(row, 2)) + std::popcount(w[3] ^ word(row, 3));
  }
};

// On a tie the lower index wins, so the result does not depend on how the rows are split between
// threads.
std::uint32_t nearest_centre(const std::uint8_t* row, const std::vector<std::uint8_t>& centres) {
  std::uint32_t best = 0;
  int best_distance = 1 << 30;
  const Words words(row);
  const std::size_t count = centres.size() / kRow;
  for (std::size_t c = 0; c < count; ++c) {
    int d = words.distance(centres.data() + c * kRow);
    if (d < best_distance) {
      best_distance = d;
      best = static_cast<std::uint32_t>(c);
    }
  }
  return best;
}

// `work(begin, end)` over [0, count) in as many slices as threads.
template <class Work>
void in_parallel(std::size_t count, unsigned threads, const Work& work) {
  // Small work gets fewer threads, about one per 4096 items: 10000 items use at most 3, in slices
  // of 3334, 3334 and 3332.
  threads = std::max(1u, std::min<unsigned>(threads, static_cast<unsigned>(count / 4096 + 1)));
  std::vector<std::thread> pool;
  std::size_t slice = (count + threads - 1) / threads;
  for (unsigned t = 1; t < threads; ++t) {
    std::size_t begin = std::min(count, t * slice), end = std::min(count, begin + slice);
    // `work` is captured by reference, which holds because the threads are joined before this
    // function returns; the bounds are copied because they change with each turn of the loop.
    pool.emplace_back([&work, begin, end] { work(begin, end); });
  }
  // The calling thread takes the first slice itself.
  work(0, std::min(count, slice));
  for (auto& t : pool) t.join();
}

// Each row's nearest centre.
std::vector<std::uint32_t> assign(const std::vector<const std::uint8_t*>& rows,
                                  const std::vector<std::uint8_t>& centres, unsigned threads) {
  // Sized in advance so that each thread writes only its own elements and no lock is needed.
  std::vector<std::uint32_t> list(rows.size());
  in_parallel(rows.size(), threads, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) list[i] = nearest_centre(rows[i], centres);
  });
  return list;
}

}  // namespace

namespace {

// `count` centres of `rows` by k-majority: each centre becomes the bitwise majority of the
// rows nearest it; a centre that no row chose starts again from a random row.
std::vector<std::uint8_t> train(const std::vector<const std::uint8_t*>& rows, std::size_t count,
                                unsigned threads, std::mt19937& rng) {
  // Needs at least one row and no more centres than rows, because the starting centres are the
  // first `count` rows of a shuffled order. The shuffle keeps one row from being picked twice,
  // though two rows may hold equal bits.
  std::vector<std::uint8_t> centres(count * kRow);
  std::vector<std::size_t> order(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), rng);
  for (std::size_t c = 0; c < count; ++c)
    std::memcpy(centres.data() + c * kRow, rows[order[c]], kRow);
  // One counter per bit of each centre, 256 to a centre: how many of its rows have that bit set.
  std::vector<std::uint32_t> ones(count * kRow * 8);
  std::vector<std::uint32_t> members(count);
  std::uniform_int_distribution<std::size_t> any(0, rows.size() - 1);
  for (int round = 0; round < kTrainingRounds; ++round) {
    // Rows are assigned before the centres move, so after the last round this assignment is out of
    // date; callers run assign again on the returned centres.
    std::vector<std::uint32_t> nearest = assign(rows, centres, threads);
    std::fill(ones.begin(), ones.end(), 0);
    std::fill(members.begin(), members.end(), 0);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      std::uint32_t* bits = ones.data() + std::size_t{nearest[i]} * kRow * 8;
      ++members[nearest[i]];
      for (std::size_t byte = 0; byte < kRow; ++byte)
        for (int bit = 0; bit < 8; ++bit) bits[byte * 8 + bit] += (rows[i][byte] >> bit) & 1u;
    }
    for (std::size_t c = 0; c < count; ++c) {
      std::uint8_t* centre = centres.data() + c * kRow;
      // Without the restart, no bit would have a majority and the centre would become all zeros.
      if (members[c] == 0) {
        std::memcpy(centre, rows[any(rng)], kRow);
        continue;
      }
      const std::uint32_t* bits = ones.data() + c * kRow * 8;
      for (std::size_t byte = 0; byte < kRow; ++byte) {
        std::uint8_t value = 0;
        // A strict majority sets the bit: 3 of 5 rows do (6 > 5), 2 of 4 do not (4 > 4 fails), so
        // a tie gives 0.
        for (int bit = 0; bit < 8; ++bit)
          if (2 * bits[byte * 8 + bit] > members[c]) value |= static_cast<std::uint8_t>(1u << bit);
        centre[byte] = value;
      }
    }
  }
  return centres;
}

// The `probes` nearest of `count` rows from `rows` (in the order `at(i)` gives them) to
// `words`, kept sorted in `best`; returns how many it holds.
template <class At>
std::size_t nearest_few(const Words& words, std::size_t count, const At& at, std::size_t probes,
                        std::pair<int, std::uint32_t>* best, std::size_t held = 0) {
  // `probes` must be at least 1 and `best` must have room for that many. Passing back the returned
  // count as `held` continues the same selection over further rows.
  for (std::size_t i = 0; i < count; ++i) {
    auto [row, id] = at(i);
    int d = words.distance(row);
    if (held == probes && d >= best[held - 1].first) continue;
    // While there is room the list grows by a slot; once full, the last entry is overwritten. With
    // 3 probes holding 10, 20, 30, a distance of 15 moves 20 into the last slot and leaves 10, 15,
    // 20.
    std::size_t slot = held < probes ? held++ : held - 1;
    while (slot > 0 && best[slot - 1].first > d) {
      best[slot] = best[slot - 1];
      --slot;
    }
    best[slot] = {d, id};
  }
  return held;
}

}  // namespace

HammingLists HammingLists::build(const std::vector<const std::uint8_t*>& rows, std::size_t centres,
                                 unsigned threads) {
  HammingLists lists;
  // No more centres than rows, as train requires, and at least one even for no rows.
  centres = std::clamp<std::size_t>(centres, 1, std::max<std::size_t>(rows.size(), 1));
  if (rows.empty()) {
    // One centre stands even without rows, so list_count is 1 and near has a valid range to clamp
    // its probes to.
    lists.centres_.assign(kRow, 0);
    lists.file(rows, {});
    return lists;
  }
  // Trained on a sample spread evenly over the rows (they come target by target).
  std::size_t sample_size = std::min(rows.size(), centres * kSamplesPerCentre);
  std::vector<const std::uint8_t*> sample(sample_size);
  // For 100000 rows and 1000 centres the sample is 24000 rows, and its indices run 0, 4, 8, 12,
  // 16, 20, 25 and so on up to 99995, none twice.
  for (std::size_t i = 0; i < sample_size; ++i) sample[i] = rows[i * rows.size() / sample_size];
  // The fixed seed makes the centres repeatable for the same rows. The number of threads does not
  // matter, since assign gives the same result for any split.
  std::mt19937 rng(7);
  lists.centres_ = train(sample, centres, threads, rng);
  // The sample only trained the centres; here every row gets its list.
  lists.file(rows, assign(rows, lists.centres_, threads));
  return lists;
}

void HammingLists::file(const std::vector<const std::uint8_t*>& rows,
                        const std::vector<std::uint32_t>& list) {
  // Each value in `list` must be below this count, because it is used as an index unchecked;
  // assign ensures it for build, and decode tests it first.
  const std::size_t count = list_count();
  // An empty group_begin_ is how near knows to compare with every centre, so old groups must not
  // remain.
  group_centres_.clear();
  group_begin_.clear();
  group_members_.clear();
  if (count > kUngroupedLists) {
    // Many lists: their centres are themselves grouped around a few, so that a query
    // compares itself with those and with the centres of the nearest few groups only.
    std::vector<const std::uint8_t*> centres(count);
    for (std::size_t c = 0; c < count; ++c) centres[c] = centres_.data() + c * kRow;
    // Groups are not saved. A seed of its own, fixed here, lets decode form the same groups from
    // the same centres as build did.
    std::mt19937 rng(11);
    // About the square root balances the two steps: 4096 lists give 64 groups of 64 on average.
    std::size_t groups = static_cast<std::size_t>(std::sqrt(static_cast<double>(count)));
    group_centres_ = train(centres, groups, 1, rng);
    std::vector<std::uint32_t> group = assign(centres, group_centres_, 1);
    // A counting sort: sizes go one place to the right, and the running sum turns them into
    // starts. Groups of 2, 0 and 3 lists give 0, 2, 2, 5, so an empty group is an empty range.
    group_begin_.assign(groups + 1, 0);
    for (std::uint32_t g : group) ++group_begin_[g + 1];
    for (std::size_t g = 0; g < groups; ++g) group_begin_[g + 1] += group_begin_[g];
    // A copy of the starts serves as write positions, leaving group_begin_ itself intact.
    std::vector<std::uint32_t> at(group_begin_.begin(), group_begin_.end() - 1);
    group_members_.resize(count);
    for (std::size_t c = 0; c < count; ++c)
      group_members_[at[group[c]]++] = static_cast<std::uint32_t>(c);
  }
  list_of_ = list;
  // The same counting sort files the rows. Lists {1, 0, 1} for rows 0 to 2 give begin_ = {0, 1, 3}
  // and row_ = {1, 0, 2}; within a list, rows keep their order.
  begin_.assign(count + 1, 0);
  for (std::uint32_t l : list) ++begin_[l + 1];
  for (std::size_t l = 0; l < count; ++l) begin_[l + 1] += begin_[l];
  std::vector<std::uint32_t> at(begin_.begin(), begin_.end() - 1);
  row_.assign(rows.size(), 0);
  descriptors_.assign(rows.size() * kRow, 0);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::uint32_t entry = at[list[i]]++;
    row_[entry] = static_cast<std::uint32_t>(i);
    // Descriptors are copied next to their list neighbours, so near scans memory in sequence and
    // the caller's rows are not needed afterwards.
    std::memcpy(descriptors_.data() + std::size_t{entry} * kRow, rows[i], kRow);
  }
}

std::vector<std::uint8_t> HammingLists::encode() const {
  // Layout: magic, two 64-bit counts, 32 bytes per centre, 4 bytes per row, numbers in the
  // machine's own byte order. For 10 lists and 1000 rows that is 24 + 320 + 4000 = 4344 bytes.
  const std::uint64_t counts[2] = {list_count(), row_.size()};
  std::vector<std::uint8_t> out(sizeof kMagic + sizeof counts + centres_.size() +
                                list_of_.size() * sizeof(std::uint32_t));
  std::uint8_t* at = out.data();
  std::memcpy(at, kMagic, sizeof kMagic);
  std::memcpy(at += sizeof kMagic, counts, sizeof counts);
  std::memcpy(at += sizeof counts, centres_.data(), centres_.size());
  // An empty vector's data may be null, which memcpy must not be given even for zero bytes. `at`
  // still points to the centres here, hence the offset.
  if (!list_of_.empty())
    std::memcpy(at + centres_.size(), list_of_.data(), list_of_.size() * sizeof(std::uint32_t));
  return out;
}

Result<HammingLists> HammingLists::decode(const std::vector<std::uint8_t>& bytes,
                                          const std::vector<const std::uint8_t*>& rows) {
  // The length is tested first, so the magic and both counts can be read without running past the
  // end.
  if (bytes.size() < sizeof kMagic + 2 * sizeof(std::uint64_t) ||
      std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
    return Error{"it is not a file of feature lists (an older format?)"};
  std::uint64_t counts[2];
  std::memcpy(counts, bytes.data() + sizeof kMagic, sizeof counts);
  const std::uint64_t centres = counts[0], filed = counts[1];
  // Only the number of rows is compared, not their content: the caller must pass the same rows in
  // the same order as at build.
  if (filed != rows.size())
    return Error{"it files " + std::to_string(filed) + " features, not " +
                 std::to_string(rows.size())};
  // Bounding the centres by the row count first keeps the size multiplication from overflowing.
  // The extra one admits the single centre kept for no rows.
  if (centres == 0 || centres > filed + 1 ||
      bytes.size() != sizeof kMagic + sizeof counts + centres * kRow + filed * 4)
    return Error{"its size does not fit its " + std::to_string(centres) + " lists"};
  HammingLists lists;
  const std::uint8_t* at = bytes.data() + sizeof kMagic + sizeof counts;
  lists.centres_.assign(at, at + centres * kRow);
  std::vector<std::uint32_t> list(filed);
  std::memcpy(list.data(), at + centres * kRow, filed * 4);
  // Checked before file, which would otherwise index begin_ beyond its end.
  for (std::uint32_t l : list)
    if (l >= centres) return Error{"a feature's list is out of range"};
  lists.file(rows, list);
  return lists;
}

void HammingLists::near(const std::uint8_t* query, std::size_t probes, int max_distance,
                        std::vector<Near>& out) const {
  constexpr std::size_t kMaxProbes = 32;
  // The upper limit is the size of the fixed arrays below or the number of lists: 0 probes become
  // 1, and 100 become 32 when there are that many lists.
  probes = std::clamp<std::size_t>(probes, 1, std::min(kMaxProbes, list_count()));
  std::array<std::pair<int, std::uint32_t>, kMaxProbes> best;
  const Words words(query);
  std::size_t held = 0;
  auto centre = [&](std::size_t c) {
    return std::pair{centres_.data() + c * kRow, static_cast<std::uint32_t>(c)};
  };
  if (group_begin_.empty()) {
    held = nearest_few(words, list_count(), centre, probes, best.data());
  } else {
    std::array<std::pair<int, std::uint32_t>, kMaxProbes> groups;
    std::size_t group_probes = std::min(kGroupProbes, group_begin_.size() - 1);
    std::size_t near_groups = nearest_few(
        words, group_begin_.size() - 1,
        [&](std::size_t g) {
          return std::pair{group_centres_.data() + g * kRow, static_cast<std::uint32_t>(g)};
        },
        group_probes, groups.data());
    // `best` and `held` carry over from group to group, so the result is the nearest lists over
    // all the chosen groups together, not per group.
    for (std::size_t g = 0; g < near_groups; ++g) {
      const std::uint32_t* members = group_members_.data() + group_begin_[groups[g].second];
      std::size_t count = group_begin_[groups[g].second + 1] - group_begin_[groups[g].second];
      held = nearest_few(
          words, count, [&](std::size_t i) { return centre(members[i]); }, probes, best.data(),
          held);
    }
  }
  // Locals, so that the loop does not reload them after every append to `out`.
  const std::uint8_t* descriptors = descriptors_.data();
  const std::uint32_t* row = row_.data();
  // `held` can be below `probes` when the chosen groups have few lists between them; then fewer
  // lists are scanned.
  for (std::size_t p = 0; p < held; ++p) {
    const std::uint32_t l = best[p].second, end = begin_[l + 1];
    for (std::uint32_t e = begin_[l]; e < end; ++e) {
      int d = words.distance(descriptors + std::size_t{e} * kRow);
      // The limit is inclusive. Each row is filed in one list and no list is chosen twice, so one
      // call appends a row at most once.
      if (d <= max_distance) out.push_back({row[e], d});
    }
  }
}

}  // namespace engine::detail
