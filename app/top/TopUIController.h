// TopUIController: the title screen. Plays the intro (logo, start and how-to controls, text
// lines, copyright) while the notice panel slides in over a dimmed backdrop; opens the AR
// screen, the how-to panel and the maker's web page; closes the notice; empties the loaded
// content with a short confirmation.
#pragma once

#include <vector>

#include "engine/core/component.h"
#include "engine/core/field_codec.h"
#include "engine/core/node.h"
#include "engine/core/ref.h"
#include "engine/ui/ui.h"

namespace qel {

// The text-line images of the title screen. A layout must give at least three: the intro
// fades in the first three.
struct ImageTextList : std::vector<engine::Ref<engine::UiImage>> {
  static constexpr std::size_t kMinimum = 3;
};

class TopUIController : public engine::Component {
 public:
  // The maker's web page, opened in the system browser.
  static constexpr char kWebPageURL[] = "https://www.kavendi.jp/ar/qel/";
  // The intro's own time line (its last tweens end here).
  static constexpr double kIntroLength = 4.8;

  engine::Ref<engine::UiImage> logo;
  engine::Ref<engine::UiImage> button_play;
  engine::Ref<engine::UiImage> button_howto;
  ImageTextList imageTexts = ImageTextList{{{}, {}}};  // two empty slots until a layout fills it
  engine::Ref<engine::UiText> copyright;
  engine::Ref<engine::Node> howto;
  engine::Ref<engine::Node> cacheClearComp;
  engine::Ref<engine::Node> noticeInfoBG;  // carries a UiImage
  engine::Ref<engine::Node> noticeInfo;    // carries a UiRect and a UiGroup

  void Start() override;

  void TransitionToAR();
  void ShowHowto();
  void HideHowto();
  void OpenWebPage();
  void ClearCache();
  void NoticeClose();

 private:
  void BuildIntro();
};

// Registers TopUIController with its fields and methods.
void register_top_components();

}  // namespace qel

namespace engine {

template <>
struct FieldCodec<qel::ImageTextList> {
  static Status read(const Json& j, qel::ImageTextList& out, LoadContext& ctx);
  static void remap(qel::ImageTextList& list, const RemapTable& table);
};

}  // namespace engine
