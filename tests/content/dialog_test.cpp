// The download confirmation dialog on a screen built from a layout: its size text, the
// 0.4 s scale tweens, the reactions its buttons call; and the one-instance rule of
// SingletonComponent.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "content/VideoDownloader.h"
#include "content/register_content_components.h"
#include "engine/core/layout.h"
#include "engine/core/log.h"
#include "engine/core/world.h"
#include "engine/ui/ui.h"

namespace {

using qel::VideoDownloader;

// The size text and both buttons are given to the component as node paths, and each button's
// on_click names a target path, a component and a method as strings. Renaming a node here means
// changing the strings that spell its path, also in the tests' find calls.
constexpr char kDialog[] = R"({"objects": [{"name": "Canvas", "components": [{"type": "UiCanvas"}],
  "children": [{"name": "Dialog", "components": [
      {"type": "UiRect"},
      {"type": "VideoDownloader", "fields": {"sizeText": "Canvas/Dialog/Size",
         "downloadButton": "Canvas/Dialog/Download", "cancelButton": "Canvas/Dialog/Cancel"}}],
    "children": [
      {"name": "Size", "components": [{"type": "UiRect"}, {"type": "UiText"}]},
      {"name": "Download", "components": [{"type": "UiRect"}, {"type": "UiButton", "fields": {
         "on_click": [{"target": "Canvas/Dialog", "component": "VideoDownloader",
                       "method": "OnTapDownloadButton"}]}}]},
      {"name": "Cancel", "components": [{"type": "UiRect"}, {"type": "UiButton", "fields": {
         "on_click": [{"target": "Canvas/Dialog", "component": "VideoDownloader",
                       "method": "OnTapCancelButton"}]}}]}]}]}]})";

class DialogTest : public ::testing::Test {
 protected:
  // The layout names its components by type string, so their types are registered before SetUp
  // builds a screen. The registrations take no context, so once for the suite is enough.
  static void SetUpTestSuite() {
    engine::register_ui_components();
    qel::register_content_components();
  }
  void SetUp() override {
    // Eight steps of 0.05 s make exactly the 0.4 s of a tween, which is why the loops below run to
    // 8.
    world.use_fixed_step(0.05);
    world.add_screen("Dialog", [] {
      return engine::build_nodes(engine::Json::parse(kDialog)["objects"], "dialog.json");
    });
    ASSERT_TRUE(world.open_screen("Dialog").ok());
    world.step();
    dialog = VideoDownloader::Instance();
    // A fatal failure in SetUp makes the test framework skip the test body, so the tests use the
    // pointer without a null check.
    ASSERT_NE(dialog, nullptr);
  }
  engine::Vec3 scale() const { return dialog->node().local_scale(); }
  // Order matters here: the context is made current before the world is built on it, and is
  // destroyed after both.
  engine::Context context;
  engine::Context::Use in_use{context};
  engine::World world{context};
  VideoDownloader* dialog = nullptr;
};

TEST_F(DialogTest, OpensAndClosesWithScaleTweensAndShowsTheSize) {
  EXPECT_EQ(scale(), (engine::Vec3{0, 0, 0})) << "hidden from the start";
  EXPECT_EQ(dialog->me.get(), dialog->node().get<engine::UiRect>());
  dialog->OpenDialog(
      12.34f, [] {}, [] {});
  EXPECT_EQ(dialog->sizeText->text, "12.3 MB");
  // Keeps the largest scale sampled, since the value after the last step cannot show the
  // overshoot.
  float highest = 0;
  for (int i = 0; i < 8; ++i) {  // 0.4 s
    world.step();
    highest = std::max(highest, scale().x);
  }
  EXPECT_GT(highest, 1.0f) << "out-back overshoots before it settles";
  EXPECT_FLOAT_EQ(scale().x, 1.0f);
  EXPECT_FLOAT_EQ(scale().z, 1.0f);

  dialog->CloseDialog();
  float peak = 0;
  for (int i = 0; i < 8; ++i) {
    world.step();
    peak = std::max(peak, scale().y);
  }
  EXPECT_GT(peak, 1.0f) << "in-back first pulls back past the full size";
  EXPECT_FLOAT_EQ(scale().y, 0.0f);
}

