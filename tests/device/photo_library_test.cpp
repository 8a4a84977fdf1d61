// The iOS photo library: a copy stored and the file name answered in the next frame, or the
// error code the device is set to answer with, and a failed copy answered as a write failure.
#include "engine/device/photo_library.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "engine/device/device.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;

class PhotoLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Puts the library's storage under the temporary folder, so stored copies land where the tests
    // can look for them.
    engine::device(world.context()).set_data_folder(folder.path());
    photo = folder / "20261223201500.png";
    std::ofstream(photo, std::ios::binary) << "jpeg bytes";
  }

  // The callback writes to a local variable by reference, so the answer has to arrive within the
  // single step taken here. An empty optional means no answer came, which stays distinct from an
  // empty text.
  std::optional<std::string> save_and_wait(const fs::path& which) {
    std::optional<std::string> answer;
    engine::PhotoLibrary::of(world).save(which, [&](const std::string& a) { answer = a; });
    EXPECT_FALSE(answer) << "answered in the frame that asked";
    world.step();
    return answer;
  }

  // Members are destroyed in reverse order, so the world goes before the folder it stores into.
  TempFolder folder;
  engine::World world;
  fs::path photo;
};

TEST_F(PhotoLibraryTest, StoresACopyAndAnswersItsFileName) {
  EXPECT_EQ(save_and_wait(photo), "20261223201500.png");
  const fs::path stored = folder / "photo-library" / "20261223201500.png";
  std::ifstream in(stored, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "jpeg bytes");
  EXPECT_EQ(engine::PhotoLibrary::of(world).stored(), std::vector<fs::path>{stored});
  EXPECT_TRUE(fs::exists(photo)) << "the original is the caller's to delete";
}

TEST_F(PhotoLibraryTest, AnswersTheSetErrorCodeOrAWriteFailureAndStoresNothing) {
  engine::device(world.context()).set_photo_library_error("-3311");
  EXPECT_EQ(save_and_wait(photo), "-3311");
  // Clearing the set error returns the library to real copying, so the next answer comes from the
  // source file being absent.
  engine::device(world.context()).set_photo_library_error(std::nullopt);
  EXPECT_EQ(save_and_wait(folder / "missing.png"), engine::PhotoLibrary::kWriteFailed);
  // is_empty throws for a folder that does not exist, so this also expects the library folder to
  // have been created although nothing was stored.
  EXPECT_TRUE(fs::is_empty(folder / "photo-library")) << "no half-written copy is left";
  EXPECT_TRUE(engine::PhotoLibrary::of(world).stored().empty());
}

}  // namespace
