// PermissionChecker: hooks for the camera and photo-library permissions that a screen may
// carry. Its checks do nothing and its flags are never set, so no screen relies on it.
#pragma once

#include <string>

#include "engine/core/component.h"
#include "engine/core/event.h"

namespace qel {

class PermissionChecker : public engine::Component {
 public:
  std::string callback_useCamera_method = "CallbackUseCamera";
  std::string callback_usePhotoLibrary_method = "CallbackUsePhotoLibrary";
  engine::EventList<> callback_useCameraAction;
  engine::EventList<> callback_useCameraAction_Error;
  engine::EventList<> callback_usePhotoLibraryAction_Error;
  bool isCameraAllow = false;
  bool isPhotoLibraryAllow = false;

  void OnCheckPermissionCamera() {}
  void OnCheckPermissionPhotoLibrary() {}
  bool IsGetUsingCamera() const { return isCameraAllow; }
  bool IsGetUsingPhotoLibrary() const { return isPhotoLibraryAllow; }
  void TempPermissionCallback();
};

}  // namespace qel
