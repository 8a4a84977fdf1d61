// Bundle requests against a real server on 127.0.0.1: downloads enter the cache only when
// complete and sound, cached copies are served without any request, and every failure
// (HTTP status, dropped connection, corrupt or truncated archive, bad templates, time-out,
// cancel) is an error text that leaves the cache and its incoming folder clean.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "engine/core/log.h"
#include "engine/core/world.h"
#include "engine/device/device.h"
#include "tests/bundles/bundle_fixture.h"
#include "tests/support/fault_server.h"

namespace {

using namespace engine;
using bundle_test::TempFolder;
using test_support::FaultReply;
using test_support::FaultServer;
using namespace std::chrono_literals;

class BundleRequestTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { bundle_test::register_badge(); }
  void SetUp() override {
    world.use_fixed_step(1.0 / 60);
    // Kept outside the cache folder, so that counting files there shows what the requests left and
    // not extracted media.
    set_bundle_media_folder(world.context(), tmp / "media");
    // The padding makes the body big enough to be seen arriving in parts when the speed is
    // limited. The helper deletes its working file, so the temporary folder holds no file when a
    // test begins.
    good = bundle_test::model_bundle_bytes(tmp, "robot", 200000);
    server.add("/b/robot", {.body = good});
  }

  // Steps frames until the request is done or ten seconds of real time have passed.
  bool finish(const std::shared_ptr<BundleRequest>& request) {
    // Requests move forward in world.step(), and the sleep gives the network real time between
    // frames. The deadline turns a request that hangs into a failed check instead of a test that
    // does not end.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!request->done() && std::chrono::steady_clock::now() < deadline) {
      world.step();
      std::this_thread::sleep_for(1ms);
    }
    return request->done();
  }

  // Steps one frame; false once the request is done or ten seconds have passed.
  bool finish_frame(const std::shared_ptr<BundleRequest>& request) {
    // Set by the first call and not reset, so within one test this helper can follow a single
    // request.
    if (!deadline_) deadline_ = std::chrono::steady_clock::now() + 10s;
    if (request->done() || std::chrono::steady_clock::now() > *deadline_) return false;
    world.step();
    std::this_thread::sleep_for(2ms);
    return !request->done();
  }

  std::shared_ptr<BundleRequest> cached(const std::string& path, const std::string& name,
                                        std::uint32_t version = 1, double timeout = 10) {
    // The fixture's own cache is passed in, so the tests do not touch the one in the device's data
    // folder. The timeout is a limit on stalling.
    BundleRequestOptions options;
    options.cache_name = name;
    options.version = version;
    options.stall_seconds = timeout;
    options.cache = &cache;
    return bundles().get(server.url(path), options);
  }

  RequestService& service() { return world.service<RequestService>(); }
  BundleService& bundles() { return world.service<BundleService>(); }

  // The qualification is needed: inside the class a plain device would find this member function
  // instead of the engine's.
  Device& device() { return engine::device(world.context()); }

  // The order matters. The cache's initializer uses tmp, so tmp comes first, and members are
  // destroyed in reverse: the world goes before the server and the cache that its requests use,
  // and the folder goes last.
  TempFolder tmp;
  BundleCache cache{tmp / "cache"};
  FaultServer server;
  World world;
  std::string good;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
};

