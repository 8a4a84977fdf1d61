// Candidate search: which targets a query picture's features point at, most votes first,
// before any geometry is checked.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "engine/vision/detail/features.h"

namespace engine::detail {

class CandidateIndex {
 public:
  virtual ~CandidateIndex() = default;
  // Up to `count` targets (indices), most votes first; targets with too few votes are left
  // out.
  virtual std::vector<std::size_t> candidates(const Features& query, std::size_t count) const = 0;

  // A flat scan over every feature up to `flat_limit` targets, a graph index above.
  static std::unique_ptr<CandidateIndex> create(const std::vector<TargetModel>& targets,
                                                std::size_t flat_limit);
};

// Every feature of every target, scanned for each query feature.
std::unique_ptr<CandidateIndex> make_flat_index(const std::vector<TargetModel>& targets);
// A navigable small-world graph (hnswlib) over each target's strongest features.
std::unique_ptr<CandidateIndex> make_graph_index(const std::vector<TargetModel>& targets);

}  // namespace engine::detail
