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

  // A flat scan over every feature up to `flat_limit` targets, feature lists above. With a
  // `lists_file` the lists are kept there and loaded again while their features are the same.
  static std::unique_ptr<CandidateIndex> create(const std::vector<TargetModel>& targets,
                                                std::size_t flat_limit,
                                                const std::filesystem::path& lists_file = {});
};

// Every feature of every target, scanned for each query feature.
std::unique_ptr<CandidateIndex> make_flat_index(const std::vector<TargetModel>& targets);
// Every feature of every target filed in lists by its nearest trained centre
// (HammingLists); a query feature votes for the targets of its nearest rows in the two lists
// nearest it. The lists are saved to `lists_file` with a check file beside it
// (`check_file_for`) holding what they were built over and the lists file's checksum; a
// lists file that is stale, damaged, cut short or of an older format is logged and built
// anew.
std::unique_ptr<CandidateIndex> make_list_index(const std::vector<TargetModel>& targets,
                                                const std::filesystem::path& lists_file = {});
std::filesystem::path check_file_for(const std::filesystem::path& lists_file);

}  // namespace engine::detail
