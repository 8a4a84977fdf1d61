// An inverted file over 32-byte binary descriptors: every row filed in the list of its
// nearest centre (centres trained on the rows, each bit the majority of the rows nearest
// it), so that a query scans only the few lists nearest it and measures exact Hamming
// distances there. Its cost grows with the square root of the rows rather than with them,
// and it finds a row's near neighbours, not only one approximate nearest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/core/result.h"

namespace engine::detail {

class HammingLists {
 public:
  struct Near {
    std::uint32_t row = 0;  // index in the rows the lists were built over
    int distance = 0;
  };

  // Lists over `rows` (each 32 bytes) around `centres` centres trained on a sample of them
  // (the same rows always give the same lists), trained and filed by up to `threads`
  // threads.
  static HammingLists build(const std::vector<const std::uint8_t*>& rows, std::size_t centres,
                            unsigned threads);
  // The centres and each row's list: `decode` over the same rows gives the same lists.
  std::vector<std::uint8_t> encode() const;
  // An error naming what does not fit when the bytes are not lists over `rows`.
  static Result<HammingLists> decode(const std::vector<std::uint8_t>& bytes,
                                     const std::vector<const std::uint8_t*>& rows);

  std::size_t size() const { return row_.size(); }
  std::size_t list_count() const { return centres_.size() / 32; }
  std::size_t group_count() const { return group_centres_.size() / 32; }

  // Appends to `out` every row within `max_distance` of `query` in the `probes` lists whose
  // centres are nearest it, in no order.
  void near(const std::uint8_t* query, std::size_t probes, int max_distance,
            std::vector<Near>& out) const;

 private:
  void file(const std::vector<const std::uint8_t*>& rows, const std::vector<std::uint32_t>& list);

  std::vector<std::uint8_t> centres_;      // 32 bytes each
  std::vector<std::uint32_t> begin_;       // list l holds entries begin_[l] to begin_[l + 1]
  std::vector<std::uint8_t> descriptors_;  // the rows in list order, 32 bytes each
  std::vector<std::uint32_t> row_;         // each entry's row
  std::vector<std::uint32_t> list_of_;     // each row's list (what is saved)
  // Many lists' centres grouped: the groups' centres, and group g's lists are
  // group_members_[group_begin_[g]] to group_members_[group_begin_[g + 1]]. Empty for few lists.
  std::vector<std::uint8_t> group_centres_;
  std::vector<std::uint32_t> group_begin_;
  std::vector<std::uint32_t> group_members_;
};

}  // namespace engine::detail
