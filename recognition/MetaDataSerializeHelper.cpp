/*
 * Turns metadata text into a name and ordered pairs by splitting twice, first at commas and then
 * at colons. ParseMetadata does all the checking, and ConvertStringToMetadataInfo drops the name
 * from its result.
 */
#include "recognition/MetaDataSerializeHelper.h"

#include <optional>

namespace qel {
namespace {

// Returns views into text, so they live only as long as it does. N separators give N + 1 parts,
// empty ones included: "a,,b" gives "a", "" and "b", and an empty text gives one empty part.
std::vector<std::string_view> split(std::string_view text, char at) {
  std::vector<std::string_view> parts;
  std::size_t begin = 0;
  for (;;) {
    std::size_t end = text.find(at, begin);
    if (end == std::string_view::npos) {
      parts.push_back(text.substr(begin));
      return parts;
    }
    parts.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
}

}  // namespace

engine::Result<MetaDataSerializeHelper::ParsedMetadata> MetaDataSerializeHelper::ParseMetadata(
    std::string_view meta) {
  // Tested before the split, which would otherwise report an empty string as an empty piece.
  if (meta.empty()) return engine::Error{"the metadata string is empty"};
  std::vector<std::string_view> pieces = split(meta, ',');
  ParsedMetadata parsed;
  // One piece is the name, so the rest make pieces - 1 pairs.
  parsed.pairs.reserve(pieces.size() - 1);
  std::optional<std::size_t> name_piece;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    // Errors count pieces from 1, while i and name_piece count from 0.
    std::string number = std::to_string(i + 1);
    std::vector<std::string_view> parts = split(pieces[i], ':');
    if (parts.size() < 2) {
      if (pieces[i].empty())
        return engine::Error{"piece " + number +
                             " is empty (two commas in a row, or one at an end) and has no \":\""};
      return engine::Error{"piece " + number + " \"" + std::string(pieces[i]) + "\" has no \":\""};
    }
    // Parts after the second are ignored: a value ends at the next ":".
    if (parts[0] == "name") {
      if (name_piece)
        return engine::Error{"piece " + number +
                             " is a second \"name\" piece (the first is piece " +
                             std::to_string(*name_piece + 1) + ")"};
      name_piece = i;
      parsed.name = std::string(parts[1]);
      continue;
    }
    // Copied into strings, so the result does not depend on the caller's text.
    parsed.pairs.emplace_back(std::string(parts[0]), std::string(parts[1]));
  }
  if (!name_piece) return engine::Error{"there is no \"name\" piece"};
  return parsed;
}

engine::Result<std::vector<MetadataPair>> MetaDataSerializeHelper::ConvertStringToMetadataInfo(
    std::string_view meta) {
  auto parsed = ParseMetadata(meta);
  if (!parsed) return engine::Error{parsed.error()};
  return std::move(parsed.value().pairs);
}

}  // namespace qel
