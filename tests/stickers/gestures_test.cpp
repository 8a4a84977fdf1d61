// Selecting, removing, moving, pinching, turning and resizing stickers with fingers on the
// touch screen, through the interface's pointer layer.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "app/CommonConfig.h"
#include "engine/core/log.h"
#include "engine/core/registry.h"
#include "engine/core/world.h"
#include "engine/ui/touches.h"
#include "engine/ui/ui.h"
#include "stickers/StickerEditController.h"
#include "stickers/StickerManager.h"
#include "stickers/StickerSceneController.h"
#include "stickers/register_sticker_components.h"

namespace qel {
namespace {

using engine::Node;
using engine::Vec2;
using engine::Vec3;

std::vector<std::string> g_destroyed;

// Writes down when a sticker template goes.
class DestroyNote : public engine::Component {
 public:
  void OnDestroy() override { g_destroyed.push_back(node().name()); }
};

class StickerGesturesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    register_sticker_components();
    engine::component_registry().add<DestroyNote>("DestroyNote");
  }
  void SetUp() override {
    g_destroyed.clear();
    world.use_fixed_step(1.0 / 60);
    Node& canvas = world.create("Canvas");
    canvas.add<engine::UiRect>();
    canvas.add<engine::UiCanvas>();
    board = &canvas.add_child("Board");
    auto& rect = board->add<engine::UiRect>();
    rect.set_anchors({0, 0}, {1, 1});
    rect.set_size_delta({0, 0});
    board->add<engine::UiImage>().color = engine::Color::clear();
  }

  // A sticker template: its root, with the "stamp" (picture and StickerItem, 200 x 100) centred
  // at (x, y) on screen and its edit menu: a delete button at its top-left corner and a resize
  // handle at its bottom-right one.
  Node& make_template(Node& parent, const std::string& name, Vec2 at) {
    Node& root = parent.add_child(name);
    root.add<engine::UiRect>().set_size_delta({0, 0});
    root.add<DestroyNote>();
    Node& stamp = root.add_child("stamp");
    auto& rect = stamp.add<engine::UiRect>();
    rect.set_size_delta({200, 100});
    auto& image = stamp.add<engine::UiImage>();
    Node& menu = stamp.add_child("EditMenu");
    menu.add<engine::UiRect>().set_size_delta({0, 0});
    button(menu, "Delete", CommonConfig::Tags::BtnDeleteSticker, {-100, 50});
    button(menu, "Resize", CommonConfig::Tags::BtnResizeSticker, {100, -50});
    auto& item = stamp.add<StickerItem>();
    item.m_EditMenu = menu;
    item.m_Image = image;
    item.m_Transform = rect;
    rect.set_anchored_position(at - Vec2{540, 960});  // from the centre of the screen
    return root;
  }
  void button(Node& menu, const char* name, CommonConfig::Tags tag, Vec2 at) {
    Node& b = menu.add_child(name);
    b.set_tag(std::string(ToString(tag)));
    auto& rect = b.add<engine::UiRect>();
    rect.set_size_delta({40, 40});
    rect.set_anchored_position(at);
    b.add<engine::UiImage>();
  }
  StickerItem& item(Node& root) { return *root.find_child("stamp")->get<StickerItem>(); }

  // An edit controller on the board with three stickers spawned from templates: A, B, then C,
  // which ends up selected.
  StickerEditController& editor_with_three() {
    auto& editor = board->add<StickerEditController>();
    // Laid out where the board is, so that a copy's local placement puts it where its
    // template is.
    Node& templates = world.find("Canvas")->add_child("Templates");
    auto& rect = templates.add<engine::UiRect>();
    rect.set_anchors({0, 0}, {1, 1});
    rect.set_size_delta({0, 0});
    templates.set_active(false);
    editor.m_StickerContainer = *board;
    for (auto [name, at] : {std::pair{"A", Vec2{300, 400}}, std::pair{"B", Vec2{600, 900}},
                            std::pair{"C", Vec2{540, 1400}}}) {
      Node& t = make_template(templates, name, at);
      t.find_child("stamp")->set_active(false);
      editor.spawnSticker(t, nullptr);
    }
    return editor;
  }
  Node& spawned(const char* name) {
    for (const auto& c : board->children())
      if (c->name() == name) return *c;
    throw std::runtime_error(name);
  }
  static bool menu_shown(StickerItem& s) { return s.m_EditMenu->active_self(); }
  static Vec2 size(StickerItem& s) { return s.m_Transform->size_delta(); }
  // The sticker's turn about z in degrees, in (-180, 180].
  static float turn(StickerItem& s) {
    Vec3 right = s.node().rotation() * Vec3::right();
    return std::atan2(right.y, right.x) * engine::kRadToDeg;
  }

