/*
 * Adds four component types to the engine's component registry, each under the name layouts use
 * for it, with the fields a layout may set and the methods that can be found by name.
 */
#include "content/register_content_components.h"

#include "content/AssetBundleLoader.h"
#include "content/AssetBundleManager.h"
#include "content/MobileStorageChecker.h"
#include "content/VideoDownloader.h"
#include "engine/core/builtin_codecs.h"
#include "engine/core/registry.h"

namespace qel {

void register_content_components() {
  auto& registry = engine::component_registry();
  registry.add<AssetBundleManager>("AssetBundleManager");
  registry.add<MobileStorageChecker>("MobileStorageChecker");
  // Layouts bind the button taps by method name, so renaming either tap string breaks those
  // bindings. OpenDialog, which takes arguments, is not registered.
  registry.add<VideoDownloader>("VideoDownloader")
      .field("sizeText", &VideoDownloader::sizeText)
      .field("downloadButton", &VideoDownloader::downloadButton)
      .field("cancelButton", &VideoDownloader::cancelButton)
      .method("CloseDialog", &VideoDownloader::CloseDialog)
      .method("OnTapDownloadButton", &VideoDownloader::OnTapDownloadButton)
      .method("OnTapCancelButton", &VideoDownloader::OnTapCancelButton);
  registry.add<AssetBundleLoader>("AssetBundleLoader")
      .field("mCloudImageTarget", &AssetBundleLoader::mCloudImageTarget);
}

}  // namespace qel
