// Sessions on the vision backend: the sample camera's picture goes to a recognition service
// on 127.0.0.1, which recognises the printed target the script shows; the service refuses
// bad requests with reasons; an unreachable service gives the update error while scanning
// goes on.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "engine/core/log.h"
#include "engine/image/codec.h"
#include "engine/net/http_client.h"
#include "engine/vision/recognition_service.h"
#include "engine/vision/vision_backend.h"
#include "tests/support/session_run.h"
#include "tests/support/temp_folder.h"
#include "tools/qel/runner/camera_feeds.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::TempFolder;

// The recognition and tracking story of a run's trace.
std::vector<std::string> story(const test_support::SessionRun& run) {
  // Keeps only the events that tell the story, in trace order, as short strings that a test can
  // compare with a list. Of the log lines only update errors are kept, and without their reason,
  // so tests that care about the reason look in the log themselves.
  std::vector<std::string> out;
  for (const json& j : run.trace) {
    std::string e = j["event"];
    if (e == "recognition.result" || e == "tracking.found" || e == "tracking.lost")
      out.push_back(e + " " + j["name"].get<std::string>());
    else if (e == "recognition.enabled")
      out.push_back(e + (j["on"].get<bool>() ? " on" : " off"));
    else if (e == "log" && j.value("text", "").find("update error") != std::string::npos)
      out.push_back("update error");
  }
  return out;
}

// A recognition service running inside the test process. It stops when this object is destroyed,
// so a test keeps it alive for as long as sessions are to reach it.
struct Service {
  std::unique_ptr<engine::HttpServer> server;
  static Service start(const fs::path& targets, engine::CloudAccess keys = {}) {
    auto db = engine::TargetDatabase::load(targets);
    EXPECT_TRUE(db) << db.error();
    auto recognizer = engine::MarkerRecognizer::build(db.value());
    EXPECT_TRUE(recognizer) << recognizer.error();
    // The handler shares ownership of the recogniser, and the server is given the handler, so
    // nothing in this function has to outlive the return.
    auto handler = std::make_shared<engine::RecognitionService>(
        std::make_shared<const engine::MarkerRecognizer>(std::move(recognizer.value())), db.value(),
        keys);
    // Port 0 lets the system pick a free port, so tests can run side by side. Callers learn the
    // address from the server's url().
    auto server = engine::HttpServer::start(handler, 0, engine::RecognitionService::limits());
    EXPECT_TRUE(server) << server.error();
    return {std::move(server.value())};
  }
};

// Writes the cloud settings into `folder` and runs a script made of the given parts. `settings` is
// pasted as raw text before another member of the same JSON object, so unless it is empty it must
// end with a comma, as in "recognition_timeout": 0.3, with the comma included. `until` is the
// length of the run in seconds.
test_support::SessionRun run_session(const fs::path& folder, const std::string& service_url,
                                     const std::string& steps, const std::string& settings = "",
                                     double until = 3) {
  std::ofstream(folder / "cloud.json") << json{{"recognition_service_url", service_url}}.dump();
  std::string text = R"({"screen": "AR", "settings": {"targets": ")" QEL_SOURCE_DIR
                     R"(/samples/targets.json", "recognition": "vision", )" +
                     settings + R"("cloud_settings": "cloud.json"}, "steps": )" + steps +
                     ", \"until\": " + std::to_string(until) + "}";
  return test_support::run_session(text, folder, folder / "out", "vision.json");
}

// The card is in view from 0.5 to 2.0 seconds. With the default end at 3 that leaves a second
// after it is hidden for the loss and for scanning to start again.
const char* const kShowAndHide = R"([{"at": 0.5, "do": "show_marker", "name": "poster01"},
                                     {"at": 2.0, "do": "hide_marker", "name": "poster01"}])";