  engine::TouchScreen& touches() { return engine::TouchScreen::of(world); }
  void tap(Vec2 p) {
    touches().begin(0, p);
    touches().end(0, p);
    world.step();
  }
  // Two fingers down at a and b, the first one arriving from 20 pixels to the left so that
  // its drag begins with the fingers exactly at a and b.
  void two_fingers(Vec2 a, Vec2 b) {
    touches().begin(0, a - Vec2{20, 0});
    touches().begin(1, b);
    touches().move(0, a);
  }
  // The second finger moves first, so the first finger's drag sees both where they are.
  void move_both(Vec2 a, Vec2 b) {
    touches().move(1, b);
    touches().move(0, a);
  }
  void lift_both() {
    touches().end(1, touches().find(1)->position);
    touches().end(0, touches().find(0)->position);
    world.step();
  }

  engine::World world;
  Node* board = nullptr;
};

TEST_F(StickerGesturesTest, AManagerStartsWithTheLastListedStickerSelectedAndRaised) {
  Node& a = make_template(*board, "A", {300, 400});
  Node& b = make_template(*board, "B", {600, 900});
  Node& c = make_template(*board, "C", {540, 1400});
  Node& frame = board->add_child("Frame");
  auto& manager = board->add<StickerManager>();
  manager.m_StickerList = {&item(a), &item(b), &item(c)};
  manager.lastSlidingObject = frame;
  a.add_child("Shadow");  // raising a sticker puts it last among its siblings
  world.step();

  EXPECT_EQ(manager.ActiveSticker(), &item(c));
  EXPECT_FALSE(menu_shown(item(a)));
  EXPECT_FALSE(menu_shown(item(b)));
  EXPECT_TRUE(menu_shown(item(c)));
  EXPECT_EQ(a.children().back().get(), &item(a).node()) << "raised above its sibling";
  std::vector<std::string> order;
  for (const auto& n : board->children()) order.push_back(n->name());
  EXPECT_EQ(order, (std::vector<std::string>{"A", "B", "C", "Frame"}))
      << "raised in list order, the frame kept above them";
}

TEST_F(StickerGesturesTest, TapsSelectRaiseClearAndDelete) {
  StickerEditController& editor = editor_with_three();
  world.step();
  EXPECT_EQ(editor.ActiveSticker(), &item(spawned("C")));
  ASSERT_EQ(editor.m_StickerList.size(), 3u);

  // A tap on A selects it, shows only its menu and draws it above the others.
  tap({300, 400});
  EXPECT_EQ(editor.ActiveSticker(), &item(spawned("A")));
  EXPECT_TRUE(menu_shown(item(spawned("A"))));
  EXPECT_FALSE(menu_shown(item(spawned("C"))));
  EXPECT_EQ(board->children().back()->name(), "A");
  EXPECT_EQ(item(spawned("A")).node().parent()->children().back().get(),
            &item(spawned("A")).node());

  // Empty space: nothing selected, the last menu stays, and drags do nothing.
  tap({900, 100});
  EXPECT_EQ(editor.ActiveSticker(), nullptr);
  EXPECT_TRUE(menu_shown(item(spawned("A"))));
  Vec3 before = item(spawned("A")).node().position();
  touches().begin(0, {300, 400});
  touches().move(0, {400, 400});
  touches().end(0, {400, 400});
  EXPECT_EQ(item(spawned("A")).node().position(), before);
  EXPECT_EQ(editor.m_FirstTouchId, -1);

  // The visible delete button removes its sticker's whole template.
  tap({300, 400});
  tap({200, 450});
  EXPECT_EQ(g_destroyed, std::vector<std::string>{"A"});
  EXPECT_EQ(editor.m_StickerList.size(), 2u);
  EXPECT_EQ(editor.ActiveSticker(), nullptr) << "a removed active sticker reads as absent";

  // A hidden delete button is not hit: the tap selects the sticker under it instead.
  tap({450, 1440});
  EXPECT_EQ(editor.ActiveSticker(), &item(spawned("C")));
  EXPECT_EQ(g_destroyed.size(), 1u);

  editor.removeAllSticker();
  world.step();
  EXPECT_EQ(g_destroyed, (std::vector<std::string>{"A", "C", "B"})) << "last to first";
  EXPECT_TRUE(editor.m_StickerList.empty());
}