TEST_F(BundleRequestTest, DownloadsIntoTheCacheThenServesTheCopyWithoutTheNetwork) {
  std::vector<std::string> finished;
  // release() lets the observer outlive this statement; it notes the URL of each web request that
  // finishes.
  service().add_observer([&](const WebRequest& r) { finished.push_back(r.url()); }).release();

  // The query differs from call to call, which shows that a copy is found by cache name and
  // version and not by URL. The server counts traffic by path, without the query.
  auto first = cached("/b/robot?t=1", "robot");
  EXPECT_FALSE(first->done());
  ASSERT_TRUE(finish(first));
  ASSERT_FALSE(first->error()) << *first->error();
  EXPECT_EQ(first->progress(), 1.0f);
  EXPECT_EQ(first->bytes_received(), good.size());
  EXPECT_FALSE(first->served_from_cache());
  ASSERT_TRUE(first->bundle());
  EXPECT_TRUE(first->bundle()->load<Node>("robot"));
  EXPECT_TRUE(cache.has("robot", 1));
  EXPECT_EQ(finished, std::vector<std::string>{server.url("/b/robot?t=1")});

  auto second = cached("/b/robot?t=2", "robot");
  ASSERT_TRUE(finish(second));
  ASSERT_FALSE(second->error());
  EXPECT_TRUE(second->served_from_cache());
  EXPECT_TRUE(second->bundle()->load<Node>("robot"));
  EXPECT_EQ(server.traffic("/b/robot").requests, 1u) << "the copy was served from the device";
  // A request served from the cache does not appear as a web request either.
  EXPECT_EQ(finished.size(), 1u);

  // Another version is a different copy.
  auto other = cached("/b/robot?t=3", "robot", 2);
  ASSERT_TRUE(finish(other));
  EXPECT_FALSE(other->served_from_cache());
  EXPECT_EQ(cache.versions("robot"), (std::vector<std::uint32_t>{1, 2}));
}

TEST_F(BundleRequestTest, APlainRequestLoadsAndKeepsNothingOnTheDevice) {
  BundleRequestOptions plain;
  // No cache name is set, so nothing is stored although a cache is given.
  plain.stall_seconds = 10;
  plain.cache = &cache;
  auto request = bundles().get(server.url("/b/robot"), plain);
  ASSERT_TRUE(finish(request));
  ASSERT_FALSE(request->error()) << *request->error();
  EXPECT_EQ(request->bundle()->name(), "robot");
  // Counted while the bundle is still open: its file has already been removed from the folder.
  EXPECT_EQ(bundle_test::file_count(tmp / "cache"), 0u);
  // The unlinked file still serves the bundle's media.
  EXPECT_TRUE(request->bundle()->load<Image>("skin.png"));
}

TEST_F(BundleRequestTest, FailuresAreErrorsAndLeaveTheCacheClean) {
  std::string corrupt = good;
  // Flips one bit in the padding entry near the end. The length stays right, so the checksum is
  // what has to notice it.
  corrupt[corrupt.size() - 100] ^= 0x40;
  std::string bad_templates = [&] {
    bundle_test::write_bundle(tmp / "badt", R"({"templates": [{"name": "robot", "components":
        [{"type": "Missing"}]}]})",
                              {});
    std::ifstream in(tmp / "badt", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }();
  struct Case {
    const char* what;
    FaultReply reply;
    const char* fragment;
  };
  // In the case without a length, the end of the body looks normal to the client; the sizes inside
  // the bundle have to reveal that 5000 bytes are missing.
  std::vector<Case> cases = {
      {"not found", {.status = 404, .body = "gone"}, "404"},
      {"server error", {.status = 500, .body = "oops"}, "500"},
      {"dropped mid-body", {.body = good, .close_after = good.size() / 2}, ""},
      {"corrupt archive", {.body = corrupt}, "checksum mismatch"},
      {"truncated without length",
       {.body = good.substr(0, good.size() - 5000), .send_length = false},
       "truncated inside entry 'padding.bin'"},
      {"not an archive", {.body = "<html>hello</html>"}, "no full header"},
      {"templates do not load", {.body = bad_templates}, "unknown component type 'Missing'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    // The path and the cache name are the same for each case, so a leftover of one failure would
    // spoil the next.
    server.add("/b/fault", c.reply);
    auto request = cached("/b/fault", "fault");
    ASSERT_TRUE(finish(request));
    ASSERT_TRUE(request->error());
    EXPECT_NE(request->error()->find(c.fragment), std::string::npos) << *request->error();
    // A failed request also ends at full progress, so code that waits for 1 does not wait forever.
    EXPECT_EQ(request->progress(), 1.0f);
    EXPECT_FALSE(request->bundle());
    EXPECT_FALSE(cache.has("fault", 1));
    EXPECT_EQ(bundle_test::file_count(tmp / "cache"), 0u);
  }
  // The next download of the same name succeeds.
  server.add("/b/fault", {.body = good});
  // A failure is not remembered against the name.
  auto request = cached("/b/fault", "fault");
  ASSERT_TRUE(finish(request));
  EXPECT_FALSE(request->error());
  EXPECT_TRUE(cache.has("fault", 1));
}