TEST(VisionSession, TheServiceRecognisesTheShownMarkerAndTrackingFollowsIt) {
  TempFolder folder;
  Service service = Service::start(QEL_SOURCE_DIR "/samples/targets.json");
  auto run = run_session(folder.path(), service.server->url(""), kShowAndHide);
  ASSERT_TRUE(run.status) << run.status.error();
  // Recognition goes off once a target is taken over by tracking, and comes on again only after
  // tracking has lost it.
  std::vector<std::string> expected = {"recognition.enabled on",  "recognition.result poster01",
                                       "recognition.enabled off", "tracking.found poster01",
                                       "tracking.lost poster01",  "recognition.enabled on"};
  EXPECT_EQ(story(run), expected);
  // The card lies flat before the sample camera: its pose faces the camera, in front of it.
  for (const json& j : run.events("tracking.found")) {
    const std::string line = j.dump();
    ASSERT_TRUE(j.contains("pose")) << line;
    // The rotation is a 3x3 matrix in nine numbers, so 0, 4 and 8 are its diagonal. All three near
    // 1 means hardly any turn about any axis.
    const json& r = j["pose"]["rotation"];
    EXPECT_NEAR(r[0].get<double>(), 1, 0.05) << line;
    EXPECT_NEAR(r[4].get<double>(), 1, 0.05) << line;
    EXPECT_NEAR(r[8].get<double>(), 1, 0.05) << line;
    EXPECT_GT(j["pose"]["translation"][2].get<double>(), 0.5) << line;
  }
  // At most one query every 0.3 s while scanning, none while the target is followed.
  auto traffic = service.server->traffic("/recognize");
  // At least one question before the card appears and the one that recognises it. The upper limit
  // adds up to 9, well below the ten or so that asking all through the three seconds would take.
  EXPECT_GE(traffic.requests, 2u);
  EXPECT_LE(traffic.requests, 2u + 3u + 4u) << "0.5 s before, up to 1 s remembering, 1 s after";
}

TEST(VisionSession, AMarkerBackInViewSoonIsFoundAgainOnTheDevice) {
  TempFolder folder;
  Service service = Service::start(QEL_SOURCE_DIR "/samples/targets.json");
  auto run = run_session(folder.path(), service.server->url(""),
                         R"([{"at": 0.5, "do": "show_marker", "name": "poster01"},
                             {"at": 1.5, "do": "hide_marker", "name": "poster01"},
                             {"at": 2.0, "do": "show_marker", "name": "poster01"}])",
                         "", 2.5);
  ASSERT_TRUE(run.status) << run.status.error();
  // There are two finds but a single recognition result, so the second find came from the
  // tracker's memory of the target and not from the service.
  std::vector<std::string> expected = {"recognition.enabled on",  "recognition.result poster01",
                                       "recognition.enabled off", "tracking.found poster01",
                                       "tracking.lost poster01",  "recognition.enabled on",
                                       "tracking.found poster01", "recognition.enabled off"};
  EXPECT_EQ(story(run), expected);
  const auto found = run.events("tracking.found");
  ASSERT_EQ(found.size(), 2u);
  // The card is shown again at 2.0 seconds, so the second find must come before 2.25.
  EXPECT_LT(found[1]["t"].get<double>(), 2.0 + 0.25) << "within a few frames";
  // Questions every 0.3 s until the first answer (at most three); none after the loss.
  EXPECT_LE(service.server->traffic("/recognize").requests, 3u);
}

// The distance of the shown card before the camera when it is found.
double found_depth(const fs::path& folder, const std::string& url, const std::string& settings) {
  // Takes the depth from the first find that carries a pose. The 0 at the end is returned only
  // after a failure has been recorded.
  auto run = run_session(folder, url, kShowAndHide, settings);
  EXPECT_TRUE(run.status) << run.status.error();
  for (const json& j : run.events("tracking.found"))
    if (j.contains("pose")) return j["pose"]["translation"][2].get<double>();
  ADD_FAILURE() << "no pose in " << folder;
  return 0;
}

