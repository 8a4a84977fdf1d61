// The AR layer on the scripted backend: cloud recognition's notifications and switch, the
// recognition delay, tracking as targets enter and leave the view, the relay's showing and
// hiding, the target database file and the access settings.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/ar/ar.h"
#include "engine/core/log.h"
#include "engine/core/showable.h"
#include "engine/core/world.h"

namespace engine {
namespace {

// Writes each notification as one line of text, so a test can compare what was heard, and in which
// order, with a plain list.
struct Heard : Component, RecognitionListener {
  std::vector<std::string> log;
  // Lets a test act from inside the notification, for example to switch recognition off or remove
  // a listener. It runs after the line is logged, so the result stands before whatever the action
  // causes.
  std::function<void(const SearchResult&)> on_result;
  void on_recognition_initialized() override { log.push_back("initialised"); }
  void on_initialization_error(CloudInitError e) override {
    log.push_back("init error: " + std::string(cloud_init_error_name(e)));
  }
  void on_update_error(CloudUpdateError e) override {
    log.push_back("update error: " + std::string(cloud_update_error_name(e)));
  }
  void on_scanning_changed(bool on) override { log.push_back(on ? "scanning" : "stopped"); }
  void on_search_result(const SearchResult& r) override {
    log.push_back("result " + r.target_name + " [" + r.metadata + "]");
    if (on_result) on_result(r);
  }
};

// Stands for a renderer or a canvas: something the relay must switch.
struct Picture : Component, Showable {
  ShowableKind showable_kind() const override { return ShowableKind::Renderer; }
};

CloudTarget target(std::string name, std::string metadata) {
  CloudTarget t;
  t.name = std::move(name);
  t.metadata = std::move(metadata);
  return t;
}

// Only the name is filled in; that is enough for enable_tracking in these tests.
SearchResult result(std::string name) {
  SearchResult r;
  r.target_name = std::move(name);
  return r;
}

class ArTest : public ::testing::Test {
 protected:
  // Frames last 0.1 s, so the 0.5 s recognition delay is five frames. Both targets are in the
  // database, and so can be recognised without metadata given at show_target.
  void SetUp() override {
    world.use_fixed_step(0.1);
    TargetDatabase db;
    db.add(target("poster01", "name:poster01,type:3d"));
    db.add(target("web01", "name:web01,type:web,url:example.com"));
    camera.set_database(std::move(db));
  }
  // A recognizer with a listener beside it, started and initialised (two frames).
  Heard& add_recognition(bool enabled = true) {
    // No frame is run here; the caller steps twice to get through start and initialisation.
    // Switching off and setting the key names therefore still happen before the recognizer starts.
    // A second call makes recognizer point at the newer one.
    Node& n = world.create("Cloud");
    recognizer = &n.add<CloudRecognizer>();
    if (!enabled) recognizer->set_recognition_enabled(false);
    Heard& heard = n.add<Heard>();
    recognizer->add_listener(heard);
    return heard;
  }
  void run_to(double t) { world.run_until(t); }

