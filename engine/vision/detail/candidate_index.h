// Candidate search: which targets a query picture's features point at, most votes first,
// before any geometry is checked.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <vector>

#include "engine/vision/detail/features.h"

namespace engine::detail {

class CandidateIndex {
 public:
  virtual ~CandidateIndex() = default;
  // Up to `count` targets, the most consistent votes first; targets with too few votes are
  // left out.
  virtual std::vector<std::size_t> candidates(const Features& query, std::size_t count) const = 0;

  // A flat scan over every feature up to `flat_limit` targets, a graph index above. With a
  // `graph_file` the graph is kept there and loaded again while its features are the same.
  static std::unique_ptr<CandidateIndex> create(const std::vector<TargetModel>& targets,
                                                std::size_t flat_limit,
                                                const std::filesystem::path& graph_file = {});
};

// Every feature of every target, scanned for each query feature.
std::unique_ptr<CandidateIndex> make_flat_index(const std::vector<TargetModel>& targets);
// A navigable small-world graph (hnswlib) over each target's strongest features. It is
// saved to `graph_file` (hnswlib's own format) with a check file beside it
// (`graph_check_file_for`) holding what the graph was built over and the graph file's
// checksum; a graph file that is stale, damaged or cut short is logged and built anew.
std::unique_ptr<CandidateIndex> make_graph_index(const std::vector<TargetModel>& targets,
                                                 const std::filesystem::path& graph_file = {});
std::filesystem::path graph_check_file_for(const std::filesystem::path& graph_file);

}  // namespace engine::detail
