// The capture screens' layers: the preview and the saved-photo dialog stay above the shared
// controls however those are reordered, and the dialog shows the picture the build drew.
#include "stickers/register_sticker_components.h"
#include "tests/capture/capture_fixture.h"
#include "vr/view/register_view_components.h"

namespace capture_test {
namespace {

class CaptureLayersTest : public CaptureTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    CaptureTest::SetUp();
    qel::register_sticker_components();
    qel::register_view_components();  // the safe area's bounds
    world.add_screen(qel::Const::Scene::Sticker, [this] {
      return engine::load_layout_file(QEL_SOURCE_DIR "/scenes/Sticker.json", &sticker_pictures);
    });
  }

  bool cyan_at(int x, int y_up) {
    const engine::Image& screen = engine::FrameRenderer::of(world).screen().color();
    const std::uint8_t* p = screen.pixel(x, screen.height - 1 - y_up);
    return p[0] < 90 && p[1] > 200 && p[2] > 230;
  }

  ScreenPictures sticker_pictures{qel::Const::Scene::Sticker};
};

TEST_P(CaptureLayersTest, PreviewAndDialogStayAboveTheSharedControlsMovedLast) {
  ASSERT_NO_FATAL_FAILURE(open_capture_screen(GetParam()));
  // The capture control's ring, bottom centre of the 270 x 480 screen.
  const int ring_x = 135, ring_y = (77 + 120) / 4;
  auto& renderer = engine::FrameRenderer::of(world);
  renderer.draw_frame();
  ASSERT_TRUE(cyan_at(ring_x, ring_y)) << "the shared capture control is drawn";

  shot->TakeCapture();
  ASSERT_TRUE(run_until_picture());
  shot->OnSave();
  // The shared controls come back while the preview and its dialog still show.
  for (int i = 0; i < 300 && !shown("Canvas/CommonUI"); ++i) world.step();
  ASSERT_TRUE(shown("Canvas/CommonUI"));
  ASSERT_TRUE(shown("CaptureCanvas/CapturePreviewPortrait"));
  // The full-screen movie controllers put the shared controls last among their siblings.
  world.find_with_tag("CommonUI")->move_to_last_sibling();
  run_for(0.5);
  renderer.draw_frame();
  // The preview's dimmed backdrop covers the ring.
  EXPECT_FALSE(cyan_at(ring_x, ring_y)) << "the shared controls drawn over the preview";

  auto* dialog = at("CaptureCanvas/DialogSuccessPortrait").get<engine::UiImage>();
  ASSERT_NE(dialog->sprite.image, nullptr) << "the saved-photo dialog's picture";
  EXPECT_EQ(dialog->sprite.image->width, 720);
}

INSTANTIATE_TEST_SUITE_P(Screens, CaptureLayersTest,
                         ::testing::Values(qel::Const::Scene::Photoframe,
                                           qel::Const::Scene::Sticker));

}  // namespace
}  // namespace capture_test
