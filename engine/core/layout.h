// Layouts: object hierarchies described as JSON, the schema of screen files and of bundle
// templates. A node is
//   {"name": "Bar", "tag": "Untagged", "layer": "UI" | 5, "active": true,
//    "position": [x, y, z], "rotation": [x, y, z] (degrees) | [x, y, z, w], "scale": [x, y, z],
//    "components": [{"type": "Image", "enabled": true, "fields": {...}}],
//    "children": [ ...nodes ]}
// Only "name" is required. References name other objects by their path from a root of the
// same document ("Canvas/Panel/Bar"). A screen file is {"objects": [ ...nodes ]}.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/node.h"
#include "engine/core/registry.h"
#include "engine/core/result.h"

namespace engine {

using NodeList = std::vector<std::unique_ptr<Node>>;

// Builds detached root nodes from an array of node descriptions. On any error nothing is
// returned but the error, which names `source`, the object path and the field.
Result<NodeList> build_nodes(const Json& nodes, const std::string& source,
                             const AssetSource* assets = nullptr);

// Reads a screen file ({"objects": [...]}).
Result<NodeList> load_layout_file(const std::filesystem::path& file,
                                  const AssetSource* assets = nullptr);

// Parses JSON text, naming `source` in the error.
Result<Json> parse_json(const std::string& text, const std::string& source);

}  // namespace engine
