// The VR screen: it opens in headset view whatever VR_MODE holds, its cover is gone 0.4 s
// after start, the view buttons toggle phone view (landscape-left, field of view 75) and
// back, the marker's content is placed at the origin and its movie's end opens the AR
// screen; bad or missing records and content leave the screen up with the reason logged.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "app/Const.h"
#include "app/MarkerInfo.h"
#include "engine/bundles/bundles.h"
#include "engine/core/layout.h"
#include "engine/core/log.h"
#include "engine/device/gyroscope.h"
#include "engine/scene_render/frame_renderer.h"
#include "engine/scene_render/view_camera.h"
#include "engine/ui/ui.h"
#include "engine/video/movie_component.h"
#include "engine/xr/xr.h"
#include "tests/content/content_fixture.h"
#include "vr/scene/VRSceneManager.h"
#include "vr/scene/VRVideoPlayer.h"

namespace qel {
namespace {

using content_test::kBase;
using nlohmann::json;

// The end-of-movie test needs this file to be still playing 1 s after the screen starts and
// finished by 3.5 s, so a clip of another length breaks its checks.
const std::string kSampleMovie = QEL_BINARY_DIR "/samples/movies/sample.mp4";

// The screen's own objects: the controller, a camera rig, the cover and the two buttons.
constexpr char kLayout[] = R"({"objects": [
  {"name": "VRScene", "components": [{"type": "VRSceneManager", "fields": {
     "canvas": "Canvas/Cover", "button_VR": "Canvas/ButtonVR",
     "button_SmartPhone": "Canvas/ButtonSmartPhone"}}]},
  {"name": "CameraRig", "children": [{"name": "MainCamera",
     "components": [{"type": "ViewCamera", "fields": {"main": true}}]}]},
  {"name": "Canvas", "components": [{"type": "UiCanvas"}, {"type": "UiRect"}], "children": [
     {"name": "ButtonVR", "components": [{"type": "UiRect"}]},
     {"name": "ButtonSmartPhone", "components": [{"type": "UiRect"}]},
     {"name": "Cover", "components": [{"type": "UiRect"}, {"type": "UiGroup"}]}]}
]})";

// The content of a 360-degree movie: its player and a movie component on an inward sphere.
std::string pano_templates(const std::string& name, const std::string& media, bool with_player) {
  // Looping is off so that the movie can reach its end, and play_on_start is off so that a playing
  // movie shows something else started it. The surface path begins at the root's own name because
  // the root has no parent once placed.
  json movie = {{"type", "MovieComponent"},
                {"fields",
                 {{"media", media},
                  {"looping", false},
                  {"play_on_start", false},
                  {"surface", name + "/Sphere"}}}};
  // The explicit json::array calls matter: with bare braces the json library decides by itself
  // whether a list is an array, an object or a plain copy of its one element.
  json root = {
      {"name", name},
      {"children",
       json::array(
           {{{"name", "Sphere"}, {"scale", {20, 20, 20}}, {"components", json::array({movie})}}})}};
  // Without the player the root gets no components key at all, while the sphere and its movie stay
  // the same.
  if (with_player)
    root["components"] =
        json::array({{{"type", "VRVideoPlayer"}, {"fields", {{"m_Player", name + "/Sphere"}}}}});
  return json{{"templates", json::array({root})}}.dump();
}

// Tests call load_bundle and store_marker before open_vr, because the content is looked up while
// the screen starts. What a test needs afterwards is left in manager and started, which open_vr
// sets anew at every call.
class VRScreenTest : public content_test::ContentTest {
 protected:
  // The layout names its components by type, so the types are registered here, before a test opens
  // the screen that builds them.
  void SetUp() override {
    ContentTest::SetUp();
    engine::register_ui_components();
    engine::register_scene_render_components();
    register_vr_scene_components();
    // The nodes are built inside the function rather than captured, so a test that opens the
    // screen several times gets fresh ones. A parse error is handed back as the result, which
    // makes open_screen fail in open_vr.
    world.add_screen(Const::Scene::VR, [] {
      auto doc = engine::parse_json(kLayout, "VR.json");
      if (!doc) return engine::Result<engine::NodeList>(engine::Error{doc.error()});
      return engine::build_nodes(doc.value()["objects"], "VR.json");
    });
    // An empty screen is enough here, as the tests look at nothing but the name of the current
    // screen.
    world.add_screen(Const::Scene::AR,
                     [] { return engine::Result<engine::NodeList>(engine::NodeList{}); });
  }

