#include "engine/vision/detail/candidate_index.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "engine/core/log.h"
#include "engine/image/codec.h"
#include "engine/vision/detail/hamming.h"
#include "engine/vision/detail/hamming_lists.h"

namespace engine::detail {
namespace {

// Of a target's votes, at least this many that agree on turn and size, and of those this
// many on the place, before it is worth a homography: views of no target give some target
// 3 to 5 placed votes by chance, and a check costs as much as the whole search.
constexpr int kMinConsistentVotes = 4;
constexpr int kMinPlacedVotes = 6;
// A candidate whose placed votes are fewer than the first's over this is not checked.
constexpr int kFarBehind = 5;

// A feature's turn in 256ths of a circle and its size in steps of ORB's pyramid (1.2),
// coarse on purpose: what votes are compared by.
struct FeatureShape {
  std::uint8_t turn = 0;
  std::int8_t size = 0;
  std::int16_t x = 0;  // where it lies, in whole pixels
  std::int16_t y = 0;
  static FeatureShape of(const cv::KeyPoint& k) {
    float turn = std::fmod(k.angle, 360.f);
    if (turn < 0) turn += 360;
    float steps = std::log(std::max(1.f, k.size)) / std::log(1.2f);
    auto whole = [](float v) {
      return static_cast<std::int16_t>(std::clamp(std::lround(v), -32000l, 32000l));
    };
    return {static_cast<std::uint8_t>(static_cast<int>(turn * 256 / 360) & 255),
            static_cast<std::int8_t>(std::clamp(static_cast<int>(std::lround(steps)), -60, 60)),
            whole(k.pt.x), whole(k.pt.y)};
  }
};

struct Vote {
  std::size_t target = 0;
  std::uint8_t turn = 0;  // query turn minus target turn
  std::int8_t size = 0;   // query size minus target size, in pyramid steps
  cv::Point2f from;       // on the target
  cv::Point2f to;         // in the query
  static Vote of(std::size_t target, const cv::KeyPoint& seen, const FeatureShape& held) {
    FeatureShape shape = FeatureShape::of(seen);
    return {target, static_cast<std::uint8_t>(shape.turn - held.turn),
            static_cast<std::int8_t>(shape.size - held.size), cv::Point2f(held.x, held.y), seen.pt};
  }
};

// Targets by their largest group of votes that agree with one of them on the turn (within
// about 45 degrees), the size (within two pyramid steps either way) and the place (where
// that vote's turn and size put the others, loosely as a tilt allows): a target in view
// turns, scales and places all its features alike, while chance nearest neighbours scatter.
// Up to `count` targets whose group holds kMinPlacedVotes of kMinConsistentVotes that agree
// on turn and size alone; the most placed first, then the most agreeing.
std::vector<std::size_t> most_consistent(std::vector<Vote>& votes, std::size_t count) {
  std::sort(votes.begin(), votes.end(),
            [](const Vote& a, const Vote& b) { return a.target < b.target; });
  struct Scored {
    int placed = 0, agreeing = 0;
    std::size_t target = 0;
  };
  std::vector<Scored> scored;
  for (std::size_t begin = 0; begin < votes.size();) {
    std::size_t end = begin;
    while (end < votes.size() && votes[end].target == votes[begin].target) ++end;
    Scored best;
    best.target = votes[begin].target;
    if (static_cast<int>(end - begin) >= kMinConsistentVotes)
      for (std::size_t a = begin; a < end; ++a) {
        const Vote& seed = votes[a];
        double turn = seed.turn * CV_PI / 128;
        float scale = std::pow(1.2f, static_cast<float>(seed.size));
        float c = static_cast<float>(std::cos(turn)) * scale;
        float s = static_cast<float>(std::sin(turn)) * scale;
        int agreeing = 0, placed = 0;
        for (std::size_t b = begin; b < end; ++b) {
          int turn_off = static_cast<std::int8_t>(votes[b].turn - seed.turn);
          if (std::abs(turn_off) > 32 || std::abs(votes[b].size - seed.size) > 2) continue;
          ++agreeing;
          cv::Point2f d = votes[b].from - seed.from;
          cv::Point2f off =
              seed.to + cv::Point2f(c * d.x - s * d.y, s * d.x + c * d.y) - votes[b].to;
          float reach = 8 + 0.4f * scale * std::sqrt(d.dot(d));
          if (off.dot(off) > reach * reach) continue;
          ++placed;
        }
        best.agreeing = std::max(best.agreeing, agreeing);
        best.placed = std::max(best.placed, placed);
      }
    if (best.agreeing >= kMinConsistentVotes && best.placed >= kMinPlacedVotes)
      scored.push_back(best);
    begin = end;
  }
  std::sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
    if (a.placed != b.placed) return a.placed > b.placed;
    if (a.agreeing != b.agreeing) return a.agreeing > b.agreeing;
    return a.target < b.target;
  });
  // A target in clear view gathers tens or hundreds of placed votes and its rivals a few:
  // those far behind the first are not worth a check.
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < scored.size() && out.size() < count; ++i)
    if (kFarBehind * scored[i].placed >= scored.front().placed) out.push_back(scored[i].target);
  return out;
}

