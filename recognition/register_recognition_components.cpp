/*
 * Ties string names to C++ member pointers in the engine's component registry, one chained entry
 * per component, and then pairs the enumerators of MarkerInfo::TYPE with their text forms.
 */
#include "recognition/register_recognition_components.h"

#include "app/MarkerInfo.h"
#include "engine/core/builtin_codecs.h"
#include "engine/core/registry.h"
#include "recognition/CustomCloudImageTarget.h"
#include "recognition/ScanningBar.h"

namespace qel {

void register_recognition_components() {
  auto& r = engine::component_registry();
  // The strings stand apart from the C++ identifiers: renaming a member leaves its registered name
  // as it was until the string is edited too.
  r.add<CustomCloudImageTarget>("CustomCloudImageTarget")
      .field("ImageTargetTemplate", &CustomCloudImageTarget::ImageTargetTemplate)
      .field("mCloudRecoBehaviour", &CustomCloudImageTarget::mCloudRecoBehaviour)
      .field("mIsScanning", &CustomCloudImageTarget::mIsScanning)
      .field("mTargetMetadata", &CustomCloudImageTarget::mTargetMetadata)
      .method("Refresh", &CustomCloudImageTarget::Refresh);
  r.add<ScanningBar>("ScanningBar")
      .field("bar", &ScanningBar::bar)
      .field("parent", &ScanningBar::parent)
      .field("looptime", &ScanningBar::looptime);
  // The spelling follows the enumerators, capital in "Model" but lower case in "movie". An
  // enumerator added to TYPE has no name here until its pair is added.
  r.add_enum<MarkerInfo::TYPE>({{"Web", MarkerInfo::TYPE::Web},
                                {"Model", MarkerInfo::TYPE::Model},
                                {"movie", MarkerInfo::TYPE::movie},
                                {"sprite_movie", MarkerInfo::TYPE::sprite_movie},
                                {"panovideo", MarkerInfo::TYPE::panovideo},
                                {"image", MarkerInfo::TYPE::image}});
}

}  // namespace qel
