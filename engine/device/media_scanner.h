// The media scanner: the platform service that tells the gallery about new files. Our
// stand-in keeps the requests it was given, in order, and tells an observer (the runner's
// trace, `media.scan`); there is no gallery to index them. android.media.
// MediaScannerConnection reaches it under Android's own names.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace engine {

class Context;

struct MediaScanRequest {
  std::string path;
  std::string mime_type;  // empty when the caller gave none for this path
};

class MediaScanner {
 public:
  // Records one request per path; paths and types pair up by index.
  void scan(const std::vector<std::string>& paths, const std::vector<std::string>& mime_types);
  const std::vector<MediaScanRequest>& requests() const { return requests_; }

  void set_observer(std::function<void(const MediaScanRequest&)> observer) {
    observer_ = std::move(observer);
  }

 private:
  std::vector<MediaScanRequest> requests_;
  std::function<void(const MediaScanRequest&)> observer_;
};

// The context's media scanner, made on first use.
MediaScanner& media_scanner(Context& context);

}  // namespace engine

namespace engine::android::media {

// android.media.MediaScannerConnection. `context` stands for the application context the
// call is given on the phone; the completion listener is left out (callers pass none).
class MediaScannerConnection {
 public:
  static void scanFile(Context& context, const std::vector<std::string>& paths,
                       const std::vector<std::string>& mimeTypes);
};

}  // namespace engine::android::media
