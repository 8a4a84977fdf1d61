// engine/ui: interface elements laid out in rectangles on screen canvases, the alpha groups
// that fade whole panels, buttons, and the pointer layer that finds what lies under a screen
// point and delivers drag and click events to it.
//
// Coordinates: y points up. A screen canvas (a root UiCanvas) covers the screen, and its
// node sits at the screen's centre, so world x and y below it are screen pixels from the
// bottom-left corner. Every element's rectangle is laid out in its parent's rectangle:
//
//   size             = parent size * (anchor_max - anchor_min) + size_delta
//   reference point  = parent corner + parent size * (anchor_min + (anchor_max - anchor_min) *
//   pivot) node local x, y  = reference point + anchored_position      (the pivot's place) own
//   rectangle    = (-pivot * size, size), in the node's local space
//
// The anchored position is kept when the parent's rectangle changes (a new screen size or
// orientation), so anchors re-evaluate. A new UiRect places its node at once (anchored
// position (0, 0) unless a layout sets it). Moving the node directly (set_local_position,
// set_position) moves the element: its anchored position follows at the next layout sync,
// which every UiRect accessor does first and the UI service does for all elements at the
// start of each frame.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/event.h"
#include "engine/core/field_codec.h"
#include "engine/core/showable.h"
#include "engine/core/world.h"
#include "engine/image/image.h"
#include "engine/math/math.h"

namespace engine {

class UiCanvas;

// A camera a canvas is seen through, as far as pointers need one: the ray through a screen
// point. Screen canvases have none: the screen looks straight down the world z axis onto
// them, which is what a missing camera means wherever one is taken.
class UiViewpoint {
 public:
  virtual ~UiViewpoint() = default;
  // The ray's origin and its direction (need not be unit length), in the world.
  virtual std::pair<Vec3, Vec3> screen_ray(Vec2 screen) const = 0;
};

// ---------------------------------------------------------------- layout

class UiRect : public Component {
 public:
  void Awake() override;

  Vec2 anchor_min() const { return anchor_min_; }
  Vec2 anchor_max() const { return anchor_max_; }
  Vec2 pivot() const { return pivot_; }
  Vec2 size_delta() const { return size_delta_; }
  Vec2 anchored_position() const;
  // Setters keep the anchored position and size delta; the node follows at once.
  void set_anchor_min(Vec2 v);
  void set_anchor_max(Vec2 v);
  void set_anchors(Vec2 min, Vec2 max);
  void set_pivot(Vec2 v);
  void set_size_delta(Vec2 v);
  void set_anchored_position(Vec2 v);
  void set_anchored_x(float x);
  void set_anchored_y(float y);
  // Sets width and/or height keeping the anchors (size_delta absorbs the difference).
  void set_size(Vec2 size);
  void set_width(float width);
  void set_height(float height);

  // The rectangle in the node's own local space: (-pivot * size, size).
  Rect rect() const;
  Vec2 size() const;
  // The rectangle in the parent's space (placed at the node's local x, y; own rotation and
  // scale not applied).
  Rect rect_in_parent() const;
  // The parent's rectangle this one is laid out in: the parent's UiRect, the screen for a
  // root canvas, or an empty rectangle at the parent's origin when there is neither.
  Rect parent_rect() const;

  // Corners in world space, in the order bottom-left, top-left, top-right, bottom-right.
  // Below a screen canvas, x and y are screen pixels.
  std::array<Vec3, 4> world_corners() const;
  // The screen-pixel bounds of the corners (elements below a screen canvas).
  Rect screen_rect() const;
  // Whether a screen point falls inside the (possibly turned) rectangle.
  bool contains_screen_point(Vec2 screen) const;
  // Where a screen point lands on the plane of this rectangle, in its local space or in the
  // world; nothing when the plane is seen edge-on.
  std::optional<Vec2> screen_to_local(Vec2 screen) const;
  std::optional<Vec3> screen_to_world(Vec2 screen) const;
  // The same through a camera (a component that is a UiViewpoint); nullptr, or a component
  // that is not one, looks straight down as above. Nothing when the ray runs along the
  // plane or points away from it.
  std::optional<Vec3> screen_to_world(Vec2 screen, const Component* camera) const;

  // Brings the node's placement and the anchored position in line (see the file comment).
  void sync() const;

 private:
  friend void register_ui_components();
  bool is_screen_root() const;
  Vec2 reference_point(const Rect& parent) const;

  Vec2 anchor_min_{0.5f, 0.5f};
  Vec2 anchor_max_{0.5f, 0.5f};
  Vec2 pivot_{0.5f, 0.5f};
  Vec2 size_delta_{100, 100};
  mutable Vec2 anchored_;
  mutable Vec2 placed_local_;  // the node's local x, y as last written or adopted
  mutable bool placed_ = false;
};

// The root of a tree of interface elements. A screen canvas (not world_space, and no canvas
// above it) covers the screen; its node's UiRect is sized to the screen and placed at the
// screen centre. A world-space canvas is laid out like any rectangle and placed by its node.
// A canvas is Showable: disabling it (as the AR relay does for a lost marker's content)
// hides and stops hit-testing everything below it.
class UiCanvas : public Component, public Showable {
 public:
  bool world_space = false;
  int sort_order = 0;  // screen canvases with higher values are drawn above

