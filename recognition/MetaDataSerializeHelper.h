// Reading a cloud target's metadata string: comma-separated key:value pieces with exactly one
// "name" piece, e.g. "name:poster01,type:movie,isloop:TRUE". Nothing is trimmed and every
// comparison is exact. A value ends at the next ":" (so "url:https://host" gives "https").
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/MarkerInfo.h"
#include "engine/core/result.h"

namespace qel {

class MetaDataSerializeHelper {
 public:
  // The pairs in the order of the string, without the "name" pair. A malformed string is
  // rejected as a whole, and the error says why: the string is empty, a piece has no ":"
  // (empty pieces count), there is no "name" piece, or there is a second one.
  static engine::Result<std::vector<MetadataPair>> ConvertStringToMetadataInfo(
      std::string_view meta);

  struct ParsedMetadata {
    std::string name;  // the "name" piece's value
    std::vector<MetadataPair> pairs;
  };
  // The same reading, keeping the "name" value as well.
  static engine::Result<ParsedMetadata> ParseMetadata(std::string_view meta);
};

}  // namespace qel
