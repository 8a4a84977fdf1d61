// The record a `probe` step writes about one object.
#pragma once

#include <string>

#include "engine/core/world.h"
#include "tools/qel/runner/trace.h"

namespace qel::runner {

// Members of a "probe" trace line: path, found, and for a found object active,
// activeInHierarchy, localPosition, localRotation (x, y, z, w), localScale, position,
// components (type names) and whatever the probe readers add.
TraceMembers probe_object(engine::World& world, const std::string& path);

// A float as JSON shows it best: the shortest text that reads back as the same float.
double tidy(float value);

}  // namespace qel::runner