TEST(VisionSession, CalibratedIntrinsicsTakeThePlaceOfTheFieldOfView) {
  TempFolder a, b;
  Service service = Service::start(QEL_SOURCE_DIR "/samples/targets.json");
  const std::string url = service.server->url("");
  // The sample camera's 1080x1920 picture with twice the focal length of 60 degrees: the same
  // card in the picture lies twice as far away.
  const double f = 960 / std::tan(30 * std::acos(-1.0) / 180);
  // The focal length f is 960 / tan(30 degrees), about 1663 pixels, where 960 is half the
  // picture's height. The first run uses the default field of view and the second gives about 3326
  // for both axes with the centre at 540, 960. A card of fixed width covering the same pixels has
  // a depth proportional to the focal length, hence the ratio of 2.
  const double near = found_depth(a.path(), url, "");
  const double far = found_depth(b.path(), url,
                                 R"("camera_intrinsics": [)" + std::to_string(2 * f) + ", " +
                                     std::to_string(2 * f) + R"(, 540, 960], )");
  EXPECT_NEAR(far / near, 2, 0.05);

  // Three numbers where four are needed, a focal length of zero, and text in place of a list. Each
  // must stop the run with an error that names the setting.
  for (const char* bad : {R"([500, 500, 320])", R"([0, 500, 320, 240])", R"("wide")"}) {
    auto s = run_session(a.path(), url, "[]", std::string(R"("camera_intrinsics": )") + bad + ", ")
                 .status;
    ASSERT_FALSE(s) << bad;
    EXPECT_NE(s.error().find("camera_intrinsics"), std::string::npos) << s.error();
  }
}

TEST(VisionSession, AnUnreachableServiceFailsInitialisation) {
  TempFolder folder;
  std::string url;
  {
    // Starting a real service and letting it go yields an address that was just valid and now has
    // no listener, without guessing at an unused port.
    Service gone = Service::start(QEL_SOURCE_DIR "/samples/targets.json");
    url = gone.server->url("");
  }  // stopped: nothing listens there now
  // The run itself still succeeds. The missing service shows up only as a logged init error and as
  // the absence of results.
  auto run = run_session(folder.path(), url, kShowAndHide);
  ASSERT_TRUE(run.status) << run.status.error();
  EXPECT_TRUE(run.events("recognition.result").empty());
  EXPECT_TRUE(run.logged("init error: no network"));
}

// Answers the status at once and each picture too late.
class SlowService : public engine::HttpHandler {
 public:
  explicit SlowService(std::shared_ptr<engine::HttpHandler> inner) : inner_(std::move(inner)) {}
  void handle(const engine::HttpRequest& request, engine::HttpResponse& response) override {
    // Only picture questions are held back, so the status check at the start passes and the
    // session begins to scan. The 800 ms are longer than the 0.3 s the test allows for an answer.
    // When the wait returns false the request is dropped without reaching the inner service.
    if (request.path == "/recognize" && !response.wait(std::chrono::milliseconds(800))) return;
    inner_->handle(request, response);
  }

 private:
  std::shared_ptr<engine::HttpHandler> inner_;
};

