// The manager's table and assets: what happens before initialisation, a fresh start, the
// plain load path, asset queries, Unload keeping the objects made from bundles, the table
// surviving a screen change; the free-storage query and the load-operation family.
#include <gtest/gtest.h>

#include "content/AssetBundleLoadOperation.h"
#include "content/MobileStorageChecker.h"
#include "engine/core/layout.h"
#include "engine/image/image.h"
#include "tests/content/content_fixture.h"

namespace {

using content_test::ContentTest;
using content_test::kBase;
using qel::AssetBundleManager;

class TableTest : public ContentTest {
 protected:
  // The bundle "poster01" downloaded into the table.
  void load_poster() {
    serve("poster01");
    initialize();
    ASSERT_TRUE(download({"poster01"}));
  }
};

TEST_F(TableTest, BeforeInitialiseNothingHappensAndNothingIsCalledBack) {
  // The bundle is there to be fetched, so a request that slipped through would show in urls.
  serve("poster01");
  bool called = false;
  AssetBundleManager::DownloadAssetBundle("poster01", [&](auto...) { called = true; });
  AssetBundleManager::LoadAssetBundle("poster01", [&](auto...) { called = true; });
  AssetBundleManager::GetAssetAsync("poster01", "poster01", [&](auto...) { called = true; });
  for (int i = 0; i < 10; ++i) world.step();
  EXPECT_FALSE(called);
  EXPECT_TRUE(urls.empty());
  // No value at all before initialisation; an initialised manager with nothing loaded returns an
  // empty list instead.
  EXPECT_FALSE(AssetBundleManager::GetAllAssetBundleName().has_value());
  EXPECT_FALSE(AssetBundleManager::GetAsset("poster01", "poster01"));
  EXPECT_FALSE(AssetBundleManager::Contains("poster01", "poster01"));
  AssetBundleManager::Unload();
  EXPECT_EQ(world.find("AssetBundleManager"), nullptr) << "no host object yet";
  // Capturing starts here, so the warning about the base URL comes from the Initialized() call and
  // not from the calls above.
  engine::LogCapture log;
  EXPECT_FALSE(AssetBundleManager::Initialized());
  EXPECT_TRUE(log.contains("no base URL", engine::LogLevel::Warning));
}

TEST_F(TableTest, InitialiseMakesAPersistentHostAndAFreshStartEmptiesTheTable) {
  load_poster();
  engine::Node* host = world.find("AssetBundleManager");
  ASSERT_NE(host, nullptr);
  // The host belongs to the persistent scene rather than the current screen, which is what lets it
  // outlive a screen change.
  EXPECT_EQ(host->scene(), &world.persistent());
  EXPECT_EQ(AssetBundleManager::StateOf(context).instance.get(), host->get<AssetBundleManager>());

  engine::LogCapture log;
  // Both arguments differ from the first call, so a second Initialize that took effect would
  // change the stored URL.
  AssetBundleManager::Initialize("http://elsewhere/", 7);
  EXPECT_TRUE(log.contains("already initialized"));
  EXPECT_EQ(AssetBundleManager::StateOf(context).baseURL, base_url())
      << "a second Initialize changes nothing";

  // Taken before the restart and held across it, to show that emptying the table does not break
  // templates in use.
  auto model = AssetBundleManager::GetAsset<engine::Node>("poster01", "poster01");
  // Clearing the flag is what lets the next Initialize build a new host; with it set, the call is
  // only logged as a repeat.
  AssetBundleManager::Initialized(false);
  AssetBundleManager::Initialize(base_url(), 1);
  EXPECT_TRUE(AssetBundleManager::Initialized());
  // The old host is still read through its pointer here, before a frame has run since the restart.
  EXPECT_NE(AssetBundleManager::StateOf(context).instance.get(), host->get<AssetBundleManager>());
  EXPECT_EQ(AssetBundleManager::GetAllAssetBundleName(), std::vector<std::string>{});
  EXPECT_NE(model->find_child("Body"), nullptr) << "a template already taken stays whole";
  world.step();
  ASSERT_TRUE(download({"poster01"})) << "the new host runs downloads";
}

TEST_F(TableTest, UnloadKeepsTheObjectsAlreadyMadeFromTheBundles) {
  load_poster();
  auto model = AssetBundleManager::GetAsset<engine::Node>("poster01", "poster01");
  ASSERT_TRUE(model);
  engine::Node& parent = world.create("Content");
  engine::Node& placed = world.instantiate(*model, &parent);
  // Gives up the test's own hold on the template, so it cannot be what keeps the placed copy whole
  // after Unload.
  model.reset();

  AssetBundleManager::Unload();
  // Several frames pass, so a removal put off to a later frame would be caught too.
  for (int i = 0; i < 3; ++i) world.step();
  EXPECT_TRUE(placed.alive());
  ASSERT_NE(placed.find_child("Body"), nullptr);
  EXPECT_EQ(placed.find_child("Body")->local_position(), (engine::Vec3{0, 1, 0}));
  // An empty list, not a missing value: Unload clears the table but leaves the manager
  // initialised.
  EXPECT_EQ(AssetBundleManager::GetAllAssetBundleName(), std::vector<std::string>{});

  engine::LogCapture log;
  EXPECT_FALSE(AssetBundleManager::GetAsset<engine::Node>("poster01", "poster01"));
  EXPECT_TRUE(log.contains("'poster01' is not loaded", engine::LogLevel::Error));
  EXPECT_FALSE(AssetBundleManager::Contains("poster01", "poster01"));
}

TEST_F(TableTest, UnloadByNameRemovesOnlyThatBundle) {
  serve("poster01");
  serve("poster02");
  initialize();
  ASSERT_TRUE(download({"poster01", "poster02"}));
  AssetBundleManager::Unload("poster01");
  // Unloading an unknown name must leave the table as it is.
  AssetBundleManager::Unload("never-loaded");
  EXPECT_EQ(AssetBundleManager::GetAllAssetBundleName(), std::vector<std::string>{"poster02"});
  EXPECT_TRUE(AssetBundleManager::Contains("poster02", "poster02"));
}

TEST_F(TableTest, AssetQueriesOnALoadedBundle) {
  load_poster();
  // Opened after the load, so the log holds what the queries write and nothing from the download.
  engine::LogCapture log;
  EXPECT_TRUE(AssetBundleManager::Contains("poster01", "poster01"));
  EXPECT_FALSE(AssetBundleManager::Contains("poster01", "Poster01")) << "names are exact";
  EXPECT_FALSE(AssetBundleManager::GetAsset<engine::Node>("poster01", "missing"));
  EXPECT_FALSE(AssetBundleManager::GetAsset("poster01", "missing"));
  EXPECT_TRUE(log.entries().empty()) << "a missing asset of a loaded bundle is not an error";
  EXPECT_TRUE(AssetBundleManager::GetAsset("poster01", "poster01").as<engine::Node>());
}

TEST_F(TableTest, AsyncAssetLoadsFinishInALaterFrame) {
  load_poster();
  std::vector<std::pair<bool, bool>> answers;  // (asset present, isSuccess)
  // The first flag comes from the asset handle and the second from the manager, which lets the
  // checks below tell a missing asset from a missing bundle.
  auto cb = [&](engine::BundleAsset asset, bool ok) { answers.emplace_back(bool(asset), ok); };
  AssetBundleManager::GetAssetAsync("poster01", "poster01", cb);
  AssetBundleManager::GetAssetAsync("poster01", "missing", cb);
  // Even for a bundle already in the table, the callback does not run inside the call.
  EXPECT_TRUE(answers.empty());
  AssetBundleManager::GetAssetAsync("not-loaded", "poster01", cb);
  ASSERT_EQ(answers.size(), 1u) << "a bundle not in the table answers at once";
  // This request was made third but is answered first, because nothing has to be loaded for it.
  EXPECT_EQ(answers[0], std::make_pair(false, false));
  world.step();
  world.step();
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[1], std::make_pair(true, true));
  // isSuccess reports on the bundle, not the asset: a missing name in a loaded bundle gives no
  // asset but still true. Callers have to check the asset as well.
  EXPECT_EQ(answers[2], std::make_pair(false, true));
}

