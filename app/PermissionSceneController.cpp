/*
 * Walks a chain of camera check, storage check and screen load, where each step either calls the
 * next at once or hands it over as the answer to a request. The answers are not inspected, so a
 * refusal moves on as well.
 */
#include "app/PermissionSceneController.h"

#include "app/Const.h"
#include "engine/core/ref.h"
#include "engine/core/world.h"
#include "engine/device/permissions.h"

namespace qel {
namespace {

// The same step on every answer; nothing once the screen (and this component) is gone.
template <class Step>
engine::PermissionCallbacks on_any_answer(PermissionSceneController& self, Step step) {
  engine::Ref<PermissionSceneController> ref(&self);
  auto next = [ref, step] {
    if (PermissionSceneController* c = ref.get()) (c->*step)();
  };
  return {next, next, next};
}

}  // namespace

void PermissionSceneController::Start() {
  auto& permissions = engine::RuntimePermissions::of(world());
  if (permissions.has_permission(engine::kCameraPermission)) {
    PermissionCheckStorage();
    // Without this return a granted camera would be asked for again, and its answer would run the
    // storage step a second time.
    return;
  }
  permissions.request(engine::kCameraPermission,
                      on_any_answer(*this, &PermissionSceneController::PermissionCheckStorage));
}

void PermissionSceneController::PermissionCheckStorage() {
  auto& permissions = engine::RuntimePermissions::of(world());
  if (permissions.has_permission(engine::kWriteStoragePermission)) {
    OnLoadScene();
    return;
  }
  permissions.request(engine::kWriteStoragePermission,
                      on_any_answer(*this, &PermissionSceneController::OnLoadScene));
}

void PermissionSceneController::OnLoadScene() {
  world().load_screen(Const::Scene::Top);
}

}  // namespace qel
