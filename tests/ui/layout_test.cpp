// Rectangle layout on screen canvases: anchors across screen sizes, pivot and size delta,
// direct node moves, alpha through groups, aspect fitting, and UI components from layouts.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/core/layout.h"
#include "engine/core/log.h"
#include "engine/ui/ui.h"

namespace engine {
namespace {

// Compares field by field with a small tolerance, since the rectangles come out of float
// arithmetic. A failure is reported at the lines in here, so use the printed values to find the
// call that caused it.
void expect_rect(Rect actual, Rect expected) {
  EXPECT_NEAR(actual.x, expected.x, 1e-3f);
  EXPECT_NEAR(actual.y, expected.y, 1e-3f);
  EXPECT_NEAR(actual.width, expected.width, 1e-3f);
  EXPECT_NEAR(actual.height, expected.height, 1e-3f);
}

class UiLayoutTest : public ::testing::Test {
 protected:
  // Building nodes from a layout looks components up by type name, so the UI types must be
  // registered before the first test runs. Once for the suite is enough.
  static void SetUpTestSuite() { register_ui_components(); }
  void SetUp() override {
    world.use_fixed_step(1.0 / 60.0);
    canvas = &world.create("Canvas");
    canvas->add<UiRect>();
    canvas->add<UiCanvas>();
  }
  // A child element with the given anchors, pivot, anchored position and size delta.
  UiRect& element(Node& parent, const char* name, Vec2 amin, Vec2 amax, Vec2 pivot, Vec2 pos,
                  Vec2 size_delta) {
    UiRect& r = parent.add_child(name).add<UiRect>();
    r.set_anchors(amin, amax);
    r.set_pivot(pivot);
    r.set_anchored_position(pos);
    r.set_size_delta(size_delta);
    return r;
  }
  World world;
  Node* canvas = nullptr;
};

TEST_F(UiLayoutTest, AnchorsFollowTheScreenSize) {
  // Panel stretches over the canvas and its size delta of -40 is split evenly by the centred
  // pivot, leaving 20 on each side: 1080 - 40 = 1040 wide. Corner hangs by its top-right pivot
  // from (1080, 1920), so its lower-left corner is at 1080 - 10 - 100 = 970 and 1920 - 10 - 50 =
  // 1860.
  UiRect& panel = element(*canvas, "Panel", {0, 0}, {1, 1}, {0.5f, 0.5f}, {0, 0}, {-40, -40});
  UiRect& corner = element(*canvas, "Corner", {1, 1}, {1, 1}, {1, 1}, {-10, -10}, {100, 50});
  // Anchored to its parent's whole bottom edge, the bar takes the parent's width of 1040 and sits
  // 5 above that edge, at 20 + 5 = 25.
  UiRect& bottom = element(panel.node(), "Bar", {0, 0}, {1, 0}, {0.5f, 0}, {0, 5}, {0, 30});

  expect_rect(canvas->get<UiRect>()->screen_rect(), {0, 0, 1080, 1920});
  expect_rect(panel.screen_rect(), {20, 20, 1040, 1880});
  expect_rect(corner.screen_rect(), {970, 1860, 100, 50});
  expect_rect(bottom.screen_rect(), {20, 25, 1040, 30});

  // No step follows the change: the rectangles read next must already reflect the new size. Corner
  // moves to 1920 - 110 = 1810 and 1080 - 60 = 1020.
  UiService::of(world).set_screen_size(1920, 1080);  // turned to landscape
  expect_rect(panel.screen_rect(), {20, 20, 1880, 1040});
  expect_rect(corner.screen_rect(), {1810, 1020, 100, 50});
  expect_rect(bottom.screen_rect(), {20, 25, 1880, 30});
  // The anchored position is layout input, relative to the anchor, so a change of screen size must
  // not rewrite it.
  EXPECT_EQ(corner.anchored_position(), (Vec2{-10, -10}));
  // The node itself sits at the pivot: world x, y are screen pixels.
  EXPECT_NEAR(corner.node().position().x, 1910, 1e-3f);
  EXPECT_NEAR(corner.node().position().y, 1070, 1e-3f);

  LogCapture log;
  // One zero side is enough for the whole size to be refused, and the previous one stays in force.
  UiService::of(world).set_screen_size(0, 1080);
  EXPECT_TRUE(log.contains("ignoring screen size", LogLevel::Warning));
  EXPECT_EQ(UiService::of(world).screen_size(), (Vec2{1920, 1080}));
}

TEST_F(UiLayoutTest, PivotAndSizeDeltaPlaceTheRectangle) {
  // A parent covering the lower-left quarter, pivot at its lower-left corner.
  UiRect& parent = element(*canvas, "Quarter", {0, 0}, {0.5f, 0.5f}, {0, 0}, {0, 0}, {0, 0});
  // The anchor is the parent's centre, (270, 480). Adding (10, 20) puts the pivot at (280, 500),
  // and since the pivot is the top-left corner, the box reaches down to y = 400.
  UiRect& child =
      element(parent.node(), "Box", {0.5f, 0.5f}, {0.5f, 0.5f}, {0, 1}, {10, 20}, {200, 100});
  expect_rect(parent.rect(), {0, 0, 540, 960});
  expect_rect(child.rect(), {0, -100, 200, 100});  // own space: pivot at the top-left
  expect_rect(child.rect_in_parent(), {280, 400, 200, 100});
  expect_rect(child.screen_rect(), {280, 400, 200, 100});
  EXPECT_NEAR(child.size().x, 200, 1e-4f);

  // Both anchors are the same point and span nothing, so here the size delta equals the size.
  child.set_size({300, 150});  // keeps the anchors: only the size delta changes
  EXPECT_EQ(child.size_delta(), (Vec2{300, 150}));
  // The pivot point stays at (280, 500) but is now the middle of the box, which gives 280 - 150 =
  // 130 and 500 - 75 = 425.
  child.set_pivot({0.5f, 0.5f});  // keeps the anchored position: the box moves
  expect_rect(child.screen_rect(), {130, 425, 300, 150});

  // Scale and turn act about the pivot; corners come out in drawing order.
  child.node().set_local_scale({2, 2, 1});
  // Doubled about (280, 500), the box is 600 x 300 and starts at 280 - 300 = -20 and 500 - 150 =
  // 350.
  expect_rect(child.screen_rect(), {-20, 350, 600, 300});
  child.node().set_local_scale({1, 1, 1});
  child.node().set_local_euler_angles({0, 0, 90});
  // A quarter turn swaps the sides: the bounds are 150 x 300 around the same pivot, starting at
  // 280 - 75 = 205.
  expect_rect(child.screen_rect(), {205, 350, 150, 300});
  // The first corner lies at (-150, -75) from the pivot. Turned by 90 degrees that becomes (75,
  // -150), which is (355, 350) on screen.
  auto c = child.world_corners();
  EXPECT_NEAR(c[0].x, 355, 1e-3f);  // bottom-left turned counter-clockwise to lower right
  EXPECT_NEAR(c[0].y, 350, 1e-3f);
  EXPECT_TRUE(child.contains_screen_point({300, 640}));
  EXPECT_FALSE(child.contains_screen_point({150, 500}));  // inside the unturned box only
}

TEST_F(UiLayoutTest, MovingTheNodeMovesTheElementAndItsAnchoredPosition) {
  // Anchored at the canvas's lower-left corner, the element has an anchored position equal to its
  // pivot's screen pixels, so the two can be compared directly below.
  UiRect& box = element(*canvas, "Box", {0, 0}, {0, 0}, {0.5f, 0.5f}, {100, 100}, {50, 50});
  box.node().set_position({300, 400, 0});  // a drag moves the node in screen pixels
  EXPECT_EQ(box.anchored_position(), (Vec2{300, 400}));
  expect_rect(box.screen_rect(), {275, 375, 50, 50});
  world.step();  // the frame's sync keeps it there
  EXPECT_EQ(box.node().position().x, 300);

  // Local points are measured from the pivot: (310 - 300, 380 - 400) = (10, -20). The result is
  // optional because some orientations have no answer.
  auto local = box.screen_to_local({310, 380});
  ASSERT_TRUE(local);
  EXPECT_NEAR(local->x, 10, 1e-3f);
  EXPECT_NEAR(local->y, -20, 1e-3f);
  box.node().set_local_euler_angles({90, 0, 0});  // seen edge-on: no point on its plane
  EXPECT_FALSE(box.screen_to_local({310, 380}));
  box.node().set_local_euler_angles({45, 0, 0});
  // The view runs along z, so the point found on the tilted plane keeps the x and y of the screen
  // point and only its depth depends on the tilt.
  auto world_point = box.screen_to_world({310, 380});
  ASSERT_TRUE(world_point);
  EXPECT_NEAR(world_point->x, 310, 1e-3f);
  EXPECT_NEAR(world_point->y, 380, 1e-3f);
  // Tilted 45 degrees about x: 20 px below the pivot on screen lies 20 nearer the viewer.
  EXPECT_NEAR(world_point->z, -20, 1e-3f);
}

TEST_F(UiLayoutTest, EffectiveAlphaMultipliesEveryGroupAbove) {
  Node& panel = canvas->add_child("Panel");
  auto& outer = panel.add<UiGroup>();
  outer.alpha = 0.5f;
  Node& inner_node = panel.add_child("Inner");
  auto& inner = inner_node.add<UiGroup>();
  inner.alpha = 0.4f;
  Node& icon = inner_node.add_child("Icon");
  auto& image = icon.add<UiImage>();
  image.color.a = 0.5f;
  // The product is 0.5 * 0.4 from the two groups times the image's own 0.5, which is 0.1.
  EXPECT_NEAR(image.effective_alpha(), 0.1f, 1e-6f);
  EXPECT_NEAR(effective_alpha(icon), 0.1f, 1e-6f);
  EXPECT_NEAR(effective_alpha(inner_node), 0.2f, 1e-6f);  // no drawn element: groups only

  auto& extra = icon.add<UiGroup>();  // a group on the element's own node counts too
  extra.alpha = 0.5f;
  EXPECT_NEAR(image.effective_alpha(), 0.05f, 1e-6f);
  // A disabled group drops out of the product instead of counting as zero, so the value returns to
  // 0.1.
  extra.set_enabled(false);
  EXPECT_NEAR(image.effective_alpha(), 0.1f, 1e-6f);
  // The extra group is still disabled here, so the result is 1 * 0.4 * 0.5 = 0.2.
  outer.alpha = 3;  // held to 1
  EXPECT_NEAR(image.effective_alpha(), 0.2f, 1e-6f);
}

TEST_F(UiLayoutTest, AspectFitterModes) {
  // The ratio is width over height. Fitting a 1000 x 500 parent at 0.5625 is limited by height,
  // 500 * 0.5625 = 281.25, while at 4 it is limited by width, 1000 / 4 = 250. Enveloping takes the
  // other side each time: 1000 wide at 0.5625, and 500 * 4 = 2000 wide at 4.
  struct Case {
    AspectMode mode;
    float ratio;
    Vec2 expected_size;
  };
  // The parent is 1000 x 500; the element starts at 300 x 100, anchored at the centre.
  const Case cases[] = {
      {AspectMode::None, 2, {300, 100}},
      {AspectMode::WidthControlsHeight, 1.5f, {300, 200}},
      {AspectMode::HeightControlsWidth, 1.5f, {150, 100}},
      {AspectMode::FitInParent, 0.5625f, {281.25f, 500}},
      {AspectMode::FitInParent, 4, {1000, 250}},
      {AspectMode::EnvelopeParent, 0.5625f, {1000, 1000 / 0.5625f}},
      {AspectMode::EnvelopeParent, 4, {2000, 500}},
  };
  UiRect& parent =
      element(*canvas, "Frame", {0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}, {0, 0}, {1000, 500});
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    // The offset of (40, 40) gives the centring check below something to detect: an element left
    // where it was would have its centre at x = 580, not 540.
    UiRect& r = element(parent.node(), "Picture", {0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f},
                        {40, 40}, {300, 100});
    auto& fitter = r.node().add<AspectFitter>();
    fitter.mode = c.mode;
    fitter.aspect_ratio = c.ratio;
    world.step();  // applied in LateUpdate
    EXPECT_NEAR(r.size().x, c.expected_size.x, 1e-2f);
    EXPECT_NEAR(r.size().y, c.expected_size.y, 1e-2f);
    if (c.mode == AspectMode::FitInParent || c.mode == AspectMode::EnvelopeParent) {
      EXPECT_NEAR(r.screen_rect().center().x, 540, 1e-2f) << "centred in the parent";
    }
    world.destroy(r.node());
    // Destruction takes effect at the end of a frame, so this step removes the picture before the
    // next case adds its own.
    world.step();
  }

