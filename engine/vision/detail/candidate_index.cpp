#include "engine/vision/detail/candidate_index.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <numeric>
#include <optional>
#include <thread>

#include "engine/core/log.h"
#include "engine/image/codec.h"
#include "engine/vision/detail/hamming.h"
#include "engine/vision/detail/hamming_graph.h"

namespace engine::detail {
namespace {

// Of a target's votes, at least this many that agree on turn and size, and of those this
// many on the place, before it is worth a homography.
constexpr int kMinConsistentVotes = 4;
constexpr int kMinPlacedVotes = 3;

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
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < scored.size() && out.size() < count; ++i)
    out.push_back(scored[i].target);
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

// Features per target the graph holds, and per query it looks up.
constexpr std::size_t kGraphFeaturesPerTarget = 96;
constexpr std::size_t kGraphQueryFeatures = 700;
// Links per node and the candidate list while inserting.
constexpr std::size_t kGraphLinks = 12;
constexpr std::size_t kGraphBuildBreadth = 64;

// A 64-bit checksum, a word at a time: the graph file of a large database is over a
// gigabyte and is checked on every load.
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
};

std::optional<FileSum> sum_of_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<char> chunk(1 << 20);
  Checksum sum;
  FileSum out;
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    auto got = static_cast<std::size_t>(in.gcount());
    sum.add(chunk.data(), got);
    out.size += got;
  }
  if (in.bad()) return std::nullopt;
  out.hash = sum.value();
  return out;
}

// The check file: what the graph was built over, and the graph file's size and checksum.
constexpr char kGraphCheckMagic[8] = {'Q', 'E', 'L', 'V', 'G', 'R', 'F', '1'};
struct GraphCheck {
  std::uint64_t features = 0;
  FileSum file;
};

Bytes encode_check(const GraphCheck& check) {
  Bytes out(sizeof kGraphCheckMagic + 3 * sizeof(std::uint64_t));
  std::memcpy(out.data(), kGraphCheckMagic, sizeof kGraphCheckMagic);
  std::uint64_t fields[3] = {check.features, check.file.size, check.file.hash};
  std::memcpy(out.data() + sizeof kGraphCheckMagic, fields, sizeof fields);
  return out;
}

std::optional<GraphCheck> decode_check(const Bytes& bytes) {
  if (bytes.size() != sizeof kGraphCheckMagic + 3 * sizeof(std::uint64_t) ||
      std::memcmp(bytes.data(), kGraphCheckMagic, sizeof kGraphCheckMagic) != 0)
    return std::nullopt;
  std::uint64_t fields[3];
  std::memcpy(fields, bytes.data() + sizeof kGraphCheckMagic, sizeof fields);
  return GraphCheck{fields[0], {fields[1], fields[2]}};
}

// The features of a target the graph holds: the strongest of each cell of a grid over the
// picture in turn, so that a view showing only part of it, or a part with soft texture,
// still meets some of them.
std::vector<int> graph_sample(const TargetModel& target) {
  constexpr int kCells = 4;  // a side
  const Features& f = target.features;
  std::vector<int> order(f.keypoints.size());
  std::iota(order.begin(), order.end(), 0);
  if (order.size() <= kGraphFeaturesPerTarget) return order;
  std::sort(order.begin(), order.end(),
            [&](int a, int b) { return f.keypoints[a].response > f.keypoints[b].response; });
  std::vector<std::vector<int>> cells(kCells * kCells);
  for (int i : order) {
    const cv::Point2f& p = f.keypoints[i].pt;
    int x = std::clamp(static_cast<int>(p.x * kCells / std::max(1.f, target.width)), 0, kCells - 1);
    int y =
        std::clamp(static_cast<int>(p.y * kCells / std::max(1.f, target.height)), 0, kCells - 1);
    cells[y * kCells + x].push_back(i);
  }
  std::vector<int> sample;
  for (std::size_t round = 0; sample.size() < kGraphFeaturesPerTarget; ++round) {
    bool more = false;
    for (const auto& cell : cells)
      if (round < cell.size() && sample.size() < kGraphFeaturesPerTarget) {
        sample.push_back(cell[round]);
        more = true;
      }
    if (!more) break;
  }
  return sample;
}

class GraphIndex : public CandidateIndex {
 public:
  GraphIndex(const std::vector<TargetModel>& targets, const std::filesystem::path& graph_file)
      : target_count_(targets.size()) {
    std::vector<const std::uint8_t*> rows;
    for (std::size_t t = 0; t < targets.size(); ++t) {
      const Features& f = targets[t].features;
      for (int i : graph_sample(targets[t])) {
        rows.push_back(f.descriptors.ptr<std::uint8_t>(i));
        owner_.push_back(t);
        shape_.push_back(FeatureShape::of(f.keypoints[static_cast<std::size_t>(i)]));
      }
    }
    std::uint64_t features = fingerprint(rows);
    if (!graph_file.empty() && load(graph_file, features, rows.size())) return;
    build(rows);
    if (!graph_file.empty()) save(graph_file, features);
  }

  std::vector<std::size_t> candidates(const Features& query, std::size_t count) const override {
    if (owner_.empty() || query.descriptors.empty()) return {};
    std::vector<int> order(query.keypoints.size());
    std::iota(order.begin(), order.end(), 0);
    if (order.size() > kGraphQueryFeatures) {
      std::partial_sort(
          order.begin(), order.begin() + kGraphQueryFeatures, order.end(),
          [&](int a, int b) { return query.keypoints[a].response > query.keypoints[b].response; });
      order.resize(kGraphQueryFeatures);
    }
    // Each vote keeps how its match turns and sizes the target's feature.
    std::vector<Vote> votes;
    for (int i : order) {
      auto found = graph_->nearest(query.descriptors.ptr<std::uint8_t>(i));
      if (!found || found->distance > 56) continue;
      votes.push_back(Vote::of(owner_[found->row], query.keypoints[static_cast<std::size_t>(i)],
                               shape_[found->row]));
    }
    return most_consistent(votes, count);
  }

