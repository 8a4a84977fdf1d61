// The photo-frame screen for the capture tests: scenes/Photoframe.json in a world on a fixed
// step, real captures written by the renderer into the persistent-data folder of a temporary
// data folder, a real SQLite store, and a content server on 127.0.0.1 for the frame content.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "app/Const.h"
#include "capture/TakeScreenshot.h"
#include "capture/register_capture_components.h"
#include "engine/audio/sound_emitter.h"
#include "engine/core/layout.h"
#include "engine/device/device.h"
#include "engine/device/media_scanner.h"
#include "engine/device/permissions.h"
#include "engine/image/codec.h"
#include "engine/scene_render/frame_renderer.h"
#include "tests/content/content_fixture.h"

namespace capture_test {

namespace fs = std::filesystem;

// The pictures the build draws for a screen's layout (tools/make_title_art).
class ScreenPictures final : public engine::AssetSource {
 public:
  explicit ScreenPictures(std::string screen = "Photoframe") : screen_(std::move(screen)) {}
  std::shared_ptr<void> find_asset(std::string_view name, std::type_index kind) const override {
    if (kind != std::type_index(typeid(engine::Image))) return nullptr;
    auto image = engine::load_image(fs::path(QEL_BINARY_DIR "/screens") / screen_ /
                                    (std::string(name) + ".png"));
    return image ? std::make_shared<engine::Image>(std::move(*image)) : nullptr;
  }

 private:
  std::string screen_;
};

class CaptureTest : public content_test::ContentTest {
 protected:
  static constexpr double kStep = 1.0 / 50;

  void SetUp() override {
    ContentTest::SetUp();
    qel::register_capture_components();
    world.use_fixed_step(kStep);
    world.add_screen(qel::Const::Scene::Photoframe, [this] {
      return engine::load_layout_file(QEL_SOURCE_DIR "/scenes/Photoframe.json", &pictures);
    });
    world.add_screen(qel::Const::Scene::AR,
                     [] { return engine::Result<engine::NodeList>(engine::NodeList{}); });
    // A small screen of the phone's shape keeps the drawing quick.
    device().set_screen_size({270, 480});
    auto& renderer = engine::FrameRenderer::of(world);
    renderer.set_draw_mode(engine::DrawMode::WhenNeeded);
    renderer.set_lockstep(true);
    renderer.capture_written.add_listener(
        [this](const engine::CaptureResult& r) { captures.push_back(r.path.string()); });
    world.service<engine::SoundService>().played.add_listener(
        [this](const std::string& source, const engine::SoundClip& clip) {
          sounds.push_back(source + ":" + clip.name);
        });
  }

  void open_photoframe() { open_capture_screen(qel::Const::Scene::Photoframe); }
  void open_capture_screen(const std::string& screen) {
    if (storage_granted)
      engine::RuntimePermissions::of(world).grant(engine::kWriteStoragePermission);
    engine::Status opened = world.open_screen(screen);
    ASSERT_TRUE(opened.ok()) << opened.error();
    world.step();  // Start
    shot = world.find("Screenshot")->get<qel::TakeScreenshot>();
    ASSERT_NE(shot, nullptr);
  }

  void run_for(double seconds) { world.run_until(world.time() + seconds - kStep / 2); }

  // Steps until the preview shows a picture and the flash is over (or a few seconds of app
  // time have passed).
  bool run_until_picture() {
    for (int i = 0; i < 300; ++i) {
      if ((raw_portrait()->texture() || raw_landscape()->texture()) &&
          !shown("CaptureCanvas/FlashCanvas"))
        return true;
      world.step();
    }
    return false;
  }

  engine::Node& at(const std::string& path) {
    engine::Node* n = world.find(path);
    EXPECT_NE(n, nullptr) << path;
    return *n;
  }
  bool shown(const std::string& path) { return at(path).active_in_hierarchy(); }
  engine::UiRawImage* raw_portrait() {
    return at("CaptureCanvas/CapturePreviewPortrait/PreviewFramePortrait/Mat/Picture")
        .get<engine::UiRawImage>();
  }
  engine::UiRawImage* raw_landscape() {
    return at("CaptureCanvas/CapturePreviewLandscape/PreviewFrameLandscape/Mat/Picture")
        .get<engine::UiRawImage>();
  }
  std::string alert_text(const char* part) {
    return at(std::string("CaptureCanvas/PhotoLibraryPermission/Panel/") + part)
        .get<engine::UiText>()
        ->text;
  }
  fs::path persistent() const { return tmp / "persistent"; }
  fs::path gallery() const { return tmp / "external" / "DCIM" / "QEL AR"; }
  std::vector<fs::path> files_in(const fs::path& folder) const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path());
    return out;
  }
  const std::vector<engine::MediaScanRequest>& scans() {
    return engine::media_scanner(context).requests();
  }

  // Captures, waits for the preview's picture, saves and runs the save to its end.
  void capture_and_save() {
    shot->TakeCapture();
    ASSERT_TRUE(run_until_picture());
    shot->OnSave();
    run_for(1.5);
  }

  ScreenPictures pictures;
  bool storage_granted = true;  // read by open_photoframe
  qel::TakeScreenshot* shot = nullptr;
  std::vector<std::string> captures;
  std::vector<std::string> sounds;
};

}  // namespace capture_test