TEST_F(StickerGesturesTest, TapsWithoutAnEditControllerReachNoController) {
  Node& a = make_template(*board, "A", {300, 400});
  Node& b = make_template(*board, "B", {600, 900});
  auto& manager = board->add<StickerManager>();
  manager.m_StickerList = {&item(a), &item(b)};
  world.step();
  EXPECT_EQ(StickerEditController::Instance(), nullptr);
  // The items alone change nothing; the manager then selects and removes its own stickers.
  item(a).setAsActiveSticker();
  item(a).removeSticker();
  world.step();
  EXPECT_EQ(manager.ActiveSticker(), &item(b));
  EXPECT_TRUE(g_destroyed.empty());
  tap({300, 400});
  EXPECT_EQ(manager.ActiveSticker(), &item(a));
  tap({200, 450});
  EXPECT_EQ(g_destroyed, std::vector<std::string>{"A"});
}

TEST_F(StickerGesturesTest, SpawningNeedsAContainerAndAStampInTheTemplate) {
  auto& editor = board->add<StickerEditController>();
  EXPECT_EQ(StickerEditController::InstanceIn(world.context()), &editor);
  Node& plain = world.create("Plain");
  plain.add_child("Picture");
  engine::LogCapture log;
  editor.spawnSticker(plain, nullptr);
  editor.m_StickerContainer = *board;
  editor.spawnSticker(plain, nullptr);
  world.step();
  EXPECT_TRUE(editor.m_StickerList.empty());
  EXPECT_EQ(board->child_count(), 0u) << "the copy without a stamp is removed";
  ASSERT_EQ(log.entries().size(), 2u);
  EXPECT_NE(log.entries()[0].text.find("m_StickerContainer is not set"), std::string::npos);
  EXPECT_NE(log.entries()[1].text.find("no direct child 'stamp'"), std::string::npos);

  // A later controller replaces the registered one; a destroyed one is no instance.
  Node& other = world.create("Other");
  auto& later = other.add<StickerEditController>();
  EXPECT_EQ(StickerEditController::InstanceIn(world.context()), &later);
  world.destroy(other);
  world.step();
  EXPECT_EQ(StickerEditController::InstanceIn(world.context()), nullptr);
}

TEST_F(StickerGesturesTest, TwoFingersScaleFromTheGesturesStartAndTurnWithTheFingers) {
  StickerEditController& editor = editor_with_three();
  world.step();
  StickerItem& c = item(spawned("C"));

  two_fingers({490, 1400}, {590, 1400});  // 100 apart
  EXPECT_EQ(editor.m_DragMode, StickerEditController::DragMode::RESIZE_AND_ROTATE_2_POINT);
  EXPECT_EQ(editor.m_FirstTouchId, 0);
  move_both({465, 1400}, {615, 1400});  // 150 apart
  EXPECT_NEAR(size(c).x, 300, 1e-3);
  EXPECT_NEAR(size(c).y, 150, 1e-3);
  move_both({490, 1400}, {590, 1400});
  EXPECT_NEAR(size(c).x, 200, 1e-3);
  EXPECT_NEAR(size(c).y, 100, 1e-3);
  EXPECT_NEAR(turn(c), 0, 1e-3);

  // A quarter turn counter-clockwise in small steps, the distance kept.
  for (int step = 1; step <= 9; ++step) {
    float a = step * 10 * engine::kDegToRad;
    Vec2 half{50 * std::cos(a), 50 * std::sin(a)};
    move_both(Vec2{540, 1400} - half, Vec2{540, 1400} + half);
  }
  EXPECT_NEAR(turn(c), 90, 1e-2);
  EXPECT_NEAR(size(c).x, 200, 1e-2);
  lift_both();
  EXPECT_EQ(editor.m_DragMode, StickerEditController::DragMode::NONE);
  EXPECT_EQ(editor.m_FirstTouchId, -1);
}

TEST_F(StickerGesturesTest, TheResizeHandleScalesByTheDistanceFromTheStickerAndTurnsAroundIt) {
  StickerEditController& editor = editor_with_three();
  world.step();
  StickerItem& c = item(spawned("C"));
  Node& handle = *c.m_EditMenu->find_child("Resize");
  handle.get<engine::UiRect>()->set_anchored_position({50, 0});  // right of the centre

  touches().begin(0, {590, 1400});
  touches().move(0, {590, 1390});  // the drag begins on the handle, not by the finger count
  EXPECT_EQ(editor.m_DragMode, StickerEditController::DragMode::RESIZE_AND_ROTATE_1_POINT);
  EXPECT_NEAR(editor.m_OriginalPinchDistance, std::hypot(50.0f, 10.0f), 1e-3);
  touches().end(0, {590, 1390});
  world.step();

  // Measured from exactly 50 units: out to 100 doubles the size; going around turns it.
  c.m_Transform->set_size_delta({200, 100});
  c.node().set_rotation(engine::Quat::identity());
  touches().begin(0, {590, 1400});
  editor.startResizeAndRotateWith1Touch({0, {590, 1400}, {590, 1400}, {}, false, {}});
  touches().move(0, {640, 1400});
  EXPECT_NEAR(size(c).x, 400, 1e-3);
  EXPECT_NEAR(size(c).y, 200, 1e-3);
  touches().move(0, {540, 1500});
  EXPECT_NEAR(turn(c), 90, 1e-3) << "from the right of the sticker to above it";
  EXPECT_NEAR(size(c).x, 400, 1e-3);
}

