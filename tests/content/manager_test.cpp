// AssetBundleManager downloads against a real server on 127.0.0.1: the manifest checksum
// test with its preference entries and cache clearing, the time-stamp queries, the calls a
// caller receives (progress, fileIndex, failure or completion), "STORAGE", transfer faults and
// names that must never reach the disk.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <regex>

#include "content/MobileStorageChecker.h"
#include "tests/content/content_fixture.h"

namespace {

using content_test::Call;
using content_test::ContentTest;
using content_test::kBase;
using qel::AssetBundleManager;
using test_support::FaultReply;

// The checksum's preference key is a fixed prefix followed by the bundle name. The tests below
// read a decimal text under it, and build the same key by hand for "fresh" and for the refused
// names.
constexpr char kKey[] = "km_assetbundleversioncache_poster01";

// Keeps two logs on top of the base fixture: cache actions as "action name", such as "store
// poster01", and the keys of changed preferences. Tests compare whole lists, so an extra action or
// a wrong order fails. Clear a log before the step to be checked, or earlier entries remain in it.
class DownloadTest : public ContentTest {
 protected:
  void SetUp() override {
    ContentTest::SetUp();
    // Both observers are set before a test body runs, so the first store and the first preference
    // write are logged. They capture this and write into the members of the fixture.
    engine::bundle_cache(context).set_observer([this](const engine::BundleCacheEvent& e) {
      cache_events.push_back(std::string(engine::bundle_cache_action_name(e.action)) + " " +
                             e.name);
    });
    prefs().set_observer([this](const engine::PrefsChange& c) { pref_writes.push_back(c.key); });
  }
  // Counts the bundle's own path. Manifest requests have another path and do not show up here. The
  // numbers add up over the whole test: a second download raises requests from 1 to 2, and a cache
  // hit leaves it at 1.
  engine::PathTraffic bundle_traffic(const std::string& name = "poster01") {
    return server.traffic(std::string(kBase) + name);
  }
  std::vector<std::string> cache_events;
  std::vector<std::string> pref_writes;
};

// Progress calls, then exactly one completion with fileIndex = the number of names.
void expect_completed_sequence(const std::vector<Call>& calls, std::int32_t names) {
  // Guards the calls.back() below, which is undefined on an empty vector. ASSERT leaves this
  // helper, not the test that called it.
  ASSERT_FALSE(calls.empty());
  // Runs over all calls but the last. With a single call the loop body is skipped and just the
  // completion is checked.
  for (std::size_t i = 0; i + 1 < calls.size(); ++i) {
    EXPECT_FALSE(calls[i].isComplete);
    EXPECT_FALSE(calls[i].failed());
    EXPECT_GE(calls[i].progress, 0.0f);
    // Progress must stay below 1 until the completion, so a caller may take exactly 1 as the end.
    EXPECT_LT(calls[i].progress, 1.0f);
  }
  const Call& last = calls.back();
  EXPECT_TRUE(last.isComplete);
  EXPECT_EQ(last.progress, 1.0f);
  // On completion the index is one past the last file: 1 after one name, 2 after two.
  EXPECT_EQ(last.fileIndex, names);
  EXPECT_FALSE(last.error.has_value());
}

TEST_F(DownloadTest, FirstRunStoresTheChecksumThenTheSameChecksumServesTheCachedCopy) {
  std::string bytes = serve("poster01");
  initialize();
  ASSERT_TRUE(download({"poster01"}));
  expect_completed_sequence(calls, 1);
  EXPECT_EQ(prefs().get_text(kKey), std::to_string(crc_of(bytes)));
  EXPECT_EQ(cache_events, std::vector<std::string>{"store poster01"}) << "no clear on a first run";
  EXPECT_EQ(AssetBundleManager::GetAllAssetBundleName(), std::vector<std::string>{"poster01"});
  auto model = AssetBundleManager::GetAsset<engine::Node>("poster01", "poster01");
  ASSERT_TRUE(model);
  EXPECT_NE(model->find_child("Body"), nullptr);

  // Manifest first, then the bundle, each with its own time stamp.
  ASSERT_EQ(urls.size(), 2u);
  // Fourteen digits right at the end of the address, with nothing after them.
  std::regex stamp("\\?t=\\d{14}$");
  EXPECT_TRUE(urls[0].starts_with(base_url() + "poster01.manifest?t=")) << urls[0];
  EXPECT_TRUE(std::regex_search(urls[0], stamp)) << urls[0];
  EXPECT_TRUE(urls[1].starts_with(base_url() + "poster01?t=")) << urls[1];
  EXPECT_TRUE(std::regex_search(urls[1], stamp)) << urls[1];

  // The next AR visit: the table is emptied, the same checksum is read again.
  AssetBundleManager::Unload();
  // Both logs start afresh, so what they hold below comes from the second visit alone.
  pref_writes.clear();
  cache_events.clear();
  ASSERT_TRUE(download({"poster01"}));
  expect_completed_sequence(calls, 1);
  EXPECT_TRUE(pref_writes.empty()) << "nothing is written for an unchanged checksum";
  EXPECT_EQ(cache_events, std::vector<std::string>{"hit poster01"});
  // The count is a total: the one request is that of the first visit. The manifest count of 2
  // below shows that the checksum is asked for again even when the bundle comes from the cache.
  EXPECT_EQ(bundle_traffic().requests, 1u) << "no bundle request crossed the wire";
  EXPECT_EQ(server.traffic(std::string(kBase) + "poster01.manifest").requests, 2u);
  EXPECT_TRUE(AssetBundleManager::GetAsset<engine::Node>("poster01", "poster01"));
}

TEST_F(DownloadTest, AChangedChecksumClearsTheCachedCopiesAndDownloadsAfresh) {
  std::string first = serve("poster01");
  initialize();
  ASSERT_TRUE(download({"poster01"}));
  // A copy of another version must go too: clearing is by name.
  std::filesystem::path other = *engine::bundle_cache(context).entry_path("poster01", 5);
  // Copying the file of version 1 to the path of version 5 plants a second version without a
  // second download.
  std::filesystem::copy_file(*engine::bundle_cache(context).entry_path("poster01", 1), other);

  std::string changed = serve("poster01", 1000);
  AssetBundleManager::Unload();
  cache_events.clear();
  ASSERT_TRUE(download({"poster01"}));
  expect_completed_sequence(calls, 1);
  EXPECT_EQ(prefs().get_text(kKey), std::to_string(crc_of(changed)));
  // The order matters: a clear by name after the store would remove the new copy as well.
  EXPECT_EQ(cache_events, (std::vector<std::string>{"clear poster01", "store poster01"}));
  EXPECT_FALSE(std::filesystem::exists(other));
  EXPECT_EQ(bundle_traffic().requests, 2u);
  // The byte count covers both transfers, so each body must have crossed the wire once and in
  // full.
  EXPECT_EQ(bundle_traffic().body_bytes, first.size() + changed.size());
}

// From now on the store's database refuses every write, as a damaged or full one would.
void refuse_preference_writes(const std::filesystem::path& database) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  // A trigger is kept in the database file, so it also binds the connection the store itself has
  // open and outlasts the one closed below. It aborts inserts into the table and leaves reads
  // working.
  int rc = sqlite3_exec(db,
                        "CREATE TRIGGER refuse BEFORE INSERT ON preference "
                        "BEGIN SELECT RAISE(ABORT, 'writes refused'); END;",
                        nullptr, nullptr, &error);
  EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
  // SQLite allocates the message, so SQLite must free it. The pointer is still null when the
  // statement succeeded, which sqlite3_free accepts.
  sqlite3_free(error);
  sqlite3_close(db);
}

