/*
 * Wraps an hnswlib graph whose nodes are 32-byte descriptors and whose labels are row indices, so
 * a search answers with the row's place in the vector given to build. HammingSpace supplies the
 * row size and the distance function, for building and for loading alike. A graph comes from
 * build, which fills it from several threads, or from load; set_search_breadth then tunes it
 * before nearest is called. The answer is approximate: a search walks links and does not visit
 * every row.
 */
#include "engine/vision/detail/hamming_graph.h"

#include <hnswlib/hnswlib.h>
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <fstream>
#include <thread>

namespace engine::detail {
namespace {

// Called through a pointer for every node a search visits: the popcounts in place rather
// than through a second call.
int hamming32(const void* a, const void* b, const void*) {
  std::uint64_t x[4], y[4];
  std::memcpy(x, a, 32);
  std::memcpy(y, b, 32);
  return std::popcount(x[0] ^ y[0]) + std::popcount(x[1] ^ y[1]) + std::popcount(x[2] ^ y[2]) +
         std::popcount(x[3] ^ y[3]);
}

class HammingSpace : public hnswlib::SpaceInterface<int> {
 public:
  std::size_t get_data_size() override { return 32; }
  hnswlib::DISTFUNC<int> get_dist_func() override { return hamming32; }
  void* get_dist_func_param() override { return nullptr; }
};

}  // namespace

struct HammingGraph::Impl {
  // Declared before the graph, so it is destroyed after it; on the heap inside Impl, its address
  // also holds when the HammingGraph takes ownership.
  HammingSpace space;
  std::unique_ptr<hnswlib::HierarchicalNSW<int>> graph;
};

HammingGraph::HammingGraph(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here because destroying the unique_ptr needs Impl to be complete, which it is only in
// this source.
HammingGraph::~HammingGraph() = default;

std::unique_ptr<HammingGraph> HammingGraph::build(const std::vector<const std::uint8_t*>& rows,
                                                  std::size_t links, std::size_t breadth,
                                                  unsigned threads) {
  auto impl = std::make_unique<Impl>();
  // Capacity is fixed at the number of rows, and is at least 1 so that an empty graph can be made
  // too.
  impl->graph = std::make_unique<hnswlib::HierarchicalNSW<int>>(
      &impl->space, std::max<std::size_t>(rows.size(), 1), links, breadth);
  hnswlib::HierarchicalNSW<int>& graph = *impl->graph;
  // Insertion is thread-safe in hnswlib once the graph has its entry point, which the first
  // row becomes alone (as hnswlib's own bindings do).
  if (!rows.empty()) graph.addPoint(rows[0], 0);
  // Starts at 1 because row 0 is already in. Each fetch_add hands out an index once, so no row is
  // inserted twice.
  std::atomic<std::size_t> next{1};
  auto insert = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < rows.size();) graph.addPoint(rows[i], i);
  };
  std::vector<std::thread> pool;
  // The calling thread inserts as well: 4 threads start 3 here, while 0 or 1 start none.
  for (unsigned w = 1; w < std::max(1u, threads); ++w) pool.emplace_back(insert);
  insert();
  for (auto& t : pool) t.join();
  return std::unique_ptr<HammingGraph>(new HammingGraph(std::move(impl)));
}

Result<std::unique_ptr<HammingGraph>> HammingGraph::load(const std::filesystem::path& file) {
  auto impl = std::make_unique<Impl>();
  // hnswlib reports a file it cannot load by throwing; the exception stops here and becomes an
  // Error.
  try {
    impl->graph = std::make_unique<hnswlib::HierarchicalNSW<int>>(&impl->space, file.string());
  } catch (const std::exception& e) {
    return Error{e.what()};
  }
  if (impl->graph->data_size_ != impl->space.get_data_size())
    return Error{"its rows are not 32-byte descriptors"};
  // Loading counts deleted nodes onto a counter it never cleared; nothing is ever deleted.
  impl->graph->num_deleted_ = 0;
  return std::unique_ptr<HammingGraph>(new HammingGraph(std::move(impl)));
}

bool HammingGraph::save(const std::filesystem::path& file) const {
  impl_->graph->saveIndex(file.string());
  std::ifstream written(file, std::ios::binary);
  return written.good();
}

std::size_t HammingGraph::size() const {
  return impl_->graph->cur_element_count;
}

void HammingGraph::set_search_breadth(std::size_t breadth) {
  // hnswlib does not save this value with the graph, so it has to be set again after load. A
  // larger one finds the true nearest more often and takes longer.
  impl_->graph->setEf(breadth);
}

std::optional<HammingGraph::Nearest> HammingGraph::nearest(const std::uint8_t* row) const {
  // Asked for one neighbour, the returned queue holds at most one pair of distance and label, so
  // its top is the answer.
  auto found = impl_->graph->searchKnn(row, 1);
  if (found.empty()) return std::nullopt;
  return Nearest{static_cast<std::size_t>(found.top().second), found.top().first};
}

}  // namespace engine::detail