TEST(VisionSession, ASlowServiceIsOneUpdateErrorAndScanningGoesOn) {
  TempFolder folder;
  auto db = engine::TargetDatabase::load(QEL_SOURCE_DIR "/samples/targets.json");
  ASSERT_TRUE(db);
  auto recognizer = engine::MarkerRecognizer::build(db.value());
  ASSERT_TRUE(recognizer);
  auto slow = std::make_shared<SlowService>(std::make_shared<engine::RecognitionService>(
      std::make_shared<const engine::MarkerRecognizer>(std::move(recognizer.value())), db.value()));
  auto server = engine::HttpServer::start(slow, 0, engine::RecognitionService::limits());
  ASSERT_TRUE(server);
  // With a limit of 0.3 s and an end at 1.5 s there is time for several questions, each timing out
  // in turn. The test asks for at least three.
  auto run = run_session(folder.path(), (*server)->url(""),
                         R"([{"at": 0.5, "do": "show_marker", "name": "poster01"}])",
                         R"("recognition_timeout": 0.3, )", 1.5);
  ASSERT_TRUE(run.status) << run.status.error();
  // One update error stands for all the time-outs, and no second "recognition.enabled" appears,
  // since scanning is not switched off by them.
  std::vector<std::string> expected = {"recognition.enabled on", "update error"};
  EXPECT_EQ(story(run), expected) << "reported once per outage";
  EXPECT_TRUE(run.logged("update error: request timed out")) << "a time-out, not a lost network";
  EXPECT_GE((*server)->traffic("/recognize").requests, 3u) << "scanning went on asking";
}

TEST(VisionSession, AMovieCameraOfAMovingMarkerIsRecognisedAndFollowed) {
  TempFolder folder;
  Service service = Service::start(QEL_SOURCE_DIR "/samples/targets.json");
  // There are no script steps: the marker comes from the movie alone, which the camera setting
  // puts in the place of the sample camera.
  auto run = run_session(folder.path(), service.server->url(""), "[]",
                         R"("camera": ")" QEL_BINARY_DIR R"(/samples/movies/marker-camera.mp4", )");
  ASSERT_TRUE(run.status) << run.status.error();
  std::vector<std::string> expected = {"recognition.enabled on", "recognition.result poster01",
                                       "recognition.enabled off", "tracking.found poster01"};
  EXPECT_EQ(story(run), expected) << "followed through three seconds of moving and tilting";
  // A single request means that the first question was answered with the marker and that tracking
  // never lost it, since a loss would have set off new questions.
  EXPECT_EQ(service.server->traffic("/recognize").requests, 1u) << "the device did the rest";
}

TEST(VisionSession, ACameraThatCannotBeOpenedIsNamedWithTheReason) {
  TempFolder folder;
  std::ofstream(folder.path() / "notes.txt") << "not a movie\n";
  struct Case {
    std::string camera;
    const char* reason;
  };
  // Device paths and movie files go through the same setting, so both kinds of failure are tried:
  // a missing device, a device that is no camera, a missing file and a file that is not a movie.
  const Case cases[] = {
      {"/dev/video99", "no such device"},
      {"/dev/null", "not a V4L2 device"},  // a device, but no camera
      {(folder.path() / "none.mp4").string(), ""},
      {(folder.path() / "notes.txt").string(), ""},
  };
  for (const Case& c : cases) {
    // A camera that cannot be opened fails the run itself, unlike an unreachable service, which is
    // only logged. The service address given here therefore plays no part.
    auto s = run_session(folder.path(), "http://127.0.0.1:1", "[]",
                         R"("camera": ")" + c.camera + R"(", )")
                 .status;
    ASSERT_FALSE(s) << c.camera;
    EXPECT_NE(s.error().find("camera '" + c.camera + "' cannot be opened"), std::string::npos)
        << s.error();
    EXPECT_NE(s.error().find(c.reason), std::string::npos) << s.error();
  }
}

