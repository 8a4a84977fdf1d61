// DescriptionSceneController: the description screen shown before the VR screen. Its cover
// lifts after a moment; the go-ahead closes it again and opens the VR screen, 0.4 s after
// the tap.
#pragma once

#include "engine/core/component.h"
#include "engine/core/ref.h"
#include "engine/ui/ui.h"

namespace qel {

class DescriptionSceneController : public engine::Component {
 public:
  engine::Ref<engine::UiGroup> canvas;
  float fadeDuration = 0.2f;

  void Start() override;
  void SceneManage();
};

}  // namespace qel