TEST_F(BundleRequestTest, HostileNamesFailAtOnceWithoutARequest) {
  for (const char* name : {"../x", "/etc/passwd", "a\\b"}) {
    SCOPED_TRACE(name);
    auto request = cached("/b/robot", name);
    // The request is done as soon as get() returns, with no frame in between.
    EXPECT_TRUE(request->done());
    ASSERT_TRUE(request->error());
    EXPECT_NE(request->error()->find("is not allowed"), std::string::npos);
  }
  // One frame, so that a request wrongly put in the queue would have its chance to start before
  // the server's count is read.
  world.step();
  EXPECT_EQ(server.traffic("/b/robot").requests, 0u);
  EXPECT_EQ(bundle_test::file_count(tmp.path()), 0u);
}

TEST_F(BundleRequestTest, ReportsProgressWhileRunningAndCancelsCleanly) {
  server.add("/b/slow", {.body = good, .bytes_per_second = good.size()});  // about a second
  auto request = cached("/b/slow", "slow");
  float last = 0;
  bool saw_partial = false;
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!request->done() && std::chrono::steady_clock::now() < deadline) {
    world.step();
    EXPECT_GE(request->progress(), last);
    last = request->progress();
    // Stops at a point where data has arrived but the body is not complete, so the cancel below
    // really interrupts a download.
    if (!request->done() && last > 0.2f && last < 1.0f) {
      saw_partial = true;
      EXPECT_GT(request->bytes_received(), 0u);
      EXPECT_FALSE(request->error());
      break;
    }
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(saw_partial);
  request->cancel();
  EXPECT_TRUE(request->done());
  ASSERT_TRUE(request->error());
  // cancel() finishes the request at once; the extra frames leave room for the partial file to be
  // removed.
  for (int i = 0; i < 3; ++i) world.step();
  EXPECT_EQ(bundle_test::file_count(tmp / "cache"), 0u) << "the partial file is removed";

  // Dropping the request is a release as well.
  auto dropped = cached("/b/slow", "slow");
  // About 100 ms at one body per second: roughly a tenth has arrived when the last pointer is
  // dropped.
  for (int i = 0; i < 5; ++i) {
    world.step();
    std::this_thread::sleep_for(20ms);
  }
  dropped.reset();
  world.step();
  EXPECT_EQ(bundle_test::file_count(tmp / "cache"), 0u);
}

TEST_F(BundleRequestTest, InLockstepARequestFinishesInTheNextFrameWhateverTheNetworkSpeed) {
  service().set_lockstep(true);
  server.add("/b/slow", {.body = good, .bytes_per_second = good.size() * 4});  // ~0.25 s
  auto request = cached("/b/slow", "slow");
  auto manifest = service().get(server.url("/b/robot"), 10);
  // The body needs about 0.25 s, yet a single step is enough: in lockstep the step waits for the
  // running requests, which makes the frame of arrival independent of the network.
  world.step();
  EXPECT_TRUE(request->done());
  EXPECT_TRUE(manifest->done());
  EXPECT_FALSE(request->error());
  EXPECT_TRUE(cache.has("slow", 1));
}

