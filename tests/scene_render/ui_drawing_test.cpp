// The UI over the 3D view: images with alpha, fills and sprites, raw images, groups, anchors
// at the screen's size, texts, drawing order and world-space pictures.
#include <gtest/gtest.h>

#include <memory>

#include "engine/ui/ui.h"
#include "scene_fixture.h"

namespace engine {
namespace {

using namespace scene_test;

// Adds an empty canvas to the 64 x 64 scene. One canvas unit is one screen pixel here, so the
// tests can use the same numbers for layout and for reading pixels.
class UiDrawingTest : public SceneTest {
 protected:
  void SetUp() override {
    // The base SetUp has to be called by hand, since this one overrides it; it sets the screen
    // size, the camera and the black background that the tests compare against.
    SceneTest::SetUp();
    register_ui_components();
    canvas = &world.create("Canvas");
    canvas->add<UiRect>();
    canvas->add<UiCanvas>();
  }
  // An element of `size` at `pos` from the canvas's bottom-left corner.
  template <class G>
  G& element(Node& parent, const char* name, Vec2 pos, Vec2 size) {
    Node& n = parent.add_child(name);
    UiRect& r = n.add<UiRect>();
    // With both anchors on the parent's bottom-left corner, size_delta is the full size; with the
    // pivot there too, the position is that of the element's own bottom-left corner.
    r.set_anchors({0, 0}, {0, 0});
    r.set_pivot({0, 0});
    r.set_anchored_position(pos);
    r.set_size_delta(size);
    return n.add<G>();
  }
  // The world owns the node; this is only a handle, set in SetUp.
  Node* canvas = nullptr;
};

TEST_F(UiDrawingTest, ImagesBlendTheirColourByAlphaOverTheView) {
  camera->background = {0, 0, 1, 1};
  UiImage& image = element<UiImage>(*canvas, "Dim", {8, 8}, {16, 16});
  image.color = {1, 0, 0, 0.5f};
  world.step();
  // Half of red over blue gives 127.5 in each of the two channels, so near() allows for rounding
  // either way, and the screen itself stays opaque.
  EXPECT_TRUE(at(screen(), 16, 16).near({128, 0, 127, 255})) << at(screen(), 16, 16);
  // The image covers columns 8 to 23, so 7 and 24 are the nearest columns outside it and must show
  // pure background.
  EXPECT_EQ(at(screen(), 7, 16), kBlue);
  EXPECT_EQ(at(screen(), 24, 16), kBlue);

  image.color.a = 0;
  world.step();
  EXPECT_EQ(at(screen(), 16, 16), kBlue);
}

TEST_F(UiDrawingTest, FillAmountRevealsPartOfTheImage) {
  struct Case {
    ImageFill method;
    int origin;
    float amount;
    Vec2 shown, hidden;  // points inside the 32 x 32 image at (16, 16)
  };
  // The image spans 16 to 48 on both axes. A horizontal fill of 0.5 from origin 0 shows x 16 to
  // 32, so 20 is drawn and 44 is not; 0.25 from origin 1 shows x 40 to 48, so 44 is drawn and 36
  // is not.
  const Case cases[] = {
      {ImageFill::Horizontal, 0, 0.5f, {20, 30}, {44, 30}},
      {ImageFill::Horizontal, 1, 0.25f, {44, 30}, {36, 30}},
      {ImageFill::Vertical, 0, 0.5f, {30, 20}, {30, 44}},
      {ImageFill::Radial360, 2, 0.25f, {40, 40}, {24, 40}},  // from the top, clockwise
      {ImageFill::Horizontal, 0, 0.0f, {0, 0}, {20, 30}},
  };
  UiImage& bar = element<UiImage>(*canvas, "Bar", {16, 16}, {32, 32});
  bar.color = {0, 1, 0, 1};
  // The same image serves all the cases, so each one sets the method, the origin and the amount
  // again.
  for (const Case& c : cases) {
    bar.fill_method = c.method;
    bar.fill_origin = c.origin;
    bar.set_fill_amount(c.amount);
    world.step();
    // Nothing is drawn at amount 0, so that case has no shown point and its {0, 0} is only a
    // filler.
    if (c.amount > 0) {
      EXPECT_EQ(at(screen(), c.shown.x, c.shown.y), kGreen) << static_cast<int>(c.method);
    }
    EXPECT_EQ(at(screen(), c.hidden.x, c.hidden.y), kBlack) << static_cast<int>(c.method);
  }
}

TEST_F(UiDrawingTest, AGroupHalvesTheAlphaOfEverythingBelowIt) {
  Node& panel = canvas->add_child("Panel");
  UiRect& area = panel.add<UiRect>();
  // Anchors at opposite corners with no size_delta stretch the panel over the whole canvas, so the
  // icon's position inside it is also its position on screen.
  area.set_anchors({0, 0}, {1, 1});
  area.set_size_delta({0, 0});
  UiGroup& group = panel.add<UiGroup>();
  group.alpha = 0.5f;
  UiImage& image = element<UiImage>(panel, "Icon", {0, 0}, {32, 32});
  image.color = {1, 1, 1, 1};
  world.step();
  // The icon itself is opaque white; the group's 0.5 over black makes it about 128.
  EXPECT_TRUE(at(screen(), 10, 10).near({128, 128, 128, 255})) << at(screen(), 10, 10);

  group.alpha = 0;
  world.step();
  EXPECT_EQ(at(screen(), 10, 10), kBlack);
}

TEST_F(UiDrawingTest, AnchorsFollowTheDevicesScreenSize) {
  Node& n = canvas->add_child("Corner");
  UiRect& r = n.add<UiRect>();
  r.set_anchors({1, 1}, {1, 1});
  r.set_pivot({1, 1});
  r.set_size_delta({8, 8});
  n.add<UiImage>().color = {1, 0, 0, 1};
  world.step();
  // An 8 x 8 square hung from the top-right corner covers 56 to 63 on both axes.
  EXPECT_EQ(at(screen(), 60, 60), kRed);

  device().set_screen_size({96, 48});  // turned to landscape
  world.step();
  EXPECT_EQ(screen().width(), 96);
  EXPECT_EQ(screen().height(), 48);
  // On the 96 x 48 screen the square moves to x 88 to 95 and y 40 to 47, without the element being
  // touched.
  EXPECT_EQ(at(screen(), 92, 44), kRed);
  EXPECT_EQ(at(screen(), 60, 44), kBlack);
}

TEST_F(UiDrawingTest, SpritesAndRawImagesShowTheirPicturesUpright) {
  // 4 x 4, as seen: top-left red, top-right green, bottom-left blue, bottom-right white.
  auto picture = std::make_shared<Image>(4, 4);
  for (int row = 0; row < 4; ++row)
    for (int x = 0; x < 4; ++x) {
      // Image rows run from the top down, so rows 0 and 1 are the upper half, unlike the y-up
      // coordinates of at() and of the sprite's region.
      const Px c = row < 2 ? (x < 2 ? kRed : kGreen) : (x < 2 ? kBlue : kWhite);
      std::uint8_t* p = picture->pixel(x, row);
      p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = 255;
    }
  UiRawImage& raw = element<UiRawImage>(*canvas, "Raw", {0, 0}, {32, 32});
  raw.set_texture(picture);
  UiImage& sprite = element<UiImage>(*canvas, "Sprite", {32, 32}, {32, 32});
  sprite.sprite = {picture, {2, 0, 2, 2}};  // the bottom-right quarter, y up
  world.step();
  // Each picture pixel is stretched to 8 x 8 on screen, so these four points lie well inside the
  // four coloured quarters, 4 pixels from the corners.
  EXPECT_EQ(at(screen(), 4, 28), kRed);
  EXPECT_EQ(at(screen(), 28, 28), kGreen);
  EXPECT_EQ(at(screen(), 4, 4), kBlue);
  EXPECT_EQ(at(screen(), 28, 4), kWhite);
  // Inside the sprite, away from the region's edges where filtering meets its neighbours.
  EXPECT_EQ(at(screen(), 48, 48), kWhite);
  EXPECT_EQ(at(screen(), 60, 36), kWhite);
}

TEST_F(UiDrawingTest, LaterElementsDrawOverEarlierOnesAndInactiveOnesNotAtAll) {
  element<UiImage>(*canvas, "Back", {0, 0}, {32, 32}).color = {1, 0, 0, 1};
  UiImage& front = element<UiImage>(*canvas, "Front", {16, 16}, {32, 32});
  front.color = {0, 1, 0, 1};
  world.step();
  // The two squares overlap from 16 to 31, so (20, 20) tells which is on top, while (8, 8) belongs
  // to Back alone.
  EXPECT_EQ(at(screen(), 20, 20), kGreen);
  EXPECT_EQ(at(screen(), 8, 8), kRed);
  front.node().set_active(false);
  world.step();
  EXPECT_EQ(at(screen(), 20, 20), kRed);
  // Back is still active here, so its disappearance is due to the canvas alone.
  canvas->get<UiCanvas>()->set_enabled(false);
  world.step();
  EXPECT_EQ(at(screen(), 8, 8), kBlack);
}

TEST_F(UiDrawingTest, AJapaneseTextDrawsGlyphsInsideItsRectangle) {
  device().set_screen_size({128, 64});
  UiText& text = element<UiText>(*canvas, "Message", {8, 16}, {112, 32});
  text.text = "保存に失敗";
  text.font_size = 20;
  text.color = Color::white();
  text.alignment = TextPlacement::MiddleCenter;
  world.step();
  int inside = 0, outside = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 128; ++x) {
      // Counts only clearly lit pixels, leaving out the black background and the faint edges of
      // strokes.
      if (at(screen(), x, y).r < 128) continue;
      const bool in_rect = x >= 8 && x < 120 && y >= 16 && y < 48;
      (in_rect ? inside : outside)++;
    }
  EXPECT_GT(inside, 100);  // five glyphs of many strokes each
  EXPECT_EQ(outside, 0);