  World world;
  // The session comes from the world and the camera from the session, so these three must stay in
  // this order. The dereference relies on the session having the scripted backend from the
  // beginning.
  ArSession& session = world.service<ArSession>();
  ScriptedArBackend& camera = *session.scripted();
  CloudRecognizer* recognizer = nullptr;
};

TEST_F(ArTest, RecognitionInitialisesAfterStartAndAnswersAfterTheDelay) {
  Heard& heard = add_recognition();
  world.step();  // Start
  EXPECT_TRUE(heard.log.empty());
  world.step();  // t = 0.2: the cloud answers the start
  EXPECT_EQ(heard.log, (std::vector<std::string>{"initialised", "scanning"}));

  camera.show_target("poster01");
  // The delay counts from this first frame in view, not from the call to show_target: 0.3 + 0.5 =
  // 0.8.
  world.step();  // t = 0.3: seen for the first time
  run_to(0.7);
  EXPECT_EQ(heard.log.size(), 2u) << "answered before the delay";
  run_to(0.8);
  EXPECT_EQ(heard.log.back(), "result poster01 [name:poster01,type:3d]");
}

TEST_F(ArTest, SwitchReportsScanningAndStopsAnswers) {
  Heard& heard = add_recognition();
  std::vector<bool> traced;
  session.scanning_switched.add_listener(
      [&](const CloudRecognizer&, bool on) { traced.push_back(on); });
  run_to(0.2);
  // Switches recognition off from inside the result notification, so the "stopped" line must
  // follow the result directly.
  heard.on_result = [&](const SearchResult&) { recognizer->set_recognition_enabled(false); };
  camera.show_target("poster01");
  run_to(2.0);
  // One answer: the listener switched recognition off, and it stays off.
  EXPECT_EQ(heard.log,
            (std::vector<std::string>{"initialised", "scanning",
                                      "result poster01 [name:poster01,type:3d]", "stopped"}));
  // The listener was added before the first frame, so it also hears the switch to on that comes
  // with initialisation.
  EXPECT_EQ(traced, (std::vector<bool>{true, false}));
  recognizer->set_recognition_enabled(false);  // no change, no report
  // Reported at once, without a frame. on_result is still set, so the next answer switches
  // recognition off again.
  recognizer->set_recognition_enabled(true);
  EXPECT_EQ(heard.log.back(), "scanning");
  // Timing starts afresh in the first frame after switching on (2.1).
  run_to(2.5);
  EXPECT_EQ(heard.log.size(), 5u);
  run_to(2.6);
  // The five lines so far plus a result at 2.1 + 0.5 = 2.6 and the "stopped" it causes make seven.
  ASSERT_EQ(heard.log.size(), 7u);
  EXPECT_EQ(heard.log[5], "result poster01 [name:poster01,type:3d]");
}

// The recognizer still initialises while switched off, but no "scanning" follows, and a target in
// view for the whole run gets no answer.
TEST_F(ArTest, SwitchedOffBeforeInitialisationStartsSilent) {
  Heard& heard = add_recognition(/*enabled=*/false);
  camera.show_target("poster01");
  run_to(3.0);
  EXPECT_EQ(heard.log, std::vector<std::string>{"initialised"});
  EXPECT_FALSE(recognizer->scanning());
}

TEST_F(ArTest, OnlyKnownOrAnnotatedTargetsAreRecognised) {
  Heard& heard = add_recognition();
  run_to(0.2);
  camera.show_target("stranger");  // not in the database: seen, never recognised
  run_to(1.5);
  EXPECT_EQ(heard.log.size(), 2u);
  // Not in the database either, but the metadata given here makes it recognisable: seen at 1.6,
  // answered at 2.1.
  camera.show_target("adhoc", "name:adhoc,type:movie");
  run_to(2.1);
  EXPECT_EQ(heard.log.back(), "result adhoc [name:adhoc,type:movie]");
  // The shown metadata wins over the database's.
  camera.hide_all_targets();
  camera.show_target("poster01", "name:poster01,type:image");
  run_to(3.0);
  EXPECT_EQ(heard.log.back(), "result poster01 [name:poster01,type:image]");
}

TEST_F(ArTest, LeavingTheViewRestartsTheDelay) {
  Heard& heard = add_recognition();
  run_to(0.2);
  camera.show_target("poster01");
  // By now the target has been seen since 0.3, which is 0.3 s of the 0.5 s delay.
  run_to(0.6);
  EXPECT_TRUE(camera.hide_target("poster01"));
  EXPECT_FALSE(camera.hide_target("poster01"));
  // One frame with the target out of view, which makes the count begin again. Seen anew at 0.8, it
  // is answered at 1.3; a count kept from before would have ended by 1.1.
  run_to(0.7);
  camera.show_target("poster01");
  run_to(1.1);
  EXPECT_EQ(heard.log.size(), 2u);
  run_to(1.3);
  EXPECT_EQ(heard.log.size(), 3u);
}

TEST_F(ArTest, OfflineCloudReportsOneUpdateErrorPerOutage) {
  bool online = false;
  // The check reads the local variable by reference, so setting online later ends the outage
  // without another call.
  camera.set_network_check([&] { return online; });
  Heard& heard = add_recognition();
  run_to(0.2);
  camera.show_target("poster01");
  // Many frames pass offline with the target in view, yet the error is logged once. Initialisation
  // itself succeeds without a network.
  run_to(3.0);
  EXPECT_EQ(heard.log,
            (std::vector<std::string>{"initialised", "scanning", "update error: no network"}));
  online = true;
  run_to(3.6);
  EXPECT_EQ(heard.log.back(), "result poster01 [name:poster01,type:3d]");
}

TEST_F(ArTest, LateListenerHearsTheStateItMissed) {
  add_recognition();
  run_to(0.5);
  Heard& late = world.create("Late").add<Heard>();
  recognizer->add_listener(late);
  // add_listener replays the state during the call itself, so no frame is needed in between.
  EXPECT_EQ(late.log, (std::vector<std::string>{"initialised", "scanning"}));
}

TEST_F(ArTest, DestroyedAndRemovedListenersHearNothingMore) {
  Heard& first = add_recognition();
  Heard& second = world.create("Second").add<Heard>();
  Heard& third = world.create("Third").add<Heard>();
  recognizer->add_listener(second);
  recognizer->add_listener(third);
  // The first one removes the third during the notification.
  first.on_result = [&](const SearchResult&) { recognizer->remove_listener(third); };
  run_to(0.2);
  // The recognizer is not told of this by the test. It has to drop the listener with its node, and
  // second must not be used from here on.
  world.destroy(second.node());
  camera.show_target("poster01");
  run_to(1.0);
  EXPECT_EQ(first.log.back(), "result poster01 [name:poster01,type:3d]");
  EXPECT_EQ(third.log.back(), "scanning");
}

TEST_F(ArTest, AccessKeysComeFromSettingsAndAreNeverLogged) {
  camera.require_access({"ak-1234", "sk-secret-5678"});
  ::setenv("QEL_TEST_ACCESS", "ak-1234", 1);
  ::setenv("QEL_TEST_SECRET", "sk-wrong", 1);
  // Captures from before the recognizer exists, so the scan at the end covers the whole exchange.
  LogCapture logged;
  Heard& heard = add_recognition();
  // These fields hold the names of settings, not the keys. They must be set before the first
  // frame, in which the recognizer starts.
  recognizer->access_key_setting = "QEL_TEST_ACCESS";
  recognizer->secret_key_setting = "QEL_TEST_SECRET";
  run_to(0.2);
  EXPECT_EQ(heard.log, std::vector<std::string>{"init error: access denied"});
  EXPECT_TRUE(logged.contains("access denied"));

  // The settings file is read before the environment.
  std::filesystem::path file = std::filesystem::temp_directory_path() / "qel-ar-settings.json";
  // The file holds only the secret. The access key still comes from the environment, so the two
  // sources are combined setting by setting.
  std::ofstream(file) << R"({"QEL_TEST_SECRET": "sk-secret-5678"})";
  ASSERT_TRUE(session.load_settings_file(file).ok());
  Heard& again = add_recognition();
  recognizer->access_key_setting = "QEL_TEST_ACCESS";
  recognizer->secret_key_setting = "QEL_TEST_SECRET";
  run_to(0.5);
  EXPECT_EQ(again.log, (std::vector<std::string>{"initialised", "scanning"}));

  // A number where a text is needed makes the load fail. The second entry carries the secret, so
  // an error that quoted the file would be caught.
  std::ofstream(file) << R"({"QEL_TEST_SECRET": 5678, "x": "sk-secret-5678"})";
  Status bad = session.load_settings_file(file);
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().find("'QEL_TEST_SECRET' is not a text"), std::string::npos);
  // Both the wrong and the right secret begin with the text searched for, so one search covers the
  // two attempts.
  for (const auto& e : logged.entries()) {
    EXPECT_EQ(e.text.find("sk-"), std::string::npos) << e.text;
    EXPECT_EQ(e.text.find("ak-1234"), std::string::npos) << e.text;
  }
  // The error may name the setting but must not show its value.
  EXPECT_EQ(bad.error().find("5678"), std::string::npos);
  std::filesystem::remove(file);
  ::unsetenv("QEL_TEST_ACCESS");
  ::unsetenv("QEL_TEST_SECRET");
}

// ---- tracking and the relay

class TrackingTest : public ArTest {
 protected:
  // The image-target template: target + relay, with content below (an inactive branch).
  Node& make_template() {
    Node& t = world.create("ImageTarget");
    target = &t.add<TrackedTarget>();
    relay = &t.add<TrackingRelay>();
    Node& content = t.add_child("Content");
    Node& model = content.add_child("Model");
    near_picture = &model.add<Picture>();
    Node& hidden = content.add_child("Hidden");
    // The second picture sits below an inactive node, so a search that visits only active nodes
    // would miss it.
    hidden.set_active(false);
    far_picture = &hidden.add_child("Deep").add<Picture>();
    // Both start switched off, so "on" in a found event can only come from the relay.
    near_picture->set_enabled(false);
    far_picture->set_enabled(false);
    // The state is read inside the listener, so the event text shows what was already switched
    // when found or lost was raised.
    relay->found.add_listener([this] { events.push_back(state("found")); });
    relay->lost.add_listener([this] { events.push_back(state("lost")); });
    return t;
  }
  std::string state(const std::string& what) {
    return what + (near_picture->enabled() ? " near-on" : " near-off") +
           (far_picture->enabled() ? " far-on" : " far-off");
  }

