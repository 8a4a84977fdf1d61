// The content packer: a content folder (templates.json and the media files its templates
// name) becomes OUT_DIR/<folder name>, a bundle, and OUT_DIR/<folder name>.manifest, a text
// with the line "CRC: <decimal CRC-32 of the bundle file>". The templates are built exactly
// as a phone builds them when the bundle loads, so content that would fail there fails here,
// naming the file and the object. The component types they use must be registered first.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "engine/core/result.h"

namespace qel::pack {

struct PackedBundle {
  std::string name;                // the folder's name: the bundle's and its main template's
  std::filesystem::path bundle;    // OUT_DIR/<name>
  std::filesystem::path manifest;  // OUT_DIR/<name>.manifest
  std::uint32_t crc = 0;           // CRC-32 of the bundle file
  std::uint64_t size = 0;          // bytes of the bundle file
  std::size_t media = 0;           // media entries packed
};

// Packs `source` into `out_dir` (created when missing). Nothing is written on an error;
// an older bundle of the same name stays as it was.
engine::Result<PackedBundle> pack_content_folder(const std::filesystem::path& source,
                                                 const std::filesystem::path& out_dir);

}  // namespace qel::pack