TEST_F(StickerGesturesTest, AMoveKeepsItsModeWhenASecondFingerJoins) {
  StickerEditController& editor = editor_with_three();
  world.step();
  StickerItem& c = item(spawned("C"));
  Vec3 start = c.node().position();

  touches().begin(0, {540, 1400});
  touches().move(0, {560, 1400});
  EXPECT_EQ(editor.m_DragMode, StickerEditController::DragMode::REPOSITION);
  touches().begin(1, {540, 1300});
  touches().move(1, {700, 1100});  // its own drag is refused and its moves ignored
  touches().move(0, {600, 1420});
  EXPECT_EQ(editor.m_DragMode, StickerEditController::DragMode::REPOSITION);
  Vec3 moved = c.node().position() - start;
  EXPECT_NEAR(moved.x, 40, 1e-3) << "moved by the first finger since its drag began";
  EXPECT_NEAR(moved.y, 20, 1e-3);
  EXPECT_EQ(size(c), (Vec2{200, 100}));
  touches().end(1, {700, 1100});
  EXPECT_EQ(editor.m_FirstTouchId, 0) << "another finger's end leaves the gesture";
  touches().end(0, {600, 1420});
  EXPECT_EQ(editor.m_FirstTouchId, -1);
}

TEST_F(StickerGesturesTest, CoincidentFingersNeitherTurnNorBreakTheSize) {
  StickerEditController& editor = editor_with_three();
  world.step();
  StickerItem& c = item(spawned("C"));

  // Starting together: no distance to scale against; the size stays finite and unchanged.
  two_fingers({540, 1400}, {540, 1400});
  EXPECT_EQ(editor.m_OriginalPinchDistance, 0);
  move_both({500, 1400}, {580, 1400});
  EXPECT_EQ(size(c), (Vec2{200, 100}));
  EXPECT_NEAR(turn(c), 0, 1e-3) << "from no direction: no turn";
  lift_both();

  // Fingers meeting mid-gesture: no turn for that event, nor for the next one.
  two_fingers({490, 1400}, {590, 1400});
  move_both({540, 1400}, {540, 1400});
  EXPECT_EQ(size(c), (Vec2{0, 0}));
  move_both({540, 1350}, {540, 1450});
  EXPECT_NEAR(turn(c), 0, 1e-3);
  EXPECT_NEAR(size(c).x, 200, 1e-3);
  move_both({490, 1400}, {590, 1400});
  EXPECT_NEAR(turn(c), -90, 1e-3) << "the turns start again from the last direction";
  lift_both();
}

TEST_F(StickerGesturesTest, ContentIsCheckedForWhatTheGesturesAndTheRemovalNeed) {
  struct Case {
    const char* what;
    std::function<void(Node& content)> spoil;
    const char* error;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"as made", [](Node&) {}, ""},
      {"no rectangle at the root",
       [&](Node& content) {
         world.destroy(*content.get<engine::UiRect>());
         world.step();
       },
       "object 'Content': no UiRect at the root"},
      {"a sticker without its rectangle",
       [&](Node& content) { item(*content.find_child("B")).m_Transform.reset(); },
       "object 'Content/B/stamp': StickerItem.m_Transform is not set"},
      {"a sticker without its edit menu",
       [&](Node& content) { item(*content.find_child("A")).m_EditMenu.reset(); },
       "object 'Content/A/stamp': StickerItem.m_EditMenu is not set"},
      {"a sticker right under the root",
       [&](Node& content) {
         content.find_child("A/stamp")->set_parent(&content, engine::Placement::KeepLocal);
       },
       "object 'Content/stamp': a StickerItem needs a template root of its own"},
  };
  for (const Case& c : cases) {
    Node& content = world.create("Content");
    content.add<engine::UiRect>();
    make_template(content, "A", {300, 400});
    make_template(content, "B", {600, 900});
    c.spoil(content);
    engine::Status s = CheckStickerContent(content);
    if (*c.error == 0) {
      EXPECT_TRUE(s.ok()) << c.what << ": " << s.error();
    } else {
      ASSERT_FALSE(s.ok()) << c.what;
      EXPECT_NE(s.error().find(c.error), std::string::npos) << c.what << ": " << s.error();
    }
    world.destroy(content);
    world.step();
  }
}

}  // namespace
}  // namespace qel