class FlatIndex : public CandidateIndex {
 public:
  explicit FlatIndex(const std::vector<TargetModel>& targets) {
    std::vector<cv::Mat> parts;
    for (std::size_t t = 0; t < targets.size(); ++t) {
      const cv::Mat& d = targets[t].features.descriptors;
      if (d.empty()) continue;
      parts.push_back(d);
      owner_.insert(owner_.end(), static_cast<std::size_t>(d.rows), t);
      for (const cv::KeyPoint& k : targets[t].features.keypoints)
        shape_.push_back(FeatureShape::of(k));
    }
    if (!parts.empty()) cv::vconcat(parts, all_);
  }

  std::vector<std::size_t> candidates(const Features& query, std::size_t count) const override {
    if (all_.empty() || query.descriptors.empty()) return {};
    std::vector<Vote> votes;
    std::vector<NearestTwo> nearest = nearest_two(query.descriptors, all_);
    for (std::size_t q = 0; q < nearest.size(); ++q) {
      const NearestTwo& n = nearest[q];
      if (n.best < 0 || n.best_distance > 64) continue;
      std::size_t owner = owner_[n.best];
      // The ratio test only between different targets: a target may repeat its own texture.
      if (n.second >= 0 && owner_[n.second] != owner && n.best_distance > 0.8f * n.second_distance)
        continue;
      votes.push_back(Vote::of(owner, query.keypoints[q], shape_[n.best]));
    }
    return most_consistent(votes, count);
  }

 private:
  cv::Mat all_;
  std::vector<std::size_t> owner_;
  std::vector<FeatureShape> shape_;
};

// Rows per list on average, and lists probed per query feature: a query feature meets a
// few thousand rows whatever the size of the database.
constexpr std::size_t kRowsPerList = 512;
constexpr std::size_t kProbes = 2;
// The farthest neighbour that votes, and how many targets one query feature votes for
// (the nearest rows' owners): a feature's own nearest is often a rival's look-alike.
constexpr int kVoteDistance = 64;
constexpr std::size_t kVotesPerFeature = 2;

// A 64-bit checksum, a word at a time.
class Checksum {
 public:
  void add(const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    for (; size >= 8; p += 8, size -= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      mix(word);
    }
    if (size) {
      std::uint64_t word = 0;
      std::memcpy(&word, p, size);
      mix(word ^ (static_cast<std::uint64_t>(size) << 56));
    }
  }
  std::uint64_t value() const { return hash_; }

 private:
  void mix(std::uint64_t word) {
    hash_ = (hash_ ^ word) * 0x9e3779b97f4a7c15ull;
    hash_ ^= hash_ >> 31;
  }
  std::uint64_t hash_ = 0x243f6a8885a308d3ull;
};

struct FileSum {
  std::uint64_t size = 0;
  std::uint64_t hash = 0;
  static FileSum of(const Bytes& bytes) {
    Checksum sum;
    sum.add(bytes.data(), bytes.size());
    return {bytes.size(), sum.value()};
  }
};

// The check file: what the lists were built over, and the lists file's size and checksum.
constexpr char kCheckMagic[8] = {'Q', 'E', 'L', 'V', 'L', 'S', 'C', '1'};
constexpr char kGraphCheckMagic[8] = {'Q', 'E', 'L', 'V', 'G', 'R', 'F', '1'};
struct ListsCheck {
  std::uint64_t features = 0;
  FileSum file;
};

