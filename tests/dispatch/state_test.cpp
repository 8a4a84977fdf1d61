// The marker handler's states on the AR screen: idle, downloading (found and lost ignored),
// showing (lost and found again keep the content), another marker replacing the first, and a
// rejected metadata string that shows nothing; the screen's hidden offline overlay takes no
// touches.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/dispatch/handler_fixture.h"

namespace dispatch_test {
namespace {

using qel::MarkerInfo;

json stored(const PrefsWrite& w) {
  return json::parse(w.value.value_or("null"));
}

TEST_F(HandlerTest, LostWhileIdleOnlyLetsRecognitionLookAgain) {
  recognizer()->set_recognition_enabled(false);
  handler->OnTargetLost();
  EXPECT_TRUE(recognizer()->recognition_enabled());
  steps(5);
  EXPECT_FALSE(handler->m_info);
  EXPECT_TRUE(prefs.empty());
  EXPECT_TRUE(placed().empty());
  EXPECT_TRUE(requests.empty());
}

TEST_F(HandlerTest, ModelIsDownloadedPlacedAtTheOriginAndKeptWhenTheMarkerComesBack) {
  // The template sits away from its origin: placing resets the copy's transform.
  serve_content("poster01", json::array({{{"name", "poster01"},
                                          {"position", {1, 2, 3}},
                                          {"rotation", {0, 90, 0}},
                                          {"scale", {2, 2, 2}},
                                          {"children", {{{"name", "Body"}}}}}}));
  ASSERT_TRUE(show("poster01", "name:poster01,type:3d"));
  ASSERT_TRUE(handler->m_info);
  EXPECT_EQ(handler->m_info->trackerName, "poster01");
  EXPECT_EQ(handler->m_info->type, MarkerInfo::TYPE::Model);
  auto record = writes_of("MARKER_INFO");
  ASSERT_EQ(record.size(), 1u);
  EXPECT_EQ(stored(record[0])["trackerName"], "poster01");
  EXPECT_EQ(stored(record[0])["type"], 0) << "stored before the type pairs are applied";
  EXPECT_FALSE(handler->isBundleDownloading) << "the download starts one frame later";

  world->step();
  EXPECT_TRUE(handler->isBundleDownloading);
  ASSERT_TRUE(step_until([&] { return handler->targetObject.get() != nullptr; }, 60));
  EXPECT_FALSE(handler->isBundleDownloading);
  EXPECT_FALSE(handler->loadingUI->active_self());
  EXPECT_EQ(placed(), std::vector<std::string>{"poster01"});
  engine::Node& model = *handler->targetObject;
  EXPECT_EQ(model.parent(), &content());
  EXPECT_EQ(model.local_position(), engine::Vec3::zero());
  EXPECT_EQ(model.local_rotation(), engine::Quat::identity());
  EXPECT_EQ(model.local_scale(), engine::Vec3::one());
  EXPECT_NE(model.find_child("Body"), nullptr);
  EXPECT_EQ(bundle_requests("poster01"), 1u);

  // Showing: lost lets recognition look again, found again changes nothing.
  hide("poster01");
  EXPECT_TRUE(recognizer()->recognition_enabled());
  EXPECT_EQ(handler->targetObject.get(), &model);
  ASSERT_TRUE(show("poster01", "name:poster01,type:3d"));
  steps(30);
  EXPECT_EQ(handler->targetObject.get(), &model);
  EXPECT_EQ(placed(), std::vector<std::string>{"poster01"});
  EXPECT_EQ(writes_of("MARKER_INFO").size(), 1u);
  EXPECT_EQ(bundle_requests("poster01"), 1u);
  EXPECT_EQ(server.traffic(std::string(kBase) + "poster01.manifest").requests, 1u);
}

TEST_F(HandlerTest, LostDuringTheDownloadCountsOnceTheContentIsThereAndTheMarkerIsFoundAgain) {
  // A slow bundle, and transfers that do not hold the frame: frames go by meanwhile.
  world->service<engine::RequestService>().set_lockstep(false);
  serve_content("poster01", json::array({{{"name", "poster01"}}}),
                {{"padding.bin", std::string(48 * 1024, 'p')}});
  server.add(std::string(kBase) + "poster01",
             {.body = bundles["poster01"], .bytes_per_second = 64 * 1024});
  std::vector<std::string> results;
  ar().result_delivered.add_listener(
      [&](const engine::SearchResult& r) { results.push_back(r.target_name); });
  ASSERT_TRUE(show("poster01", "name:poster01,type:3d"));
  world->step();
  ASSERT_TRUE(handler->isBundleDownloading);

  hide("poster01");
  EXPECT_FALSE(recognizer()->recognition_enabled()) << "lost ignored: no Refresh";
  handler->OnTargetFound();  // as the relay would on a found event
  steps(2);
  EXPECT_EQ(writes_of("MARKER_INFO").size(), 1u) << "found ignored: no new record";

  // The marker is out of view, yet the content is created when the download ends.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!handler->targetObject && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    world->step();
  }
  ASSERT_TRUE(handler->targetObject);
  EXPECT_FALSE(handler->isBundleDownloading);
  EXPECT_EQ(placed(), std::vector<std::string>{"poster01"});
  EXPECT_EQ(bundle_requests("poster01"), 1u);
  EXPECT_GT(downloads.size(), 3u) << "progress was reported on the frames in between";
  // The loss it missed is handled now: recognition looks again.
  steps(3);
  EXPECT_TRUE(recognizer()->recognition_enabled());