  // The camera the canvas is seen through (a component that is a UiViewpoint); absent for
  // a screen canvas.
  Ref<Component> camera;

  ShowableKind showable_kind() const override { return ShowableKind::Canvas; }
  void Awake() override;
  bool is_screen_root() const;
};

// The camera of the nearest canvas on `node` or above it, or nullptr.
Component* canvas_camera(const Node& node);

// ---------------------------------------------------------------- pictures and text

// A picture for UiImage: a shared image and the part of it shown, in texture pixels with x
// from the left and y up from the bottom (an empty region shows the whole image).
struct Sprite {
  std::shared_ptr<Image> image;
  Rect region;
  bool operator==(const Sprite&) const = default;
};

// Common to drawn elements: a colour (its alpha fades the element) and whether the element
// catches pointer rays.
class UiGraphic : public Component {
 public:
  Color color = Color::white();
  bool raycast_target = true;

  // Own colour alpha times the alpha of every UiGroup on this node and above.
  float effective_alpha() const;
  // The element's rectangle (the UiRect on the same node), or nullptr.
  UiRect* ui_rect() const { return node().get<UiRect>(); }

 protected:
  UiGraphic() = default;
  UiGraphic(const UiGraphic&) = default;
};

// How a filled picture reveals itself as its amount goes from 0 to 1. fill_origin, by method:
//   Horizontal: 0 left, 1 right.   Vertical: 0 bottom, 1 top.
//   Radial90 (pivot at a corner): 0 bottom-left, 1 top-left, 2 top-right, 3 bottom-right.
//   Radial180 (pivot at an edge's middle): 0 bottom, 1 left, 2 top, 3 right.
//   Radial360 (pivot at the centre, where the sweep starts): 0 bottom, 1 right, 2 top, 3 left.
enum class ImageFill { None, Horizontal, Vertical, Radial90, Radial180, Radial360 };

class UiImage : public UiGraphic {
 public:
  Sprite sprite;
  ImageFill fill_method = ImageFill::None;
  int fill_origin = 0;
  bool fill_clockwise = true;

  // 0..1; values outside are held at the ends.
  float fill_amount() const { return clamp01(fill_amount_); }
  void set_fill_amount(float amount) { fill_amount_ = clamp01(amount); }

 private:
  friend void register_ui_components();
  float fill_amount_ = 1;
};

// A texture shown as it is, such as a camera picture, a capture or a movie frame. It is only
// read here, so a movie's shared frame can be shown as it is; whoever changes the pixels in
// place calls mark_texture_changed so that drawing picks them up.
class UiRawImage : public UiGraphic {
 public:
  Rect uv_rect{0, 0, 1, 1};  // the part of the texture shown, v up

  const std::shared_ptr<const Image>& texture() const { return texture_; }
  void set_texture(std::shared_ptr<const Image> texture) {
    texture_ = std::move(texture);
    ++texture_version_;
  }
  void mark_texture_changed() { ++texture_version_; }
  std::uint64_t texture_version() const { return texture_version_; }

 private:
  friend void register_ui_components();
  std::shared_ptr<const Image> texture_;
  std::uint64_t texture_version_ = 0;
};

enum class TextPlacement {
  UpperLeft,
  UpperCenter,
  UpperRight,
  MiddleLeft,
  MiddleCenter,
  MiddleRight,
  LowerLeft,
  LowerCenter,
  LowerRight
};

class UiText : public UiGraphic {
 public:
  UiText() { color = Color::black(); }
  std::string text;  // UTF-8
  float font_size = 32;
  TextPlacement alignment = TextPlacement::UpperLeft;
};

// ---------------------------------------------------------------- groups, fitting, buttons

// Fades and switches a whole branch: its alpha multiplies everything on its node and below;
// interactable false turns off the buttons below; blocks_raycasts false lets pointer rays
// pass through everything below.
class UiGroup : public Component {
 public:
  float alpha = 1;
  bool interactable = true;
  bool blocks_raycasts = true;
};

// The product of the UiGroup alphas on `node` and its ancestors (each held to 0..1).
float group_alpha(const Node& node);
// Whether every UiGroup on `node` and above is interactable / blocks rays.
bool groups_allow_interaction(const Node& node);
bool groups_block_raycasts(const Node& node);

// Keeps the node's rectangle at an aspect ratio (width / height), applied every LateUpdate.
enum class AspectMode {
  None,
  WidthControlsHeight,
  HeightControlsWidth,
  FitInParent,
  EnvelopeParent
};

class AspectFitter : public Component {
 public:
  AspectMode mode = AspectMode::None;
  float aspect_ratio = 1;

  void LateUpdate() override { apply(); }
  // FitInParent and EnvelopeParent stretch the anchors over the parent and centre the
  // rectangle; a ratio that is not a positive number changes nothing (logged once).
  void apply();