  TrackedTarget* target = nullptr;
  TrackingRelay* relay = nullptr;
  Picture* near_picture = nullptr;
  Picture* far_picture = nullptr;
  std::vector<std::string> events;
};

TEST_F(TrackingTest, RelaySwitchesEveryShowableBelowBeforeRaisingFoundAndLost) {
  Node& tmpl = make_template();
  std::vector<std::string> observed;
  session.target_found.add_listener(
      [&](const TrackedTarget& t) { observed.push_back("found " + t.target_name()); });
  session.target_lost.add_listener(
      [&](const TrackedTarget& t) { observed.push_back("lost " + t.target_name()); });
  TrackedTarget& t =
      session.target_tracker().target_finders().at(0)->enable_tracking(result("poster01"), tmpl);
  // The template already has a TrackedTarget, and the finder must use it instead of adding a
  // second one.
  EXPECT_EQ(&t, target);
  EXPECT_EQ(t.target_name(), "poster01");

  world.step();  // not in view: stays no pose, no event
  EXPECT_TRUE(events.empty());
  camera.show_target("poster01");
  world.step();
  EXPECT_EQ(t.status(), TrackingStatus::Tracked);
  camera.hide_target("poster01");
  world.step();
  EXPECT_EQ(t.status(), TrackingStatus::NoPose);
  // A recognised target is kept: back in view it is found again, with no new search result.
  camera.show_target("poster01");
  world.step();
  EXPECT_EQ(t.status(), TrackingStatus::Tracked);
  camera.hide_target("poster01");
  world.step();
  EXPECT_EQ(t.target_name(), "poster01");
  // Both pictures change together each time. "found near-off" here would mean the event came
  // before the switching.
  const std::vector<std::string> twice = {"found near-on far-on", "lost near-off far-off",
                                          "found near-on far-on", "lost near-off far-off"};
  EXPECT_EQ(events, twice);
  EXPECT_EQ(observed, (std::vector<std::string>{"found poster01", "lost poster01", "found poster01",
                                                "lost poster01"}));
  EXPECT_FALSE(tmpl.find_child("Content/Hidden")->active_self()) << "activity is not touched";
}

// The status is set directly, without camera or frames. Detected and ExtendedTracked count as
// found, Limited and NoPose as lost. A change within one group raises the event again, so four
// changes give found twice and lost twice.
TEST_F(TrackingTest, EveryStatusChangeRaisesFoundOrLost) {
  make_template();
  std::vector<std::pair<TrackingStatus, TrackingStatus>> changes;
  target->status_changed.add_listener(
      [&](TrackingStatus a, TrackingStatus b) { changes.emplace_back(a, b); });
  target->set_status(TrackingStatus::Detected);
  target->set_status(TrackingStatus::ExtendedTracked);
  target->set_status(TrackingStatus::ExtendedTracked);  // no change, no event
  target->set_status(TrackingStatus::Limited);
  target->set_status(TrackingStatus::NoPose);
  EXPECT_EQ(events, (std::vector<std::string>{"found near-on far-on", "found near-on far-on",
                                              "lost near-off far-off", "lost near-off far-off"}));
  EXPECT_EQ(changes.size(), 4u);
  // The first argument is the status before the change, so the second change starts from Detected.
  EXPECT_EQ(changes[1].first, TrackingStatus::Detected);
}

TEST_F(TrackingTest, FinderAddsATargetWhenTheObjectHasNoneAndRetargetingFindsAgain) {
  Node& bare = world.create("Bare");
  camera.show_target("poster01");
  TargetFinder& finder = *session.target_tracker().target_finders().at(0);
  TrackedTarget& t = finder.enable_tracking(result("poster01"), bare);
  EXPECT_EQ(bare.get<TrackedTarget>(), &t);
  world.step();
  EXPECT_EQ(t.status(), TrackingStatus::Tracked);
  // A result for the same target while it is tracked restarts tracking: found again.
  std::vector<TrackingStatus> seen;
  t.status_changed.add_listener([&](TrackingStatus, TrackingStatus now) { seen.push_back(now); });
  finder.enable_tracking(result("poster01"), bare);
  // The reset to NoPose takes effect at once but raises no status_changed, which is why seen holds
  // only Tracked after the next frame.
  EXPECT_EQ(t.status(), TrackingStatus::NoPose);
  world.step();
  EXPECT_EQ(seen, std::vector<TrackingStatus>{TrackingStatus::Tracked});
}

TEST_F(TrackingTest, InactiveTargetsAndNamelessOnesAreNotUpdated) {
  Node& tmpl = make_template();
  camera.show_target("poster01");
  // The target is in view, but this TrackedTarget has no name yet and so cannot match it.
  world.step();
  EXPECT_EQ(target->status(), TrackingStatus::NoPose) << "nameless";
  target->begin_tracking("poster01");
  tmpl.set_active(false);
  world.step();
  EXPECT_EQ(target->status(), TrackingStatus::NoPose);
  tmpl.set_active(true);
  world.step();
  EXPECT_EQ(target->status(), TrackingStatus::Tracked);
}

TEST_F(TrackingTest, LayoutNamedTargetIsFoundWheneverInView) {
  Node& n = world.create("Fixed");
  // The node is inactive while the component is added and named, so initial_name is in place when
  // the node wakes.
  n.set_active(false);
  auto& fixed = n.add<TrackedTarget>();
  fixed.initial_name = "web01";
  n.set_active(true);  // wakes: takes the layout name
  // In, out and in again: no search result is involved, and the target must be found a second time
  // by its name alone.
  for (bool in_view : {true, false, true}) {
    if (in_view)
      camera.show_target("web01");
    else
      camera.hide_target("web01");
    world.step();
    EXPECT_EQ(fixed.status(), in_view ? TrackingStatus::Tracked : TrackingStatus::NoPose);
  }
}

TEST_F(TrackingTest, CloudDoesNotAnswerForATargetBeingTracked) {
  Heard& heard = add_recognition();
  Node& tmpl = make_template();
  run_to(0.2);
  // Tracking begins before the target comes into view, so the recognizer has no frame in which it
  // is seen and untracked. The log stays at "initialised" and "scanning".
  target->begin_tracking("poster01");
  camera.show_target("poster01");
  run_to(2.0);
  EXPECT_EQ(target->status(), TrackingStatus::Tracked);
  EXPECT_EQ(heard.log.size(), 2u);
  // Destroying the tracked object frees the target for recognition. A new delay from the frame at
  // 2.1 ends at 2.6, within the run to 2.7. The fixture's pointers into the template must not be
  // used after this.
  world.destroy(tmpl);
  run_to(2.7);
  EXPECT_EQ(heard.log.back(), "result poster01 [name:poster01,type:3d]");
}

TEST(TargetDatabaseTest, ReadsTargetsAndRejectsBadFilesNamingTheProblem) {
  auto db = TargetDatabase::parse(
      R"({"targets": [{"name": "a", "metadata": "name:a,type:3d", "size": 0.5, "rating": 3},
                      {"name": "b", "metadata": ""}]})",
      "db.json");
  ASSERT_TRUE(db.ok()) << db.error();
  ASSERT_NE(db->find("a"), nullptr);
  EXPECT_EQ(db->find("a")->metadata, "name:a,type:3d");
  EXPECT_FLOAT_EQ(db->find("a")->size, 0.5f);
  // Entry b gives no rating and gets the default of 5. Its metadata is empty, which is allowed;
  // leaving the key out is an error, as a case below shows.
  EXPECT_EQ(db->find("b")->tracking_rating, 5);
  EXPECT_EQ(db->find("c"), nullptr);

  // Each text breaks one rule, and the expected part names the key or the entry by index and name.
  // A repeated name is reported at the second entry, target 1.
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"{", "db.json"},
      {"[]", "expected an object"},
      {R"({"targets": [], "extra": 1})", "unknown key 'extra'"},
      {R"({"targets": {}})", "\"targets\" must be an array"},
      {R"({"targets": [{"metadata": "x"}]})", "target 0: 'name' is missing or empty"},
      {R"({"targets": [{"name": "a"}]})", "target 0 ('a'): 'metadata' is missing"},
      {R"({"targets": [{"name": "a", "metadata": 3}]})", "'metadata' must be a text"},
      {R"({"targets": [{"name": "a", "metadata": "", "nmae": 1}]})", "unknown key 'nmae'"},
      {R"({"targets": [{"name": "a", "metadata": ""}, {"name": "a", "metadata": ""}]})",
       "target 1 ('a'): a second target of that name"},
      {R"({"targets": [{"name": "a", "metadata": "", "rating": 9}]})", "'rating'"},
      {R"({"targets": [{"name": "a", "metadata": "", "picture": "missing.png"}]})",
       "does not exist"},
  };
  for (const auto& c : cases) {
    // The folder passed here does not exist, so the case with a picture cannot find its file.
    auto bad = TargetDatabase::parse(c.text, "db.json", "/nonexistent");
    ASSERT_FALSE(bad.ok()) << c.text;
    EXPECT_NE(bad.error().find(c.error), std::string::npos) << bad.error();
    // rfind with position 0 matches only at the very start, so each message must begin with the
    // file's name.
    EXPECT_EQ(bad.error().rfind("db.json", 0), 0u) << bad.error();
  }
  auto missing = TargetDatabase::load("/nonexistent/targets.json");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().find("/nonexistent/targets.json"), std::string::npos);
}

}  // namespace
}  // namespace engine
