// The download display and the restarts: the percentage text and bar, every call that
// carries an error restarting the download 1.3 s later from a freshly initialised manager
// while the marker is in view, and the download given up once it is not.
#include <gtest/gtest.h>

#include "tests/dispatch/handler_fixture.h"

namespace dispatch_test {
namespace {

using qel::AssetBundleManager;

std::vector<double> manifest_times(const std::vector<Moment>& requests) {
  std::vector<double> out;
  for (const auto& r : requests)
    if (r.what.find(".manifest?t=") != std::string::npos) out.push_back(r.t);
  return out;
}

TEST_F(HandlerTest, DisplayShowsTheProgressAsAWholePercentageWithTwoDigits) {
  const engine::UiText& text = *handler->percent;
  const engine::UiImage& bar = *handler->progressBar;
  ASSERT_FALSE(handler->loadingUI->active_self());
  struct Case {
    float progress;
    std::int32_t fileIndex;  // changes nothing on the display
    const char* shows;
  } cases[] = {{0.0f, 0, "00%"},  {0.05f, 3, "05%"},   {0.07f, 0, "07%"},
               {0.42f, 9, "42%"}, {0.999f, 0, "100%"}, {0.42f, 0, "42%"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.progress);
    handler->Downloading(c.progress, c.fileIndex, false, std::nullopt);
    EXPECT_EQ(text.text, c.shows);
    EXPECT_FLOAT_EQ(bar.fill_amount(), c.progress);
    EXPECT_TRUE(handler->loadingUI->active_self());
  }
  // An empty error text is no error: no restart follows.
  handler->Downloading(0.5f, 0, false, std::string());
  EXPECT_EQ(text.text, "50%");

  // Completion hides the display and leaves text and bar as they were.
  handler->Downloading(1.0f, 1, true, std::nullopt);
  EXPECT_FALSE(handler->loadingUI->active_self());
  EXPECT_EQ(text.text, "50%");
  EXPECT_FLOAT_EQ(bar.fill_amount(), 0.5f);
  steps(120);
  EXPECT_TRUE(requests.empty()) << "no restart for an empty error text";
}

TEST_F(HandlerTest, EachFailureRestartsAfterOnePointThreeSecondsFromAFreshManager) {
  serve_model("poster01");
  const std::string good = bundles["poster01"];
  const std::string path = std::string(kBase) + "poster01";
  server.add(path, {.status = 500, .body = "try later"});
  ASSERT_TRUE(show("poster01", "name:poster01,type:3d"));

  // First attempt: the server fails. Second: storage runs short. Third: done.
  struct Failure {
    double t;
    std::string error;
    engine::Ref<AssetBundleManager> manager;
    bool display_shown;
    float fill;
    std::string text;
  };
  std::vector<Failure> failures;
  std::size_t seen = 0;
  ASSERT_TRUE(step_until(
      [&] {
        for (; seen < downloads.size(); ++seen) {
          if (!downloads[seen].what.starts_with("error ")) continue;
          failures.push_back({downloads[seen].t, downloads[seen].what.substr(6),
                              AssetBundleManager::StateOf(context).instance,
                              handler->loadingUI->active_self(),
                              handler->progressBar->fill_amount(), handler->percent->text});
          if (failures.size() == 1) {
            server.add(path, {.body = good});
            device().set_free_storage_override(1000);
          } else {
            device().set_free_storage_override(std::uint64_t{10} << 30);
          }
        }
        return handler->targetObject.get() != nullptr;
      },
      400));

  ASSERT_EQ(failures.size(), 2u);
  EXPECT_NE(failures[0].error.find("500"), std::string::npos) << failures[0].error;
  EXPECT_EQ(failures[1].error, "STORAGE");
  for (const auto& f : failures) {
    EXPECT_TRUE(f.display_shown);
    EXPECT_EQ(f.fill, 0.0f);
    EXPECT_EQ(f.text, "00%");
    EXPECT_FALSE(f.manager) << "the manager that failed was replaced by a fresh one";
  }
  // Each restart asks for the manifest again, 1.3 s after its failure.
  std::vector<double> manifests = manifest_times(requests);
  ASSERT_EQ(manifests.size(), 3u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_GE(manifests[i + 1] - failures[i].t, 1.3 - 1e-9);
    EXPECT_LE(manifests[i + 1] - failures[i].t, 1.3 + 2 * kStep);
  }
  // The second transfer went through before storage was found short, so the bundle cache
  // serves the third attempt.
  EXPECT_EQ(bundle_requests("poster01"), 2u);
  EXPECT_FALSE(handler->isBundleDownloading);
  EXPECT_FALSE(handler->loadingUI->active_self());
  EXPECT_EQ(placed(), std::vector<std::string>{"poster01"});
}

TEST_F(HandlerTest, EveryCallWithAnErrorSchedulesItsOwnRestart) {
  serve_model("poster01");
  ASSERT_TRUE(show_and_place("poster01", "name:poster01,type:3d"));
  requests.clear();
  const double first = world->time();
  handler->Downloading(0, 0, false, std::string("first"));
  steps(30);
  const double second = world->time();
  handler->Downloading(0, 0, false, std::string("second"));
  steps(150);

  std::vector<double> manifests = manifest_times(requests);
  ASSERT_EQ(manifests.size(), 2u);
  EXPECT_NEAR(manifests[0] - first, 1.3 + kStep, kStep + 1e-9);
  EXPECT_NEAR(manifests[1] - second, 1.3 + kStep, kStep + 1e-9);
  EXPECT_EQ(bundle_requests("poster01"), 1u) << "both restarts were served by the cache";
}

TEST_F(HandlerTest, AFailingDownloadIsGivenUpOnceTheMarkerIsLostAndScanningResumes) {
  serve_model("poster01");
  const std::string path = std::string(kBase) + "poster01";
  server.add(path, {.status = 404, .body = "no such bundle"});
  ASSERT_TRUE(show("poster01", "name:poster01,type:3d"));
  auto failures = [&] {
    std::size_t n = 0;
    for (const auto& d : downloads) n += d.what.starts_with("error ");
    return n;
  };
  ASSERT_TRUE(step_until([&] { return failures() >= 2; }, 300)) << "restarts while in view";
  EXPECT_TRUE(handler->isBundleDownloading);

  hide("poster01");
  ASSERT_TRUE(step_until([&] { return !handler->isBundleDownloading; }, 120));
  EXPECT_FALSE(handler->m_info);
  EXPECT_FALSE(handler->loadingUI->active_self());
  EXPECT_TRUE(recognizer()->recognition_enabled());
  const std::uint64_t asked = bundle_requests("poster01");
  steps(300);
  EXPECT_EQ(bundle_requests("poster01"), asked) << "no restarts once given up";

  // The screen hears markers again: another one, then the first with its bundle back.
  ASSERT_TRUE(show("web01", "name:web01,type:web,url:web01.example"));
  auto& opener = dynamic_cast<engine::RecordingUrlOpener&>(device().url_opener());
  EXPECT_EQ(opener.opened(), std::vector<std::string>{"https://web01.example"});
  hide("web01");
  server.add(path, {.body = bundles["poster01"]});
  ASSERT_TRUE(show_and_place("poster01", "name:poster01,type:3d"));
  EXPECT_EQ(placed(), std::vector<std::string>{"poster01"});
}

TEST_F(HandlerTest, ARefusedBundleNameIsNotRetried) {
  engine::LogCapture log;
  ASSERT_TRUE(show("poster..01", "name:poster..01,type:3d"));
  steps(200);
  EXPECT_FALSE(handler->isBundleDownloading);
  EXPECT_FALSE(handler->m_info);
  EXPECT_FALSE(handler->loadingUI->active_self());
  EXPECT_TRUE(downloads.empty());
  EXPECT_TRUE(requests.empty());
  EXPECT_TRUE(log.contains("poster..01", engine::LogLevel::Error));
  // Lost, recognition looks again as after any marker.
  hide("poster..01");
  EXPECT_TRUE(recognizer()->recognition_enabled());
}

}  // namespace
}  // namespace dispatch_test
