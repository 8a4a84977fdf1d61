// The load-operation family: pollable operations a routine can wait on (`co_await *op`
// resumes in the first frame in which the operation reports that it is done; each test
// gives the operation an Update first).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <typeindex>

#include "engine/bundles/content_bundle.h"
#include "engine/core/routine.h"

namespace qel {

class AssetBundleLoadOperation {
 public:
  virtual ~AssetBundleLoadOperation() = default;

  // The iterator protocol: advancing answers whether the operation is still running.
  virtual bool MoveNext() { return !IsDone(); }
  virtual const void* Current() const { return nullptr; }
  virtual void Reset() {}
  // One step of work; answers whether more steps are wanted.
  virtual bool Update() = 0;
  virtual bool IsDone() = 0;

  // Waiting on an operation updates and tests it once per frame until it is done. The
  // operation must outlive the wait.
  engine::wait_until operator co_await() {
    return engine::wait_until([this] {
      Update();
      return !MoveNext();
    });
  }
};

class AssetBundleLoadLevelSimulationOperation : public AssetBundleLoadOperation {
 public:
  bool Update() override { return false; }
  bool IsDone() override { return true; }
};

// A screen load once the named bundle is in the manager's table. Screens are layouts of the
// application, not bundle content, so the bundle only gates the load; additive loads are not
// offered by the engine and are refused with an error.
class AssetBundleLoadLevelOperation : public AssetBundleLoadOperation {
 public:
  // The engine's asynchronous screen load: requested in one frame, done once it was built.
  struct ScreenLoad {
    std::string name;
    std::uint64_t requested_frame = 0;
    std::weak_ptr<const engine::World> world;
    bool IsDone() const;
  };

  AssetBundleLoadLevelOperation(std::string assetBundleName, std::string levelName,
                                bool isAdditive);
  bool Update() override;
  bool IsDone() override;

  std::string m_AssetBundleName;
  std::string m_LevelName;
  bool m_IsAdditive;
  std::string m_DownloadingError;
  std::unique_ptr<ScreenLoad> m_Request;
};

class AssetBundleLoadAssetOperation : public AssetBundleLoadOperation {
 public:
  // The asset as `type`, or an empty asset.
  virtual engine::BundleAsset GetAsset(std::type_index type) = 0;

  template <class T>
  std::shared_ptr<const T> GetAsset() {
    return GetAsset(std::type_index(typeid(T))).template as<T>();
  }
};

class AssetBundleLoadAssetOperationSimulation : public AssetBundleLoadAssetOperation {
 public:
  explicit AssetBundleLoadAssetOperationSimulation(engine::BundleAsset simulatedObject)
      : m_SimulatedObject(std::move(simulatedObject)) {}
  using AssetBundleLoadAssetOperation::GetAsset;
  engine::BundleAsset GetAsset(std::type_index type) override;
  bool Update() override { return false; }
  bool IsDone() override { return true; }

  engine::BundleAsset m_SimulatedObject;
};

// An asynchronous asset load from a bundle of the manager's table: it starts once the bundle
// is there, and fails (done, with m_DownloadingError) when the manager is not initialised.
class AssetBundleLoadAssetOperationFull : public AssetBundleLoadAssetOperation {
 public:
  AssetBundleLoadAssetOperationFull(std::string bundleName, std::string assetName,
                                    std::type_index type);
  using AssetBundleLoadAssetOperation::GetAsset;
  engine::BundleAsset GetAsset(std::type_index type) override;
  bool Update() override;
  bool IsDone() override;

  std::string m_AssetBundleName;
  std::string m_AssetName;
  std::string m_DownloadingError;
  std::type_index m_Type;
  std::shared_ptr<engine::AssetLoad> m_Request;
};

// The same for a bundle's manifest document: once loaded it wants no more updates.
class AssetBundleLoadManifestOperation : public AssetBundleLoadAssetOperationFull {
 public:
  using AssetBundleLoadAssetOperationFull::AssetBundleLoadAssetOperationFull;
  bool Update() override;
};

}  // namespace qel
