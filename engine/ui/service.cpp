// The UI service: screen size, the per-frame layout sync, drawing order, ray casts and the
// pointer layer.
#include <algorithm>
#include <cmath>

#include "engine/core/log.h"
#include "engine/ui/ui.h"

namespace engine {
namespace {

// Parents go before children and earlier siblings before later ones, so what comes later is drawn
// above. An inactive node or a disabled canvas drops its whole branch, a disabled graphic just
// itself. A nested canvas is walked in place; its sort_order is not consulted.
void collect_graphics(const Node& node, std::vector<UiGraphic*>& out) {
  if (!node.active_self()) return;
  if (const auto* canvas = node.get<UiCanvas>(); canvas && !canvas->enabled()) return;
  for (const auto& c : node.components())
    if (auto* g = dynamic_cast<UiGraphic*>(c.get()); g && g->active_and_enabled()) out.push_back(g);
  for (const auto& child : node.children()) collect_graphics(*child, out);
}

// The nearest live, running component implementing T on `node` or its ancestors.
template <class T>
Component* find_receiver(Node* node) {
  // A disabled receiver is passed over and the climb goes on. A null start, as when a press hits
  // nothing, returns nullptr.
  for (Node* n = node; n; n = n->parent())
    for (const auto& c : n->components())
      if (c->active_and_enabled() && dynamic_cast<T*>(c.get())) return c.get();
  return nullptr;
}

}  // namespace

UiService::UiService(World& world) : world_(world) {
  hook_ = world_.add_frame_hook(FramePhase::Poll, [this] {
    // The size is taken before sync_all(), so this frame's layout already uses it.
    if (size_source_) {
      Vec2 s = size_source_();
      if (s.x != screen_size_.x || s.y != screen_size_.y) set_screen_size(s.x, s.y);
    }
    sync_all();
  });
}

UiService::~UiService() = default;

void UiService::set_screen_size(float width, float height) {
  // The negated comparisons also refuse NaN. Accepting a size just stores it; rectangles pick it
  // up at their next sync.
  if (!(width > 0) || !(height > 0) || !std::isfinite(width) || !std::isfinite(height)) {
    log_warning("UI: ignoring screen size ", width, " x ", height, "; keeping ", screen_size_.x,
                " x ", screen_size_.y);
    return;
  }
  screen_size_ = {width, height};
}

void UiService::sync_all() {
  // Destroyed rectangles read as null and have to go before the loop dereferences them.
  std::erase_if(rects_, [](const Ref<UiRect>& r) { return !r; });
  for (const Ref<UiRect>& r : rects_) r->sync();
}

std::vector<UiCanvas*> UiService::screen_canvases() const {
  std::vector<UiCanvas*> out;
  for (const Ref<UiCanvas>& c : canvases_)
    if (c && c->active_and_enabled() && c->is_screen_root()) out.push_back(c.get());
  // Stable, so canvases with equal sort_order keep the order they woke in.
  std::stable_sort(out.begin(), out.end(),
                   [](UiCanvas* a, UiCanvas* b) { return a->sort_order < b->sort_order; });
  return out;
}

std::vector<UiGraphic*> UiService::draw_order() const {
  std::vector<UiGraphic*> out;
  for (UiCanvas* canvas : screen_canvases()) collect_graphics(canvas->node(), out);
  return out;
}

std::vector<UiHit> UiService::ray_cast_all(Vec2 screen) const {
  std::vector<UiGraphic*> order = draw_order();
  std::vector<UiHit> hits;
  // Walks the draw order backwards, so the front of the result is the topmost element.
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    UiGraphic* g = *it;
    if (!g->raycast_target) continue;
    UiRect* rect = g->ui_rect();
    if (!rect || !groups_block_raycasts(g->node())) continue;
    if (rect->contains_screen_point(screen)) hits.push_back({&g->node(), g});
  }
  return hits;
}

