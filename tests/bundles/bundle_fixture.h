// Shared pieces of the bundle tests: a temporary folder, a component whose fields reach into
// a bundle (a picture, a reference), and small bundles written with the real writer.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/bundles/bundles.h"
#include "engine/core/builtin_codecs.h"
#include "engine/core/registry.h"
#include "engine/image/codec.h"
#include "tests/support/temp_folder.h"

namespace bundle_test {

using TempFolder = test_support::TempFolder;

// Carries a picture from its bundle and a reference inside its template.
struct Badge : engine::Component {
  std::string label;
  std::shared_ptr<const engine::Image> picture;
  engine::Ref<engine::Node> target;
};

inline void register_badge() {
  engine::component_registry()
      .add<Badge>("Badge")
      .field("label", &Badge::label)
      .field("picture", &Badge::picture)
      .field("target", &Badge::target);
}

inline std::string png_bytes(int w, int h, std::uint8_t red) {
  engine::Image image(w, h);
  engine::fill(image, red, 10, 20);
  auto bytes = engine::encode_png(image, 1);
  EXPECT_TRUE(bytes.ok());
  return std::string(bytes->begin(), bytes->end());
}

// A model template named `name` with a child and a Badge that shows "skin.png".
inline std::string model_templates(const std::string& name) {
  return R"({"templates": [{"name": ")" + name + R"(", "position": [1, 2, 3],
    "components": [{"type": "Badge", "fields": {"label": "model", "picture": "skin.png",
                                               "target": ")" +
         name + R"(/Eye"}}],
    "children": [{"name": "Eye"}]}]})";
}

struct Media {
  std::string name;
  std::string bytes;
};

inline void write_bundle(const std::filesystem::path& file, const std::string& templates,
                         const std::vector<Media>& media) {
  engine::ArchiveWriter writer;
  ASSERT_TRUE(writer.add_bytes("templates.json", engine::EntryKind::Templates, templates).ok());
  for (const auto& m : media)
    ASSERT_TRUE(writer.add_bytes(m.name, engine::entry_kind_for_file(m.name), m.bytes).ok());
  engine::Status s = writer.write(file);
  ASSERT_TRUE(s.ok()) << s.error();
}

// A model bundle as a string of bytes, with `padding` bytes of data to make it big.
inline std::string model_bundle_bytes(const TempFolder& tmp, const std::string& name,
                                      std::size_t padding = 0) {
  std::filesystem::path file = tmp / (name + ".made");
  std::vector<Media> media{{"skin.png", png_bytes(4, 4, 200)}};
  if (padding) media.push_back({"padding.bin", std::string(padding, 'p')});
  write_bundle(file, model_templates(name), media);
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(file);
  return bytes;
}

inline std::size_t file_count(const std::filesystem::path& folder) {
  std::size_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       it != std::filesystem::recursive_directory_iterator(); ++it)
    if (it->is_regular_file()) ++n;
  return n;
}

}  // namespace bundle_test
