/*
 * Keeps a growing log of scan requests and passes each one to the observer as soon as it is
 * recorded; the Android-named call forwards to the same log.
 */
#include "engine/device/media_scanner.h"

#include "engine/core/context.h"
#include "engine/core/log.h"

namespace engine {

void MediaScanner::scan(const std::vector<std::string>& paths,
                        const std::vector<std::string>& mime_types) {
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // With three paths and one type, the second and third requests get an empty type; surplus
    // types are ignored.
    MediaScanRequest request{paths[i], i < mime_types.size() ? mime_types[i] : std::string()};
    log_debug("media scan: ", request.path, " (", request.mime_type, ")");
    requests_.push_back(request);
    // The reference points into requests_, so a later push_back may invalidate it.
    if (observer_) observer_(requests_.back());
  }
}

MediaScanner& media_scanner(Context& context) {
  return context.service<MediaScanner>();
}

}  // namespace engine

namespace engine::android::media {

void MediaScannerConnection::scanFile(Context& context, const std::vector<std::string>& paths,
                                      const std::vector<std::string>& mimeTypes) {
  media_scanner(context).scan(paths, mimeTypes);
}

}  // namespace engine::android::media
