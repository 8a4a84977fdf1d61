// CustomCloudImageTarget on the scripted AR backend: a result switches recognition off and
// points the template at the target, whose relay then reports found; Refresh switches
// recognition on again only when it is not scanning; without template or finder nothing is
// tracked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/ar/ar.h"
#include "engine/core/world.h"
#include "recognition/CustomCloudImageTarget.h"

namespace qel {
namespace {

using engine::TrackingStatus;

// One node carries the template target and its relay, another the recognizer and the listener
// under test. Tests move posters in front of the scripted camera, step the world and read the
// relay's events as strings.
class CloudListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Time advances in steps of 0.1 s whatever the machine's speed, so the times given to
    // run_until fall on known frames.
    world.use_fixed_step(0.1);
    engine::TargetDatabase db;
    engine::CloudTarget poster;
    poster.name = "poster01";
    poster.metadata = "name:poster01,type:3d";
    db.add(poster);
    // Supplies the metadata of poster01, which is why tests can show it by name alone.
    camera.set_database(db);

    Node& tmpl = world.create("ImageTarget");
    target = &tmpl.add<engine::TrackedTarget>();
    relay = &tmpl.add<engine::TrackingRelay>();
    // The name is read when the event fires, not when the listener is added, so the text tells
    // which target the template stood for at that moment.
    relay->found.add_listener([this] { events.push_back("found " + target->target_name()); });
    relay->lost.add_listener([this] { events.push_back("lost " + target->target_name()); });

    Node& cloud = world.create("CloudRecognition");
    recognizer = &cloud.add<engine::CloudRecognizer>();
    // Shares the recognizer's node and is not given a pointer to it; the listener looks it up
    // itself when it starts.
    listener = &cloud.add<CustomCloudImageTarget>();
    listener->ImageTargetTemplate = target;
    world.run_until(0.2);  // started and initialised
  }
  using Node = engine::Node;

  engine::World world;
  // The members are initialised in the order written: the session comes from the world and the
  // camera from the session, so these three lines must keep their order.
  engine::ArSession& session = world.service<engine::ArSession>();
  engine::ScriptedArBackend& camera = *session.scripted();
  engine::TrackedTarget* target = nullptr;
  engine::TrackingRelay* relay = nullptr;
  engine::CloudRecognizer* recognizer = nullptr;
  CustomCloudImageTarget* listener = nullptr;
  std::vector<std::string> events;
};

TEST_F(CloudListenerTest, ResultStopsRecognitionAndTheTemplateTracksTheTarget) {
  EXPECT_EQ(listener->mCloudRecoBehaviour.get(), recognizer) << "found at start";
  EXPECT_TRUE(listener->mIsScanning);
  EXPECT_EQ(listener->Metadata(), "");

  camera.show_target("poster01");
  world.run_until(0.8);  // seen from 0.3, recognised 0.5 s later
  EXPECT_EQ(listener->Metadata(), "name:poster01,type:3d");
  EXPECT_FALSE(recognizer->recognition_enabled());
  EXPECT_FALSE(listener->mIsScanning);
  EXPECT_EQ(target->target_name(), "poster01");
  EXPECT_TRUE(events.empty()) << "tracking picks the target up in the next frame";
  // The result arrived in the frame before; one more frame lets tracking act on the new target
  // name and the relay report it.
  world.step();
  EXPECT_EQ(events, std::vector<std::string>{"found poster01"});

  // Lost, then Refresh (as the marker handler does) lets the next result in; the kept
  // target is found again by tracking, without one.
  camera.hide_target("poster01");
  world.step();
  EXPECT_EQ(events.back(), "lost poster01");
  listener->Refresh();
  EXPECT_TRUE(recognizer->recognition_enabled());
  EXPECT_TRUE(listener->mIsScanning);
  camera.show_target("poster01");
  // Longer than the 0.5 s a recognition takes, yet only one event is added.
  world.run_until(world.time() + 0.65);
  EXPECT_EQ(events,
            (std::vector<std::string>{"found poster01", "lost poster01", "found poster01"}));
  camera.hide_target("poster01");
  // poster02 is not in the database, so its metadata is passed along. No Refresh is needed first:
  // the one above left recognition on, and the return of poster01 brought no result that would
  // have switched it off.
  camera.show_target("poster02", "name:poster02,type:movie");
  world.run_until(world.time() + 0.65);
  EXPECT_EQ(listener->Metadata(), "name:poster02,type:movie");
  EXPECT_EQ(target->target_name(), "poster02");
  EXPECT_EQ(events.back(), "found poster02");
  EXPECT_FALSE(recognizer->recognition_enabled());
}

TEST_F(CloudListenerTest, RefreshDoesNothingWhileRecognitionReportsScanning) {
  // Switched off on the recognizer directly, so the listener's flag can only change because it
  // follows the recognizer's reports.
  recognizer->set_recognition_enabled(false);
  EXPECT_FALSE(listener->mIsScanning);
  listener->mIsScanning = true;  // as if the recognizer had not yet reported the stop
  listener->Refresh();
  EXPECT_FALSE(recognizer->recognition_enabled());
  // The flag is all that differs between the two Refresh calls, so it alone decides whether
  // recognition comes back on.
  listener->mIsScanning = false;
  listener->Refresh();
  EXPECT_TRUE(recognizer->recognition_enabled());
}

TEST_F(CloudListenerTest, WithoutTemplateOrFinderTheResultIsKeptButNothingIsTracked) {
  for (bool no_template : {true, false}) {
    SCOPED_TRACE(no_template ? "no template" : "no finder");
    if (no_template)
      listener->ImageTargetTemplate = nullptr;
    else
      session.target_tracker().remove_all_finders();
    // Does nothing in the first round, when scanning is already on. In the second it is needed,
    // because the first round's result left recognition off.
    listener->Refresh();
    camera.show_target("poster01");
    world.run_until(world.time() + 1.0);
    // In the second round this text is already there from the first, so the recognizer being off
    // again is what shows that a new result came in.
    EXPECT_EQ(listener->Metadata(), "name:poster01,type:3d");
    EXPECT_FALSE(recognizer->recognition_enabled()) << "stays off until the next Refresh";
    EXPECT_EQ(target->target_name(), "");
    EXPECT_TRUE(events.empty());
    // Clears the view for one frame, so the next round shows the poster afresh.
    camera.hide_all_targets();
    world.step();
  }
}

TEST(CloudListenerAlone, WithoutRecognizerNothingIsRegisteredAndRefreshIsHarmless) {
  engine::World world;
  world.use_fixed_step(0.1);
  auto& listener = world.create("Lonely").add<CustomCloudImageTarget>();
  // Runs well past the start, so the lookup has happened and found nothing.
  world.run_until(1.0);
  EXPECT_FALSE(listener.mCloudRecoBehaviour);
  // With no recognizer to switch on, the call has to return without touching one, and the scanning
  // flag stays false.
  listener.Refresh();
  EXPECT_FALSE(listener.mIsScanning);
}

}  // namespace
}  // namespace qel