 private:
  bool warned_ = false;
};

// ---------------------------------------------------------------- pointer events

struct PointerEvent {
  int pointer_id = 0;
  Vec2 position;          // screen pixels, y up
  Vec2 press_position;    // where the pointer went down
  Vec2 delta;             // movement since the previous event of this pointer
  bool dragging = false;  // whether the pointer has been dragged
  // The camera of the canvas that was pressed (absent on a screen canvas).
  Ref<Component> press_camera;
};

// Components that take drags or clicks implement these; events go to the nearest receiver on
// the topmost element under the pointer or its ancestors.
class DragReceiver {
 public:
  virtual ~DragReceiver() = default;
  virtual void on_drag_begin(const PointerEvent&) {}
  virtual void on_drag(const PointerEvent&) {}
  virtual void on_drag_end(const PointerEvent&) {}
};

class ClickReceiver {
 public:
  virtual ~ClickReceiver() = default;
  virtual void on_pointer_click(const PointerEvent& event) = 0;
};

class UiButton : public Component, public ClickReceiver {
 public:
  bool interactable = true;
  EventList<> on_click;

  // Whether the button is active, enabled, interactable and not switched off by a group.
  bool accepts_clicks() const;
  // Raises on_click if the button accepts clicks; returns whether it did.
  bool click();
  void on_pointer_click(const PointerEvent&) override { click(); }
};

struct UiHit {
  Node* node = nullptr;
  UiGraphic* graphic = nullptr;
};

// Per-world state of the interface: the screen size and the pointer layer.
class UiService : public WorldService {
 public:
  static constexpr Vec2 kDefaultScreenSize{1080, 1920};

  explicit UiService(World& world);
  ~UiService() override;
  static UiService& of(World& world) { return world.service<UiService>(); }

  Vec2 screen_size() const { return screen_size_; }
  // Canvases and every rectangle below them re-evaluate at the next access.
  void set_screen_size(float width, float height);
  // Reads the screen size from `source` at the start of every frame (the device layer).
  void follow_screen_size(std::function<Vec2()> source) { size_source_ = std::move(source); }

  // Active, enabled drawn elements of the screen canvases, first drawn first: canvases by
  // sort order (then in the order they woke), each one's hierarchy depth first.
  std::vector<UiGraphic*> draw_order() const;
  // Every raycast-target element under a screen point, topmost first. Elements below a
  // group that does not block rays are skipped.
  std::vector<UiHit> ray_cast_all(Vec2 screen) const;

  // A click at a screen point: goes to the nearest ClickReceiver of the topmost element.
  // Returns whether a receiver took it.
  bool click_at(Vec2 screen);

  // Pointer input (touches, mouse). A pointer that moves drag_threshold pixels from where it
  // went down starts a drag: the drag receiver found at the press gets drag begin, drag and
  // drag end. Release over the click receiver found at the press sends it a click (with
  // `dragging` telling whether the pointer was dragged).
  void pointer_down(int pointer_id, Vec2 screen);
  void pointer_move(int pointer_id, Vec2 screen);
  void pointer_up(int pointer_id, Vec2 screen);
  // The pointer is taken away (the system took the touch): a drag under way ends where the
  // pointer last was, and there is no click.
  void pointer_cancel(int pointer_id);
  float drag_threshold = 10;

  // --- used by the components
  void track(UiRect& rect) { rects_.emplace_back(&rect); }
  void track(UiCanvas& canvas) { canvases_.emplace_back(&canvas); }
  // Every canvas that woke, in that order (a destroyed one reads as null).
  const std::vector<Ref<UiCanvas>>& canvases() const { return canvases_; }

 private:
  struct PointerState {
    Vec2 press;
    Vec2 last;
    bool dragging = false;
    Ref<Component> click_target;
    Ref<Component> drag_target;
    Ref<Component> camera;
  };
  void sync_all();
  std::vector<UiCanvas*> screen_canvases() const;

  World& world_;
  Connection hook_;
  Vec2 screen_size_ = kDefaultScreenSize;
  std::function<Vec2()> size_source_;
  std::vector<Ref<UiRect>> rects_;
  std::vector<Ref<UiCanvas>> canvases_;
  std::unordered_map<int, PointerState> pointers_;
};

// The effective alpha of the first drawn element on `node` (1 when it has none but groups
// still apply): what the renderer and the runner's probes use.
float effective_alpha(const Node& node);

// Registers the UI components, their fields and enums (idempotent).
void register_ui_components();

// Pictures in layouts: "name" or {"image": "name", "region": [x, y, w, h]}, looked up among
// the layout's assets as an Image.
template <>
struct FieldCodec<Sprite> {
  static Status read(const Json& j, Sprite& out, LoadContext& ctx);
  static void remap(Sprite&, const RemapTable&) {}
};
template <>
struct FieldCodec<std::shared_ptr<Image>> {
  static Status read(const Json& j, std::shared_ptr<Image>& out, LoadContext& ctx);
  static void remap(std::shared_ptr<Image>&, const RemapTable&) {}
};

}  // namespace engine
