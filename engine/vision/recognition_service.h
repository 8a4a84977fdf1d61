// The recognition service: the cloud side of recognition from pictures, over HTTP.
//
//   GET  /status      200 {"targets": N}
//   POST /recognize   body: one camera picture as JPEG (Content-Type image/jpeg)
//                     200 {"match": true, "name", "metadata", "score", "size", "rating",
//                          "aspect", "corners": [[x, y] x4]}  (top-left, top-right,
//                          bottom-right, bottom-left, in the picture's pixels; aspect: the
//                          target picture's height over its width)
//                     200 {"match": false}
//                     400 a text saying what is wrong with the request (no picture, not a
//                         JPEG, larger than the limit, undecodable)
//   both              401 when the service has keys and the request's X-Access-Key /
//                         X-Secret-Key headers do not carry them
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/ar/cloud_recognizer.h"
#include "engine/net/http_server.h"
#include "engine/vision/marker_recognizer.h"

namespace engine {

// What the service answered, as the client reads it.
struct RecognitionAnswer {
  std::optional<MarkerMatch> match;
  float target_size = 1;
  int tracking_rating = 5;
  // The printed target's height over its width (0 when the answer does not say); what the
  // corners show under perspective is no measure of it.
  float aspect = 0;
};

// The answer's JSON text, and back (nullopt for a text that is not such an answer).
std::string encode_recognition_answer(const RecognitionAnswer& answer);
std::optional<RecognitionAnswer> decode_recognition_answer(std::string_view text);

class RecognitionService : public HttpHandler {
 public:
  // Pictures larger than this are refused.
  static constexpr std::size_t kMaxPictureBytes = 4u << 20;

  // `database` supplies each target's size and rating. Keys: empty ones mean none needed.
  RecognitionService(std::shared_ptr<const MarkerRecognizer> recognizer, TargetDatabase database,
                     CloudAccess required = {});

  void handle(const HttpRequest& request, HttpResponse& response) override;

  // Server limits that let pictures in.
  static HttpServerLimits limits();

 private:
  bool allowed(const HttpRequest& request) const;

  std::shared_ptr<const MarkerRecognizer> recognizer_;
  TargetDatabase database_;
  CloudAccess required_;
};

}  // namespace engine
