/*
 * Implements operations that wait until a bundle appears in the manager's table and then start one
 * load, of an asset or of a screen. Update does the work: it returns true while the bundle is
 * missing and otherwise leaves m_Request or m_DownloadingError set, after which further calls
 * change nothing. IsDone reads those two fields, so a failure also counts as done and the caller
 * has to look at m_DownloadingError. The table is reached through the current engine context, so
 * Update needs one.
 */
#include "content/AssetBundleLoadOperation.h"

#include <algorithm>

#include "content/AssetBundleManager.h"
#include "engine/core/log.h"
#include "engine/core/world.h"

namespace qel {
namespace {

// The world of the current context, where the manager's bundles live.
engine::World* current_world() {
  engine::Context* context = engine::Context::current();
  return context ? context->world() : nullptr;
}

// The manager's fields in the current context; nullptr when none is current.
const AssetBundleManager::ClassState* manager_state() {
  engine::Context* context = engine::Context::current();
  return context ? &AssetBundleManager::StateOf(*context) : nullptr;
}

}  // namespace

// ---- level

bool AssetBundleLoadLevelOperation::ScreenLoad::IsDone() const {
  // The frame must have moved on because the old screen may bear the same name: a reload asked for
  // in frame 120 is not done in frame 120, but can be in 121.
  auto held = world.lock();
  return held && held->frame() > requested_frame && held->screen().name() == name;
}

AssetBundleLoadLevelOperation::AssetBundleLoadLevelOperation(std::string assetBundleName,
                                                             std::string levelName, bool isAdditive)
    : m_AssetBundleName(std::move(assetBundleName)),
      m_LevelName(std::move(levelName)),
      m_IsAdditive(isAdditive) {}

bool AssetBundleLoadLevelOperation::Update() {
  if (m_Request || !m_DownloadingError.empty()) return false;
  const AssetBundleManager::ClassState* manager = manager_state();
  if (!manager || !manager->initialized) {
    m_DownloadingError = "the asset bundle manager is not initialized";
    return false;
  }
  auto names = AssetBundleManager::GetAllAssetBundleName();
  if (!names || std::find(names->begin(), names->end(), m_AssetBundleName) == names->end())
    return true;  // waits for the bundle
  engine::World* world = current_world();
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
  // Filling m_Request records the frame of the call and stops a later Update from loading the
  // screen again.
  m_Request =
      std::make_unique<ScreenLoad>(ScreenLoad{m_LevelName, world->frame(), world->handle()});
  return false;
}

bool AssetBundleLoadLevelOperation::IsDone() {
  if (!m_Request) return !m_DownloadingError.empty();
  return m_Request->IsDone();
}

// ---- assets

engine::BundleAsset AssetBundleLoadAssetOperationSimulation::GetAsset(std::type_index type) {
  // The types must be identical; a request for a base class gets an empty asset.
  if (m_SimulatedObject.type == type) return m_SimulatedObject;
  return {};
}

AssetBundleLoadAssetOperationFull::AssetBundleLoadAssetOperationFull(std::string bundleName,
                                                                     std::string assetName,
                                                                     std::type_index type)
    : m_AssetBundleName(std::move(bundleName)), m_AssetName(std::move(assetName)), m_Type(type) {}

bool AssetBundleLoadAssetOperationFull::Update() {
  if (m_Request || !m_DownloadingError.empty()) return false;
  const AssetBundleManager::ClassState* manager = manager_state();
  if (!manager || !manager->initialized || !manager->bundleDic) {
    m_DownloadingError = "the asset bundle manager is not initialized";
    return false;
  }
  for (const auto& [name, loaded] : *manager->bundleDic)
    if (name == m_AssetBundleName) {
      m_Request = loaded.m_AssetBundle->load_async(current_world(), m_AssetName, m_Type);
      return false;
    }
  return true;  // waits for the bundle
}

bool AssetBundleLoadAssetOperationFull::IsDone() {
  if (!m_Request) return !m_DownloadingError.empty();
  return m_Request->done();
}

// Asking too early, after a failure or for another type than the loaded one gives an empty asset
// instead of waiting.
engine::BundleAsset AssetBundleLoadAssetOperationFull::GetAsset(std::type_index type) {
  if (!m_Request || !m_Request->done() || m_Request->asset().type != type) return {};
  return m_Request->asset();
}

bool AssetBundleLoadManifestOperation::Update() {
  // The base answers false as soon as the load is started; here the answer stays true until the
  // load is finished or has failed, so the base's result is dropped.
  AssetBundleLoadAssetOperationFull::Update();
  return !IsDone();
}

}  // namespace qel
