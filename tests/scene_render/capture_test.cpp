// Screen capture: the PNG file appears in the persistent-data folder a frame or more after
// the request, never in the frame that asked, holds exactly the screen's pixels, and bad
// requests or failed writes leave no file behind.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "engine/core/log.h"
#include "engine/image/codec.h"
#include "scene_fixture.h"

namespace engine {
namespace {

using namespace scene_test;
namespace fs = std::filesystem;

// Asks for the capture in Update and looks for the file later in the same frame.
struct Capturer : Component {
  std::string name;
  bool ask = false;
  bool seen_same_frame = false;
  void Update() override {
    if (!ask) return;
    ask = false;
    Status s = FrameRenderer::of(world()).capture_screen(name);
    EXPECT_TRUE(s.ok()) << s.error();
    start_routine(look_at_end_of_frame());
  }
  Routine look_at_end_of_frame() {
    co_await wait_end_of_frame();
    seen_same_frame = fs::exists(fs::path(device(context()).persistent_data_path()) / name);
  }
};

class CaptureTest : public SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    std::random_device rd;
    folder = fs::temp_directory_path() / ("qel-capture-" + std::to_string(rd()));
    fs::create_directories(folder);
    device().set_persistent_data_path(folder / "persistent");
    device().set_screen_size({40, 30});
    camera->background = {0.2f, 0.4f, 0.6f, 1};
    drawer("Quad", MeshShape::Quad, {0, 0, 2}, {1, 0, 0, 1}, {2, 2, 1});
    renderer().capture_written.add_listener(
        [this](const CaptureResult& r) { results.push_back(r); });
  }
  void TearDown() override {
    SceneTest::TearDown();
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
  // Steps until `file` exists; returns the frames it took, or -1. The writer is a thread of
  // its own, so the bound is wall time, generous enough for a loaded machine.
  int steps_until_exists(const fs::path& file) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int i = 1; std::chrono::steady_clock::now() < give_up; ++i) {
      world.step();
      if (fs::exists(file)) return i;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return -1;
  }
  fs::path folder;
  std::vector<CaptureResult> results;
};

TEST_F(CaptureTest, TheFileAppearsFramesAfterTheRequestWithTheScreensPixels) {
  Capturer& capturer = world.create("Capturer").add<Capturer>();
  capturer.name = "ScreenShot.png";
  const fs::path file = folder / "persistent" / "ScreenShot.png";
  capturer.ask = true;
  world.step();
  EXPECT_FALSE(capturer.seen_same_frame);
  EXPECT_FALSE(fs::exists(file));
  const Image drawn = screen().read_back();
  ASSERT_GT(steps_until_exists(file), 0);

  Result<Bytes> bytes = read_file_bytes(file);
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  Result<Image> decoded = decode_png(*bytes);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded->width, 40);
  EXPECT_EQ(decoded->height, 30);
  EXPECT_EQ(decoded->rgba, drawn.rgba);
  EXPECT_EQ(at(*decoded, 20, 15), kRed);

  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].ok()) << results[0].error;
  EXPECT_EQ(results[0].path, file);
  EXPECT_EQ(results[0].bytes, fs::file_size(file));
  // Only the file itself is left in the folder: no temporary names.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder / "persistent")) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST_F(CaptureTest, InLockstepTheFileAppearsExactlyOneFrameLater) {
  renderer().set_lockstep(true);
  renderer().set_draw_mode(DrawMode::WhenNeeded);
  const fs::path file = folder / "exact.png";
  ASSERT_TRUE(renderer().capture_screen(file, 2).ok());
  world.step();
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(renderer().frames_drawn(), 1u);  // drawn for the capture only
  world.step();
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(renderer().frames_drawn(), 1u);
  Result<Image> decoded = load_image(file);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded->width, 80);  // twice the screen, pixels doubled
  EXPECT_EQ(decoded->height, 60);
  EXPECT_EQ(at(*decoded, 40, 30), kRed);
  EXPECT_EQ(at(*decoded, 0, 0), at(*decoded, 1, 1));
}

TEST_F(CaptureTest, ANewCaptureReplacesAnOldFileWhole) {
  const fs::path file = folder / "again.png";
  ASSERT_TRUE(write_file_atomic(file, Bytes{'o', 'l', 'd'}).ok());
  ASSERT_TRUE(renderer().capture_screen(file).ok());
  renderer().set_lockstep(true);
  world.step();
  world.step();
  Result<Image> decoded = load_image(file);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded->width, 40);
}

TEST_F(CaptureTest, BadRequestsAreRefusedAndWriteFailuresLeaveNoFile) {
  EXPECT_FALSE(renderer().capture_screen("").ok());
  EXPECT_FALSE(renderer().capture_screen("shot.png", 0).ok());
  EXPECT_FALSE(renderer().capture_screen("shot.png", 9).ok());
  Status missing = renderer().capture_screen(folder / "no-such-folder" / "shot.png");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("no-such-folder"), std::string::npos) << missing.error();
  EXPECT_EQ(renderer().captures_pending(), 0u);

  // The folder goes away between the request and the write.
  fs::create_directories(folder / "gone");
  ASSERT_TRUE(renderer().capture_screen(folder / "gone" / "shot.png").ok());
  fs::remove(folder / "gone");
  LogCapture log;
  renderer().set_lockstep(true);
  world.step();
  world.step();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results[0].ok());
  EXPECT_TRUE(log.contains("gone", LogLevel::Error));
  EXPECT_FALSE(fs::exists(folder / "gone"));
  EXPECT_EQ(renderer().captures_pending(), 0u);
}

TEST_F(CaptureTest, CapturesAskedForAreWrittenEvenWhenTheWorldEnds) {
  const fs::path file = folder / "last.png";
  {
    World other;
    other.use_fixed_step(1.0 / 60);
    other.create("Eye").add<ViewCamera>();
    ASSERT_TRUE(FrameRenderer::of(other).capture_screen(file).ok());
    other.step();
  }
  EXPECT_TRUE(load_image(file).ok());
}

}  // namespace
}  // namespace engine
