#include "engine/vision/detail/candidate_index.h"

#include <hnswlib/hnswlib.h>
#include <algorithm>
#include <bit>
#include <cstring>
#include <numeric>
#include <thread>

#include "engine/vision/detail/hamming.h"

namespace engine::detail {
namespace {

// Votes at least this many before a target is worth a homography.
constexpr int kMinVotes = 10;

std::vector<std::size_t> top_voted(const std::vector<int>& votes, std::size_t count) {
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < votes.size(); ++i)
    if (votes[i] >= kMinVotes) order.push_back(i);
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return votes[a] > votes[b]; });
  if (order.size() > count) order.resize(count);
  return order;
}

class FlatIndex : public CandidateIndex {
 public:
  explicit FlatIndex(const std::vector<TargetModel>& targets) : target_count_(targets.size()) {
    std::vector<cv::Mat> parts;
    for (std::size_t t = 0; t < targets.size(); ++t) {
      const cv::Mat& d = targets[t].features.descriptors;
      if (d.empty()) continue;
      parts.push_back(d);
      owner_.insert(owner_.end(), static_cast<std::size_t>(d.rows), t);
    }
    if (!parts.empty()) cv::vconcat(parts, all_);
  }

  std::vector<std::size_t> candidates(const Features& query, std::size_t count) const override {
    if (all_.empty() || query.descriptors.empty()) return {};
    std::vector<int> votes(target_count_, 0);
    for (const NearestTwo& n : nearest_two(query.descriptors, all_)) {
      if (n.best < 0 || n.best_distance > 64) continue;
      std::size_t owner = owner_[n.best];
      // The ratio test only between different targets: a target may repeat its own texture.
      if (n.second >= 0 && owner_[n.second] != owner && n.best_distance > 0.8f * n.second_distance)
        continue;
      ++votes[owner];
    }
    return top_voted(votes, count);
  }

 private:
  std::size_t target_count_;
  cv::Mat all_;
  std::vector<std::size_t> owner_;
};

int hamming32(const void* a, const void* b, const void*) {
  return hamming_distance(static_cast<const std::uint8_t*>(a), static_cast<const std::uint8_t*>(b));
}

class HammingSpace : public hnswlib::SpaceInterface<int> {
 public:
  std::size_t get_data_size() override { return 32; }
  hnswlib::DISTFUNC<int> get_dist_func() override { return hamming32; }
  void* get_dist_func_param() override { return nullptr; }
};

// Features per target the graph holds, and per query it looks up.
constexpr int kGraphFeaturesPerTarget = 96;
constexpr int kGraphQueryFeatures = 700;

class GraphIndex : public CandidateIndex {
 public:
  explicit GraphIndex(const std::vector<TargetModel>& targets) : target_count_(targets.size()) {
    std::vector<const std::uint8_t*> rows;
    for (std::size_t t = 0; t < targets.size(); ++t) {
      const Features& f = targets[t].features;
      std::vector<int> order(f.keypoints.size());
      std::iota(order.begin(), order.end(), 0);
      std::sort(order.begin(), order.end(),
                [&](int a, int b) { return f.keypoints[a].response > f.keypoints[b].response; });
      if (order.size() > kGraphFeaturesPerTarget) order.resize(kGraphFeaturesPerTarget);
      for (int i : order) {
        rows.push_back(f.descriptors.ptr<std::uint8_t>(i));
        owner_.push_back(t);
      }
    }
    graph_ = std::make_unique<hnswlib::HierarchicalNSW<int>>(
        &space_, std::max<std::size_t>(rows.size(), 1), 12, 64);
    // Insertion is thread-safe in hnswlib; the build is the slow part of a large index.
    unsigned workers = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
    std::vector<std::thread> pool;
    std::atomic<std::size_t> next{0};
    for (unsigned w = 0; w < workers; ++w)
      pool.emplace_back([&] {
        for (std::size_t i; (i = next.fetch_add(1)) < rows.size();) graph_->addPoint(rows[i], i);
      });
    for (auto& t : pool) t.join();
    graph_->setEf(24);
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
    std::vector<int> votes(target_count_, 0);
    for (int i : order) {
      auto found = graph_->searchKnn(query.descriptors.ptr<std::uint8_t>(i), 1);
      if (found.empty() || found.top().first > 56) continue;
      ++votes[owner_[found.top().second]];
    }
    return top_voted(votes, count);
  }

 private:
  std::size_t target_count_;
  HammingSpace space_;
  std::unique_ptr<hnswlib::HierarchicalNSW<int>> graph_;
  std::vector<std::size_t> owner_;
};

}  // namespace

std::unique_ptr<CandidateIndex> make_flat_index(const std::vector<TargetModel>& targets) {
  return std::make_unique<FlatIndex>(targets);
}

std::unique_ptr<CandidateIndex> make_graph_index(const std::vector<TargetModel>& targets) {
  return std::make_unique<GraphIndex>(targets);
}

std::unique_ptr<CandidateIndex> CandidateIndex::create(const std::vector<TargetModel>& targets,
                                                       std::size_t flat_limit) {
  if (targets.size() <= flat_limit) return make_flat_index(targets);
  return make_graph_index(targets);
}

}  // namespace engine::detail