TEST_F(DialogTest, ButtonsCallTheLatestReactionsOncePerTapAndNeverClose) {
  auto* download = world.find("Canvas/Dialog/Download")->get<engine::UiButton>();
  auto* cancel = world.find("Canvas/Dialog/Cancel")->get<engine::UiButton>();
  download->click();  // no reaction yet: nothing happens
  int first = 0, second = 0, cancelled = 0;
  // The two cancel reactions add 1 and 10, so the total tells which ran: 10 is the second alone,
  // 11 would be both.
  dialog->OpenDialog(
      1, [&] { ++first; }, [&] { ++cancelled; });
  dialog->OpenDialog(
      0, [&] { ++second; }, [&] { cancelled += 10; });
  EXPECT_EQ(dialog->sizeText->text, "0.0 MB");
  // Ten steps are 0.5 s, longer than the opening tween, so the taps come at full size.
  for (int i = 0; i < 10; ++i) world.step();
  download->click();
  download->click();
  cancel->click();
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 2);
  EXPECT_EQ(cancelled, 10);
  world.step();
  EXPECT_FLOAT_EQ(scale().x, 1.0f) << "a tap does not close the dialog";
  dialog->CloseDialog();
  for (int i = 0; i < 10; ++i) world.step();
  download->click();
  EXPECT_EQ(second, 3) << "closing keeps the reactions";
}

TEST_F(DialogTest, ASecondDialogRemovesItselfAndTheFirstStaysInCharge) {
  engine::LogCapture log;
  engine::Node& other = world.create("OtherDialog");
  // A Ref turns false once its component is gone, so it can be tested after the step where a raw
  // pointer would dangle.
  engine::Ref<VideoDownloader> duplicate = &other.add<VideoDownloader>();
  world.step();
  EXPECT_FALSE(duplicate);
  EXPECT_EQ(other.get<VideoDownloader>(), nullptr);
  EXPECT_TRUE(other.alive()) << "only the component goes";
  EXPECT_EQ(VideoDownloader::Instance(), dialog);
  EXPECT_TRUE(log.contains("'OtherDialog'", engine::LogLevel::Error));
  EXPECT_TRUE(log.contains("'Canvas/Dialog'", engine::LogLevel::Error));
}

TEST_F(DialogTest, InstanceIsFoundAgainAfterItsScreenWentAndIsAbsentWithoutOne) {
  // An empty node list is a valid screen, so the dialog goes and nothing replaces it. The
  // fixture's dialog pointer must not be used after this change.
  world.add_screen("Empty", [] { return engine::Result<engine::NodeList>(engine::NodeList{}); });
  world.load_screen("Empty");
  world.step();
  engine::LogCapture log;
  EXPECT_EQ(VideoDownloader::Instance(), nullptr);
  EXPECT_TRUE(log.contains("no VideoDownloader on the screen", engine::LogLevel::Error));
  world.load_screen("Dialog");
  world.step();
  VideoDownloader* again = VideoDownloader::Instance();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->node().path(), "Canvas/Dialog");
}

TEST(OneDecimal, RoundsHalvesAwayFromZero) {
  struct Case {
    float value;
    const char* text;
  };
  // 12.25, 0.25 and -1.25 are exact in binary, so they are true halves; rounding to even would
  // give 12.2, 0.2 and -1.2. 99.95f is stored slightly below 99.95 (about 99.949997) yet must give
  // 100.0, so rounding the exact stored value would fail. -0.01 must lose its minus sign.
  for (const Case& c :
       {Case{12.34f, "12.3"}, Case{0, "0.0"}, Case{12.25f, "12.3"}, Case{0.05f, "0.1"},
        Case{0.04f, "0.0"}, Case{9.96f, "10.0"}, Case{99.95f, "100.0"}, Case{0.25f, "0.3"},
        Case{-1.25f, "-1.3"}, Case{-0.01f, "0.0"}, Case{1234567.0f, "1234567.0"}})
    EXPECT_EQ(qel::format_one_decimal(c.value), c.text) << c.value;
}

}  // namespace
