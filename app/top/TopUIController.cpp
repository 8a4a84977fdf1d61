/*
 * Drives the title screen with tween sequences. Start puts the overlays into their hidden state,
 * builds the intro and closes the how-to panel; the other public actions are registered by name so
 * that layouts can call them. Element references are tested before use, so a layout that lacks one
 * loses that effect and not the screen. Callbacks that run later hold a Ref and test it, because
 * the object may be gone by then. The codec at the end checks the list of text images while a
 * layout is being read.
 */
#include "app/top/TopUIController.h"

#include <nlohmann/json.hpp>

#include "app/Const.h"
#include "content/AssetBundleManager.h"
#include "engine/core/builtin_codecs.h"
#include "engine/core/log.h"
#include "engine/core/registry.h"
#include "engine/core/world.h"
#include "engine/device/device.h"
#include "engine/device/permissions.h"
#include "engine/tween/tween.h"

namespace qel {
namespace {

using engine::Ease;
using engine::Vec3;

constexpr Vec3 kHidden{0, 0, 0};
constexpr Vec3 kFull{1, 1, 1};
// Resting height of the hidden notice panel: the intro raises it from here to 0, and NoticeClose
// lowers it back.
constexpr float kNoticeLowY = -100;

void set_alpha(engine::UiGraphic* graphic, float alpha) {
  if (graphic) graphic->color.a = alpha;
}

}  // namespace

void TopUIController::Start() {
  if (cacheClearComp) {
    cacheClearComp->set_local_scale(kHidden);
    cacheClearComp->set_active(false);
  }
  if (noticeInfoBG) {
    // The backdrop is made active but fully transparent, since the intro only fades its alpha and
    // NoticeClose is what deactivates it.
    noticeInfoBG->set_active(true);
    set_alpha(noticeInfoBG->get<engine::UiImage>(), 0);
  }
  auto& tweens = engine::TweenService::of(world());
  engine::UiRect* notice_rect = noticeInfo ? noticeInfo->get<engine::UiRect>() : nullptr;
  engine::UiGroup* notice_group = noticeInfo ? noticeInfo->get<engine::UiGroup>() : nullptr;
  if (notice_rect && notice_group) {
    engine::Sequence& setup = tweens.sequence(*this);
    // Zero-length tweens put the panel at its low, transparent starting point, from which the
    // intro's own tweens raise it and fade it in.
    setup.append(tweens.move_anchored_y(*notice_rect, kNoticeLowY, 0));
    setup.join(tweens.fade_group(*notice_group, 0, 0));
  } else if (noticeInfo) {
    engine::log_warning("TopUIController on '", node().path(),
                        "': noticeInfo needs a UiRect and a UiGroup");
  }
  if (noticeInfo) noticeInfo->set_local_scale(kHidden);

  auto& permissions = engine::RuntimePermissions::of(world());
  // Asked without callbacks: the title screen carries on whatever the answer is.
  if (!permissions.has_permission(engine::kCameraPermission))
    permissions.request(engine::kCameraPermission, {});

  BuildIntro();
  // The intro does not animate the panel's scale, so it has to be full again here; left at zero,
  // the panel would stay invisible while its alpha rises.
  if (noticeInfo) noticeInfo->set_local_scale(kFull);
  HideHowto();
}

void TopUIController::BuildIntro() {
  std::size_t images = 0;
  for (const auto& image : imageTexts) images += static_cast<bool>(image);
  // Too few images are only logged and the intro is still built. The two empty default slots count
  // as 0 images here.
  if (images < ImageTextList::kMinimum)
    engine::log_error("TopUIController on '", node().path(), "': field 'imageTexts' holds ", images,
                      " images, the intro needs ", ImageTextList::kMinimum);

  auto& tweens = engine::TweenService::of(world());
  engine::Sequence& intro = tweens.sequence(*this);
  engine::Ref<TopUIController> self(this);
  // Starting values are set when the sequence starts, not while it is being built. The logo begins
  // transparent at height 120 and the tweens below take it to full alpha at 270.
  intro.when_started([self] {
    TopUIController* c = self.get();
    if (!c) return;
    if (c->logo) {
      c->logo->color.a = 0;
      Vec3 p = c->logo->node().local_position();
      c->logo->node().set_local_position({p.x, 120, p.z});
    }
    if (c->button_play) c->button_play->node().set_local_scale(kHidden);
    if (c->button_howto) c->button_howto->node().set_local_scale(kHidden);
    for (auto& image : c->imageTexts) set_alpha(image.get(), 0);
    set_alpha(c->copyright.get(), 0);
  });

  // Each step is placed on the time line as append or join would; a missing element leaves
  // a wait of the same length in its place, so the others keep their times.
  auto append = [&](engine::Tween* tween, double delay, double duration) {
    if (tween) {
      intro.append(tween->with_delay(delay));
    } else {
      // For a missing logo this waits 1 + 1 = 2 s, the delay and the fade together.
      intro.append_wait(delay + duration);
    }
  };
  auto join = [&](engine::Tween* tween) {
    if (tween) intro.join(*tween);
  };

  append(logo ? &tweens.fade_image(*logo, 1, 1) : nullptr, 1, 1);
  join(logo ? &tweens.move_local_y(logo->node(), 270, 1) : nullptr);
  append(button_play ? &tweens.scale_to(button_play->node(), kFull, 0.7).with_ease(Ease::OutBounce)
                     : nullptr,
         0.5, 0.7);
  join(button_howto ? &tweens.scale_to(button_howto->node(), kFull, 0.7)
                           .with_delay(0.2)
                           .with_ease(Ease::OutBounce)
                    : nullptr);
  engine::UiImage* first = imageTexts.size() > 0 ? imageTexts[0].get() : nullptr;
  append(first ? &tweens.fade_image(*first, 1, 0.7) : nullptr, 0.7, 0.7);
  // Slot 0 was appended above and set the start time; slots 1 and 2 join it. The size test covers
  // a list shorter than the minimum.
  for (std::size_t i = 1; i < ImageTextList::kMinimum && i < imageTexts.size(); ++i)
    join(imageTexts[i] ? &tweens.fade_image(*imageTexts[i], 1, 0.7) : nullptr);
  join(copyright ? &tweens.fade_text(*copyright, 1, 0.7) : nullptr);
  engine::UiImage* backdrop = noticeInfoBG ? noticeInfoBG->get<engine::UiImage>() : nullptr;
  // Stops at 0.6 so that the title screen stays visible behind the notice.
  join(backdrop ? &tweens.fade_image(*backdrop, 0.6f, 0.4) : nullptr);
  engine::UiRect* notice_rect = noticeInfo ? noticeInfo->get<engine::UiRect>() : nullptr;
  engine::UiGroup* notice_group = noticeInfo ? noticeInfo->get<engine::UiGroup>() : nullptr;
  join(notice_rect ? &tweens.move_anchored_y(*notice_rect, 0, 0.6) : nullptr);
  join(notice_group ? &tweens.fade_group(*notice_group, 1, 0.6).with_ease(Ease::OutCirc) : nullptr);
  intro.with_ease(Ease::OutCirc);
}

void TopUIController::TransitionToAR() {
  world().load_screen(Const::Scene::AR);
}

void TopUIController::ShowHowto() {
  if (howto) howto->set_active(true);
}

void TopUIController::HideHowto() {
  if (howto) howto->set_active(false);
}

void TopUIController::OpenWebPage() {
  if (engine::Status s = engine::device(context()).open_url(kWebPageURL); !s)
    engine::log_error("TopUIController: the web page did not open: ", s.error());
}

void TopUIController::ClearCache() {
  // Comes before the test for the notice, so the content is unloaded even in a layout that has no
  // confirmation to show.
  AssetBundleManager::Unload();
  if (!cacheClearComp) return;
  engine::Node& notice = *cacheClearComp;
  // Back to zero first, so a repeated call grows the notice from nothing again. It grows for 0.2
  // s, stays for 2 s and shrinks for 0.2 s, about 2.4 s in all; it then remains active at zero
  // scale.
  notice.set_local_scale(kHidden);
  notice.set_active(true);
  auto& tweens = engine::TweenService::of(world());
  engine::Ref<engine::Node> target(&notice);
  // Each call schedules its own shrink, whatever an earlier call left running.
  tweens.scale_to(notice, kFull, 0.2).on_complete([target] {
    engine::Node* n = target.get();
    // The node may still exist but belong to no world, and the tween service is reached through
    // the world.
    if (n && n->world())
      engine::TweenService::of(*n->world()).scale_to(*n, kHidden, 0.2).with_delay(2);
  });
}

void TopUIController::NoticeClose() {
  auto& tweens = engine::TweenService::of(world());
  engine::Sequence& close = tweens.sequence(*this);
  engine::UiRect* notice_rect = noticeInfo ? noticeInfo->get<engine::UiRect>() : nullptr;
  engine::UiGroup* notice_group = noticeInfo ? noticeInfo->get<engine::UiGroup>() : nullptr;
  engine::UiImage* backdrop = noticeInfoBG ? noticeInfoBG->get<engine::UiImage>() : nullptr;
  if (notice_rect) close.append(tweens.move_anchored_y(*notice_rect, kNoticeLowY, 0.6));
  if (backdrop) {
    // A local copy of the reference, so the callback depends on the backdrop alone and not on this
    // component.
    engine::Ref<engine::Node> bg = noticeInfoBG;
    // Deactivated only when the 0.3 s fade has ended; doing it at once would cut the fade off. The
    // panel is treated the same way below, by scale, after its 0.6 s.
    close.join(tweens.fade_image(*backdrop, 0, 0.3).on_complete([bg] {
      if (engine::Node* n = bg.get()) n->set_active(false);
    }));
  }
  if (notice_group) {
    engine::Ref<engine::Node> panel = noticeInfo;
    close.join(
        tweens.fade_group(*notice_group, 0, 0.6).with_ease(Ease::OutCirc).on_complete([panel] {
          if (engine::Node* n = panel.get()) n->set_local_scale(kHidden);
        }));
  }
}

// The field texts are the keys a layout uses. imageTexts goes through the codec below, which adds
// the minimum count to the plain list reading.
void register_top_components() {
  engine::component_registry()
      .add<TopUIController>("TopUIController")
      .field("logo", &TopUIController::logo)
      .field("button_play", &TopUIController::button_play)
      .field("button_howto", &TopUIController::button_howto)
      .field("imageTexts", &TopUIController::imageTexts)
      .field("copyright", &TopUIController::copyright)
      .field("howto", &TopUIController::howto)
      .field("cacheClearComp", &TopUIController::cacheClearComp)
      .field("noticeInfoBG", &TopUIController::noticeInfoBG)
      .field("noticeInfo", &TopUIController::noticeInfo)
      .method("TransitionToAR", &TopUIController::TransitionToAR)
      .method("ShowHowto", &TopUIController::ShowHowto)
      .method("HideHowto", &TopUIController::HideHowto)
      .method("OpenWebPage", &TopUIController::OpenWebPage)
      .method("ClearCache", &TopUIController::ClearCache)
      .method("NoticeClose", &TopUIController::NoticeClose);
}

}  // namespace qel

namespace engine {

using ImageRefs = std::vector<Ref<UiImage>>;

Status FieldCodec<qel::ImageTextList>::read(const Json& j, qel::ImageTextList& out,
                                            LoadContext& ctx) {
  // The list is filled before the count is checked, so out may already hold entries when an error
  // is returned.
  if (Status s = FieldCodec<ImageRefs>::read(j, out, ctx); !s) return s;
  std::size_t images = 0;
  // Counts the entries that are not null, not the length: [a, null, b] has three items but two
  // images and is refused.
  for (const auto& item : j) images += !item.is_null();
  if (images < qel::ImageTextList::kMinimum)
    return ctx.error("needs at least " + std::to_string(qel::ImageTextList::kMinimum) +
                     " images, has " + std::to_string(images));
  return {};
}

void FieldCodec<qel::ImageTextList>::remap(qel::ImageTextList& list, const RemapTable& table) {
  // ImageTextList adds only a constant to the vector, so the vector's own remap covers all its
  // data.
  FieldCodec<ImageRefs>::remap(list, table);
}

}  // namespace engine