TEST_F(TableTest, PlainLoadsSkipLoadedNamesAndReportFailures) {
  load_poster();
  std::vector<std::pair<bool, std::optional<std::string>>> results;
  auto cb = [&](bool ok, std::optional<std::string> error) { results.emplace_back(ok, error); };
  // Forgets the requests made by load_poster, so the exact comparison below sees the plain loads
  // alone.
  urls.clear();
  AssetBundleManager::LoadAssetBundle("poster01", cb);
  ASSERT_EQ(results.size(), 1u) << "everything was loaded: answered at once";
  EXPECT_TRUE(results[0].first);
  EXPECT_FALSE(results[0].second);

  // Just the bundle is registered, without a manifest, since a plain load does not ask for one.
  server.add(std::string(kBase) + "poster03", {.body = bundle_bytes("poster03")});
  results.clear();
  // One name is loaded and one is not: a single request goes out, and the callback comes once for
  // the whole list.
  AssetBundleManager::LoadAssetBundle(std::vector<std::string>{"poster01", "poster03"}, cb);
  // Runs until the first answer, for at most 2000 frames; the sleep leaves real time for the
  // transfer.
  for (int i = 0; i < 2000 && results.empty(); ++i) {
    world.step();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].first);
  EXPECT_EQ(urls, std::vector<std::string>{base_url() + "poster03"}) << "no query, no manifest";
  EXPECT_EQ(AssetBundleManager::GetAllAssetBundleName(),
            (std::vector<std::string>{"poster01", "poster03"}));
  EXPECT_FALSE(engine::bundle_cache(context).has("poster03", 1)) << "plain loads are not cached";

  engine::LogCapture log;
  results.clear();
  // Nothing was registered under this name, so the load has to fail and say why.
  AssetBundleManager::LoadAssetBundle("absent", cb);
  for (int i = 0; i < 2000 && results.empty(); ++i) {
    world.step();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results[0].first);
  ASSERT_TRUE(results[0].second);
  // The logged line carries the same text that the callback received.
  EXPECT_TRUE(log.contains("error : " + *results[0].second, engine::LogLevel::Error));
}