TEST_F(DownloadTest, AChecksumTheStoreCannotKeepIsReportedAndNoCachedCopyIsTrusted) {
  serve("poster01");
  initialize();
  // The trigger names the preference table, which must exist by now, and it has to be in place
  // before the download tries to write its checksum.
  refuse_preference_writes(tmp / "prefs.db");
  engine::LogCapture log;
  ASSERT_TRUE(download({"poster01"})) << "the download itself goes on";
  EXPECT_FALSE(prefs().has_key(kKey));
  EXPECT_TRUE(log.contains("checksum of 'poster01' could not be stored", engine::LogLevel::Error));

  // The bundle changes on the server. No checksum was kept to tell, so the cached copy
  // must not be served.
  std::string changed = serve("poster01", 1000);
  AssetBundleManager::Unload();
  cache_events.clear();
  ASSERT_TRUE(download({"poster01"}));
  // The key is missing just as on a first run, where no clear is logged. The difference is the
  // copy that the earlier download left in the cache.
  EXPECT_EQ(cache_events, (std::vector<std::string>{"clear poster01", "store poster01"}));
  EXPECT_EQ(bundle_traffic().requests, 2u);
  auto model = AssetBundleManager::GetAsset<engine::Node>("poster01", "poster01");
  EXPECT_TRUE(model);
}