  // Shown again, the marker is found by tracking alone and its content kept.
  engine::Ref<engine::Node> model = handler->targetObject;
  ASSERT_TRUE(show("poster01", "name:poster01,type:3d"));
  steps(30);
  EXPECT_EQ(results, std::vector<std::string>{"poster01"}) << "no second cloud round trip";
  EXPECT_FALSE(recognizer()->recognition_enabled()) << "rests while the marker is in view";
  EXPECT_EQ(handler->targetObject.get(), model.get());
  EXPECT_EQ(writes_of("MARKER_INFO").size(), 1u);
  hide("poster01");

  // And another marker is recognised.
  ASSERT_TRUE(show("web01", "name:web01,type:web,url:web01.example"));
  auto& opener = dynamic_cast<engine::RecordingUrlOpener&>(device().url_opener());
  EXPECT_EQ(opener.opened(), std::vector<std::string>{"https://web01.example"});
}

TEST_F(HandlerTest, AnotherMarkerResumesThenDestroysTheFirstsContentAndReplacesItsRecord) {
  serve_sample("movie01");
  serve_model("poster01");
  ASSERT_TRUE(show_and_place("movie01", "name:movie01,type:movie"));
  engine::Ref<engine::Node> first = handler->targetObject;
  auto* movie = first->find_child("Screen")->get<engine::MovieComponent>();
  auto* soundtrack = first->find_child("Soundtrack")->get<engine::SoundEmitter>();
  ASSERT_TRUE(movie && soundtrack);
  steps(5);
  hide("movie01");
  ASSERT_FALSE(movie->is_playing());
  ASSERT_EQ(soundtrack->volume(), 0.0f);

  // Heard right after the handler's found: the old content was resumed for that instant.
  struct Seen {
    bool movie_playing, first_pending_destroy;
    float volume;
    std::optional<MarkerInfo> info;
  };
  std::optional<Seen> seen;
  auto* relay = world->find("ImageTarget")->get<engine::TrackingRelay>();
  relay->found.add_listener([&] {
    if (!seen && first)
      seen = Seen{movie->is_playing(), first->pending_destroy(), soundtrack->volume(),
                  handler->m_info};
  });
  ASSERT_TRUE(show("poster01", "name:poster01,type:3d"));
  ASSERT_TRUE(seen);
  EXPECT_TRUE(seen->movie_playing);
  EXPECT_EQ(seen->volume, 1.0f);
  EXPECT_TRUE(seen->first_pending_destroy);
  ASSERT_TRUE(seen->info);
  EXPECT_EQ(seen->info->trackerName, "poster01");
  EXPECT_FALSE(first) << "destroyed at the end of the found frame";

  auto record = writes_of("MARKER_INFO");
  ASSERT_EQ(record.size(), 2u);
  EXPECT_EQ(stored(record[1])["trackerName"], "poster01");
  ASSERT_TRUE(step_until([&] { return handler->targetObject.get() != nullptr; }, 60));
  EXPECT_EQ(placed(), std::vector<std::string>{"poster01"});
}

TEST_F(HandlerTest, RejectedMetadataShowsNothingAndTheNextFoundTriesAgain) {
  serve_model("poster01");
  ASSERT_TRUE(show_and_place("poster01", "name:poster01,type:3d"));
  hide("poster01");
  prefs.clear();
  requests.clear();

  engine::LogCapture log;
  ASSERT_TRUE(show("broken01", "name:broken01,type:3d,"));
  steps(30);
  EXPECT_FALSE(handler->m_info);
  EXPECT_FALSE(handler->targetObject);
  EXPECT_TRUE(placed().empty()) << "the old content goes: the marker differs";
  EXPECT_TRUE(writes_of("MARKER_INFO").empty());
  EXPECT_TRUE(requests.empty());
  EXPECT_TRUE(log.contains("broken01", engine::LogLevel::Warning));

  // No record is held, so the same marker is read again when next found (tracking finds it
  // again with the metadata it was recognised with).
  hide("broken01");
  engine::LogCapture again;
  ASSERT_TRUE(show("broken01", "name:broken01,type:3d,"));
  EXPECT_FALSE(handler->m_info);
  EXPECT_TRUE(again.contains("broken01", engine::LogLevel::Warning));
}

TEST_F(HandlerTest, TheHiddenOfflineOverlayLetsTouchesThroughEverywhere) {
  world->step();
  engine::UiService& ui = engine::UiService::of(*world);
  const engine::Vec2 size = ui.screen_size();
  auto under_overlay = [](const engine::Node* n) {
    for (; n; n = n->parent())
      if (n->name() == "NetworkOverlay") return true;
    return false;
  };
  for (float y : {0.1f, 0.3f, 0.5f, 0.7f, 0.9f})
    for (float x : {0.1f, 0.5f, 0.9f})
      for (const engine::UiHit& hit : ui.ray_cast_all({size.x * x, size.y * y}))
        EXPECT_FALSE(under_overlay(hit.node)) << hit.node->name() << " at " << x << ", " << y;
}

}  // namespace
}  // namespace dispatch_test
