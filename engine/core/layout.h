// Layouts: object hierarchies described as JSON, the schema of screen files and of bundle
// templates. A node is
//   {"name": "Bar", "tag": "Untagged", "layer": "UI" | 5, "active": true,
//    "position": [x, y, z], "rotation": [x, y, z] (degrees) | [x, y, z, w], "scale": [x, y, z],
//    "components": [{"type": "Image", "enabled": true, "fields": {...}}],
//    "children": [ ...nodes ]}
// Only "name" is required. References name other objects by their path from a root of the
// same document ("Canvas/Panel/Bar"). An event list field holds listeners
//   {"target": "Canvas/Panel", "component": "Panel", "method": "Show", "argument": true}
// where the method takes the event's arguments or none, or, with "argument", exactly one
// bool, int, float or std::string parameter given that constant. A screen file is
// {"objects": [ ...nodes ]}; an entry {"include": "parts/file.json"} among its objects is
// replaced in place by that file's objects (a relative path inside the screen's folder), so
// that screens can share a subtree. References resolve across the included objects as if
// they were written in the screen file, and errors in them name the screen file.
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

// Objects nest at most this deep in a layout (a root is depth 1). Real screens and templates
// stay below ten; the bound keeps the recursive building, copying and teardown of a hostile
// document within the stack.
inline constexpr int kMaxObjectDepth = 256;
// Arrays and objects nest at most this deep in the JSON the program reads: little enough
// that copying or writing a document (both recursive) stays within the stack.
inline constexpr int kMaxJsonDepth = 1024;
// Layouts are only walked by the builder, which stops at kMaxObjectDepth, so their documents
// may nest deeper and the builder names the object at fault.
inline constexpr int kMaxLayoutJsonDepth = 100'000;

// Builds detached root nodes from an array of node descriptions. On any error nothing is
// returned but the error, which names `source`, the object path and the field.
Result<NodeList> build_nodes(const Json& nodes, const std::string& source,
                             const AssetSource* assets = nullptr);

// Reads a screen file ({"objects": [...]}) with its includes.
Result<NodeList> load_layout_file(const std::filesystem::path& file,
                                  const AssetSource* assets = nullptr);

// Parses JSON text, naming `source` in the error with the line and column of the fault.
// Documents nested deeper than `max_depth` are refused.
Result<Json> parse_json(const std::string& text, const std::string& source,
                        int max_depth = kMaxJsonDepth);

}  // namespace engine