 private:
  // What the graph is built over: every row, its owner and the graph's shape. A saved graph
  // is used only for exactly these.
  std::uint64_t fingerprint(const std::vector<const std::uint8_t*>& rows) const {
    Checksum sum;
    std::uint64_t shape[4] = {rows.size(), kGraphLinks, kGraphBuildBreadth, target_count_};
    sum.add(shape, sizeof shape);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      sum.add(rows[i], 32);
      sum.add(&owner_[i], sizeof owner_[i]);
    }
    return sum.value();
  }

  void build(const std::vector<const std::uint8_t*>& rows) {
    // The build is the slow part of a large index.
    unsigned threads = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
    graph_ = HammingGraph::build(rows, kGraphLinks, kGraphBuildBreadth, threads);
    graph_->set_search_breadth(search_breadth(rows.size()));
  }

  // The saved graph when its check file says it was built over `features` and the graph
  // file is whole; anything else is logged and left for a rebuild.
  bool load(const std::filesystem::path& graph_file, std::uint64_t features, std::size_t rows) {
    std::error_code ec;
    std::filesystem::path check_file = graph_check_file_for(graph_file);
    if (!std::filesystem::exists(graph_file, ec) && !std::filesystem::exists(check_file, ec))
      return false;
    std::string name = graph_file.string();
    auto check_bytes = read_file_bytes(check_file);
    std::optional<GraphCheck> check;
    if (check_bytes) check = decode_check(check_bytes.value());
    if (!check) {
      log_warning("recognizer: the candidate graph ", name, " has no readable check file ",
                  check_file.string(), ": rebuilding it");
      return false;
    }
    if (check->features != features) {
      log_info("recognizer: the candidate graph ", name,
               " was built over other target features: rebuilding it");
      return false;
    }
    std::optional<FileSum> sum = sum_of_file(graph_file);
    if (!sum || sum->size != check->file.size || sum->hash != check->file.hash) {
      log_warning("recognizer: the candidate graph ", name,
                  sum ? (sum->size != check->file.size ? " is cut short or overlong"
                                                       : " is damaged (its checksum differs)")
                      : " cannot be read",
                  ": rebuilding it");
      return false;
    }
    auto loaded = HammingGraph::load(graph_file);
    if (!loaded) {
      log_warning("recognizer: the candidate graph ", name, " cannot be loaded (", loaded.error(),
                  "): rebuilding it");
      return false;
    }
    if (loaded.value()->size() != rows) {
      log_warning("recognizer: the candidate graph ", name, " holds ", loaded.value()->size(),
                  " features, not ", rows, ": rebuilding it");
      return false;
    }
    graph_ = std::move(loaded.value());
    graph_->set_search_breadth(search_breadth(rows));
    log_info("recognizer: loaded the candidate graph of ", rows, " features from ", name);
    return true;
  }

  // Written aside and renamed, then the check file; a crash between the two leaves a check
  // file that no longer matches, so the graph is rebuilt rather than trusted.
  void save(const std::filesystem::path& graph_file, std::uint64_t features) {
    std::filesystem::path part = graph_file;
    part += ".part";
    std::error_code ec;
    std::optional<FileSum> sum;
    if (graph_->save(part)) sum = sum_of_file(part);
    if (sum && sum->size > 0) std::filesystem::rename(part, graph_file, ec);
    if (!sum || sum->size == 0 || ec) {
      std::filesystem::remove(part, ec);
      log_warning("recognizer: cannot write the candidate graph ", graph_file.string(),
                  ": it will be built again next time");
      return;
    }
    if (auto written =
            write_file_atomic(graph_check_file_for(graph_file), encode_check({features, *sum}));
        !written) {
      log_warning("recognizer: cannot write ", graph_check_file_for(graph_file).string(), ": ",
                  written.error());
      return;
    }
    log_info("recognizer: saved the candidate graph of ", owner_.size(), " features to ",
             graph_file.string());
  }

  // Candidates kept while searching: a vote needs a near neighbour, not the nearest, so 12
  // do (24 cost a third of a query at 1 k targets for no more views recognised); a graph of
  // millions of features needs 24 to find one (12: 27.8 -> 18.9 % top-1 at 100 k).
  static std::size_t search_breadth(std::size_t rows) { return rows > 1'000'000 ? 24 : 12; }

  std::size_t target_count_;
  std::unique_ptr<HammingGraph> graph_;
  std::vector<std::size_t> owner_;
  std::vector<FeatureShape> shape_;
};

}  // namespace

std::unique_ptr<CandidateIndex> make_flat_index(const std::vector<TargetModel>& targets) {
  return std::make_unique<FlatIndex>(targets);
}

std::unique_ptr<CandidateIndex> make_graph_index(const std::vector<TargetModel>& targets,
                                                 const std::filesystem::path& graph_file) {
  return std::make_unique<GraphIndex>(targets, graph_file);
}

std::filesystem::path graph_check_file_for(const std::filesystem::path& graph_file) {
  std::filesystem::path p = graph_file;
  p += ".check";
  return p;
}

std::unique_ptr<CandidateIndex> CandidateIndex::create(const std::vector<TargetModel>& targets,
                                                       std::size_t flat_limit,
                                                       const std::filesystem::path& graph_file) {
  if (targets.size() <= flat_limit) return make_flat_index(targets);
  return make_graph_index(targets, graph_file);
}

}  // namespace engine::detail