TEST_F(DownloadTest, AMissingOrUnreadableManifestChangesNothingAndTheBundleIsStillFetched) {
  std::string bytes = serve("poster01");
  initialize();
  ASSERT_TRUE(download({"poster01"}));
  // Taken before the faulty manifests are served, so each case can show that the old checksum
  // survived.
  const std::string stored = prefs().get_text(kKey);
  struct Case {
    const char* what;
    FaultReply manifest;
  };
  // Each reply yields no usable checksum. "12ab" begins with digits but does not end with them,
  // and 4294967296 is 2^32, one more than 32 bits can hold.
  std::vector<Case> cases = {
      {"missing", {.status = 404, .body = "no"}},
      {"no CRC line", {.body = "ManifestFileVersion: 0\nHash: abc\n"}},
      {"not a number", {.body = "CRC: 12ab\n"}},
      {"too big", {.body = "CRC: 4294967296\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    engine::LogCapture log;
    server.add(std::string(kBase) + "poster01.manifest", c.manifest);
    // Unload empties the table of loaded bundles but leaves the cached files, so the next download
    // can still be a hit.
    AssetBundleManager::Unload();
    pref_writes.clear();
    cache_events.clear();
    ASSERT_TRUE(download({"poster01"}));
    EXPECT_TRUE(pref_writes.empty());
    EXPECT_EQ(prefs().get_text(kKey), stored);
    EXPECT_EQ(cache_events, std::vector<std::string>{"hit poster01"}) << "served from the cache";
    EXPECT_TRUE(log.contains("manifest of 'poster01'", engine::LogLevel::Warning));
  }
  // Without a cached copy the missing manifest still leads to a download, and no entry.
  server.add(std::string(kBase) + "fresh", {.body = bundle_bytes("fresh")});
  ASSERT_TRUE(download({"fresh"}));
  EXPECT_FALSE(prefs().has_key("km_assetbundleversioncache_fresh"));
  EXPECT_EQ(server.traffic(std::string(kBase) + "fresh").requests, 1u);
}

TEST_F(DownloadTest, ABaseAddressWithAQueryGetsAmpersandBeforeTheTimeStamp) {
  // One handler answers both addresses, so the manifest request reads a bundle: no checksum.
  std::string bytes = bundle_bytes("poster01");
  // The handler is found by the path before the question mark. The bundle name ends up inside the
  // query text, so manifest and bundle requests arrive at the same place.
  server.add("/get", {.body = bytes});
  AssetBundleManager::AssetBundleDirectoryURL(server.url("/get?path=/kavendi/QEL/android/"));
  AssetBundleManager::Initialize(AssetBundleManager::AssetBundleDirectoryURL(), 1);
  engine::LogCapture log;
  ASSERT_TRUE(download({"poster01"}));
  ASSERT_EQ(urls.size(), 2u);
  // The base already holds a question mark, so the stamp must follow as a further parameter. The
  // optional ".manifest" lets one pattern fit both addresses.
  std::regex with_amp("\\?path=/kavendi/QEL/android/poster01(\\.manifest)?&t=\\d{14}$");
  EXPECT_TRUE(std::regex_search(urls[0], with_amp)) << urls[0];
  EXPECT_TRUE(std::regex_search(urls[1], with_amp)) << urls[1];
}

TEST_F(DownloadTest, FreeStorageDippingBelowTheLimitStopsTheTransferWithStorage) {
  std::string bytes = serve("poster01", 300000);
  // Replaces the reply that serve() set up. At twice its size per second the body takes about half
  // a second, which leaves time to change the storage while the transfer is under way.
  server.add(std::string(kBase) + "poster01",
             {.body = bytes, .bytes_per_second = bytes.size() * 2});
  initialize();
  device().set_free_storage_override(1ull << 30);
  AssetBundleManager::DownloadAssetBundle("poster01", recorder());
  // Two polls with short storage, then plenty again for the rest of the transfer.
  while (calls.size() < 2) {
    // Steps until two calls have come in, so the transfer is running before storage drops. The
    // short sleep gives the server time to send.
    world.step();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // One byte under the limit counts as short, and the limit itself is used again after one step.
  // The dip must end the download although storage has recovered by the next poll.
  device().set_free_storage_override(AssetBundleManager::STORAGE_OFFSET - 1);
  world.step();
  device().set_free_storage_override(AssetBundleManager::STORAGE_OFFSET);
  ASSERT_TRUE(run_download());
  ASSERT_EQ(failures(), 1u);
  EXPECT_EQ(completions(), 0u);
  EXPECT_EQ(calls.back().error, "STORAGE");
  EXPECT_EQ(calls.back().progress, 0.0f);
  EXPECT_EQ(AssetBundleManager::GetAllAssetBundleName(), std::vector<std::string>{});
  EXPECT_LT(bundle_traffic().body_bytes, bytes.size()) << "the transfer stopped at the dip";
}

TEST_F(DownloadTest, ABundleLargerThanTheFreeStorageLessTheReserveIsStorageAtItsHeader) {
  std::string bytes = serve("poster01", 300000);
  server.add(std::string(kBase) + "poster01", {.body = bytes, .bytes_per_second = bytes.size()});
  initialize();
  // The reserve itself is free, but the room beyond it is half the bundle. For 300,000 bytes just
  // 150,000 would be left, so a check against the reserve alone would let this pass.
  device().set_free_storage_override(AssetBundleManager::STORAGE_OFFSET + bytes.size() / 2);
  AssetBundleManager::DownloadAssetBundle("poster01", recorder());
  ASSERT_TRUE(run_download());
  ASSERT_EQ(failures(), 1u);
  EXPECT_EQ(calls.back().error, "STORAGE");
  EXPECT_LT(bundle_traffic().body_bytes, bytes.size() / 2) << "refused when the header came";
}

TEST_F(DownloadTest, StorageWinsOverARequestError) {
  // The reply is an error and storage is short as well. One failure must come out of the two
  // faults, and it carries the storage text.
  server.add(std::string(kBase) + "poster01", {.status = 500, .body = "broken"});
  initialize();
  device().set_free_storage_override(1000);
  calls.clear();
  AssetBundleManager::DownloadAssetBundle("poster01", recorder());
  ASSERT_TRUE(run_download());
  EXPECT_EQ(calls.back().error, "STORAGE");
  EXPECT_EQ(failures(), 1u);
}

TEST_F(DownloadTest, ATwoNameDownloadCountsFileIndexUpToTheNumberOfNames) {
  serve("poster01", 50000);
  serve("poster02", 50000);
  initialize();
  ASSERT_TRUE(download({"poster01", "poster02"}));
  expect_completed_sequence(calls, 2);
  std::vector<std::int32_t> indices;
  // Folds runs of equal indices: 0, 0, 1, 1, 2 becomes 0, 1, 2. A step backwards would add an
  // entry and fail the comparison.
  for (const auto& c : calls)
    if (indices.empty() || indices.back() != c.fileIndex) indices.push_back(c.fileIndex);
  EXPECT_EQ(indices, (std::vector<std::int32_t>{0, 1, 2}));
  EXPECT_EQ(AssetBundleManager::StateOf(context).fileIndex, 2);
  EXPECT_EQ(AssetBundleManager::GetAllAssetBundleName(),
            (std::vector<std::string>{"poster01", "poster02"}));
}

TEST_F(DownloadTest, TransferFaultsFailOnceLeaveTheCacheCleanAndTheNextDownloadWorks) {
  std::string good = serve("poster01", 100000);
  std::string corrupt = good;
  // Flips a single bit in the middle. The length stays right, so the fault shows in the content
  // alone.
  corrupt[corrupt.size() / 2] ^= 0x10;
  std::vector<std::pair<const char*, FaultReply>> faults = {
      {"dropped", {.body = good, .close_after = good.size() / 3}},
      {"corrupt", {.body = corrupt}},
      {"missing", {.status = 404, .body = "gone"}},
  };
  initialize();
  for (const auto& [what, reply] : faults) {
    SCOPED_TRACE(what);
    server.add(std::string(kBase) + "poster01", reply);
    // These downloads go through the manager directly and recorder() gathers their calls, so the
    // failures of the previous fault must be removed before counting to one.
    calls.clear();
    AssetBundleManager::DownloadAssetBundle("poster01", recorder());
    ASSERT_TRUE(run_download());
    EXPECT_EQ(failures(), 1u);
    EXPECT_EQ(completions(), 0u);
    EXPECT_EQ(calls.back().progress, 0.0f);
    EXPECT_FALSE(calls.back().isComplete);
    EXPECT_TRUE(engine::bundle_cache(context).versions("poster01").empty());
    EXPECT_EQ(AssetBundleManager::GetAllAssetBundleName(), std::vector<std::string>{});
    // The cache must hold no version, and the folder for transfers in progress must be empty too:
    // a dropped body may not leave a partial file behind.
    EXPECT_TRUE(std::filesystem::is_empty(engine::bundle_cache(context).incoming_folder()));
  }
  server.add(std::string(kBase) + "poster01", {.body = good});
  ASSERT_TRUE(download({"poster01"}));
  EXPECT_TRUE(engine::bundle_cache(context).has("poster01", 1));
}

TEST_F(DownloadTest, NamesThatCouldLeaveTheCacheFailWithoutRequestsOrEntries) {
  initialize();
  // A step to the parent folder, an absolute path, and the backslash form, which is refused
  // although a backslash is an ordinary character in a POSIX file name.
  for (std::string name : {"../x", "/etc/passwd", "..\\x"}) {
    SCOPED_TRACE(name);
    engine::LogCapture log;
    calls.clear();
    AssetBundleManager::DownloadAssetBundle(name, recorder());
    ASSERT_TRUE(run_download());
    ASSERT_EQ(failures(), 1u);
    EXPECT_NE(calls.back().error->find("not allowed"), std::string::npos);
    EXPECT_FALSE(prefs().has_key("km_assetbundleversioncache_" + name));
  }
  // Checked after all three names: the refusal comes before even the manifest is requested.
  EXPECT_TRUE(urls.empty());
  EXPECT_TRUE(pref_writes.empty());
  EXPECT_TRUE(std::filesystem::exists("/etc/passwd"));
  EXPECT_FALSE(std::filesystem::exists(tmp.path().parent_path() / "x"));
}

TEST(ManifestCrc, TakesTheFirstCrcLineWithWhiteSpaceAroundTheDigits) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> crc;
  };
  // Leading zeros and a carriage return are accepted, signs and a second number are not. The value
  // may reach 4294967295, the largest that fits 32 bits. In "CRC: 5CRC: 6" the digits end at the
  // next "CRC:", which gives 5.
  std::vector<Case> cases = {
      {"CRC: 42\n", 42},
      {"ManifestFileVersion: 0\nCRC: 3735928559\nHashes:\n", 3735928559u},
      {"CRC:  17 \r\nmore", 17},
      {"CRC: 0042", 42},
      {"CRC: 4294967295", 4294967295u},
      {"CRC: 5CRC: 6\n", 5},
      {"CRC: 1\nCRC: 2\n", 1},
      {"crc: 5\n", std::nullopt},
      {"CRC: \n", std::nullopt},
      {"CRC: -1\n", std::nullopt},
      {"CRC: +1\n", std::nullopt},
      {"CRC: 4294967296\n", std::nullopt},
      {"CRC: 1 2\n", std::nullopt},
      {"no line at all", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(qel::parse_manifest_crc(c.text), c.crc) << c.text;
}

TEST(TimeStamp, AppendsTheLocalTimeAfterQuestionMarkOrAmpersand) {
  std::string plain = qel::add_time_stamp_query("http://h/a/b");
  // A question mark anywhere in the address decides for the ampersand, even when a slash follows
  // it.
  std::string queried = qel::add_time_stamp_query("http://h/a?x=1/b");
  EXPECT_TRUE(std::regex_match(plain, std::regex("http://h/a/b\\?t=\\d{14}"))) << plain;
  EXPECT_TRUE(std::regex_match(queried, std::regex("http://h/a\\?x=1/b&t=\\d{14}"))) << queried;
  // Just the year is compared, since the seconds may move on between making the stamp and reading
  // the clock here.
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char year[8];
  std::strftime(year, sizeof year, "%Y", &local);
  // Skips the two characters of "t=" and takes the four digits of the year that open the stamp.
  EXPECT_EQ(plain.substr(plain.find("t=") + 2, 4), year);
}

}  // namespace
