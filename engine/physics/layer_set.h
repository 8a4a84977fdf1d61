// LayerSet: which of the 32 object layers a query looks at, one bit per layer.
//
// The empty set (0) matches nothing: a cast against it never hits. Queries that name no
// layers use kDefaultLayers, every layer but "Ignore" (layer 2), the layer for objects that
// casts should pass through.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "engine/core/field_codec.h"
#include "engine/core/layers.h"

namespace engine {

inline constexpr int kIgnoreLayer = 2;

struct LayerSet {
  std::uint32_t bits = 0;

  constexpr bool contains(int layer) const {
    return layer >= 0 && layer < kLayerCount && (bits >> layer & 1u) != 0;
  }
  constexpr bool empty() const { return bits == 0; }
  constexpr bool operator==(const LayerSet&) const = default;

  static constexpr LayerSet all() { return {0xFFFFFFFFu}; }
  static constexpr LayerSet only(int layer) {
    return layer >= 0 && layer < kLayerCount ? LayerSet{1u << layer} : LayerSet{};
  }
  // The layers with these names. A name no layer has adds nothing, so a misspelt name in a
  // query reads as a layer with nothing on it.
  static LayerSet named(std::span<const std::string> names);
  static LayerSet named(std::initializer_list<std::string_view> names);
};

inline constexpr LayerSet kDefaultLayers{~(1u << kIgnoreLayer)};

// Layouts write a layer set as a number (the bits), a layer name or a list of names; an
// unknown name is an error naming the field.
template <>
struct FieldCodec<LayerSet> {
  static Status read(const Json& j, LayerSet& out, LoadContext& ctx);
  static void remap(LayerSet&, const RemapTable&) {}
};

}  // namespace engine
