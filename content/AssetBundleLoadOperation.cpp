#include "content/AssetBundleLoadOperation.h"

#include <algorithm>

#include "content/AssetBundleManager.h"
#include "engine/core/log.h"
#include "engine/core/world.h"

namespace qel {

// ---- level

bool AssetBundleLoadLevelOperation::ScreenLoad::IsDone() const {
  engine::World* world = engine::World::current();
  return world && world->frame() > requested_frame && world->screen().name() == name;
}

AssetBundleLoadLevelOperation::AssetBundleLoadLevelOperation(std::string assetBundleName,
                                                             std::string levelName, bool isAdditive)
    : m_AssetBundleName(std::move(assetBundleName)),
      m_LevelName(std::move(levelName)),
      m_IsAdditive(isAdditive) {}

bool AssetBundleLoadLevelOperation::Update() {
  if (m_Request || !m_DownloadingError.empty()) return false;
  if (!AssetBundleManager::initialized) {
    m_DownloadingError = "the asset bundle manager is not initialized";
    return false;
  }
  auto names = AssetBundleManager::GetAllAssetBundleName();
  if (!names || std::find(names->begin(), names->end(), m_AssetBundleName) == names->end())
    return true;  // waits for the bundle
  engine::World* world = engine::World::current();
  if (m_IsAdditive) {
    m_DownloadingError = "additive screen loads are not offered: " + m_LevelName;
    engine::log_error("AssetBundleLoadLevelOperation: ", m_DownloadingError);
    return false;
  }
  if (!world || !world->has_screen(m_LevelName)) {
    m_DownloadingError = "no screen named '" + m_LevelName + "'";
    engine::log_error("AssetBundleLoadLevelOperation: ", m_DownloadingError);
    return false;
  }
  world->load_screen(m_LevelName);
  m_Request = std::make_unique<ScreenLoad>(ScreenLoad{m_LevelName, world->frame()});
  return false;
}

bool AssetBundleLoadLevelOperation::IsDone() {
  if (!m_Request) return !m_DownloadingError.empty();
  return m_Request->IsDone();
}

// ---- assets

engine::BundleAsset AssetBundleLoadAssetOperationSimulation::GetAsset(std::type_index type) {
  if (m_SimulatedObject.type == type) return m_SimulatedObject;
  return {};
}

AssetBundleLoadAssetOperationFull::AssetBundleLoadAssetOperationFull(std::string bundleName,
                                                                     std::string assetName,
                                                                     std::type_index type)
    : m_AssetBundleName(std::move(bundleName)), m_AssetName(std::move(assetName)), m_Type(type) {}

bool AssetBundleLoadAssetOperationFull::Update() {
  if (m_Request || !m_DownloadingError.empty()) return false;
  if (!AssetBundleManager::initialized || !AssetBundleManager::bundleDic) {
    m_DownloadingError = "the asset bundle manager is not initialized";
    return false;
  }
  for (auto& [name, loaded] : *AssetBundleManager::bundleDic)
    if (name == m_AssetBundleName) {
      m_Request = loaded.m_AssetBundle->load_async(m_AssetName, m_Type);
      return false;
    }
  return true;  // waits for the bundle
}

bool AssetBundleLoadAssetOperationFull::IsDone() {
  if (!m_Request) return !m_DownloadingError.empty();
  return m_Request->done();
}

engine::BundleAsset AssetBundleLoadAssetOperationFull::GetAsset(std::type_index type) {
  if (!m_Request || !m_Request->done() || m_Request->asset().type != type) return {};
  return m_Request->asset();
}

bool AssetBundleLoadManifestOperation::Update() {
  AssetBundleLoadAssetOperationFull::Update();
  return !IsDone();
}

}  // namespace qel
