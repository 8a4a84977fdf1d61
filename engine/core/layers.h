// Layer names: objects carry a layer number 0..31; layouts and ray casts name layers.
#pragma once

#include <string>
#include <string_view>

namespace engine {

inline constexpr int kLayerCount = 32;

// The layer with this name, or -1. "Default" is 0, "Ignore" 2 and "UI" 5 unless renamed.
int layer_by_name(std::string_view name);
// The name of a layer, empty when it has none.
std::string layer_name(int layer);
void set_layer_name(int layer, std::string name);

}  // namespace engine
