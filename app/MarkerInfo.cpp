/*
 * Maps type texts to content types and turns a marker record into JSON text and back. The writer
 * and the reader share the member names, and the type travels as its integer, so renaming a member
 * or renumbering the enum changes how stored records are read. The reader fills a local record and
 * returns at the first fault, so a caller gets a full record or an error.
 */
#include "app/MarkerInfo.h"

#include <nlohmann/json.hpp>

namespace qel {
namespace {

struct TypeValue {
  const char* value;
  MarkerInfo::TYPE type;
};
// These texts are not the ToString names: "3d" selects Model, for example, so the two tables
// cannot stand in for each other.
constexpr TypeValue kTypeValues[] = {
    {"web", MarkerInfo::TYPE::Web},
    {"3d", MarkerInfo::TYPE::Model},
    {"movie", MarkerInfo::TYPE::movie},
    {"sprite_movie", MarkerInfo::TYPE::sprite_movie},
    {"panovideo", MarkerInfo::TYPE::panovideo},
    {"image", MarkerInfo::TYPE::image},
};

}  // namespace

// Inside the initialisers the parameters hide the members of the same names, so both members are
// filled from the arguments.
MarkerInfo::MarkerInfo(std::string trackerName, std::span<const MetadataPair> metadata)
    : trackerName(std::move(trackerName)), metadata(metadata.begin(), metadata.end()) {}

MarkerInfo::TYPE MarkerInfo::SetTypeFromKeyPairValue(std::string_view val) {
  for (const auto& tv : kTypeValues)
    if (val == tv.value) {
      type = tv.type;
      break;
    }
  return type;
}

std::string_view ToString(MarkerInfo::TYPE type) {
  switch (type) {
    case MarkerInfo::TYPE::Web:
      return "Web";
    case MarkerInfo::TYPE::Model:
      return "Model";
    case MarkerInfo::TYPE::movie:
      return "movie";
    case MarkerInfo::TYPE::sprite_movie:
      return "sprite_movie";
    case MarkerInfo::TYPE::panovideo:
      return "panovideo";
    case MarkerInfo::TYPE::image:
      return "image";
  }
  return "unknown";
}

std::string MarkerInfoToJson(const MarkerInfo& info) {
  nlohmann::ordered_json j;
  j["trackerName"] = info.trackerName;
  j["type"] = static_cast<std::int32_t>(info.type);
  // Set up front, so a record without pairs still carries an empty array.
  j["metadata"] = nlohmann::ordered_json::array();
  for (const auto& [key, value] : info.metadata)
    j["metadata"].push_back({{"key", key}, {"value", value}});
  // Names and metadata come from outside: bytes that are not UTF-8 are replaced, not fatal.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

engine::Result<MarkerInfo> MarkerInfoFromJson(std::string_view text) {
  auto fail = [](const std::string& what) {
    return engine::Error{"stored marker record: " + what};
  };
  // With exceptions off, a failed parse gives a discarded value instead of throwing, which is
  // tested before any other use.
  nlohmann::json j = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return fail("not JSON");
  if (!j.is_object()) return fail("expected an object");

  MarkerInfo info;
  auto name = j.find("trackerName");
  if (name == j.end() || !name->is_string()) return fail("'trackerName' is missing or not a text");
  info.trackerName = name->get<std::string>();

  if (auto type = j.find("type"); type != j.end()) {
    if (!type->is_number_integer()) return fail("'type' is not an integer");
    auto v = type->get<std::int64_t>();
    // Relies on the members running from 0 to image without gaps: 5 passes, 6 and -1 are refused.
    // A member added after image must move this bound.
    if (v < 0 || v > static_cast<std::int64_t>(MarkerInfo::TYPE::image))
      return fail("'type' " + std::to_string(v) + " is not a content type");
    info.type = static_cast<MarkerInfo::TYPE>(v);
  }

  if (auto list = j.find("metadata"); list != j.end()) {
    if (!list->is_array()) return fail("'metadata' is not an array");
    for (std::size_t i = 0; i < list->size(); ++i) {
      const auto& pair = (*list)[i];
      auto key = pair.is_object() ? pair.find("key") : pair.end();
      auto value = pair.is_object() ? pair.find("value") : pair.end();
      // The tests run left to right, so key and value are read only once both are known to exist.
      if (!pair.is_object() || key == pair.end() || value == pair.end() || !key->is_string() ||
          !value->is_string())
        return fail("'metadata' item " + std::to_string(i) +
                    " is not a {\"key\", \"value\"} pair of texts");
      info.metadata.emplace_back(key->get<std::string>(), value->get<std::string>());
    }
  }
  return info;
}

}  // namespace qel