TEST(CameraFeeds, TheMovieCameraMovesOnOnceAFrameForWhoeverAsksFirst) {
  engine::World world;
  world.use_fixed_step(1.0 / 30.0);  // the movie's own rate: a new picture every frame
  auto movie =
      qel::runner::MovieCameraFeed::open(QEL_BINARY_DIR "/samples/movies/marker-camera.mp4");
  ASSERT_TRUE(movie) << movie.error();
  qel::runner::FrameCameraFeed feed(world, movie.value());
  // The AR backend looks in the poll, the drawing in the render phase.
  std::vector<std::uint64_t> early, late;
  // The two hooks ask for the version at different phases of the same frame. If each question
  // moved the movie on, the two lists would differ.
  auto poll =
      world.add_frame_hook(engine::FramePhase::Poll, [&] { early.push_back(feed.version()); });
  auto render =
      world.add_frame_hook(engine::FramePhase::Render, [&] { late.push_back(feed.version()); });
  for (int i = 0; i < 6; ++i) world.step();
  EXPECT_EQ(early, late) << "the same picture all frame long";
  // The versions must rise strictly, so the picture does change from each frame to the next.
  for (std::size_t i = 1; i < early.size(); ++i) EXPECT_GT(early[i], early[i - 1]);

  // Frames nobody looked in still count: the movie keeps time with the world, as one
  // watched every frame does.
  auto watched =
      qel::runner::MovieCameraFeed::open(QEL_BINARY_DIR "/samples/movies/marker-camera.mp4");
  ASSERT_TRUE(watched);
  // The reference movie is advanced by hand for 6 + 10 = 16 frames of 1/30 s, as many as the world
  // will have stepped once the ten unwatched frames below are done.
  for (std::size_t i = 0; i < early.size() + 10; ++i) watched.value()->advance(1.0 / 30.0);
  // With both hooks gone nothing asks the feed for its picture during the next ten steps.
  poll.disconnect();
  render.disconnect();
  for (int i = 0; i < 10; ++i) world.step();
  ASSERT_TRUE(feed.picture() && watched.value()->picture());
  // Compares the pixels themselves: the feed, asked again only now, must show the picture of frame
  // 16 and not the one it stopped at.
  EXPECT_EQ(feed.picture()->rgba, watched.value()->picture()->rgba);
}

