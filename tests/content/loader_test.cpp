// The bundle test screen (scenes/BundleTest.json): the loader downloads "forest" when the
// screen starts and places one copy under the cloud image target, does nothing when the
// table already holds a bundle, and retries 1.3 s after a failure, for as long as the screen
// lives.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "app/Const.h"
#include "content/register_content_components.h"
#include "engine/ar/ar.h"
#include "tests/content/content_fixture.h"

namespace {

using content_test::ContentTest;
using content_test::kBase;
using qel::AssetBundleManager;

// Each test decides what the server answers for "forest", then opens the screen and steps the
// world; the download is started by the screen, not by the test.
class LoaderTest : public ContentTest {
 protected:
  static void SetUpTestSuite() {
    engine::register_ar_components();
    qel::register_content_components();
  }
  void SetUp() override {
    // The base set-up comes first: it gives the context its data folder and preferences, fixes the
    // step at 1/60 s and starts recording requests in urls.
    ContentTest::SetUp();
    // Points the screen's own downloads at the local server; the first test checks that the
    // manager ends up with this URL.
    ASSERT_TRUE(qel::Const::URL::OverrideAssetBundleURL(context, base_url()).ok());
    world.set_screen_folder(std::filesystem::path(QEL_SOURCE_DIR) / "scenes");
    // The model sits elsewhere in its bundle; the loader moves it to the target's origin.
    engine::ArchiveWriter writer;
    // Position and scale both differ from the defaults, so a test can tell a reset position from a
    // kept scale.
    EXPECT_TRUE(writer
                    .add_bytes("templates.json", engine::EntryKind::Templates,
                               R"({"templates": [{"name": "forest", "position": [5, 6, 7],
                                   "scale": [2, 2, 2], "children": [{"name": "Tree"}]}]})")
                    .ok());
    EXPECT_TRUE(writer.write(tmp / "forest.bundle").ok());
    std::ifstream in(tmp / "forest.bundle", std::ios::binary);
    forest.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The copies of "forest" placed under the image target.
  std::vector<engine::Node*> placed() {
    // Stays empty when there is no target on the screen. The alive() check leaves out copies that
    // are destroyed but still listed as children.
    std::vector<engine::Node*> out;
    if (engine::Node* target = world.find("CloudImageTarget"))
      for (const auto& child : target->children())
        if (child->name() == "forest" && child->alive()) out.push_back(child.get());
    return out;
  }
  bool run_until_placed(double seconds) {
    // Two limits apply: `seconds` of world time, where 5 is 300 steps, and 10 s of real time. The
    // short sleep gives the real server time to answer, as world time runs on regardless.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    double end = world.time() + seconds;
    while (placed().empty() && world.time() < end && std::chrono::steady_clock::now() < deadline) {
      world.step();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return !placed().empty();
  }
  std::string forest;
};

TEST_F(LoaderTest, DownloadsForestWhenTheScreenStartsAndPlacesOneCopyAtTheTarget) {
  // No manifest is registered beside the bundle, so the download has to complete without one from
  // the server.
  server.add(std::string(kBase) + "forest", {.body = forest});
  ASSERT_TRUE(world.open_screen("BundleTest").ok());
  ASSERT_TRUE(run_until_placed(5));
  // Half a second more, in which a second copy would show up.
  for (int i = 0; i < 30; ++i) world.step();
  ASSERT_EQ(placed().size(), 1u);
  engine::Node& model = *placed()[0];
  EXPECT_EQ(model.local_position(), (engine::Vec3{0, 0, 0}));
  EXPECT_EQ(model.local_scale(), (engine::Vec3{2, 2, 2})) << "the template's scale stays";
  EXPECT_NE(model.find_child("Tree"), nullptr);
  EXPECT_EQ(AssetBundleManager::AssetBundleDirectoryURL(), base_url());
}

TEST_F(LoaderTest, DoesNothingWhenTheTableAlreadyHoldsABundle) {
  serve("poster01");
  server.add(std::string(kBase) + "forest", {.body = forest});
  initialize();
  ASSERT_TRUE(download({"poster01"}));
  // Drops the requests of the poster download, so whatever urls holds later came from the screen.
  urls.clear();
  ASSERT_TRUE(world.open_screen("BundleTest").ok());
  // One second of frames. "forest" is being served, so an unwanted download would be seen both in
  // urls and under the target.
  for (int i = 0; i < 60; ++i) world.step();
  EXPECT_TRUE(urls.empty());
  EXPECT_TRUE(placed().empty());
}

