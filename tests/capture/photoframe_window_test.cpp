// The photo-frame screen in a real window under a virtual X server, used with the mouse:
// the capture control, save and cancel, and the saved photo in the run's data folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/image/codec.h"
#include "tests/support/temp_folder.h"
#include "tests/support/virtual_display.h"

namespace {

namespace fs = std::filesystem;

// The search resumes one character after each hit, so overlapping matches count: "aa" is found
// twice in "aaa".
std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(PhotoframeWindow, TheMouseCapturesSavesIntoTheDataFolderAndCancels) {
  if (auto missing = test_support::missing_window_program({"xdotool"})) GTEST_SKIP() << *missing;
  test_support::TempFolder out;
  // The script gets the program and the output folder as arguments. Everything checked below is
  // read from that folder after the run has ended, so a failed run stops the test here and prints
  // both logs.
  const std::string command =
      std::string("bash ") + PHOTOFRAME_WINDOW_RUN + " " + QEL_PROGRAM + " " + out.path().string();
  ASSERT_EQ(test_support::run_in_virtual_display(command, out / "run.txt"), 0)
      << std::ifstream(out / "run.txt").rdbuf() << std::ifstream(out / "trace" / "qel.log").rdbuf();

  const fs::path gallery = out / "phone" / "external" / "DCIM" / "QEL AR";
  std::size_t photos = 0;
  // This iterator throws when the folder is missing, so a run that saved nothing fails here too.
  for (const auto& entry : fs::directory_iterator(gallery)) {
    ++photos;
    auto bytes = engine::read_file_bytes(entry.path());
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    auto image = engine::decode_jpeg(*bytes);
    ASSERT_TRUE(image.ok()) << entry.path() << ": " << image.error();
    EXPECT_EQ(image->width, 540);
    EXPECT_EQ(image->height, 960);
  }
  EXPECT_EQ(photos, 1u) << "the second capture was cancelled";

  std::ifstream trace(out / "trace/trace.jsonl");
  std::string all((std::istreambuf_iterator<char>(trace)), {});
  // Two captures but one save: two shutter clicks and a single media scan. The match is on raw
  // text, so it depends on the trace having no space after the colon.
  EXPECT_EQ(count(all, R"("clip":"shutter_click")"), 2u) << all;
  EXPECT_EQ(count(all, R"("event":"media.scan")"), 1u) << all;
  const auto last_orientation = all.rfind(R"("event":"orientation")");
  ASSERT_NE(last_orientation, std::string::npos);
  // The search starts at the last orientation event, so an AutoRotation set earlier in the run
  // cannot satisfy it.
  EXPECT_NE(all.find(R"("setting":"AutoRotation")", last_orientation), std::string::npos)
      << "cancel frees the orientation";
}

}  // namespace
