#include "engine/bundles/media.h"
#include "engine/video/movie_component.h"

namespace engine {

// Movies are played from a file: the entry is extracted, and the extracted file lives as long
// as the asset does.
void register_movie_decoder() {
  register_media_decoder<MovieAsset>(
      [](const BundleMedia& media) -> Result<std::shared_ptr<const MovieAsset>> {
        std::shared_ptr<const BundleMedia> owner = media.shared_from_this();
        auto path = media.file();
        if (!path) return Error{path.error()};
        auto* asset = new MovieAsset{media.name(), {}, path->string()};
        return std::shared_ptr<const MovieAsset>(asset, [owner](const MovieAsset* a) { delete a; });
      });
}

}  // namespace engine
