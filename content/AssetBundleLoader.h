// AssetBundleLoader: a test component for the content download. When its screen starts it
// downloads the fixed bundle "forest" through the asset bundle manager and places the
// bundle's model under the cloud image target, retrying 1.3 s after every failure.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/MarkerInfo.h"
#include "engine/core/component.h"
#include "engine/core/node.h"
#include "engine/core/ref.h"
#include "engine/core/routine.h"

namespace qel {

class AssetBundleLoader : public engine::Component {
 public:
  // Set in the layout: the AR SDK's cloud image target.
  engine::Ref<engine::Node> mCloudImageTarget;

  void Start() override;
  void Update() override {}

  void ConnectAssetBundle(MarkerInfo info);
  void Downloading(float progress, std::int32_t fileIndex, bool isComplete,
                   std::optional<std::string> error);
  engine::Routine waitTimer(float delay, std::function<void()> action);
};

}  // namespace qel
