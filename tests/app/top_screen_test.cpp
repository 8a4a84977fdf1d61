// The title screen: the intro's values at real times (its time line run through the
// whole-sequence out-circ ease), the set-up before it, the notice closing, the how-to panel,
// the web page, the camera asked again, clearing the loaded content, and the layout refusing
// too few text-line images.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/Const.h"
#include "app/top/TopUIController.h"
#include "engine/core/layout.h"
#include "engine/device/permissions.h"
#include "engine/device/url_opener.h"
#include "engine/ui/ui.h"
#include "tests/content/content_fixture.h"

namespace qel {
namespace {

// The title screen's objects as a layout, with `images` text-line images.
std::string top_layout(int images) {
  nlohmann::json texts = nlohmann::json::array();
  nlohmann::json children = nlohmann::json::array();
  // An element of the canvas: a UiRect and components of the given types.
  auto element = [&](const std::string& name, std::vector<std::string> types) {
    nlohmann::json components = nlohmann::json::array();
    components.push_back(nlohmann::json::object({{"type", "UiRect"}}));
    for (const auto& type : types) components.push_back(nlohmann::json::object({{"type", type}}));
    children.push_back(nlohmann::json::object({{"name", name}, {"components", components}}));
  };
  for (int i = 0; i < images; ++i) {
    element("Text" + std::to_string(i), {"UiImage"});
    texts.push_back("Canvas/Text" + std::to_string(i));
  }
  for (const char* name : {"Logo", "Play", "Howto", "CacheClear", "NoticeBG"})
    element(name, {"UiImage"});
  element("Copyright", {"UiText"});
  element("HowtoPanel", {});
  element("Notice", {"UiGroup"});
  nlohmann::json controller = {{"type", "TopUIController"},
                               {"fields",
                                {{"logo", "Canvas/Logo"},
                                 {"button_play", "Canvas/Play"},
                                 {"button_howto", "Canvas/Howto"},
                                 {"imageTexts", texts},
                                 {"copyright", "Canvas/Copyright"},
                                 {"howto", "Canvas/HowtoPanel"},
                                 {"cacheClearComp", "Canvas/CacheClear"},
                                 {"noticeInfoBG", "Canvas/NoticeBG"},
                                 {"noticeInfo", "Canvas/Notice"}}}};
  nlohmann::json canvas = nlohmann::json::object(
      {{"name", "Canvas"},
       {"components", nlohmann::json::array({nlohmann::json::object({{"type", "UiCanvas"}}),
                                             nlohmann::json::object({{"type", "UiRect"}})})},
       {"children", children}});
  nlohmann::json holder = nlohmann::json::object(
      {{"name", "TopUI"}, {"components", nlohmann::json::array({controller})}});
  nlohmann::json objects = nlohmann::json::array({canvas, holder});
  return nlohmann::json::object({{"objects", objects}}).dump();
}

engine::Result<engine::NodeList> build(const std::string& layout) {
  auto doc = engine::parse_json(layout, "Top.json");
  if (!doc) return engine::Error{doc.error()};
  return engine::build_nodes(doc.value()["objects"], "Top.json");
}

// A phone on the title screen; step 1/64 s, so that the chosen times fall on frames.
class TopScreenTest : public content_test::ContentTest {
 protected:
  static constexpr double kStep = 1.0 / 64;

  void SetUp() override {
    ContentTest::SetUp();
    engine::register_ui_components();
    register_top_components();
    world.use_fixed_step(kStep);
    world.add_screen(Const::Scene::Top, [] { return build(top_layout(4)); });
    world.add_screen(Const::Scene::AR,
                     [] { return engine::Result<engine::NodeList>(engine::NodeList{}); });
  }

  // Opens the title screen and runs its first frame (the controller's start); the intro's
  // clock starts at that frame's time.
  void open_top() {
    ASSERT_TRUE(world.open_screen(Const::Scene::Top));
    world.step();
    started = world.time();
    top = world.find("TopUI")->get<TopUIController>();
    ASSERT_NE(top, nullptr);
  }
  void run_to(double since_start) { world.run_until(started + since_start); }

  engine::Node& at(const char* path) { return *world.find(std::string("Canvas/") + path); }
  float image_alpha(const char* path) { return at(path).get<engine::UiImage>()->color.a; }
  float notice_y() { return at("Notice").get<engine::UiRect>()->anchored_position().y; }
  float notice_alpha() { return at("Notice").get<engine::UiGroup>()->alpha; }

