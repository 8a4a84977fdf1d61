#include "content/register_content_components.h"

#include "content/AssetBundleManager.h"
#include "content/MobileStorageChecker.h"
#include "engine/core/registry.h"

namespace qel {

void register_content_components() {
  auto& registry = engine::component_registry();
  registry.add<AssetBundleManager>("AssetBundleManager");
  registry.add<MobileStorageChecker>("MobileStorageChecker");
}

}  // namespace qel