  void store_marker(const std::string& name) {
    MarkerInfo info(name, {});
    info.SetTypeFromKeyPairValue("panovideo");
    ASSERT_TRUE(prefs().set_text(Const::PREFS_KEY::MARKER_INFO, MarkerInfoToJson(info)).ok());
  }

  // Serves and downloads bundle `name` holding `templates` and, when given, a movie file.
  void load_bundle(const std::string& name, const std::string& templates,
                   const std::string& movie_file = {}) {
    // The archive is written to disk and read back, so the served body and the CRC in the manifest
    // come from the same bytes. The entry name pano.mp4 has to match the media name given to
    // pano_templates.
    engine::ArchiveWriter writer;
    ASSERT_TRUE(writer.add_bytes("templates.json", engine::EntryKind::Templates, templates).ok());
    if (!movie_file.empty()) {
      ASSERT_TRUE(writer.add_file("pano.mp4", engine::EntryKind::Movie, movie_file).ok());
    }
    const auto file = tmp / ("bundle-" + name);
    ASSERT_TRUE(writer.write(file).ok());
    std::ifstream in(file, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    server.add(std::string(kBase) + name, {.body = bytes});
    server.add(std::string(kBase) + name + ".manifest",
               {.body = "ManifestFileVersion: 0\nCRC: " + std::to_string(crc_of(bytes)) +
                        "\nAssets:\n- Assets/" + name + ".prefab\n"});
    initialize();
    ASSERT_TRUE(download({name}));
  }

  // Takes one step, so the manager has started when this returns, and started is the time after
  // that first frame. It returns void because the ASSERT macros require it.
  void open_vr() {
    ASSERT_TRUE(world.open_screen(Const::Scene::VR).ok());
    world.step();
    started = world.time();
    manager = world.find("VRScene")->get<VRSceneManager>();
    ASSERT_NE(manager, nullptr);
  }

  engine::XrDisplay& xr() { return engine::XrDisplay::of(world); }
  bool shown(const char* path) { return world.find(std::string("Canvas/") + path)->active_self(); }
  float cover_alpha() { return world.find("Canvas/Cover")->get<engine::UiGroup>()->alpha; }
  float fov() { return engine::ViewCamera::main_camera(world)->field_of_view(); }

  VRSceneManager* manager = nullptr;
  double started = 0;
};

TEST_F(VRScreenTest, OpensInHeadsetViewEvenWithPhoneViewStored) {
  ASSERT_TRUE(prefs().set_int(Const::PREFS_KEY::VR_MODE, 0).ok());
  store_marker("pano01");
  open_vr();
  EXPECT_TRUE(engine::gyroscope(context).enabled());
  EXPECT_EQ(device().screen_orientation(), engine::ScreenOrientation::LandscapeLeft);
  EXPECT_FALSE(xr().enabled()) << "the device comes up in the next frame";
  world.step();
  EXPECT_EQ(xr().loaded_device(), "Cardboard");
  EXPECT_TRUE(xr().enabled());
  EXPECT_FALSE(shown("ButtonVR"));
  EXPECT_TRUE(shown("ButtonSmartPhone"));
  // The default of -1 differs from the stored 0, so a removed key would fail here as well as a
  // changed one.
  EXPECT_EQ(prefs().get_int(Const::PREFS_KEY::VR_MODE, -1), 0) << "VR_MODE is left alone";
  EXPECT_EQ(device().screen_size().width, 1920) << "landscape";
}

// The samples sit around the two edges of the fade: full at 0.19 s, partly faded at 0.3 s, gone at
// 0.41 s. No marker is stored, so the fade must not depend on content.
TEST_F(VRScreenTest, CoverFadesAfterItsDelayAndIsGoneAt0_4Seconds) {
  open_vr();
  world.run_until(started + 0.19);
  EXPECT_FLOAT_EQ(cover_alpha(), 1) << "the fade waits for fadeDuration";
  world.run_until(started + 0.3);
  EXPECT_GT(cover_alpha(), 0);
  EXPECT_LT(cover_alpha(), 1);
  world.run_until(started + 0.41);
  EXPECT_FLOAT_EQ(cover_alpha(), 0);
}

TEST_F(VRScreenTest, ChangeVRModeSwitchesToPhoneViewAndBack) {
  open_vr();
  world.step();
  ASSERT_TRUE(xr().enabled());
  const float headset_fov = fov();

  // The buttons are checked straight after the call because they change within it; the device
  // needs the following frames, hence the two steps.
  manager->ChangeVRMode();
  EXPECT_TRUE(shown("ButtonVR"));
  EXPECT_FALSE(shown("ButtonSmartPhone"));
  world.step();
  world.step();
  EXPECT_EQ(xr().loaded_device(), "None");
  EXPECT_FALSE(xr().enabled());
  EXPECT_FLOAT_EQ(fov(), 75);
  EXPECT_EQ(device().screen_orientation(), engine::ScreenOrientation::LandscapeLeft);
  EXPECT_NE(headset_fov, 75) << "the field of view is set by phone view only";

  manager->ChangeVRMode();
  EXPECT_FALSE(shown("ButtonVR"));
  EXPECT_TRUE(shown("ButtonSmartPhone"));
  world.step();
  world.step();
  EXPECT_EQ(xr().loaded_device(), "Cardboard");
  EXPECT_TRUE(xr().enabled());
}

TEST_F(VRScreenTest, UnknownHeadsetDeviceFallsBackToPhoneViewsFieldOfView) {
  // The screen is opened by hand because open_vr also steps the world, and the device name must be
  // replaced before the first frame asks for it.
  ASSERT_TRUE(world.open_screen(Const::Scene::VR).ok());
  world.find("VRScene")->get<VRSceneManager>()->DeviceCardboard = "Daydream";
  engine::LogCapture log;
  world.step();
  world.step();
  EXPECT_TRUE(log.contains("no device named 'Daydream'", engine::LogLevel::Warning));
  EXPECT_FALSE(xr().enabled());
  EXPECT_FLOAT_EQ(fov(), 75);
}

TEST_F(VRScreenTest, PlacesTheContentAtTheOriginAndItsMovieEndOpensAR) {
  load_bundle("pano01", pano_templates("pano01", "pano.mp4", true), kSampleMovie);
  store_marker("pano01");
  open_vr();
  engine::Node* placed = manager->m_target.get();
  ASSERT_NE(placed, nullptr);
  EXPECT_EQ(placed->name(), "pano01");
  EXPECT_EQ(placed->parent(), nullptr);
  EXPECT_EQ(placed->position(), engine::Vec3::zero());
  EXPECT_EQ(placed->local_scale(), engine::Vec3::one());
  ASSERT_TRUE(manager->m_info.has_value());
  EXPECT_EQ(manager->m_info->type, MarkerInfo::TYPE::panovideo);

  auto* movie = world.find("pano01/Sphere")->get<engine::MovieComponent>();
  ASSERT_NE(movie, nullptr);
  // The checks below go by world time, so lockstep is turned on before the clock runs on.
  movie->set_lockstep(true);
  world.run_until(started + 1);
  EXPECT_TRUE(movie->is_playing()) << "played although play_on_start is off";
  world.run_until(started + 3.5);
  EXPECT_EQ(world.screen().name(), Const::Scene::AR);
}

// Each case leaves the screen up: headset view, cover faded, the view switch working.
struct BadInput {
  const char* what;
  const char* stored;  // nullptr: nothing stored
  bool bundle;         // bundle "pano01" loaded
  bool with_object;    // it holds the object named pano01
  const char* logged;
};

TEST_F(VRScreenTest, BadRecordsAndMissingContentLeaveTheScreenUpAndSayWhy) {
  // The cases share one fixture, and a loaded bundle stays for the rest of the loop, so the case
  // that loads one must come after the case that needs it absent.
  const BadInput cases[] = {
      {"nothing stored", nullptr, false, false, "nothing stored under MARKER_INFO"},
      {"garbage stored", "{not json", false, false, "under MARKER_INFO is unreadable"},
      {"record without a name", R"({"type": 4})", false, false, "is unreadable"},
      {"bundle not loaded", "", false, false, "bundle 'pano01' holds no object named 'pano01'"},
      {"bundle without the object", "", true, false,
       "bundle 'pano01' holds no object named 'pano01'"},
  };
  for (const BadInput& c : cases) {
    SCOPED_TRACE(c.what);
    // The bundle has the right name but its root is called "other", so the lookup fails on the
    // object and not on the bundle.
    if (c.bundle) load_bundle("pano01", pano_templates("other", "pano.mp4", true), kSampleMovie);
    // Clears the record of the previous case. Removing a key that was never stored must also
    // succeed, as in the first case.
    ASSERT_TRUE(prefs().remove(Const::PREFS_KEY::MARKER_INFO).ok());
    // Non-empty text is stored raw, to reach the parser as it is; an empty string asks for a valid
    // record for pano01, so that the failure comes from the content.
    if (c.stored && *c.stored)
      ASSERT_TRUE(prefs().set_text(Const::PREFS_KEY::MARKER_INFO, c.stored).ok());
    else if (c.stored)
      store_marker("pano01");
    engine::LogCapture log;
    open_vr();
    world.run_until(started + 0.5);
    // Counting the matches, rather than asking whether there is one, also catches a message that
    // is logged twice.
    std::size_t errors = 0;
    for (const auto& e : log.entries())
      errors += e.level == engine::LogLevel::Error && e.text.find(c.logged) != std::string::npos;
    EXPECT_EQ(errors, 1u) << "logged once: " << c.logged;
    EXPECT_FALSE(manager->m_target);
    EXPECT_FLOAT_EQ(cover_alpha(), 0);
    EXPECT_TRUE(xr().enabled());
    // The headset is up at this point, so a single call has to lead to phone view.
    manager->ChangeVRMode();
    world.step();
    world.step();
    EXPECT_FALSE(xr().enabled());
  }
}

TEST_F(VRScreenTest, UnreadableMovieIsLoggedAndTheScreenStays) {
  const auto broken = tmp / "broken.mp4";
  // The temporary stream is closed at the end of this statement, so the text is on disk before
  // load_bundle packs the file.
  std::ofstream(broken) << "not a movie";
  load_bundle("pano01", pano_templates("pano01", "pano.mp4", true), broken.string());
  store_marker("pano01");
  engine::LogCapture log;
  open_vr();
  world.run_until(started + 1);
  EXPECT_TRUE(log.contains("movie error: LoadFailed", engine::LogLevel::Error));
  EXPECT_EQ(world.screen().name(), Const::Scene::VR) << "no return to AR on an error";
}

TEST_F(VRScreenTest, ContentWithoutItsPlayerIsPlacedAndLogged) {
  load_bundle("pano01", pano_templates("pano01", "pano.mp4", false), kSampleMovie);
  store_marker("pano01");
  engine::LogCapture log;
  open_vr();
  // The missing player is reported but does not undo the placing: the target is still set.
  EXPECT_TRUE(manager->m_target);
  EXPECT_TRUE(log.contains("has no VRVideoPlayer", engine::LogLevel::Error));
}

}  // namespace
}  // namespace qel