// A slow link reaches both kinds of request: each shows partial progress over several
// frames instead of arriving whole within a frame or two.
TEST_F(BundleRequestTest, TheLinkSpeedLimitsManifestsAndBundles) {
  // The server sends these bodies without a limit of its own, so partial progress has to come from
  // the limit set here.
  service().set_link_speed(good.size() * 4);  // about a quarter of a second each
  auto bundle = cached("/b/robot", "robot");
  auto manifest = service().get(server.url("/b/robot"), 10, good.size());
  // Sets keep distinct values, so frames in which nothing arrived do not count as steps.
  std::set<float> bundle_steps, manifest_steps;
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!(bundle->done() && manifest->done()) && std::chrono::steady_clock::now() < deadline) {
    world.step();
    if (!bundle->done() && bundle->progress() > 0) bundle_steps.insert(bundle->progress());
    if (!manifest->done() && manifest->progress() > 0) manifest_steps.insert(manifest->progress());
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(bundle->done() && manifest->done());
  EXPECT_FALSE(bundle->error());
  // Compared inside EXPECT_TRUE, so a mismatch does not print two bodies of 200 KB.
  EXPECT_TRUE(manifest->body_text() == good);
  // A quarter of a second with sleeps of 5 ms allows some fifty frames; three is a loose bound
  // that a busy machine can still meet.
  EXPECT_GE(bundle_steps.size(), 3u);
  EXPECT_GE(manifest_steps.size(), 3u);
}

TEST_F(BundleRequestTest, TimesOutAServerThatNeverAnswers) {
  server.add("/b/silent", {.never_answer = true});
  // A stall limit of 0.3 s, far below the ten seconds that finish() waits, so it is the request
  // that gives up and not the helper.
  auto request = cached("/b/silent", "silent", 1, 0.3);
  ASSERT_TRUE(finish(request));
  ASSERT_TRUE(request->error());
  EXPECT_FALSE(cache.has("silent", 1));
}

TEST_F(BundleRequestTest, ADamagedOrMismatchedCopyIsDownloadedAgain) {
  auto first = cached("/b/robot", "robot");
  ASSERT_TRUE(finish(first));
  ASSERT_FALSE(first->error());
  // Damage the stored copy behind the cache's back.
  auto path = cache.entry_path("robot", 1);
  // The header takes 40 bytes, so 30 cut it short and the copy cannot be opened.
  std::filesystem::resize_file(*path, 30);
  LogCapture log;
  auto second = cached("/b/robot", "robot");
  ASSERT_TRUE(finish(second));
  ASSERT_FALSE(second->error());
  EXPECT_FALSE(second->served_from_cache());
  EXPECT_TRUE(log.contains("damaged", LogLevel::Warning));
  // The first download and the replacement; the damaged copy costs one more request, not an error.
  EXPECT_EQ(server.traffic("/b/robot").requests, 2u);

  // A check value the file does not have: the cached copy is not used and the download fails.
  BundleRequestOptions options;
  options.cache_name = "robot";
  options.version = 1;
  // The stored copy is sound but does not match, so the server is asked a third time. It sends the
  // same bytes, which do not match either, and now the request fails.
  options.check = 12345;
  options.cache = &cache;
  auto checked = bundles().get(server.url("/b/robot"), options);
  ASSERT_TRUE(finish(checked));
  ASSERT_TRUE(checked->error());
  EXPECT_NE(checked->error()->find("expected 12345"), std::string::npos);
  EXPECT_EQ(server.traffic("/b/robot").requests, 3u);
}

// The header of a bundle whose data is `data_size` bytes long (sound, with a checksum), and
// the start of its table.
std::string header_declaring(std::uint64_t data_size) {
  std::string h = "QELBNDL1";
  // Appends the lowest bytes of the value, low byte first, so put(1, 4) gives 01 00 00 00.
  auto put = [&h](std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) h.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  put(1, 4);        // format version
  put(1, 4);        // entries
  put(1 << 20, 8);  // table size
  put(data_size, 8);
  put(0, 4);  // table CRC, never reached
  // Covers the 36 bytes before it (8 + 4 + 4 + 8 + 8 + 4) and completes a header of 40. It must
  // come last: a field changed after it would make the header unsound, and the test would fail for
  // another reason.
  put(crc32_update(0, h.data(), h.size()), 4);
  // 64 KiB of filler, less than the table of 1 MiB declared above, so the table is not complete
  // with these bytes.
  return h + std::string(64 * 1024, 't');
}

