// The AR screen for the marker handler's tests: the screen built from scenes/AR.json in a
// world on a fixed step, the scripted camera with a short recognition delay, a real SQLite
// preference store and bundle cache in a temporary folder, and a content server on 127.0.0.1
// serving bundles made by the real packer (or the build's packed samples) under the
// product's base path. Everything the handler does is recorded with the frame clock.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/Const.h"
#include "app/register_app_components.h"
#include "content/AssetBundleManager.h"
#include "content/register_content_components.h"
#include "engine/ar/ar.h"
#include "engine/audio/sound_emitter.h"
#include "engine/bundles/bundles.h"
#include "engine/core/log.h"
#include "engine/core/world.h"
#include "engine/device/device.h"
#include "engine/prefs/prefs.h"
#include "engine/scene_render/frame_renderer.h"
#include "engine/ui/ui.h"
#include "engine/video/movie_component.h"
#include "media/register_media_components.h"
#include "recognition/dispatch/CustomTrackableEventHandler.h"
#include "recognition/register_recognition_components.h"
#include "tests/support/fault_server.h"
#include "tests/support/temp_folder.h"
#include "tools/pack/pack.h"

namespace dispatch_test {

namespace fs = std::filesystem;
using nlohmann::json;

inline constexpr char kBase[] = "/kavendi/QEL/android/";
inline constexpr double kStep = 1.0 / 60;
// Recognition answers this long after a marker enters the view.
inline constexpr double kRecognitionDelay = 0.1;

using test_support::TempFolder;

// A preference write (value set) or deletion (value absent), with the app time it happened.
struct PrefsWrite {
  double t;
  std::string key;
  std::optional<std::string> value;
};

struct Moment {
  double t;
  std::string what;
};

inline std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class HandlerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    engine::register_ar_components();
    engine::register_ui_components();
    engine::register_audio_components();
    engine::register_video_components();
    engine::register_scene_render_components();
    qel::register_app_components();
    qel::register_recognition_components();
    qel::register_content_components();
    qel::register_media_components();
    qel::register_dispatch_components();
  }

  void SetUp() override {
    device().set_data_folder(tmp.path());
    engine::set_bundle_media_folder(context, tmp / "media");
    auto store = engine::PreferenceStore::open(tmp / "prefs.db");
    ASSERT_TRUE(store.ok()) << store.error();
    engine::use_preferences(context, std::move(store.value()));
    engine::preferences(context).set_observer([this](const engine::PrefsChange& c) {
      std::optional<std::string> value;
      if (c.kind != engine::PrefsChangeKind::Delete) {
        if (const auto* text = std::get_if<std::string>(&c.value)) value = *text;
      }
      prefs.push_back({world ? world->time() : 0.0, c.key, value});
    });
    ASSERT_TRUE(qel::Const::URL::OverrideAssetBundleURL(context, server.url(kBase)).ok());

    world = std::make_unique<engine::World>(context);
    world->use_fixed_step(kStep);
    world->set_screen_folder(QEL_SOURCE_DIR "/scenes");
    world->service<engine::MovieService>().set_lockstep_everywhere(true);
    engine::FrameRenderer::of(*world).set_draw_mode(engine::DrawMode::WhenNeeded);
    // Transfers finish within the frame's poll, so frame counts do not depend on the machine.
    world->service<engine::RequestService>().set_lockstep(true);
    world->service<engine::RequestService>()
        .add_observer([this](const engine::WebRequest& r) {
          requests.push_back({world->time(), r.url()});
        })
        .release();
    camera().set_recognition_delay(kRecognitionDelay);
    ar().target_found.add_listener([this](const engine::TrackedTarget& t) {
      tracking.push_back({world->time(), "found " + t.target_name()});
    });
    ar().target_lost.add_listener([this](const engine::TrackedTarget& t) {
      tracking.push_back({world->time(), "lost " + t.target_name()});
    });
    world->screen_requested.add_listener([this](const std::string& name) {
      screens.push_back({world->time(), name});
    });
    qel::AssetBundleManager::set_download_observer(
        context, [this](float p, std::int32_t, bool complete, std::optional<std::string> error) {
          std::string what = complete                     ? "complete"
                             : (error && !error->empty()) ? "error " + *error
                                                          : "progress";
          downloads.push_back({world->time(), what});
          progress.push_back(p);
        });

    engine::Status opened = world->open_screen("AR");
    ASSERT_TRUE(opened.ok()) << opened.error();
    engine::Node* image_target = world->find("ImageTarget");
    ASSERT_NE(image_target, nullptr);
    handler = image_target->get<qel::CustomTrackableEventHandler>();
    ASSERT_NE(handler, nullptr);
    world->step();  // Start: the manager is set up and the hand-over keys are cleared
    prefs.clear();
  }

  void TearDown() override { world.reset(); }

  engine::Device& device() { return engine::device(context); }

  // The user leaves the AR screen and comes back: a new handler starts.
  void reopen_ar() {
    world->load_screen("AR");
    world->step();  // torn down and built at the end of this frame
    world->step();  // the new handler's Start
    handler = world->find("ImageTarget")->get<qel::CustomTrackableEventHandler>();
    ASSERT_NE(handler, nullptr);
  }

  engine::ArSession& ar() { return world->service<engine::ArSession>(); }
  engine::ScriptedArBackend& camera() { return *ar().scripted(); }
  engine::CloudRecognizer* recognizer() {
    return world->find("CloudRecognition")->get<engine::CloudRecognizer>();
  }
  engine::Node& content() { return *world->find("ImageTarget/Content"); }
  // The live children of the content parent, by name.
  std::vector<std::string> placed() {
    std::vector<std::string> names;
    for (const auto& child : content().children())
      if (!child->pending_destroy()) names.push_back(child->name());
    return names;
  }

  // A content folder packed by the real packer and served with its manifest.
  void serve_content(const std::string& name, const json& templates,
                     const std::vector<std::pair<std::string, std::string>>& files = {}) {
    fs::path folder = tmp / "src" / name;
    fs::create_directories(folder);
    std::ofstream(folder / "templates.json") << json{{"templates", templates}}.dump(2);
    for (const auto& [file, bytes] : files) std::ofstream(folder / file, std::ios::binary) << bytes;
    auto packed = qel::pack::pack_content_folder(folder, tmp / "packed");
    ASSERT_TRUE(packed.ok()) << packed.error();
    serve_bundle_file(packed->bundle);
  }
  // A model with one child, enough to be placed on the marker.
  void serve_model(const std::string& name) {
    serve_content(name, json::array({{{"name", name}, {"children", {{{"name", "Body"}}}}}}));
  }
  // A bundle the build packed from samples/.
  void serve_sample(const std::string& name) {
    serve_bundle_file(fs::path(QEL_BINARY_DIR) / "samples-out" / name);
  }
  void serve_bundle_file(const fs::path& bundle) {
    std::string name = bundle.filename().string();
    std::string manifest = read_file(bundle.string() + ".manifest");
    ASSERT_FALSE(manifest.empty()) << bundle << ".manifest";
    bundles[name] = read_file(bundle);
    server.add(std::string(kBase) + name, {.body = bundles[name]});
    server.add(std::string(kBase) + name + ".manifest", {.body = manifest});
  }
  std::uint64_t bundle_requests(const std::string& name) {
    return server.traffic(std::string(kBase) + name).requests;
  }

  // The marker enters the view; returns once the handler has heard it found.
  bool show(const std::string& name, const std::string& metadata) {
    const std::size_t before = found_count(name);
    camera().show_target(name, metadata);
    return step_until([&] { return found_count(name) > before; }, 120);
  }
  void hide(const std::string& name) {
    camera().hide_target(name);
    world->step();
  }
  std::size_t found_count(const std::string& name) {
    std::size_t n = 0;
    for (const auto& m : tracking) n += m.what == "found " + name;
    return n;
  }
  // Steps until `done` (checked after each frame) or `limit` frames.
  bool step_until(const std::function<bool()>& done, int limit) {
    for (int i = 0; i < limit; ++i) {
      world->step();
      if (done()) return true;
    }
    return false;
  }
  void steps(int n) {
    for (int i = 0; i < n; ++i) world->step();
  }
  bool show_and_place(const std::string& name, const std::string& metadata) {
    if (!show(name, metadata)) return false;
    return step_until(
        [&] { return handler->targetObject && handler->targetObject->name() == name; }, 120);
  }

  std::vector<PrefsWrite> writes_of(const std::string& key) const {
    std::vector<PrefsWrite> out;
    for (const auto& w : prefs)
      if (w.key == key) out.push_back(w);
    return out;
  }

  TempFolder tmp{"qel-dispatch"};
  test_support::FaultServer server;
  engine::Context context;
  engine::Context::Use in_use{context};
  std::unique_ptr<engine::World> world;
  qel::CustomTrackableEventHandler* handler = nullptr;
  std::map<std::string, std::string> bundles;
  std::vector<PrefsWrite> prefs;
  std::vector<Moment> tracking;
  std::vector<Moment> screens;
  std::vector<Moment> requests;
  std::vector<Moment> downloads;
  std::vector<float> progress;
};

}  // namespace dispatch_test
