// ViewButton: shows one of two objects after the view stored under VR_MODE: the first for
// headset view, the second for phone view. A fresh installation stores phone view.
#pragma once

#include <vector>

#include "engine/core/component.h"
#include "engine/core/node.h"
#include "engine/core/ref.h"

namespace qel {

class ViewButton : public engine::Component {
 public:
  bool isVRMode = false;
  // Two slots until a layout fills them: [0] headset view, [1] phone view.
  std::vector<engine::Ref<engine::Node>> buttonObjs = std::vector<engine::Ref<engine::Node>>(2);

  bool IsVRMode() const { return isVRMode; }

  void Start() override { CheckStatus(); }
  void CheckStatus();
  void ChangeButtons(bool value);
};

}  // namespace qel
