/*
 * Start looks the canvas group up once; Update only writes its alpha, 0 when connected and 1 when
 * not.
 */
#include "app/NetworkManager.h"

#include "app/NetworkUtil.h"
#include "engine/core/node.h"

namespace qel {

void NetworkManager::Start() {
  img = node().get<engine::UiGroup>();
}

void NetworkManager::Update() {
  if (engine::UiGroup* group = img.get()) group->alpha = NetworkUtil::IsConnect() ? 0.0f : 1.0f;
}

}  // namespace qel