TEST_F(LoaderTest, RetriesOnePointThreeSecondsAfterAFailure) {
  server.add(std::string(kBase) + "forest", {.status = 500, .body = "down"});
  double failed_at = -1;
  AssetBundleManager::set_download_observer(
      context, [&](float, std::int32_t, bool, std::optional<std::string> e) {
        // The test on failed_at keeps the time of the first failure; later ones do not move it.
        if (e && !e->empty() && failed_at < 0) failed_at = world.time();
      });
  engine::LogCapture log;
  ASSERT_TRUE(world.open_screen("BundleTest").ok());
  while (failed_at < 0 && world.time() < 5) {
    world.step();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_GE(failed_at, 0);
  std::size_t requests_at_failure = urls.size();
  // From here the same path answers with the bundle, so the next try can succeed.
  server.add(std::string(kBase) + "forest", {.body = forest});
  // Stops 0.05 s, or three frames, short of the 1.3 s delay, so an early retry would raise the
  // request count.
  world.run_until(failed_at + 1.25);
  EXPECT_EQ(urls.size(), requests_at_failure) << "nothing before 1.3 s";
  ASSERT_TRUE(run_until_placed(5));
  EXPECT_EQ(placed().size(), 1u);
  EXPECT_TRUE(log.contains("retrying", engine::LogLevel::Warning));
}

// A server that stays down: the retries go on with one manager host and one waiting timer at
// a time and a few log lines for each failure (none for each frame), and end with the screen.
TEST_F(LoaderTest, RetriesAgainstADownServerStayBoundedAndEndWithTheScreen) {
  server.add(std::string(kBase) + "forest", {.status = 500, .body = "down"});
  world.add_screen("Other", [] {
    return engine::Result<std::vector<std::unique_ptr<engine::Node>>>(
        std::vector<std::unique_ptr<engine::Node>>{});
  });
  // A snapshot taken inside the failure callback: how many routines run in the world and how many
  // live manager hosts sit among the persistent roots.
  struct AtFailure {
    std::size_t routines, hosts;
  };
  std::vector<AtFailure> failures;
  engine::LogCapture log;
  AssetBundleManager::set_download_observer(
      context, [&](float, std::int32_t, bool, std::optional<std::string> e) {
        if (!e || e->empty()) return;
        std::size_t hosts = 0;
        for (const auto& root : world.persistent().roots())
          if (root->name() == "AssetBundleManager" && root->alive()) ++hosts;
        failures.push_back({world.routines().running(), hosts});
      });
  ASSERT_TRUE(world.open_screen("BundleTest").ok());
  // Six failures have five waits of 1.3 s between them, 6.5 s or 390 frames of world time. The
  // limit is in real time so that a stalled run still ends.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (failures.size() < 6 && std::chrono::steady_clock::now() < give_up) {
    world.step();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ASSERT_EQ(failures.size(), 6u);
  // The second failure is the baseline and the first is left out, so the routine count must hold
  // steady from one retry to the next. A timer or host left behind by each try would make the
  // numbers climb.
  for (std::size_t i = 2; i < failures.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(failures[i].routines, failures[1].routines);
    EXPECT_EQ(failures[i].hosts, 1u);
  }

  ASSERT_TRUE(world.open_screen("Other").ok());
  const std::size_t requests = urls.size();
  // Four seconds cover three retry delays (3.9 s), so a surviving timer would have sent a request
  // by then.
  world.run_until(world.time() + 4);
  EXPECT_EQ(urls.size(), requests) << "no retry outlives the screen";
  EXPECT_EQ(failures.size(), 6u);
  const auto warnings =
      std::count_if(log.entries().begin(), log.entries().end(),
                    [](const auto& e) { return e.level >= engine::LogLevel::Warning; });
  // The cap is 18 lines for six failures. The 240 or so frames run since the screen change alone
  // would exceed it if each logged a warning.
  EXPECT_LE(warnings, 3 * 6) << "a few lines for each failure, none for each frame";
}

}  // namespace
