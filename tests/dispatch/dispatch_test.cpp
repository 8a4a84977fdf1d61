// Dispatch by content type: the web page through the device's recording opener, and the hand-
// over of the record to the photo-frame, sticker and description screens 0.4 s after the
// content bundle is ready.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/dispatch/handler_fixture.h"

namespace dispatch_test {
namespace {

using qel::MarkerInfo;

// The cast is to a reference, so a device with any other opener makes it throw instead of giving
// an empty list. The list covers the whole test and is returned by value, so an earlier result
// does not grow when more pages open.
std::vector<std::string> opened(engine::Context& context) {
  return dynamic_cast<engine::RecordingUrlOpener&>(engine::device(context).url_opener()).opened();
}

TEST_F(HandlerTest, WebMarkerOpensItsPageOnceAndDownloadsNothing) {
  // The sample web marker as the cloud database describes it.
  ASSERT_TRUE(show("web01", "name:web01,type:web,url:www.example.com/ar/qel/"));
  EXPECT_EQ(opened(context), std::vector<std::string>{"https://www.example.com/ar/qel/"});
  ASSERT_EQ(writes_of("MARKER_INFO").size(), 1u);
  EXPECT_EQ(json::parse(*writes_of("MARKER_INFO")[0].value)["trackerName"], "web01");

  hide("web01");
  // show waits for a found event beyond those already counted, so this is a real second find. The
  // ten frames after it leave room for a late opening or a download, which would start a frame
  // after the find.
  ASSERT_TRUE(show("web01", "name:web01,type:web,url:www.example.com/ar/qel/"));
  steps(10);
  EXPECT_EQ(opened(context).size(), 1u) << "the marker came back: the page is not opened again";
  EXPECT_TRUE(requests.empty());
  EXPECT_FALSE(handler->isBundleDownloading);
}

// OpenWebPage is called directly with hand-made records, so no marker, camera or type pair is
// involved. The "httpsite.example" case rules out a bare test for a leading "http", which would
// leave that address without a scheme.
TEST_F(HandlerTest, OpenWebPageTakesTheFirstUrlPairAndAddsHttpsWithoutAScheme) {
  struct Case {
    const char* what;
    std::vector<qel::MetadataPair> pairs;
    std::vector<std::string> opens;
  } cases[] = {
      {"no scheme",
       {{"type", "web"}, {"url", "www.example.com/ar/qel/"}},
       {"https://www.example.com/ar/qel/"}},
      {"https kept", {{"url", "https://example.com/a?b=c"}}, {"https://example.com/a?b=c"}},
      {"http kept", {{"url", "http://example.com/a"}}, {"http://example.com/a"}},
      {"a name that begins like a scheme",
       {{"url", "httpsite.example"}},
       {"https://httpsite.example"}},
      {"first url pair wins",
       {{"url", "first.example"}, {"url", "second.example"}},
       {"https://first.example"}},
      {"no url pair", {{"type", "web"}, {"isloop", "TRUE"}}, {}},
      {"keys are case-sensitive", {{"URL", "upper.example"}}, {}},
  };
  // The opener's list keeps growing from case to case, so each case compares only the entries past
  // this index. After the first case it is 1, and the second case looks from entry 1 on; a case
  // that opens nothing must leave an empty tail.
  std::size_t before = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    handler->OpenWebPage(MarkerInfo("web01", c.pairs));
    std::vector<std::string> now = opened(context);
    EXPECT_EQ(std::vector<std::string>(now.begin() + static_cast<long>(before), now.end()),
              c.opens);
    before = now.size();
  }
}

TEST_F(HandlerTest, HandOverStoresTheRecordThenOpensTheScreenAfterFourTenths) {
  struct Case {
    const char* name;
    const char* type;
    int type_number;
    const char* screen;
    // The writes the hand-over makes after the found handling stored MARKER_INFO.
    std::vector<std::string> keys;
  } cases[] = {
      {"photoframe01", "sprite_movie", 3, "Photoframe", {"CONTENT_ID", "META_DATA"}},
      {"sticker01", "image", 5, "Sticker", {"CONTENT_ID", "META_DATA"}},
      {"pano01", "panovideo", 4, "Description", {"MARKER_INFO"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    // Hiding comes before reopening so that the last case's marker is not in view when the new
    // handler starts. The records are cleared only after reopening, because that Start clears the
    // hand-over keys and the deletions would be recorded too. A screen left from the last case
    // would end the wait below on its first frame.
    camera().hide_all_targets();
    reopen_ar();
    serve_model(c.name);
    prefs.clear();
    screens.clear();
    ASSERT_TRUE(show(c.name, std::string("name:") + c.name + ",type:" + c.type + ",complete:back"));
    ASSERT_TRUE(step_until([&] { return !screens.empty(); }, 120));
    steps(2);

    // Handed over, not placed on the marker; the next screen takes the model from the bundle
    // still loaded.
    EXPECT_TRUE(placed().empty());
    EXPECT_FALSE(handler->targetObject);
    EXPECT_TRUE(qel::AssetBundleManager::GetAsset<engine::Node>(c.name, c.name));
    // The bundle cache keeps its version entries in the same preference store. They are dropped
    // here so that the count and order below concern the marker's keys only: three writes for the
    // photo frame and the sticker, two for the description.
    std::vector<PrefsWrite> writes;
    for (const auto& w : prefs)
      if (!w.key.starts_with("km_assetbundleversioncache_")) writes.push_back(w);
    ASSERT_EQ(writes.size(), 1 + c.keys.size());
    EXPECT_EQ(writes[0].key, "MARKER_INFO");
    EXPECT_EQ(json::parse(*writes[0].value)["type"], 0) << "the copy made before typing";
    for (std::size_t i = 0; i < c.keys.size(); ++i) {
      const PrefsWrite& w = writes[i + 1];
      EXPECT_EQ(w.key, c.keys[i]);
      // CONTENT_ID holds the bare name, not JSON, so parsing it like the other values would throw.
      if (w.key == "CONTENT_ID") {
        EXPECT_EQ(w.value, c.name);
        continue;
      }
      json record = json::parse(*w.value);
      EXPECT_EQ(record["trackerName"], c.name);
      EXPECT_EQ(record["type"], c.type_number);
      // The name pair is not among the stored pairs; the others stay in the order of the metadata
      // string.
      EXPECT_EQ(record["metadata"],
                json::parse(std::string(R"([{"key":"type","value":")") + c.type +
                            R"("},{"key":"complete","value":"back"}])"));
    }
    ASSERT_EQ(screens.size(), 1u);
    EXPECT_EQ(screens[0].what, c.screen);
    // The delay runs from the last write, which also proves that the record is stored before the
    // screen opens. At 60 frames a second 0.4 s is 24 frames, and one frame either way is
    // accepted.
    EXPECT_NEAR(screens[0].t - writes.back().t, 0.4, kStep + 1e-9);
  }
}

}  // namespace
}  // namespace dispatch_test
