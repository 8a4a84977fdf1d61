// PermissionSceneController: the permission screen. Asks for the camera, then for writing to
// external storage, strictly one after the other whatever the answers, then opens the title
// screen. A permission already granted is not asked for.
#pragma once

#include "engine/core/component.h"

namespace qel {

class PermissionSceneController : public engine::Component {
 public:
  void Start() override;

  // Asks for the storage permission unless it is granted, then opens the title screen.
  void PermissionCheckStorage();
  // Opens the title screen.
  void OnLoadScene();
};

}  // namespace qel
