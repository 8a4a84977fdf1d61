// MarkerInfo: the record of a recognised marker (target name, content type, metadata pairs),
// and its stored form, the JSON text the AR screen leaves in the preference store for the
// screens it opens.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/result.h"

namespace qel {

// One metadata piece: key, value.
using MetadataPair = std::pair<std::string, std::string>;

struct MarkerInfo {
  enum class TYPE : std::int32_t {
    Web = 0,
    Model = 1,
    movie = 2,
    sprite_movie = 3,
    panovideo = 4,
    image = 5,
  };

  std::string trackerName;  // empty while absent
  TYPE type = TYPE::Web;
  std::vector<MetadataPair> metadata;  // in the order of the string, without "name"

  MarkerInfo() = default;
  // Copies the pairs in order; an empty span stands for an absent sequence. `type` stays Web.
  MarkerInfo(std::string trackerName, std::span<const MetadataPair> metadata);

  // Stores and returns the type a "type" value selects ("web", "3d", "movie", "sprite_movie",
  // "panovideo", "image"; exact case); any other value keeps and returns the current type.
  TYPE SetTypeFromKeyPairValue(std::string_view val);
};

// The member's name ("Web", "Model", "movie", ...).
std::string_view ToString(MarkerInfo::TYPE type);

// The stored form: {"trackerName": "...", "type": 1, "metadata": [{"key": "...",
// "value": "..."}]}.
std::string MarkerInfoToJson(const MarkerInfo& info);
// Reads a stored record. "trackerName" is required; "type" (0..5) and "metadata" may be
// left out. A bad record is an error naming the member; nothing is half-read.
engine::Result<MarkerInfo> MarkerInfoFromJson(std::string_view text);

}  // namespace qel