Bytes encode_check(const ListsCheck& check) {
  Bytes out(sizeof kCheckMagic + 3 * sizeof(std::uint64_t));
  std::memcpy(out.data(), kCheckMagic, sizeof kCheckMagic);
  std::uint64_t fields[3] = {check.features, check.file.size, check.file.hash};
  std::memcpy(out.data() + sizeof kCheckMagic, fields, sizeof fields);
  return out;
}

std::optional<ListsCheck> decode_check(const Bytes& bytes) {
  if (bytes.size() != sizeof kCheckMagic + 3 * sizeof(std::uint64_t) ||
      std::memcmp(bytes.data(), kCheckMagic, sizeof kCheckMagic) != 0)
    return std::nullopt;
  std::uint64_t fields[3];
  std::memcpy(fields, bytes.data() + sizeof kCheckMagic, sizeof fields);
  return ListsCheck{fields[0], {fields[1], fields[2]}};
}

bool is_graph_check(const Bytes& bytes) {
  return bytes.size() >= sizeof kGraphCheckMagic &&
         std::memcmp(bytes.data(), kGraphCheckMagic, sizeof kGraphCheckMagic) == 0;
}

// Every target feature in lists; each query feature votes for the owners of its nearest
// rows in the lists nearest it, and the votes are weighed as the flat scan's are.
class ListIndex : public CandidateIndex {
 public:
  ListIndex(const std::vector<TargetModel>& targets, const std::filesystem::path& lists_file)
      : target_count_(targets.size()) {
    std::vector<const std::uint8_t*> rows;
    for (std::size_t t = 0; t < targets.size(); ++t) {
      const Features& f = targets[t].features;
      for (int i = 0; i < f.descriptors.rows; ++i) {
        rows.push_back(f.descriptors.ptr<std::uint8_t>(i));
        owner_.push_back(static_cast<std::uint32_t>(t));
        shape_.push_back(FeatureShape::of(f.keypoints[static_cast<std::size_t>(i)]));
      }
    }
    std::uint64_t features = fingerprint(rows);
    if (!lists_file.empty() && load(lists_file, features, rows)) return;
    unsigned threads = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
    lists_ = HammingLists::build(rows, rows.size() / kRowsPerList + 1, threads);
    if (!lists_file.empty()) save(lists_file, features);
  }

  std::vector<std::size_t> candidates(const Features& query, std::size_t count) const override {
    if (owner_.empty() || query.descriptors.empty()) return {};
    // Each query feature votes for the few targets holding its nearest neighbours, each
    // vote keeping how its match turns and sizes the target's feature.
    std::vector<Vote> votes;
    std::vector<HammingLists::Near> near;
    for (int i = 0; i < query.descriptors.rows; ++i) {
      near.clear();
      lists_.near(query.descriptors.ptr<std::uint8_t>(i), kProbes, kVoteDistance, near);
      // The nearest rows of kVotesPerFeature different targets, nearest first.
      std::array<HammingLists::Near, kVotesPerFeature> nearest;
      std::size_t held = 0;
      for (const HammingLists::Near& n : near) {
        std::size_t at = 0;
        while (at < held && owner_[nearest[at].row] != owner_[n.row]) ++at;
        if (at < held) {  // a nearer row of a target already held replaces it
          if (n.distance >= nearest[at].distance) continue;
        } else if (held < kVotesPerFeature) {
          at = held++;
        } else if (n.distance < nearest[held - 1].distance) {
          at = held - 1;
        } else {
          continue;
        }
        nearest[at] = n;
        for (; at > 0 && nearest[at - 1].distance > nearest[at].distance; --at)
          std::swap(nearest[at - 1], nearest[at]);
      }
      for (std::size_t v = 0; v < held; ++v)
        votes.push_back(Vote::of(owner_[nearest[v].row],
                                 query.keypoints[static_cast<std::size_t>(i)],
                                 shape_[nearest[v].row]));
    }
    return most_consistent(votes, count);
  }

