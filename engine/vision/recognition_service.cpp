/*
 * Serves recognition over HTTP and defines the JSON that both ends share. handle() takes a request
 * through path, key, method and picture checks, and the first one that fails sends its reply and
 * ends the request. A decoded picture goes to the recognizer, which supplies the match and the
 * target's shape; the database adds size and rating under the matched name.
 * encode_recognition_answer() writes the outcome, and decode_recognition_answer() reads it back on
 * the client, so a field changed in one must be changed in the other.
 */
#include "engine/vision/recognition_service.h"

#include <nlohmann/json.hpp>

#include "engine/core/log.h"
#include "engine/image/codec.h"
#include "engine/vision/detail/features.h"

namespace engine {

std::string encode_recognition_answer(const RecognitionAnswer& answer) {
  nlohmann::json j;
  j["match"] = answer.match.has_value();
  if (const auto& m = answer.match) {
    j["name"] = m->name;
    j["metadata"] = m->metadata;
    j["score"] = m->score;
    j["size"] = answer.target_size;
    j["rating"] = answer.tracking_rating;
    j["aspect"] = answer.aspect;
    nlohmann::json corners = nlohmann::json::array();
    for (const PicturePoint& p : m->corners) corners.push_back({p.x, p.y});
    j["corners"] = corners;
  }
  // The replace handler turns invalid UTF-8 in a name or metadata into U+FFFD; with the default
  // handler dump() would throw.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<RecognitionAnswer> decode_recognition_answer(std::string_view text) {
  // With exceptions off, malformed text gives a discarded value, which is_object() rejects below.
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object() || !j.contains("match") || !j["match"].is_boolean()) return std::nullopt;
  RecognitionAnswer answer;
  // "No match" is a proper answer with an empty match, distinct from the nullopt for unreadable
  // text.
  if (!j["match"].get<bool>()) return answer;
  try {
    MarkerMatch m;
    m.name = j.at("name").get<std::string>();
    m.metadata = j.at("metadata").get<std::string>();
    m.score = j.at("score").get<float>();
    const auto& corners = j.at("corners");
    if (!corners.is_array() || corners.size() != 4) return std::nullopt;
    for (int i = 0; i < 4; ++i)
      m.corners[i] = {corners[i].at(0).get<float>(), corners[i].at(1).get<float>()};
    // These fields may be absent and then take defaults, but one of the wrong type throws and
    // rejects the whole answer.
    answer.target_size = j.value("size", 1.0f);
    answer.tracking_rating = j.value("rating", 5);
    answer.aspect = j.value("aspect", 0.0f);
    answer.match = std::move(m);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  return answer;
}

RecognitionService::RecognitionService(std::shared_ptr<const MarkerRecognizer> recognizer,
                                       TargetDatabase database, CloudAccess required)
    : recognizer_(std::move(recognizer)),
      database_(std::move(database)),
      required_(std::move(required)) {}

HttpServerLimits RecognitionService::limits() {
  HttpServerLimits limits;
  limits.max_request_body = kMaxPictureBytes;
  return limits;
}

bool RecognitionService::allowed(const HttpRequest& request) const {
  if (required_.access_key.empty() && required_.secret_key.empty()) return true;
  auto access = request.header("x-access-key");
  auto secret = request.header("x-secret-key");
  return access && secret && *access == required_.access_key && *secret == required_.secret_key;
}

void RecognitionService::handle(const HttpRequest& request, HttpResponse& response) {
  if (request.path != "/status" && request.path != "/recognize") {
    response.send(404, "no such service; POST /recognize or GET /status\n");
    return;
  }
  // The keys are checked before /status is served, so a client can learn from a status request
  // that its keys are refused.
  if (!allowed(request)) {
    response.send(401, "access keys missing or wrong\n");
    return;
  }
  if (request.path == "/status") {
    response.send(200, nlohmann::json{{"targets", recognizer_->target_count()}}.dump(),
                  "application/json");
    return;
  }
  if (request.method != "POST") {
    response.send(405, "send the picture with POST\n");
    return;
  }
  const std::string& body = request.body;
  if (body.empty()) {
    response.send(400, "no picture: the request body is empty\n");
    return;
  }
  std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(body.data()),
                                      body.size());
  // The bytes themselves decide the format; the Content-Type header is not consulted.
  if (sniff_image_format(bytes) != ImageFormat::Jpeg) {
    response.send(400, "the picture is not a JPEG\n");
    return;
  }
  auto picture = decode_jpeg(bytes);
  if (!picture) {
    response.send(400, "the JPEG cannot be decoded: " + picture.error() + "\n");
    return;
  }
  RecognitionAnswer answer;
  answer.match = recognizer_->recognize(picture.value());
  if (answer.match) {
    const detail::TargetModel& seen = recognizer_->target(answer.match->target);
    // A target 200 wide and 300 high gives 1.5. Without a width the aspect stays 0, which tells
    // the client to estimate it.
    if (seen.width > 0) answer.aspect = seen.height / seen.width;
  }
  // A matched name that the database lacks keeps the defaults, size 1 and rating 5.
  if (answer.match)
    if (const CloudTarget* t = database_.find(answer.match->name)) {
      answer.target_size = t->size;
      answer.tracking_rating = t->tracking_rating;
    }
  log_debug("recognition service: ", picture->width, "x", picture->height, " -> ",
            answer.match ? answer.match->name : std::string("no match"));
  response.send(200, encode_recognition_answer(answer), "application/json");
}

}  // namespace engine
