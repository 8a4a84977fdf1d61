/*
 * Turns pointer events into changes of the selected sticker. on_drag_begin claims a pointer, picks
 * a mode and stores the starting size, distance and direction; on_drag measures against those
 * values, and on_drag_end frees the pointer for the next gesture. Both resize modes end in
 * resizeAndTurn, which needs the start values to be set first. Clicks take a separate path, going
 * to a delete button, to a sticker or to clearing the selection.
 */
#include "stickers/StickerGestures.h"

#include <algorithm>
#include <cmath>

#include "app/CommonConfig.h"
#include "engine/core/log.h"
#include "engine/core/world.h"
#include "engine/ui/touches.h"

namespace qel {
namespace {

using engine::Vec2;
using engine::Vec3;

// A vector too short to have a direction gives zero instead of a division by almost nothing;
// unsigned_angle then reports 0, so no turn results.
Vec2 normalized(Vec2 v) {
  float l = v.length();
  return l > 1e-12f ? v / l : Vec2{};
}

Vec2 xy(Vec3 v) {
  return {v.x, v.y};
}

// The unsigned angle between two directions in degrees; 0 when either has no length.
float unsigned_angle(Vec2 a, Vec2 b) {
  float lengths = a.length() * b.length();
  if (lengths < 1e-12f) return 0;
  // Rounding can push the cosine of nearly parallel vectors just past 1, where acos would return
  // NaN.
  float cosine = std::clamp((a.x * b.x + a.y * b.y) / lengths, -1.0f, 1.0f);
  return std::acos(cosine) * engine::kRadToDeg;
}

bool has_tag(const std::vector<engine::UiHit>& hits, CommonConfig::Tags tag) {
  return std::any_of(hits.begin(), hits.end(),
                     [&](const engine::UiHit& h) { return h.node->tag() == ToString(tag); });
}

}  // namespace

void StickerGestures::setActiveSticker(StickerItem* selectedSticker) {
  ActiveSticker(selectedSticker);
  // Passing null matches no live entry, so every listed sticker hides its menu.
  for (const engine::Ref<StickerItem>& sticker : m_StickerList)
    if (sticker) sticker->setEditable(sticker.get() == selectedSticker);
  if (selectedSticker) {
    engine::Node& sticker = selectedSticker->node();
    sticker.move_to_last_sibling();
    // The sticker's template root too: each sticker has one of its own, so raising the
    // sticker alone would leave it under the stickers spawned after it.
    if (engine::Node* root = sticker.parent(); root && root != &node() && root->parent())
      root->move_to_last_sibling();
  }
  raiseAfterSelection();
}

void StickerGestures::removeSticker(StickerItem* sticker) {
  if (!sticker) return;
  // Erases all entries for this sticker, duplicates included, before its object is destroyed.
  std::erase_if(m_StickerList,
                [&](const engine::Ref<StickerItem>& s) { return s.identity() == sticker; });
  engine::Node* root = sticker->node().parent();
  world().destroy(root ? *root : sticker->node());
}

void StickerGestures::removeAllSticker() {
  // Counts down so that erasing at i leaves the lower indices valid: a list of three is visited as
  // 2, 1, 0.
  for (std::size_t i = m_StickerList.size(); i-- > 0;) {
    if (i >= m_StickerList.size()) continue;  // a removal took more than one entry
    engine::Ref<StickerItem> sticker = m_StickerList[i];
    if (sticker)
      removeSticker(sticker.get());
    else
      m_StickerList.erase(m_StickerList.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

std::optional<Vec3> StickerGestures::project(Vec2 screen, const engine::Component* camera) const {
  const auto* plane = node().get<engine::UiRect>();
  if (!plane) return std::nullopt;
  return plane->screen_to_world(screen, camera);
}

void StickerGestures::on_drag_begin(const engine::PointerEvent& eventData) {
  StickerItem* sticker = ActiveSticker();
  // A second finger's drag begin stops here while another pointer owns the gesture, so the mode
  // can't change midway.
  if (!sticker || m_DragMode != DragMode::NONE || m_FirstTouchId != -1) return;
  m_FirstTouchId = eventData.pointer_id;

  auto hits = engine::UiService::of(world()).ray_cast_all(eventData.position);
  // The resize handle is tested before the touch count, so a drag begun on it resizes whatever the
  // number of fingers.
  if (has_tag(hits, CommonConfig::Tags::BtnResizeSticker)) {
    startResizeAndRotateWith1Touch(eventData);
    return;
  }
  engine::TouchScreen& touches = engine::TouchScreen::of(world());
  // With any count other than one or two the mode stays NONE, and on_drag does nothing until this
  // pointer's drag ends.
  const int count = touches.touch_count();
  if (count == 2) {
    m_DragMode = DragMode::RESIZE_AND_ROTATE_2_POINT;
    Vec2 p0 = touches.touch(0).position, p1 = touches.touch(1).position;
    m_OriginalSize = sticker->m_Transform ? sticker->m_Transform->size_delta() : Vec2{};
    m_OriginalPinchDistance = (p1 - p0).length();
    m_LastTouchDirection = normalized(p1 - p0);
  } else if (count == 1) {
    m_DragMode = DragMode::REPOSITION;
    auto at = project(eventData.position, eventData.press_camera.get());
    hasLastDragPos_ = at.has_value();
    if (at) m_LastDragPos = *at;
  }
}

void StickerGestures::startResizeAndRotateWith1Touch(const engine::PointerEvent& eventData) {
  StickerItem* sticker = ActiveSticker();
  m_DragMode = DragMode::RESIZE_AND_ROTATE_1_POINT;
  m_FirstTouchId = eventData.pointer_id;
  if (!sticker || !sticker->m_Transform) return;
  // Through the camera of the canvas this controller is on, not the press camera.
  Vec3 q = project(eventData.position, engine::canvas_camera(node())).value_or(Vec3{});
  Vec3 centre = sticker->m_Transform->node().position();
  m_OriginalSize = sticker->m_Transform->size_delta();
  // One finger acts as a pinch whose other point is the sticker's centre. on_drag computes
  // distance and direction the same way, from finger to centre, so the values stay comparable.
  m_OriginalPinchDistance = (xy(centre) - xy(q)).length();
  m_LastTouchDirection = xy((centre - q).normalized());
}

void StickerGestures::on_drag(const engine::PointerEvent& eventData) {
  StickerItem* sticker = ActiveSticker();
  if (!sticker || eventData.pointer_id != m_FirstTouchId || !sticker->m_Transform) return;
  engine::Node& moved = sticker->m_Transform->node();
  switch (m_DragMode) {
    case DragMode::RESIZE_AND_ROTATE_1_POINT: {
      auto q = project(eventData.position, eventData.press_camera.get());
      if (!q) return;
      Vec3 centre = moved.position();
      resizeAndTurn(*sticker, (xy(centre) - xy(*q)).length(), xy((centre - *q).normalized()));
      return;
    }
    case DragMode::RESIZE_AND_ROTATE_2_POINT: {
      engine::TouchScreen& touches = engine::TouchScreen::of(world());
      // With one finger lifted there is no second point to measure, so the sticker keeps its size
      // and angle until two touches are back.
      if (touches.touch_count() < 2) return;
      Vec2 p0 = touches.touch(0).position, p1 = touches.touch(1).position;
      resizeAndTurn(*sticker, (p1 - p0).length(), normalized(p1 - p0));
      return;
    }
    case DragMode::REPOSITION: {
      auto at = project(eventData.position, eventData.press_camera.get());
      if (!at) return;
      // A move whose start could not be projected starts from its first projected point.
      if (hasLastDragPos_) moved.set_position(moved.position() + (*at - m_LastDragPos));
      m_LastDragPos = *at;
      hasLastDragPos_ = true;
      return;
    }
    case DragMode::NONE:
      return;
  }
}

void StickerGestures::resizeAndTurn(StickerItem& sticker, float distance, Vec2 direction) {
  // A gesture that started with both points together has no scale to measure against: the
  // size stays as it is, and the turn still follows.
  if (m_OriginalPinchDistance > 0 && std::isfinite(m_OriginalPinchDistance)) {
    // Scaling is measured from the gesture's start, so it doesn't compound: a start size of 200 by
    // 100 and distance of 100 give 300 by 150 at distance 150, however many events came between.
    float factor = distance / m_OriginalPinchDistance;
    sticker.m_Transform->set_size_delta(m_OriginalSize * factor);
  }
  Vec2 last = m_LastTouchDirection;
  // The sign of the cross product gives the turn's sense. From last (1, 0) to direction (0, 1) it
  // is 0 * 0 - 1 * 1 = -1, so the angle stays +90, counter-clockwise.
  float cross_z = direction.x * last.y - direction.y * last.x;
  float angle = unsigned_angle(direction, last);
  sticker.m_Transform->node().rotate({0, 0, cross_z < 0 ? angle : -angle}, engine::Space::Self);
  // Unlike the size, the turn is applied in steps, so each event must leave its direction for the
  // next one.
  m_LastTouchDirection = direction;
}

void StickerGestures::on_drag_end(const engine::PointerEvent& eventData) {
  if (eventData.pointer_id != m_FirstTouchId) return;
  m_DragMode = DragMode::NONE;
  m_FirstTouchId = -1;
}

void StickerGestures::on_pointer_click(const engine::PointerEvent& eventData) {
  // The release that finishes a drag is not a tap and must not change the selection.
  if (eventData.dragging) return;
  auto hits = engine::UiService::of(world()).ray_cast_all(eventData.position);
  const std::string_view deleteTag = ToString(CommonConfig::Tags::BtnDeleteSticker);
  // The whole hit list is searched for a delete button before any sticker is considered, so the
  // button wins even if a sticker comes earlier in the list.
  for (const engine::UiHit& hit : hits) {
    if (hit.node->tag() != deleteTag) continue;
    if (auto* sticker = hit.node->get_in_parents<StickerItem>()) tapDeleteButton(*sticker);
    return;
  }
  for (const engine::UiHit& hit : hits)
    if (auto* sticker = hit.node->get<StickerItem>()) {
      tapSticker(*sticker);
      return;
    }
  ActiveSticker(nullptr);
}

}  // namespace qel