TEST_F(TableTest, TheTableAndItsHostSurviveAScreenChange) {
  world.add_screen("Next", [] { return engine::Result<engine::NodeList>(engine::NodeList{}); });
  load_poster();
  world.load_screen("Next");
  world.step();
  EXPECT_EQ(world.screen().name(), "Next");
  EXPECT_TRUE(AssetBundleManager::StateOf(context).instance);
  EXPECT_TRUE(AssetBundleManager::GetAsset<engine::Node>("poster01", "poster01"));
  // Emptying the table first means the download has to fetch poster01 into it again, on the host
  // made before the screen change.
  AssetBundleManager::Unload();
  ASSERT_TRUE(download({"poster01"})) << "downloads run on the kept host";
}

TEST_F(TableTest, TwoContextsInOneProcessShareNoStoreCacheOrManager) {
  load_poster();
  // A download leaves two traces, this preference entry, whose key ends in the bundle name, and a
  // cached copy under version 1. Both are confirmed first, so their absence in the second context
  // means something.
  const std::string key = "km_assetbundleversioncache_poster01";
  ASSERT_TRUE(prefs().has_key(key));
  ASSERT_TRUE(engine::bundle_cache(context).has("poster01", 1));

  // A second phone in the same process, on its own folder, current from here on.
  content_test::TempFolder other_folder;
  engine::Context other;
  // The manager's static calls act on the current context, so from here they reach `other`, while
  // prefs() and StateOf(context) still reach the first one.
  engine::Context::Use other_in_use(other);
  engine::device(other).set_data_folder(other_folder.path());
  engine::World other_world(other);
  EXPECT_FALSE(engine::preferences(other).has_key(key));
  EXPECT_FALSE(engine::bundle_cache(other).has("poster01", 1));
  EXPECT_NE(engine::bundle_cache(other).folder(), engine::bundle_cache(context).folder());
  EXPECT_FALSE(AssetBundleManager::Initialized()) << "the other context's manager never started";
  EXPECT_FALSE(AssetBundleManager::GetAsset<engine::Node>("poster01", "poster01"));

  // The same URL and version as in the first context, so the separation cannot come from different
  // settings.
  AssetBundleManager::AssetBundleDirectoryURL(base_url());
  AssetBundleManager::Initialize(base_url(), 1);
  EXPECT_EQ(other_world.find("AssetBundleManager"),
            &AssetBundleManager::StateOf(other).instance->node());
  (void)engine::preferences(other).set_text(key, "1");
  EXPECT_EQ(AssetBundleManager::GetAllAssetBundleName(), std::vector<std::string>{});
  EXPECT_NE(prefs().get_text(key), "1");
  // Read through StateOf because the plain calls now answer for the other context.
  EXPECT_EQ(AssetBundleManager::StateOf(context).bundleDic->size(), 1u)
      << "the first context's table is untouched";
}

