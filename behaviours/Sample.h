// Flips two objects between shown and hidden, each by its own state; called from a layout.
#pragma once

#include "engine/core/component.h"
#include "engine/core/node.h"
#include "engine/core/ref.h"

namespace qel {

class Sample : public engine::Component {
 public:
  engine::Ref<engine::Node> p1;
  engine::Ref<engine::Node> p2;

  void Change() {
    if (p1) p1->set_active(!p1->active_self());
    if (p2) p2->set_active(!p2->active_self());
  }
};

}  // namespace qel
