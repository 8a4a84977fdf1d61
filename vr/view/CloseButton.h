// CloseButton: goes straight back to the AR screen.
#pragma once

#include "engine/core/component.h"

namespace qel {

class CloseButton : public engine::Component {
 public:
  void OnTapCloseButton();
};

}  // namespace qel