  UiRect& r =
      element(parent.node(), "Bad", {0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}, {0, 0}, {300, 100});
  auto& fitter = r.node().add<AspectFitter>();
  fitter.mode = AspectMode::WidthControlsHeight;
  // With this mode the height is the width divided by the ratio, so zero has no usable result. The
  // element must keep its size.
  fitter.aspect_ratio = 0;
  LogCapture log;
  // Two frames are needed, since a warning repeated every frame would look the same as a single
  // one after only one step.
  world.step();
  world.step();
  EXPECT_EQ(r.size(), (Vec2{300, 100}));
  int warnings = 0;
  for (const auto& e : log.entries()) warnings += e.text.find("aspect ratio") != std::string::npos;
  EXPECT_EQ(warnings, 1) << "logged once, not every frame";
}

class PictureShelf : public AssetSource {
 public:
  std::shared_ptr<Image> logo = std::make_shared<Image>(64, 32);
  // Both the name and the requested type must match, because the pointer returned has lost its
  // type. Null means not found, which the layout builder turns into an error. The result shares
  // ownership with the shelf, so the sprite can be compared with `logo` by pointer.
  std::shared_ptr<void> find_asset(std::string_view name, std::type_index kind) const override {
    if (name == "logo" && kind == std::type_index(typeid(Image))) return logo;
    return nullptr;
  }
};

TEST_F(UiLayoutTest, ElementsComeFromLayouts) {
  PictureShelf shelf;
  auto nodes = build_nodes(Json::parse(R"([
    {"name": "Top", "components": [{"type": "UiRect"}, {"type": "UiCanvas"}],
     "children": [
       {"name": "Logo", "components": [
          {"type": "UiRect", "fields": {"anchor_min": [0.5, 1], "anchor_max": [0.5, 1],
                                        "pivot": [0.5, 1], "anchored_position": [0, -100],
                                        "size_delta": [640, 320]}},
          {"type": "UiImage", "fields": {"color": [1, 1, 1, 0.25], "fill_method": "Radial360",
                                         "fill_amount": 1.5, "fill_origin": 2,
                                         "sprite": {"image": "logo", "region": [0, 0, 32, 32]}}},
          {"type": "AspectFitter", "fields": {"mode": "WidthControlsHeight", "aspect_ratio": 4}}]},
       {"name": "Copyright", "components": [
          {"type": "UiRect"},
          {"type": "UiText", "fields": {"text": "(c) QEL", "alignment": "LowerCenter"}}]}]}])"),
                           "Top.json", &shelf);
  ASSERT_TRUE(nodes.ok()) << nodes.error();
  // The layout brings its own canvas, so these elements do not hang below the fixture's. Ownership
  // passes to the screen, and the returned reference is used from here on.
  Node& top = world.screen().adopt_root(std::move(nodes.value()[0]));
  Node* logo = top.find_child("Logo");
  auto* image = logo->get<UiImage>();
  EXPECT_EQ(image->sprite.image, shelf.logo);
  expect_rect(image->sprite.region, {0, 0, 32, 32});
  EXPECT_EQ(image->fill_method, ImageFill::Radial360);
  // The layout asks for 1.5, and the value is held to 1 when it is loaded.
  EXPECT_EQ(image->fill_amount(), 1.0f);
  EXPECT_NEAR(effective_alpha(*logo), 0.25f, 1e-6f);
  // Before the first frame the size is still the one in the file: x is 540 - 320 = 220, and the
  // top edge at 1920 - 100 = 1820 puts the bottom at 1500.
  expect_rect(logo->get<UiRect>()->screen_rect(), {220, 1500, 640, 320});
  world.step();
  // The fitter has now run and set the height to 640 / 4 = 160. The pivot is on the top edge, so
  // that edge stays at 1820 and the bottom rises to 1660.
  expect_rect(logo->get<UiRect>()->screen_rect(), {220, 1660, 640, 160});
  EXPECT_EQ(top.find_child("Copyright")->get<UiText>()->alignment, TextPlacement::LowerCenter);