  text.text = "";
  world.step();
  EXPECT_EQ(at(screen(), 64, 32), kBlack);
}

TEST_F(UiDrawingTest, TurnedElementsDrawAsTurnedQuads) {
  Node& n = canvas->add_child("Turned");
  UiRect& r = n.add<UiRect>();
  r.set_anchors({0.5f, 0.5f}, {0.5f, 0.5f});
  r.set_size_delta({40, 8});
  n.add<UiImage>().color = {1, 0, 0, 1};
  n.set_local_rotation(Quat::angle_axis(90, Vec3::forward()));  // now 8 wide, 40 tall
  world.step();
  // Turned about the screen's centre, the bar spans x 28 to 36 and y 12 to 52. Unturned, it would
  // cover (50, 32) and miss (32, 50), so the two checks fail together if the rotation is ignored.
  EXPECT_EQ(at(screen(), 32, 50), kRed);
  EXPECT_EQ(at(screen(), 50, 32), kBlack);
}

TEST_F(UiDrawingTest, WorldSpacePicturesAreSeenByTheCameras) {
  Node& pointer = world.create("Pointer");
  pointer.set_local_position({0, 0, 2});
  pointer.add<UiRect>().set_size_delta({1, 1});
  // Marks the canvas as an object in the scene: its size is then in world units and it is drawn in
  // perspective, not laid over the screen.
  pointer.add<UiCanvas>().world_space = true;
  pointer.add<UiImage>().color = {0, 1, 0, 1};
  world.step();
  EXPECT_EQ(at(screen(), 32, 32), kGreen);  // 1 x 1 at distance 2 covers the middle quarter
  EXPECT_EQ(at(screen(), 5, 5), kBlack);
  // Hidden by a mesh in front of it.
  drawer("Wall", MeshShape::Quad, {0, 0, 1}, {1, 0, 0, 1});
  // The wall is at distance 1 and the picture at 2, so red in the middle shows that world-space
  // pictures obey depth, where a screen canvas would cover the mesh.
  world.step();
  EXPECT_EQ(at(screen(), 32, 32), kRed);
}

}  // namespace
}  // namespace engine
