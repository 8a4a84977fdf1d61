// Rectangle layout: anchors, pivot, size delta and the node's placement kept in line.
#include <cmath>

#include "engine/core/log.h"
#include "engine/ui/ui.h"

namespace engine {
namespace {

Vec2 screen_size_of(const Node& node) {
  World* w = node.world();
  return w ? UiService::of(*w).screen_size() : UiService::kDefaultScreenSize;
}

// Exact, without tolerance: sync() compares with a value it stored, so the smallest direct move
// counts.
bool same_xy(Vec3 a, Vec2 b) {
  return a.x == b.x && a.y == b.y;
}

}  // namespace

void UiRect::Awake() {
  sync();
  UiService::of(world()).track(*this);
}

bool UiRect::is_screen_root() const {
  const UiCanvas* canvas = node().get<UiCanvas>();
  return canvas && canvas->is_screen_root();
}

// Looks at the direct parent alone; a plain node in between yields the empty rectangle. The
// parent's rect() syncs it first, so ancestors settle before their children.
Rect UiRect::parent_rect() const {
  if (is_screen_root()) {
    Vec2 s = screen_size_of(node());
    return {0, 0, s.x, s.y};
  }
  const Node* parent = node().parent();
  if (!parent) return {};
  if (const UiRect* p = parent->get<UiRect>()) return p->rect();
  if (const UiCanvas* c = parent->get<UiCanvas>(); c && c->is_screen_root()) {
    // A screen canvas without a rectangle of its own still covers the screen.
    Vec2 s = screen_size_of(*parent);
    return {-s.x / 2, -s.y / 2, s.x, s.y};
  }
  return {};
}

// The pivot picks a point between the anchors. In a parent {-540, -960, 1080, 1920}, both anchors
// at (0, 0) give (-540, -960) whatever the pivot; anchors (0, 0) and (1, 1) with pivot (0.5, 0.5)
// give (0, 0).
Vec2 UiRect::reference_point(const Rect& parent) const {
  return {parent.x + parent.width * (anchor_min_.x + (anchor_max_.x - anchor_min_.x) * pivot_.x),
          parent.y + parent.height * (anchor_min_.y + (anchor_max_.y - anchor_min_.y) * pivot_.y)};
}

// Compares the node with placed_local_ to decide which side wins. A difference means the node was
// moved, so anchored_ is recomputed: with the reference at (-540, -960), a node moved to (-500,
// -900) gets (40, 60). Otherwise the node is written from anchored_.
void UiRect::sync() const {
  Node& n = node();
  Vec3 local = n.local_position();
  if (is_screen_root()) {
    // The screen canvas: the whole screen, centred, so that world x, y are screen pixels.
    Vec2 s = screen_size_of(n);
    Vec2 centre = s / 2;
    if (!same_xy(local, centre)) n.set_local_position({centre.x, centre.y, local.z});
    placed_local_ = centre;
    placed_ = true;
    anchored_ = {0, 0};
    return;
  }
  Rect parent = parent_rect();
  Vec2 ref = reference_point(parent);
  // Before the first placement there is nothing to compare with, so the node's initial x, y are
  // overwritten rather than adopted.
  bool moved = placed_ && !same_xy(local, placed_local_);
  if (moved) {
    // Someone placed the node directly: the element goes where the node is.
    anchored_ = Vec2{local.x, local.y} - ref;
    placed_local_ = {local.x, local.y};
    placed_ = true;
    return;
  }
  Vec2 want = ref + anchored_;
  if (!same_xy(local, want)) n.set_local_position({want.x, want.y, local.z});
  placed_local_ = want;
  placed_ = true;
}

Vec2 UiRect::anchored_position() const {
  sync();
  return anchored_;
}

// The first sync absorbs a pending direct move. Without it the closing sync would take that move
// as the newer change and overwrite v.
void UiRect::set_anchored_position(Vec2 v) {
  sync();
  anchored_ = v;
  sync();
}

void UiRect::set_anchored_x(float x) {
  set_anchored_position({x, anchored_position().y});
}

void UiRect::set_anchored_y(float y) {
  set_anchored_position({anchored_position().x, y});
}

void UiRect::set_anchor_min(Vec2 v) {
  set_anchors(v, anchor_max_);
}

void UiRect::set_anchor_max(Vec2 v) {
  set_anchors(anchor_min_, v);
}

// A pending move is measured against the old anchors first; the second sync then shifts the node
// by the change in reference point.
void UiRect::set_anchors(Vec2 min, Vec2 max) {
  sync();
  anchor_min_ = min;
  anchor_max_ = max;
  sync();
}

void UiRect::set_pivot(Vec2 v) {
  sync();
  pivot_ = v;
  sync();
}

void UiRect::set_size_delta(Vec2 v) {
  sync();
  size_delta_ = v;
  sync();
}

// Inverts size(): in a parent 1080 wide with anchors 0 to 1, width 980 stores a delta of -100. The
// delta is what persists, so a parent grown to 1280 makes the width 1180.
void UiRect::set_size(Vec2 size) {
  Rect p = parent_rect();
  set_size_delta({size.x - p.width * (anchor_max_.x - anchor_min_.x),
                  size.y - p.height * (anchor_max_.y - anchor_min_.y)});
}

void UiRect::set_width(float width) {
  set_size({width, size().y});
}

void UiRect::set_height(float height) {
  set_size({size().x, height});
}

Vec2 UiRect::size() const {
  if (is_screen_root()) return screen_size_of(node());
  Rect p = parent_rect();
  return {p.width * (anchor_max_.x - anchor_min_.x) + size_delta_.x,
          p.height * (anchor_max_.y - anchor_min_.y) + size_delta_.y};
}

Rect UiRect::rect() const {
  sync();
  Vec2 s = size();
  Vec2 pv = is_screen_root() ? Vec2{0.5f, 0.5f} : pivot_;
  return {-pv.x * s.x, -pv.y * s.y, s.x, s.y};
}

// rect() must come before the position is read, since its sync may move the node.
Rect UiRect::rect_in_parent() const {
  Rect r = rect();
  Vec3 p = node().local_position();
  return {p.x + r.x, p.y + r.y, r.width, r.height};
}

std::array<Vec3, 4> UiRect::world_corners() const {
  Rect r = rect();
  Mat4 m = node().local_to_world();
  return {m.transform_point({r.x, r.y, 0}), m.transform_point({r.x, r.y_max(), 0}),
          m.transform_point({r.x_max(), r.y_max(), 0}), m.transform_point({r.x_max(), r.y, 0})};
}

Rect UiRect::screen_rect() const {
  auto c = world_corners();
  float x0 = c[0].x, x1 = c[0].x, y0 = c[0].y, y1 = c[0].y;
  for (const Vec3& p : c) {
    x0 = std::min(x0, p.x);
    x1 = std::max(x1, p.x);
    y0 = std::min(y0, p.y);
    y1 = std::max(y1, p.y);
  }
  return {x0, y0, x1 - x0, y1 - y0};
}

// Accepts either winding, so a mirrored rectangle works; a point exactly on an edge gives 0 and
// counts as inside.
bool UiRect::contains_screen_point(Vec2 screen) const {
  // Inside a convex quad: the point is on the same side of all four edges.
  auto c = world_corners();
  bool any_positive = false, any_negative = false;
  float area = 0;
  for (int i = 0; i < 4; ++i) {
    Vec3 a = c[i], b = c[(i + 1) % 4];
    float side = (b.x - a.x) * (screen.y - a.y) - (b.y - a.y) * (screen.x - a.x);
    if (side > 0) any_positive = true;
    if (side < 0) any_negative = true;
    area += a.x * b.y - b.x * a.y;
  }
  // For a quad shrunk to one point each side would be 0, and without this test the whole screen
  // would hit it.
  if (std::fabs(area) < 1e-6f) return false;  // collapsed to a line or a point
  return !(any_positive && any_negative);
}

std::optional<Vec2> UiRect::screen_to_local(Vec2 screen) const {
  sync();
  // The screen looks straight down the world z axis onto the canvas.
  Mat4 to_local = node().world_to_local();
  Vec3 origin = to_local.transform_point({screen.x, screen.y, 0});
  Vec3 dir = to_local.transform_direction({0, 0, 1});
  // Solves origin.z + dir.z * t = 0; a dir.z near 0 means the plane is edge-on, with no single
  // answer.
  if (std::fabs(dir.z) < 1e-6f) return std::nullopt;
  float t = -origin.z / dir.z;
  return Vec2{origin.x + dir.x * t, origin.y + dir.y * t};
}

std::optional<Vec3> UiRect::screen_to_world(Vec2 screen) const {
  auto local = screen_to_local(screen);
  if (!local) return std::nullopt;
  return node().local_to_world().transform_point({local->x, local->y, 0});
}

std::optional<Vec3> UiRect::screen_to_world(Vec2 screen, const Component* camera) const {
  const auto* viewpoint = dynamic_cast<const UiViewpoint*>(camera);
  if (!viewpoint) return screen_to_world(screen);
  sync();
  auto [origin, direction] = viewpoint->screen_ray(screen);
  Vec3 point = node().position();
  Vec3 normal = node().rotation() * Vec3::forward();
  float along = dot(direction, normal);
  if (std::fabs(along) < 1e-6f) return std::nullopt;
  // t is in units of direction's length, so the ray need not be normalised; a negative t puts the
  // plane behind the origin.
  float t = dot(point - origin, normal) / along;
  if (t < 0) return std::nullopt;
  return origin + direction * t;
}

Component* canvas_camera(const Node& node) {
  const auto* canvas = node.get_in_parents<UiCanvas>();
  return canvas ? canvas->camera.get() : nullptr;
}

void UiCanvas::Awake() {
  UiService::of(world()).track(*this);
}

// A canvas below another one is not a root, even when the upper one is in world space.
bool UiCanvas::is_screen_root() const {
  if (world_space) return false;
  const Node* parent = node().parent();
  return !parent || !parent->get_in_parents<UiCanvas>();
}

void AspectFitter::apply() {
  if (mode == AspectMode::None) return;
  UiRect* rect = node().get<UiRect>();
  if (!rect) return;
  // Written as !(x > 0) so that NaN is caught as well.
  if (!(aspect_ratio > 0) || !std::isfinite(aspect_ratio)) {
    if (!warned_)
      log_warning("AspectFitter on '", node().path(), "': aspect ratio ", aspect_ratio,
                  " is not a positive number; the rectangle is left as it is");
    warned_ = true;
    return;
  }
  warned_ = false;
  switch (mode) {
    case AspectMode::None:
      return;
    case AspectMode::WidthControlsHeight:
      rect->set_height(rect->size().x / aspect_ratio);
      return;
    case AspectMode::HeightControlsWidth:
      rect->set_width(rect->size().y * aspect_ratio);
      return;
    case AspectMode::FitInParent:
    case AspectMode::EnvelopeParent: {
      Rect p = rect->parent_rect();
      if (p.width <= 0 || p.height <= 0) return;
      // A 1080 x 1920 parent (0.5625) with ratio 1 is not wider: Fit goes by width, 1080 x 1080,
      // and Envelope by height, 1920 x 1920.
      bool parent_wider = p.width / p.height > aspect_ratio;
      // Fit: the parent's shorter side (relative to the ratio) decides; envelope: the longer.
      bool by_height = (mode == AspectMode::FitInParent) == parent_wider;
      Vec2 size = by_height ? Vec2{p.height * aspect_ratio, p.height}
                            : Vec2{p.width, p.width / aspect_ratio};
      rect->set_anchors({0, 0}, {1, 1});
      rect->set_anchored_position({0, 0});
      // With stretched anchors the size is the parent's plus the delta, so the fitted 1080 x 1080
      // above needs (0, -840).
      rect->set_size_delta({size.x - p.width, size.y - p.height});
      return;
    }
  }
}

}  // namespace engine
