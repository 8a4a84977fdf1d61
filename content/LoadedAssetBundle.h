// LoadedAssetBundle: the record of one bundle in the manager's table.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/bundles/content_bundle.h"

namespace qel {

class LoadedAssetBundle {
 public:
  std::shared_ptr<engine::ContentBundle> m_AssetBundle;
  std::int32_t m_ReferencedCount;

  explicit LoadedAssetBundle(std::shared_ptr<engine::ContentBundle> assetBundle)
      : m_AssetBundle(std::move(assetBundle)), m_ReferencedCount(1) {}
};

}  // namespace qel
