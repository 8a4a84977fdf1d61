// hnswlib's navigable small-world graph over 32-byte binary descriptors under the Hamming
// distance, behind a small interface of our own. hnswlib stays in this one source: its
// search prefetches one link past a full list (a read past the allocation the address
// sanitiser reports), so the sanitised build compiles this file without that check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/result.h"

namespace engine::detail {

class HammingGraph {
 public:
  struct Nearest {
    std::size_t row = 0;  // index in the rows the graph was built over
    int distance = 0;
  };

  // A graph over `rows` (each 32 bytes), `links` per node, `breadth` candidates while
  // inserting, filled by up to `threads` threads.
  static std::unique_ptr<HammingGraph> build(const std::vector<const std::uint8_t*>& rows,
                                             std::size_t links, std::size_t breadth,
                                             unsigned threads);
  // A graph saved by `save`; an error (hnswlib's reason) when the file does not load.
  static Result<std::unique_ptr<HammingGraph>> load(const std::filesystem::path& file);

  ~HammingGraph();
  // In hnswlib's own format; false when the file could not be written.
  bool save(const std::filesystem::path& file) const;
  std::size_t size() const;
  // Candidates kept while searching.
  void set_search_breadth(std::size_t breadth);
  // The nearest row to `row`, or nothing in an empty graph.
  std::optional<Nearest> nearest(const std::uint8_t* row) const;

 private:
  struct Impl;
  explicit HammingGraph(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace engine::detail