bool UiService::click_at(Vec2 screen) {
  std::vector<UiHit> hits = ray_cast_all(screen);
  if (hits.empty()) return false;
  // Just the topmost hit is tried: an element with no receiver on itself or an ancestor blocks
  // those underneath.
  Component* receiver = find_receiver<ClickReceiver>(hits.front().node);
  if (!receiver) return false;
  PointerEvent event{-1, screen, screen, {}, false, canvas_camera(*hits.front().node)};
  dynamic_cast<ClickReceiver*>(receiver)->on_pointer_click(event);
  return true;
}

void UiService::pointer_down(int pointer_id, Vec2 screen) {
  std::vector<UiHit> hits = ray_cast_all(screen);
  Node* top = hits.empty() ? nullptr : hits.front().node;
  // The targets are fixed at the press, and state is kept even when nothing was hit, so later
  // moves still find the pointer.
  PointerState state;
  state.press = state.last = screen;
  state.click_target = find_receiver<ClickReceiver>(top);
  state.drag_target = find_receiver<DragReceiver>(top);
  if (top) state.camera = canvas_camera(*top);
  pointers_[pointer_id] = state;
}

void UiService::pointer_move(int pointer_id, Vec2 screen) {
  auto it = pointers_.find(pointer_id);
  if (it == pointers_.end()) return;  // moves without a press (hover) carry no events here
  PointerState& s = it->second;
  PointerEvent event{pointer_id, screen, s.press, screen - s.last, s.dragging, s.camera};
  s.last = screen;
  auto* receiver = s.drag_target ? dynamic_cast<DragReceiver*>(s.drag_target.get()) : nullptr;
  // Distance is measured from the press, not per move: steps of 4, 4 and 4 pixels in one direction
  // start a drag on the third, at 12 against the default 10. That move delivers on_drag_begin and
  // then on_drag, both with a delta of 4.
  if (!s.dragging && (screen - s.press).length() >= drag_threshold) {
    s.dragging = event.dragging = true;
    if (receiver) receiver->on_drag_begin(event);
  }
  // A receiver's handler may have ended the pointer's state or destroyed the receiver.
  it = pointers_.find(pointer_id);
  if (it == pointers_.end() || !it->second.dragging) return;
  if (it->second.drag_target)
    dynamic_cast<DragReceiver*>(it->second.drag_target.get())->on_drag(event);
}

void UiService::pointer_up(int pointer_id, Vec2 screen) {
  auto it = pointers_.find(pointer_id);
  if (it == pointers_.end()) return;
  // Copied and erased before the handlers run, so a handler that calls back with this id finds the
  // pointer gone.
  PointerState s = it->second;
  pointers_.erase(it);
  PointerEvent event{pointer_id, screen, s.press, screen - s.last, s.dragging, s.camera};
  if (s.dragging && s.drag_target)
    dynamic_cast<DragReceiver*>(s.drag_target.get())->on_drag_end(event);
  if (!s.click_target) return;
  // Cast again at release, after on_drag_end, so changes made by that handler count. A dragged
  // pointer still clicks if it is over the same receiver.
  std::vector<UiHit> hits = ray_cast_all(screen);
  Component* over = hits.empty() ? nullptr : find_receiver<ClickReceiver>(hits.front().node);
  if (over == s.click_target.get()) dynamic_cast<ClickReceiver*>(over)->on_pointer_click(event);
}

void UiService::pointer_cancel(int pointer_id) {
  auto it = pointers_.find(pointer_id);
  if (it == pointers_.end()) return;
  PointerState s = it->second;
  pointers_.erase(it);
  // No new position comes with a cancel, so the last one is reused with a zero delta.
  PointerEvent event{pointer_id, s.last, s.press, {}, s.dragging, s.camera};
  if (s.dragging && s.drag_target)
    dynamic_cast<DragReceiver*>(s.drag_target.get())->on_drag_end(event);
}

}  // namespace engine