 private:
  // What the lists are built over: every row, its owner and the lists' shape. Saved lists
  // are used only for exactly these.
  std::uint64_t fingerprint(const std::vector<const std::uint8_t*>& rows) const {
    Checksum sum;
    std::uint64_t shape[3] = {rows.size(), kRowsPerList, target_count_};
    sum.add(shape, sizeof shape);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      sum.add(rows[i], 32);
      sum.add(&owner_[i], sizeof owner_[i]);
    }
    return sum.value();
  }

  // The saved lists when the check file says they were built over `features` and the file
  // is whole; anything else is logged and left for a rebuild.
  bool load(const std::filesystem::path& file, std::uint64_t features,
            const std::vector<const std::uint8_t*>& rows) {
    std::error_code ec;
    std::filesystem::path check_file = check_file_for(file);
    if (!std::filesystem::exists(file, ec) && !std::filesystem::exists(check_file, ec))
      return false;
    std::string name = file.string();
    auto check_bytes = read_file_bytes(check_file);
    if (check_bytes && is_graph_check(check_bytes.value())) {
      log_info("recognizer: ", name,
               " holds a candidate graph of an older format: rebuilding it as feature lists");
      return false;
    }
    std::optional<ListsCheck> check;
    if (check_bytes) check = decode_check(check_bytes.value());
    if (!check) {
      log_warning("recognizer: the candidate lists ", name, " have no readable check file ",
                  check_file.string(), ": rebuilding them");
      return false;
    }
    if (check->features != features) {
      log_info("recognizer: the candidate lists ", name,
               " were built over other target features: rebuilding them");
      return false;
    }
    auto bytes = read_file_bytes(file);
    std::optional<FileSum> sum;
    if (bytes) sum = FileSum::of(bytes.value());
    if (!sum || sum->size != check->file.size || sum->hash != check->file.hash) {
      log_warning("recognizer: the candidate lists ", name,
                  sum ? (sum->size != check->file.size ? " are cut short or overlong"
                                                       : " are damaged (their checksum differs)")
                      : " cannot be read",
                  ": rebuilding them");
      return false;
    }
    auto loaded = HammingLists::decode(bytes.value(), rows);
    if (!loaded) {
      log_warning("recognizer: the candidate lists ", name, " cannot be loaded (", loaded.error(),
                  "): rebuilding them");
      return false;
    }
    lists_ = std::move(loaded.value());
    log_info("recognizer: loaded the candidate lists of ", rows.size(), " features from ", name);
    return true;
  }

  // The lists file first, then the check file; a crash between the two leaves a check file
  // that no longer matches, so the lists are rebuilt rather than trusted.
  void save(const std::filesystem::path& file, std::uint64_t features) {
    Bytes bytes = lists_.encode();
    if (auto written = write_file_atomic(file, bytes); !written) {
      log_warning("recognizer: cannot write the candidate lists ", file.string(), ": ",
                  written.error(), "; they will be built again next time");
      return;
    }
    if (auto written =
            write_file_atomic(check_file_for(file), encode_check({features, FileSum::of(bytes)}));
        !written) {
      log_warning("recognizer: cannot write ", check_file_for(file).string(), ": ",
                  written.error());
      return;
    }
    log_info("recognizer: saved the candidate lists of ", lists_.size(), " features to ",
             file.string());
  }

  std::size_t target_count_;
  HammingLists lists_;
  std::vector<std::uint32_t> owner_;
  std::vector<FeatureShape> shape_;
};

}  // namespace

std::unique_ptr<CandidateIndex> make_flat_index(const std::vector<TargetModel>& targets) {
  return std::make_unique<FlatIndex>(targets);
}

std::unique_ptr<CandidateIndex> make_list_index(const std::vector<TargetModel>& targets,
                                                const std::filesystem::path& lists_file) {
  return std::make_unique<ListIndex>(targets, lists_file);
}

std::filesystem::path check_file_for(const std::filesystem::path& lists_file) {
  std::filesystem::path p = lists_file;
  p += ".check";
  return p;
}

std::unique_ptr<CandidateIndex> CandidateIndex::create(const std::vector<TargetModel>& targets,
                                                       std::size_t flat_limit,
                                                       const std::filesystem::path& lists_file) {
  if (targets.size() <= flat_limit) return make_flat_index(targets);
  return make_list_index(targets, lists_file);
}

}  // namespace engine::detail