  // Copies carry the layout and land where the original is.
  Node& copy = world.instantiate(*logo, &top);
  // The copy is checked without another step, so it must already carry the fitted height and not
  // the 320 from the file.
  expect_rect(copy.get<UiRect>()->screen_rect(), {220, 1660, 640, 160});

  auto bad = build_nodes(Json::parse(R"([{"name": "A", "components": [
      {"type": "UiImage", "fields": {"sprite": "missing"}}]}])"),
                         "A.json", &shelf);
  ASSERT_FALSE(bad.ok());
  // The message has to lead from the file through the object and field to the name that failed, so
  // that a layout's author can find the entry.
  EXPECT_NE(bad.error().find("A.json: object 'A': field 'UiImage.sprite': unknown picture "
                             "'missing'"),
            std::string::npos)
      << bad.error();
  // No asset source is passed this time. That must be reported as an error of its own, not as an
  // unknown name.
  auto no_assets = build_nodes(Json::parse(R"([{"name": "A", "components": [
      {"type": "UiRawImage", "fields": {"texture": "logo"}}]}])"),
                               "A.json");
  ASSERT_FALSE(no_assets.ok());
  EXPECT_NE(no_assets.error().find("no assets"), std::string::npos) << no_assets.error();
}

}  // namespace
}  // namespace engine