// Notes each status question's method and key headers, then lets the service answer it.
class StatusWatch : public engine::HttpHandler {
 public:
  explicit StatusWatch(std::shared_ptr<engine::HttpHandler> inner) : inner_(std::move(inner)) {}
  void handle(const engine::HttpRequest& request, engine::HttpResponse& response) override {
    if (request.path == "/status") {
      // The service answers while the test's own thread waits inside start_cloud, so the list is
      // touched from more than one thread. The lock covers only the note and is released before
      // the inner service runs.
      std::lock_guard lock(mutex_);
      // A missing header is noted as "-", which keeps a request without keys apart from one that
      // carries them. Only the access key is noted, not the secret one.
      asked_.push_back(request.method + " " +
                       std::string(request.header("x-access-key").value_or("-")));
    }
    inner_->handle(request, response);
  }
  std::vector<std::string> asked() const {
    // Returns a copy made under the lock, so the caller can compare it while requests may still
    // arrive.
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  std::shared_ptr<engine::HttpHandler> inner_;
  mutable std::mutex mutex_;
  std::vector<std::string> asked_;
};

TEST(VisionBackend, StartingAsksTheStatusWithAGetCarryingTheKeys) {
  auto db = engine::TargetDatabase::load(QEL_SOURCE_DIR "/samples/targets.json");
  ASSERT_TRUE(db) << db.error();
  auto recognizer = engine::MarkerRecognizer::build(db.value());
  ASSERT_TRUE(recognizer) << recognizer.error();
  auto watch = std::make_shared<StatusWatch>(std::make_shared<engine::RecognitionService>(
      std::make_shared<const engine::MarkerRecognizer>(std::move(recognizer.value())), db.value(),
      engine::CloudAccess{"open", "sesame"}));
  auto server = engine::HttpServer::start(watch, 0, engine::RecognitionService::limits());
  ASSERT_TRUE(server) << server.error();
  engine::HttpClient client;
  const std::string url = (*server)->url("");
  // The keys to start with and the error expected from them, where nullopt stands for a start that
  // succeeds.
  struct Case {
    engine::CloudAccess keys;
    std::optional<engine::CloudInitError> error;
  };
  const Case cases[] = {{{"open", "sesame"}, std::nullopt},
                        {{"open", "please"}, engine::CloudInitError::AccessDenied},
                        {{}, engine::CloudInitError::AccessDenied}};
  // One capture spans all the cases, so the checks at the end cover the log of the accepted start
  // and of the refused ones.
  engine::LogCapture log;
  for (const Case& c : cases) {
    // A new backend for each case, so no answer to earlier keys can carry over. The service
    // address is passed as a function.
    engine::VisionArBackend backend(client, {}, {.service_url = [&] { return url; }});
    EXPECT_EQ(backend.start_cloud(c.keys), c.error) << c.keys.secret_key;
  }
  // All three starts reached the service, also the one without keys, so the refusals come from its
  // answer and not from a check on the device.
  EXPECT_EQ(watch->asked(), (std::vector<std::string>{"GET open", "GET open", "GET -"}));
  EXPECT_FALSE(log.contains("sesame")) << "keys are never logged";
  EXPECT_FALSE(log.contains("please")) << "keys are never logged";
}

TEST(RecognitionService, RefusesBadRequestsWithAReason) {
  TempFolder folder;
  Service service = Service::start(QEL_SOURCE_DIR "/samples/targets.json", {"open", "sesame"});
  engine::HttpClient client;
  // post() only starts the request, and nothing moves on until the client is polled, so this loop
  // polls until the answer is complete. It returns the status with the body as text.
  auto ask = [&](std::string body, std::vector<std::string> headers) {
    auto r = client.post(service.server->url("/recognize"), std::move(body), headers);
    while (!r->done()) client.poll();
    return std::make_pair(r->status(), r->body_text());
  };
  const std::vector<std::string> keys = {"X-Access-Key: open", "X-Secret-Key: sesame"};
  auto marker = engine::load_image(QEL_SOURCE_DIR "/samples/markers/web01.png");
  ASSERT_TRUE(marker);
  auto jpeg = engine::encode_jpeg(marker.value(), 85);
  ASSERT_TRUE(jpeg);
  std::string picture(jpeg->begin(), jpeg->end());

  struct Case {
    const char* what;
    std::string body;
    std::vector<std::string> headers;
    int status;
    const char* reason;
  };
  // Each case has one thing wrong that its reason must name. The cut JPEG keeps its first 200
  // bytes, enough to look like a JPEG and fail only in decoding. The large body is one byte over
  // the limit and no JPEG either, so its size has to be checked before its format. The last two
  // send a good picture, so the keys alone can cause the 401.
  const Case cases[] = {
      {"no picture", "", keys, 400, "no picture"},
      {"a PNG", "\x89PNG\r\n\x1a\n....", keys, 400, "not a JPEG"},
      {"a cut JPEG", picture.substr(0, 200), keys, 400, "cannot be decoded"},
      {"too large", std::string(engine::RecognitionService::kMaxPictureBytes + 1, 'x'), keys, 400,
       "larger than"},
      {"no keys", picture, {}, 401, "access keys"},
      {"wrong key", picture, {"X-Access-Key: open", "X-Secret-Key: please"}, 401, "access keys"},
  };
  for (const Case& c : cases) {
    auto [status, body] = ask(c.body, c.headers);
    EXPECT_EQ(status, c.status) << c.what;
    EXPECT_NE(body.find(c.reason), std::string::npos) << c.what << ": " << body;
  }
  // The whole picture with the right keys is accepted after all the refusals, so those came from
  // the faults in the requests and left the service working.
  auto [status, body] = ask(picture, keys);
  ASSERT_EQ(status, 200) << body;
  auto answer = engine::decode_recognition_answer(body);
  // An answer may be well formed and still hold no match, so both are checked before the match is
  // read.
  ASSERT_TRUE(answer && answer->match) << body;
  EXPECT_EQ(answer->match->name, "web01");
  EXPECT_EQ(answer->match->metadata, "name:web01,type:web,url:www.example.com/ar/qel/");
}

}  // namespace
