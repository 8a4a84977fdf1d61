// NetworkManager: shows its object's overlay exactly while the network cannot be reached,
// by the alpha of the canvas group on the same object, read afresh every frame. Without a
// canvas group it changes nothing. Whether the overlay blocks touches is the layout's.
#pragma once

#include "engine/core/component.h"
#include "engine/core/ref.h"
#include "engine/ui/ui.h"

namespace qel {

class NetworkManager : public engine::Component {
 public:
  engine::Ref<engine::UiGroup> img;

  void Start() override;
  void Update() override;
};

}  // namespace qel