  double started = 0;
  TopUIController* top = nullptr;
};

// Expected values at real time t, worked out from the time line: sequence time
// s = 4.8 * sqrt(1 - (t / 4.8 - 1)^2); each tween's fraction f of its own span eased by
// out-quad (the default, f (2 - f)), out-bounce or out-circ.
struct IntroPoint {
  double t;
  float logo_alpha, logo_y, play_scale, howto_scale, text_alpha, backdrop_alpha, notice_y,
      notice_alpha;
};
constexpr IntroPoint kIntro[] = {
    // s = 0.772: nothing has moved yet.
    {0.0625, 0, 120, 0, 0, 0, 0, -100, 0},
    // s = 1.529: the logo is half way through its second.
    {0.25, 0.7781f, 236.71f, 0, 0, 0, 0, -100, 0},
    // s = 2.133: the logo has arrived; the controls wait for 2.5.
    {0.5, 1, 270, 0, 0, 0, 0, -100, 0},
    // s = 2.933: both controls bounce.
    {1.0, 1, 270, 0.7898f, 0.8348f, 0, 0, -100, 0},
    // s = 3.231: the start control is done, the how-to one not yet.
    {1.25, 1, 270, 1, 0.9647f, 0, 0, -100, 0},
    // s = 4.067: just before the text lines and the notice start at 4.1.
    {2.25, 1, 270, 1, 1, 0, 0, -100, 0},
    // s = 4.213: text lines, backdrop and notice on their way.
    {2.5, 1, 270, 1, 1, 0.2970f, 0.2913f, -65.86f, 0.5843f},
    // s = 4.450.
    {3.0, 1, 270, 1, 1, 0.7496f, 0.5905f, -17.40f, 0.9088f},
    // s = 4.733: backdrop and notice done, the text lines nearly.
    {4.0, 1, 270, 1, 1, 0.9908f, 0.6f, 0, 1},
    {5.0, 1, 270, 1, 1, 1, 0.6f, 0, 1},
};

TEST_F(TopScreenTest, IntroStandsOnItsTimeLineAtRealTimes) {
  open_top();
  EXPECT_EQ(at("Notice").local_scale(), engine::Vec3::one()) << "set back to full after set-up";
  EXPECT_FALSE(at("HowtoPanel").active_self());
  for (const IntroPoint& p : kIntro) {
    run_to(p.t);
    SCOPED_TRACE(::testing::Message() << "t = " << p.t);
    EXPECT_NEAR(image_alpha("Logo"), p.logo_alpha, 1e-3);
    EXPECT_NEAR(at("Logo").local_position().y, p.logo_y, 0.05);
    EXPECT_NEAR(at("Play").local_scale().x, p.play_scale, 1e-3);
    EXPECT_NEAR(at("Howto").local_scale().y, p.howto_scale, 1e-3);
    for (const char* text : {"Text0", "Text1", "Text2"})
      EXPECT_NEAR(image_alpha(text), p.text_alpha, 1e-3) << text;
    EXPECT_NEAR(at("Copyright").get<engine::UiText>()->color.a, p.text_alpha, 1e-3);
    EXPECT_EQ(image_alpha("Text3"), 0) << "only the first three text lines fade in";
    EXPECT_NEAR(image_alpha("NoticeBG"), p.backdrop_alpha, 1e-3);
    EXPECT_NEAR(notice_y(), p.notice_y, 0.05);
    EXPECT_NEAR(notice_alpha(), p.notice_alpha, 1e-3);
  }
}

TEST_F(TopScreenTest, SetUpHidesTheConfirmationAndPlacesTheNoticeBelowBeforeTheIntro) {
  open_top();  // the layout has everything shown at full alpha and scale
  EXPECT_FALSE(at("CacheClear").active_self());
  EXPECT_EQ(at("CacheClear").local_scale(), (engine::Vec3{0, 0, 0}));
  EXPECT_TRUE(at("NoticeBG").active_self());
  EXPECT_EQ(image_alpha("NoticeBG"), 0);
  EXPECT_EQ(notice_y(), -100);
  EXPECT_EQ(notice_alpha(), 0);
  EXPECT_EQ(image_alpha("Logo"), 0);
  EXPECT_EQ(at("Logo").local_position().y, 120);
  EXPECT_EQ(at("Play").local_scale(), (engine::Vec3{0, 0, 0}));
  EXPECT_EQ(at("Copyright").get<engine::UiText>()->color.a, 0);
  EXPECT_FALSE(at("HowtoPanel").active_self());
}

TEST_F(TopScreenTest, NoticeCloseSlidesFadesAndPutsThePanelAway) {
  open_top();
  run_to(5);
  top->NoticeClose();
  double closed = world.time();
  world.run_until(closed + 0.15625);
  EXPECT_NEAR(notice_y(), -45.31, 0.05) << "0.156 of 0.6 s, out-quad";
  world.run_until(closed + 0.35);
  EXPECT_FALSE(at("NoticeBG").active_self()) << "hidden once its 0.3 s fade is done";
  EXPECT_EQ(image_alpha("NoticeBG"), 0);
  EXPECT_EQ(at("Notice").local_scale(), engine::Vec3::one());
  world.run_until(closed + 0.7);
  EXPECT_EQ(notice_y(), -100);
  EXPECT_EQ(notice_alpha(), 0);
  EXPECT_EQ(at("Notice").local_scale(), (engine::Vec3{0, 0, 0}));
}

TEST_F(TopScreenTest, ControlsOpenTheARScreenTheHowtoPanelAndTheMakersPage) {
  open_top();
  top->ShowHowto();
  EXPECT_TRUE(at("HowtoPanel").active_self());
  top->HideHowto();
  EXPECT_FALSE(at("HowtoPanel").active_self());

  auto opener = std::make_unique<engine::RecordingUrlOpener>();
  engine::RecordingUrlOpener* pages = opener.get();
  device().set_url_opener(std::move(opener));
  top->OpenWebPage();
  ASSERT_EQ(pages->opened().size(), 1u);
  const std::string& page = pages->opened()[0];
  EXPECT_EQ(page.rfind("https://", 0), 0u) << page;
  EXPECT_EQ(page.substr(page.size() - 8), "/ar/qel/") << page;

  top->TransitionToAR();
  world.step();
  EXPECT_EQ(world.screen().name(), Const::Scene::AR);
}

TEST_F(TopScreenTest, CameraIsAskedAgainOnlyWhenNotGranted) {
  std::vector<std::string> asked;
  auto& permissions = engine::RuntimePermissions::of(world);
  permissions.answered.add_listener(
      [&](const engine::PermissionResult& r) { asked.push_back(r.permission); });
  open_top();
  for (int i = 0; i < 5; ++i) world.step();
  EXPECT_EQ(asked, std::vector<std::string>{engine::kCameraPermission});

  asked.clear();
  ASSERT_TRUE(world.open_screen(Const::Scene::Top));
  for (int i = 0; i < 5; ++i) world.step();
  EXPECT_TRUE(asked.empty()) << "granted by the first answer";
}

TEST_F(TopScreenTest, ClearCacheTwiceWithinTwoSecondsEachCallShrinksOnItsOwnTime) {
  serve("poster01");
  initialize();
  ASSERT_TRUE(download({"poster01"}));
  engine::PreferenceStore& store = prefs();
  ASSERT_TRUE(store.has_key("km_assetbundleversioncache_poster01"));
  open_top();
  engine::Node& done = at("CacheClear");
  EXPECT_FALSE(done.active_self());

  top->ClearCache();
  double first = world.time();
  EXPECT_EQ(AssetBundleManager::GetAllAssetBundleName(), std::vector<std::string>{});
  EXPECT_TRUE(done.active_self());
  world.run_until(first + 0.125);
  EXPECT_NEAR(done.local_scale().x, 0.8594, 1e-3) << "0.125 of 0.2 s, out-quad";
  world.run_until(first + 1);

  top->ClearCache();  // 1 s later: starts again from 0
  EXPECT_EQ(done.local_scale().x, 0);
  world.run_until(first + 1.25);
  EXPECT_EQ(done.local_scale().x, 1);
  // The first call's shrink runs 2.2 .. 2.4 s after it, the second one's 3.2 .. 3.4 s.
  world.run_until(first + 2.3125);
  EXPECT_GT(done.local_scale().x, 0.1) << "the first call's shrink is under way";
  EXPECT_LT(done.local_scale().x, 0.9);
  world.run_until(first + 2.5);
  EXPECT_EQ(done.local_scale().x, 0);
  world.run_until(first + 3.5);
  EXPECT_EQ(done.local_scale().x, 0);
  EXPECT_TRUE(done.active_self()) << "stays shown at scale 0";
  EXPECT_EQ(AssetBundleManager::GetAllAssetBundleName(), std::vector<std::string>{});
  EXPECT_TRUE(store.has_key("km_assetbundleversioncache_poster01")) << "no key is touched";
  EXPECT_FALSE(engine::bundle_cache(context).versions("poster01").empty())
      << "the copy on the device stays";
}

TEST(TopLayout, RefusesFewerThanThreeTextLineImages) {
  engine::register_ui_components();
  register_top_components();
  auto refused = build(top_layout(2));
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("imageTexts"), std::string::npos) << refused.error();
  EXPECT_NE(refused.error().find("at least 3"), std::string::npos) << refused.error();
  EXPECT_TRUE(build(top_layout(3)).ok());
}

}  // namespace
}  // namespace qel
