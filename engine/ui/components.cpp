// Alpha groups, drawn elements, buttons, the layout codecs for pictures, and registration.
#include <cmath>

#include "engine/core/builtin_codecs.h"
#include "engine/core/log.h"
#include "engine/ui/ui.h"

namespace engine {
namespace {

// Calls `visit` for every enabled, live UiGroup on `node` and its ancestors; stops when it
// returns false.
template <class Visit>
void for_each_group(const Node& node, Visit visit) {
  // The walk starts at the node itself and goes up to the root; a false from `visit` ends all of
  // it, not just this node's components.
  for (const Node* n = &node; n; n = n->parent())
    for (const auto& c : n->components()) {
      auto* g = dynamic_cast<const UiGroup*>(c.get());
      if (g && g->alive() && g->enabled() && !visit(*g)) return;
    }
}

Status find_picture(const std::string& name, std::shared_ptr<Image>& out, LoadContext& ctx) {
  if (!ctx.assets) return ctx.error("no assets to find the picture '" + name + "' in");
  std::shared_ptr<void> found = ctx.assets->find_asset(name, std::type_index(typeid(Image)));
  if (!found) return ctx.error("unknown picture '" + name + "'");
  // The asset was looked up under Image's type index, which is what the cast from a void pointer
  // relies on. `out` is written on success only, so a failed lookup leaves it as the caller set
  // it.
  out = std::static_pointer_cast<Image>(found);
  return {};
}

template <class T>
void add_graphic_fields(TypeBuilder<T>& type) {
  // A pointer to an inherited member has the base class's type, here a member of UiGraphic; the
  // cast makes it a member of T, the class the builder describes.
  type.field("color", static_cast<Color T::*>(&UiGraphic::color))
      .field("raycast_target", static_cast<bool T::*>(&UiGraphic::raycast_target));
}

}  // namespace

float group_alpha(const Node& node) {
  float alpha = 1;
  for_each_group(node, [&](const UiGroup& g) {
    // Groups at 0.5 and 0.8 give 0.4. Each factor is held to 0..1 first, so a group at 1.5 counts
    // as 1 and cannot undo the fade of another. Without groups the result is 1.
    alpha *= clamp01(g.alpha);
    return true;
  });
  return alpha;
}

bool groups_allow_interaction(const Node& node) {
  bool allowed = true;
  // The lambda assigns and returns the same value, so the first group that says no ends the walk
  // with `allowed` false. With no groups the answer is true.
  for_each_group(node, [&](const UiGroup& g) { return allowed = g.interactable; });
  return allowed;
}

bool groups_block_raycasts(const Node& node) {
  bool blocks = true;
  // One false on the way up decides it; a group nearer the node cannot override an ancestor.
  for_each_group(node, [&](const UiGroup& g) { return blocks = g.blocks_raycasts; });
  return blocks;
}

float UiGraphic::effective_alpha() const {
  return clamp01(color.a) * group_alpha(node());
}

float effective_alpha(const Node& node) {
  // The first live graphic in component order decides, enabled or not; a node without one still
  // takes the fade of its groups.
  for (const auto& c : node.components())
    if (auto* g = dynamic_cast<const UiGraphic*>(c.get()); g && g->alive())
      return g->effective_alpha();
  return group_alpha(node);
}

bool UiButton::accepts_clicks() const {
  // The walk up the ancestors comes last, so it is made only when the button's own state already
  // allows a click.
  return interactable && active_and_enabled() && groups_allow_interaction(node());
}

bool UiButton::click() {
  // The registered method "click" is bound to this function, so a call by name passes the same
  // test. The result tells whether on_click was invoked.
  if (!accepts_clicks()) return false;
  on_click.invoke();
  return true;
}

Status FieldCodec<Sprite>::read(const Json& j, Sprite& out, LoadContext& ctx) {
  // Cleared first, so that null, which is accepted, gives an empty sprite and no region from an
  // earlier read lingers.
  out = {};
  if (j.is_null()) return {};
  std::string name;
  if (j.is_string()) {
    name = j.get<std::string>();
  } else if (j.is_object() && j.contains("image") && j["image"].is_string()) {
    // Stray keys are errors, so a misspelt "region" is reported instead of quietly leaving the
    // default region.
    for (const auto& [key, value] : j.items())
      if (key != "image" && key != "region") return ctx.error("unknown key '" + key + "'");
    name = j["image"].get<std::string>();
    if (j.contains("region"))
      if (Status s = FieldCodec<Rect>::read(j["region"], out.region, ctx); !s) return s;
  } else {
    return ctx.error(R"(expected a picture name or {"image": name, "region": [x, y, w, h]})");
  }
  return find_picture(name, out.image, ctx);
}

Status FieldCodec<std::shared_ptr<Image>>::read(const Json& j, std::shared_ptr<Image>& out,
                                                LoadContext& ctx) {
  out.reset();
  if (j.is_null()) return {};
  if (!j.is_string()) return ctx.error("expected a picture name or null");
  return find_picture(j.get<std::string>(), out, ctx);
}

void register_ui_components() {
  static bool done = false;
  if (done) return;
  done = true;
  ComponentRegistry& r = component_registry();
  r.add_enum<ImageFill>({{"None", ImageFill::None},
                         {"Horizontal", ImageFill::Horizontal},
                         {"Vertical", ImageFill::Vertical},
                         {"Radial90", ImageFill::Radial90},
                         {"Radial180", ImageFill::Radial180},
                         {"Radial360", ImageFill::Radial360}});
  r.add_enum<TextPlacement>({{"UpperLeft", TextPlacement::UpperLeft},
                             {"UpperCenter", TextPlacement::UpperCenter},
                             {"UpperRight", TextPlacement::UpperRight},
                             {"MiddleLeft", TextPlacement::MiddleLeft},
                             {"MiddleCenter", TextPlacement::MiddleCenter},
                             {"MiddleRight", TextPlacement::MiddleRight},
                             {"LowerLeft", TextPlacement::LowerLeft},
                             {"LowerCenter", TextPlacement::LowerCenter},
                             {"LowerRight", TextPlacement::LowerRight}});
  r.add_enum<AspectMode>({{"None", AspectMode::None},
                          {"WidthControlsHeight", AspectMode::WidthControlsHeight},
                          {"HeightControlsWidth", AspectMode::HeightControlsWidth},
                          {"FitInParent", AspectMode::FitInParent},
                          {"EnvelopeParent", AspectMode::EnvelopeParent}});

  // The registered names need not match the members: "anchored_position" is stored in anchored_.
  r.add<UiRect>("UiRect")
      .field("anchor_min", &UiRect::anchor_min_)
      .field("anchor_max", &UiRect::anchor_max_)
      .field("pivot", &UiRect::pivot_)
      .field("anchored_position", &UiRect::anchored_)
      .field("size_delta", &UiRect::size_delta_);
  r.add<UiCanvas>("UiCanvas")
      .field("world_space", &UiCanvas::world_space)
      .field("sort_order", &UiCanvas::sort_order);

  // Kept in a variable because add_graphic_fields takes a non-const reference, which a temporary
  // cannot bind to.
  auto image = r.add<UiImage>("UiImage");
  add_graphic_fields(image);
  image.field("sprite", &UiImage::sprite)
      .field("fill_method", &UiImage::fill_method)
      .field("fill_amount", &UiImage::fill_amount_)
      .field("fill_origin", &UiImage::fill_origin)
      .field("fill_clockwise", &UiImage::fill_clockwise);

  auto raw = r.add<UiRawImage>("UiRawImage");
  add_graphic_fields(raw);
  raw.field("texture", &UiRawImage::texture_).field("uv_rect", &UiRawImage::uv_rect);

  auto text = r.add<UiText>("UiText");
  add_graphic_fields(text);
  text.field("text", &UiText::text)
      .field("font_size", &UiText::font_size)
      .field("alignment", &UiText::alignment);

  r.add<UiGroup>("UiGroup")
      .field("alpha", &UiGroup::alpha)
      .field("interactable", &UiGroup::interactable)
      .field("blocks_raycasts", &UiGroup::blocks_raycasts);
  r.add<AspectFitter>("AspectFitter")
      .field("mode", &AspectFitter::mode)
      .field("aspect_ratio", &AspectFitter::aspect_ratio);
  r.add<UiButton>("UiButton")
      .field("interactable", &UiButton::interactable)
      .field("on_click", &UiButton::on_click)
      .method("click", &UiButton::click);
}

}  // namespace engine
