/*
 * Turns layer names and layout JSON into layer bits. The named overloads let an unknown name add
 * nothing, while the codec reports it as an error.
 */
#include "engine/physics/layer_set.h"

#include <nlohmann/json.hpp>

#include "engine/core/registry.h"

namespace engine {

LayerSet LayerSet::named(std::span<const std::string> names) {
  LayerSet set;
  for (const auto& name : names) set.bits |= only(layer_by_name(name)).bits;
  return set;
}

LayerSet LayerSet::named(std::initializer_list<std::string_view> names) {
  LayerSet set;
  for (auto name : names) set.bits |= only(layer_by_name(name)).bits;
  return set;
}

Status FieldCodec<LayerSet>::read(const Json& j, LayerSet& out, LoadContext& ctx) {
  // A negative integer fails this test and, being neither list nor string, ends in the general
  // error below.
  if (j.is_number_unsigned() || (j.is_number_integer() && j.get<long long>() >= 0)) {
    if (j.get<unsigned long long>() > 0xFFFFFFFFull) return ctx.error("layer bits above 32");
    out.bits = static_cast<std::uint32_t>(j.get<unsigned long long>());
    return {};
  }
  auto add = [&](const Json& name, LayerSet& set) -> Status {
    if (!name.is_string()) return ctx.error("expected a layer name");
    int layer = layer_by_name(name.get<std::string>());
    if (layer < 0) return ctx.error("unknown layer '" + name.get<std::string>() + "'");
    // Layer 2, for example, adds the bit value 4.
    set.bits |= 1u << layer;
    return {};
  };
  // Collected apart from out, so a bad name midway leaves out unchanged; an empty list gives the
  // empty set.
  LayerSet set;
  if (j.is_array()) {
    for (const auto& name : j)
      if (Status s = add(name, set); !s) return s;
  } else if (j.is_string()) {
    if (Status s = add(j, set); !s) return s;
  } else {
    return ctx.error("expected layer bits, a layer name or a list of names");
  }
  out = set;
  return {};
}

}  // namespace engine