TEST_F(ContentTest, StorageIsReadAfreshOnEveryCall) {
  device().set_free_storage_override(123456789);
  EXPECT_EQ(qel::MobileStorageChecker::StorageAvailable(), 123456789u);
  // A second value right after the first would expose a cached answer.
  device().set_free_storage_override(42);
  EXPECT_EQ(qel::MobileStorageChecker::StorageAvailable(), 42u);
  // Removing the override goes back to the real file system.
  device().set_free_storage_override(std::nullopt);
  auto real = engine::read_file_system(device().temporary_cache_path());
  ASSERT_TRUE(real.ok());
  // Free space can change between the two reads, so they may differ by up to 64 MiB.
  EXPECT_NEAR(static_cast<double>(qel::MobileStorageChecker::StorageAvailable()),
              static_cast<double>(real->bytes()), 64.0 * 1024 * 1024);
}

TEST_F(ContentTest, StorageCheckerInstanceIsMadeOnDemandAndAgainOnceDestroyed) {
  qel::MobileStorageChecker* first = qel::MobileStorageChecker::Instance();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->node().name(), "MobileStorageChecker");
  EXPECT_EQ(qel::MobileStorageChecker::Instance(), first);
  world.destroy(first->node());
  // The step lets the destruction take effect before the instance is asked for again.
  world.step();
  qel::MobileStorageChecker* second = qel::MobileStorageChecker::Instance();
  ASSERT_NE(second, nullptr);
  // Comparing with the old pointer would prove nothing, as a new object may reuse the same
  // address; being alive and found in the world is what counts.
  EXPECT_TRUE(second->alive());
  EXPECT_EQ(world.find("MobileStorageChecker"), &second->node());
}

TEST_F(TableTest, AnAssetOperationWaitsForItsBundleAndCanBeAwaited) {
  serve("poster01");
  initialize();
  // Made before the bundle is downloaded, and shared so that the routine and the test can both use
  // it.
  auto op = std::make_shared<qel::AssetBundleLoadAssetOperationFull>(
      "poster01", "poster01", std::type_index(typeid(engine::Node)));
  bool resumed = false;
  std::shared_ptr<const engine::Node> got;
  engine::Node& runner = world.create("Runner");
  auto& host = runner.add<qel::MobileStorageChecker>();  // any component can run a routine
  // The lambda captures nothing and takes its data as parameters. The closure is a temporary that
  // is gone after this statement, while a coroutine keeps its parameters in its own frame;
  // captures would dangle at the first resume. The two references are to locals of the test.
  host.start_routine([](std::shared_ptr<qel::AssetBundleLoadAssetOperationFull> op, bool& resumed,
                        std::shared_ptr<const engine::Node>& got) -> engine::Routine {
    co_await *op;
    resumed = true;
    got = op->GetAsset<engine::Node>();
  }(op, resumed, got));
  for (int i = 0; i < 5; ++i) world.step();
  EXPECT_FALSE(resumed) << "waits while the bundle is not in the table";
  // True means there is still something to wait for; it turns false once the asset has been taken
  // from the loaded bundle.
  EXPECT_TRUE(op->MoveNext());
  ASSERT_TRUE(download({"poster01"}));
  for (int i = 0; i < 3; ++i) world.step();
  EXPECT_TRUE(resumed);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->name(), "poster01");
  EXPECT_FALSE(op->MoveNext());
  EXPECT_FALSE(op->GetAsset<engine::Image>()) << "only the type it was asked for";

  // Wraps an asset that is already at hand, so it is done from the start and has nothing to update
  // or wait on.
  qel::AssetBundleLoadAssetOperationSimulation sim(
      op->GetAsset(std::type_index(typeid(engine::Node))));
  EXPECT_TRUE(sim.IsDone());
  EXPECT_FALSE(sim.Update());
  EXPECT_TRUE(sim.GetAsset<engine::Node>());
  EXPECT_FALSE(sim.GetAsset<engine::Image>());
  EXPECT_EQ(sim.Current(), nullptr);

  // Another context has a manager of its own, not initialised.
  engine::Context other;
  engine::Context::Use other_in_use(other);
  qel::AssetBundleLoadAssetOperationFull orphan("poster01", "poster01",
                                                std::type_index(typeid(engine::Node)));
  // Update is where the operation looks for its bundle. Under the initialised manager above a
  // missing bundle meant waiting; here, with none initialised, one call ends it with an error
  // text.
  orphan.Update();
  EXPECT_TRUE(orphan.IsDone()) << "fails rather than waiting forever without a manager";
  EXPECT_FALSE(orphan.m_DownloadingError.empty());
}

}  // namespace
