// make_vision_set --texture-markers, which printed the sample markers' detail into them: the
// markers folder is rewritten whole or not at all.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "engine/image/codec.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// Every file of `folder` by name, with its bytes.
std::map<std::string, engine::Bytes> contents(const fs::path& folder) {
  // A map ordered by name lets two snapshots be compared with ==, which notices changed bytes as
  // well as files added or gone.
  std::map<std::string, engine::Bytes> out;
  for (const auto& entry : fs::directory_iterator(folder))
    out[entry.path().filename().string()] = engine::read_file_bytes(entry.path()).value();
  return out;
}

engine::Image flat(int side, std::uint8_t grey) {
  engine::Image image(side, side);
  // The bytes run red, green, blue, alpha. Indices 0 to 2 of each pixel get the grey and index 3
  // gets 255, so the picture is opaque.
  for (std::size_t i = 0; i < image.rgba.size(); ++i) image.rgba[i] = i % 4 == 3 ? 255 : grey;
  return image;
}

// Runs the tool through the shell and returns what std::system gives, 0 for success. Both output
// streams go to `log`, which has to lie outside the markers folder, or it would show up in the
// snapshots of that folder.
int texture(const fs::path& photos, const fs::path& markers, const fs::path& log) {
  const std::string command = std::string(MAKE_VISION_SET) + " --texture-markers '" +
                              photos.string() + "' '" + markers.string() + "' >'" + log.string() +
                              "' 2>&1";
  return std::system(command.c_str());
}

TEST(TextureMarkers, AFailureHalfWayLeavesEveryMarkerAsItWasAndAllSucceedTogether) {
  test_support::TempFolder folder;
  const fs::path photos = folder / "photos", markers = folder / "markers";
  fs::create_directories(photos);
  fs::create_directories(markers);
  for (const char* name : {"a.png", "b.png", "c.png"})
    ASSERT_TRUE(engine::save_png(flat(64, 200), markers / name));
  // The third marker's photograph is missing: the first two could be made, the third not.
  ASSERT_TRUE(engine::save_png(flat(96, 90), photos / "ihc.png"));
  ASSERT_TRUE(engine::save_jpeg(flat(96, 120), photos / "retina.jpg", 90));
  const auto before = contents(markers);

  // Two of the three photographs are there, so the tool has work it could do before it fails.
  // Comparing whole snapshots also catches temporary files left behind.
  EXPECT_NE(texture(photos, markers, folder / "log.txt"), 0);
  EXPECT_TRUE(contents(markers) == before) << "no marker changed, no file left beside them";

  ASSERT_TRUE(engine::save_png(flat(96, 60), photos / "cell.png"));
  ASSERT_EQ(texture(photos, markers, folder / "log.txt"), 0);
  const auto after = contents(markers);
  ASSERT_EQ(after.size(), before.size()) << "only the markers themselves";
  // The bytes must differ from before and still decode as a PNG. The 64 pixel originals come back
  // 480 wide.
  for (const auto& [name, bytes] : after) {
    EXPECT_FALSE(bytes == before.at(name)) << name << " was textured";
    auto image = engine::decode_png(bytes);
    ASSERT_TRUE(image) << name << ": " << image.error();
    EXPECT_EQ(image->width, 480);
  }
}

TEST(TextureMarkers, AMissingMarkersFolderIsNamed) {
  test_support::TempFolder folder;
  // The folder given for the photographs exists but holds none, yet the message must speak of the
  // missing markers folder.
  EXPECT_NE(texture(folder.path(), folder / "none", folder / "log.txt"), 0);
  auto log = engine::read_file_bytes(folder / "log.txt");
  ASSERT_TRUE(log);
  const std::string text(log->begin(), log->end());
  EXPECT_NE(text.find("the markers folder " + (folder / "none").string()), std::string::npos)
      << text;
}

}  // namespace
