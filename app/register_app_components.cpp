/*
 * Fills the engine's shared registry with a text name for each listed type, enum member, field and
 * method. The texts are what layouts refer to, so renaming one here cuts off the layouts that use
 * it, while the C++ code still compiles.
 */
#include "app/register_app_components.h"

#include "app/ARSceneController.h"
#include "app/CommonConfig.h"
#include "app/NetworkManager.h"
#include "app/PermissionChecker.h"
#include "app/PermissionSceneController.h"
#include "engine/core/builtin_codecs.h"
#include "engine/core/registry.h"

namespace qel {

void register_app_components() {
  auto& r = engine::component_registry();
  r.add<CommonConfig>("CommonConfig");
  // The texts equal what ToString returns for the same members; the two lists are kept apart, so a
  // new member must be added to both.
  r.add_enum<CommonConfig::Tags>({{"BtnDeleteSticker", CommonConfig::Tags::BtnDeleteSticker},
                                  {"BtnResizeSticker", CommonConfig::Tags::BtnResizeSticker}});
  r.add_enum<CommonConfig::SceneName>(
      {{"Title", CommonConfig::SceneName::Title}, {"Main", CommonConfig::SceneName::Main}});
  // Start reaches these steps by itself; called by name, OnLoadScene opens the title screen
  // without asking for anything.
  r.add<PermissionSceneController>("PermissionSceneController")
      .method("PermissionCheckStorage", &PermissionSceneController::PermissionCheckStorage)
      .method("OnLoadScene", &PermissionSceneController::OnLoadScene);
  r.add<PermissionChecker>("PermissionChecker")
      .field("callback_useCamera_method", &PermissionChecker::callback_useCamera_method)
      .field("callback_usePhotoLibrary_method", &PermissionChecker::callback_usePhotoLibrary_method)
      .field("callback_useCameraAction", &PermissionChecker::callback_useCameraAction)
      .field("callback_useCameraAction_Error", &PermissionChecker::callback_useCameraAction_Error)
      .field("callback_usePhotoLibraryAction_Error",
             &PermissionChecker::callback_usePhotoLibraryAction_Error)
      .field("isCameraAllow", &PermissionChecker::isCameraAllow)
      .field("isPhotoLibraryAllow", &PermissionChecker::isPhotoLibraryAllow)
      .method("OnCheckPermissionCamera", &PermissionChecker::OnCheckPermissionCamera)
      .method("OnCheckPermissionPhotoLibrary", &PermissionChecker::OnCheckPermissionPhotoLibrary)
      .method("TempPermissionCallback", &PermissionChecker::TempPermissionCallback);
  // No field is listed for img: NetworkManager::Start fills it from its own object, so a layout
  // does not supply it.
  r.add<NetworkManager>("NetworkManager");
  r.add<ARSceneController>("ARSceneController");
}

}  // namespace qel