TEST_F(BundleRequestTest, ABundleThatDoesNotFitStopsAndLeavesNothingBehind) {
  // The space that a download must leave free.
  constexpr std::uint64_t kReserve = 50000;
  struct Case {
    const char* what;
    FaultReply reply;
    std::optional<std::uint64_t> free_at_start;  // absent: the real file system
    std::optional<std::uint64_t> free_later;
  };
  // The second case is one byte short: free space less the reserve is good.size() - 1. The third
  // starts with 1 GiB free, so it passes the first check, and later has just 1000 bytes above the
  // reserve while most of the body is still to come.
  std::vector<Case> cases = {
      {"its header declares a petabyte",
       {.body = header_declaring(1ull << 50), .endless = true},
       std::nullopt,
       std::nullopt},
      {"its header declares more than the free space less the reserve",
       {.body = good, .bytes_per_second = good.size()},
       kReserve + good.size() - 1,
       std::nullopt},
      {"the free space runs out while it arrives",
       {.body = good, .bytes_per_second = good.size()},
       1ull << 30,
       kReserve + 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Set before the request starts, because the size in the header is compared with the free
    // space early in the download.
    device().set_free_storage_override(c.free_at_start);
    server.add("/b/huge", c.reply);
    BundleRequestOptions options;
    options.cache_name = "huge";
    options.version = 1;
    options.keep_free_bytes = kReserve;
    options.cache = &cache;
    auto request = bundles().get(server.url("/b/huge"), options);
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!request->done() && std::chrono::steady_clock::now() < deadline) {
      world.step();
      // Waits until a fifth has arrived, so that the shortage strikes a download that has already
      // been let through.
      if (c.free_later && request->progress() > 0.2f)
        device().set_free_storage_override(c.free_later);
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(request->done());
    EXPECT_TRUE(request->out_of_storage());
    ASSERT_TRUE(request->error());
    EXPECT_NE(request->error()->find("do not fit in " + cache.incoming_folder().string()),
              std::string::npos)
        << *request->error();
    // The first body is endless and the other two are slow, so a request that checked the space
    // only at the end would go past this bound.
    EXPECT_LT(request->bytes_received(), good.size() * 3 / 4) << "stopped early";
    for (int i = 0; i < 3; ++i) world.step();
    EXPECT_EQ(bundle_test::file_count(tmp / "cache"), 0u) << "nothing half-written is left";
    device().set_free_storage_override(std::nullopt);
  }
}

// A body without a length (chunked, or ended by closing) shows its progress from the size the
// bundle's header gives; a compressed one arrives decoded.
TEST_F(BundleRequestTest, ProgressAndContentNeedNoContentLength) {
  // Half a second for the whole body, slow enough for frames in between to see part of it.
  server.add("/b/unsized",
             {.body = good, .bytes_per_second = good.size() * 2, .send_length = false});
  auto request = cached("/b/unsized", "unsized");
  std::vector<float> seen;
  while (finish_frame(request)) seen.push_back(request->progress());
  ASSERT_TRUE(request->done());
  EXPECT_FALSE(request->error()) << *request->error();
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](float p) { return p > 0.2f && p < 1; }));
  // Progress must not go backwards when the size from the header becomes known.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));

  // The padding is one letter repeated, so the compressed body is far smaller than the bundle.
  // Sizes and checksums must therefore be applied to the decoded bytes; chunks of 9000 bytes do
  // not line up with the bundle's entries.
  test_support::CannedServer compressing(
      "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n"
      "Transfer-Encoding: chunked\r\n\r\n" +
      test_support::chunked(test_support::gzip(good), 9000));
  BundleRequestOptions options;
  options.cache = &cache;
  auto packed = bundles().get(compressing.url("/b/robot"), options);
  ASSERT_TRUE(finish(packed));
  ASSERT_FALSE(packed->error()) << *packed->error();
  EXPECT_TRUE(packed->bundle()->load<Node>("robot"));
}

}  // namespace
