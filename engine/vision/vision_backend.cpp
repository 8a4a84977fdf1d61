/*
 * Joins slow recognition by the cloud with quick following on the device. take_picture() hands
 * camera pictures to the tracker, while poll_cloud() posts a downscaled JPEG and, on a later call,
 * passes the finished reply to take_answer(), which starts the tracker. followed_, lost_at_ and
 * the tracker's own state together decide whether a target is followed, looked for on the device
 * or left to the cloud. start_cloud() has to come first, as it sets the address and keys the
 * queries use.
 */
#include "engine/vision/vision_backend.h"

#include <algorithm>

#include "engine/core/log.h"
#include "engine/image/codec.h"
#include "engine/vision/recognition_service.h"

namespace engine {
namespace {

// Paths are appended with their own slash, so "host/" would otherwise become "host//status".
std::string trimmed_url(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

std::vector<std::string> key_headers(const CloudAccess& access) {
  // An incomplete pair of keys sends no key headers at all.
  if (!access.complete()) return {};
  return {"X-Access-Key: " + access.access_key, "X-Secret-Key: " + access.secret_key};
}

}  // namespace

VisionArBackend::VisionArBackend(HttpClient& client, CameraPictures camera, VisionSettings settings)
    : client_(client), camera_(std::move(camera)), settings_(std::move(settings)) {}

std::optional<CloudInitError> VisionArBackend::start_cloud(const CloudAccess& access) {
  access_ = access;
  url_ = trimmed_url(settings_.service_url ? settings_.service_url() : std::string());
  if (url_.empty()) {
    log_error("vision: no recognition service address is set");
    return CloudInitError::ServiceUnavailable;
  }
  // One status question, waited for here: initialisation is a one-off.
  RequestOptions options;
  options.timeout_seconds = settings_.request_timeout;
  options.max_body_bytes = 4096;
  // Blocks the caller until the request is done. The client is polled here because the request has
  // to advance while this loop holds the thread; request_timeout is the limit set on the wait.
  auto status = client_.get(url_ + "/status", options, key_headers(access_));
  while (!status->done()) client_.poll();
  if (status->status() == 401) return CloudInitError::AccessDenied;
  if (status->is_network_error()) {
    log_warning("vision: the recognition service cannot be reached: ", *status->error());
    return CloudInitError::NoNetwork;
  }
  if (status->status() != 200) return CloudInitError::ServiceUnavailable;
  return std::nullopt;
}

std::optional<TargetCorners> VisionArBackend::followed_corners() const {
  if (!tracker_.following()) return std::nullopt;
  return tracker_.corners();
}

CameraLens VisionArBackend::lens() const {
  CameraLens lens = settings_.lens.value_or(
      CameraLens::from_fov(picture_width_, picture_height_, settings_.vertical_fov));
  // Only the size is replaced. Calibrated focal lengths and principal point are used as given, so
  // they must already fit the pictures the camera delivers.
  lens.width = picture_width_;
  lens.height = picture_height_;
  return lens;
}

std::optional<TargetPose> VisionArBackend::followed_pose() const {
  return tracker_.pose(lens());
}

std::optional<CameraLens> VisionArBackend::camera_lens() const {
  if (picture_width_ <= 0 || picture_height_ <= 0) return std::nullopt;
  return lens();
}

bool VisionArBackend::sees_target(std::string_view name) const {
  // The name alone is not enough: followed_ keeps it while a lost target is still remembered.
  return !followed_.empty() && followed_ == name && tracker_.following();
}

std::optional<TargetPose> VisionArBackend::target_pose(std::string_view name) const {
  if (!sees_target(name)) return std::nullopt;
  return followed_pose();
}

// Moves the target through its states: followed, lost but remembered, forgotten. With a loss at
// 10.0 s, calls up to 13.0 s look for it on the device, and the first call after that forgets it.
void VisionArBackend::track(double now, const Image& picture) {
  if (followed_.empty()) return;
  bool was_following = tracker_.following();
  if (was_following) {
    if (!tracker_.follow(picture)) lost_at_ = now;
  } else if (now - lost_at_ <= kRememberSeconds) {
    tracker_.look_again(picture);
  } else {
    followed_.clear();  // forgotten: only the cloud can find it now
    // Replacing the tracker drops the remembered target together with its name, so the two stay in
    // step.
    tracker_ = MarkerTracker();
  }
}

CloudAnswer VisionArBackend::take_answer(double now, const Image* picture) {
  CloudAnswer answer;
  // Moving both members out leaves them null, so whatever the outcome, poll_cloud() can send the
  // next query.
  std::shared_ptr<WebRequest> done = std::move(pending_);
  std::shared_ptr<const Image> shown = std::move(sent_picture_);
  // Only the first failure of an outage carries an error; later ones, even of another kind, return
  // an empty answer until a reply with status 200 clears the flag.
  auto fail = [&](CloudUpdateError error) {
    if (!outage_reported_) answer.error = error;
    outage_reported_ = true;
    return answer;
  };
  if (done->status() == 401) return fail(CloudUpdateError::AccessDenied);
  if (done->is_network_error())
    return fail(done->timed_out() ? CloudUpdateError::RequestTimedOut
                                  : CloudUpdateError::NoNetwork);
  if (done->status() != 200) {
    log_warning("vision: the recognition service answered ", done->status(), ": ",
                done->body_text());
    return fail(CloudUpdateError::ServiceUnavailable);
  }
  outage_reported_ = false;
  auto decoded = decode_recognition_answer(done->body_text());
  if (!decoded) {
    log_warning("vision: the recognition service's answer is not understood");
    return answer;
  }
  if (!decoded->match) return answer;
  const MarkerMatch& m = *decoded->match;
  // Corners come in the sent picture's pixels; the tracker works on full camera pictures.
  const int side = std::max(shown->width, shown->height);
  // Undoes the shrinking done in poll_cloud(). A 1280x720 picture was sent as 640x360, so the
  // scale is 2 and a corner at (100, 50) becomes (200, 100).
  const float scale = side > kSendSide ? static_cast<float>(side) / kSendSide : 1.0f;
  TargetCorners corners;
  for (int i = 0; i < 4; ++i) corners[i] = {m.corners[i].x * scale, m.corners[i].y * scale};
  float aspect = decoded->aspect;
  if (aspect <= 0) {  // an older service: the corners' sides are the best guess there is
    float top = std::hypot(corners[1].x - corners[0].x, corners[1].y - corners[0].y);
    float edge = std::hypot(corners[3].x - corners[0].x, corners[3].y - corners[0].y);
    // A left edge of 100 under a top edge of 200 gives 0.5; a top edge of no length falls back to
    // a square.
    aspect = top > 0 ? edge / top : 1;
  }
  // The corners belong to the picture that was sent, so the tracker must start on that one and not
  // on the newest.
  if (tracker_.start(*shown, corners, decoded->target_size, aspect)) {
    followed_ = m.name;
    // The picture may have moved on while the service thought: catch up with it.
    if (picture && picture != shown.get()) track(now, *picture);
  }
  SearchResult result;
  result.target_name = m.name;
  result.metadata = m.metadata;
  result.unique_target_id = m.name;
  result.target_size = decoded->target_size;
  result.tracking_rating = decoded->tracking_rating;
  answer.result = std::move(result);
  return answer;
}

void VisionArBackend::take_picture(double now) {
  std::shared_ptr<const Image> picture = camera_.picture ? camera_.picture() : nullptr;
  std::uint64_t version = camera_.version ? camera_.version() : 0;
  // Returning before last_version_ is stored leaves the version unseen, so a picture that arrives
  // later under it still counts as fresh.
  if (!picture) return;
  picture_width_ = picture->width;
  picture_height_ = picture->height;
  // A new camera picture moves the followed target; a lost one is looked for each frame
  // (in one of a few), also in a picture that stays the same, where it may have come back.
  const bool fresh = version != last_version_;
  last_version_ = version;
  if (fresh || !tracker_.following()) track(now, *picture);
}

CloudAnswer VisionArBackend::poll_cloud(double now, bool scanning) {
  std::shared_ptr<const Image> picture = camera_.picture ? camera_.picture() : nullptr;
  // A pending query is dealt with before `scanning` is looked at, so its reply is collected even
  // if scanning has stopped meanwhile.
  if (pending_) {
    if (!pending_->done()) return {};
    return take_answer(now, picture.get());
  }
  // The device finds a target it remembers by itself; the cloud is asked only otherwise.
  if (!scanning || !picture || sees_target(followed_) || now - sent_at_ < kSendInterval) return {};
  // Uses the same limit as track(), so the cloud takes over just when the search on the device
  // ends.
  if (!followed_.empty() && now - lost_at_ <= kRememberSeconds) return {};
  int side = std::max(picture->width, picture->height);
  // Multiplying before dividing keeps the integer result from collapsing to 0: 1920x1080 becomes
  // 640x360. take_answer() derives its scale from the same kSendSide rule, so the two must change
  // together.
  Image small = side > kSendSide ? resize(*picture, picture->width * kSendSide / side,
                                          picture->height * kSendSide / side)
                                 : *picture;
  auto jpeg = encode_jpeg(small, 80);
  if (!jpeg) {
    log_warning("vision: the camera picture cannot be encoded: ", jpeg.error());
    return {};
  }
  RequestOptions options;
  options.timeout_seconds = settings_.request_timeout;
  options.max_body_bytes = 64 * 1024;
  std::vector<std::string> headers = key_headers(access_);
  headers.push_back("Content-Type: image/jpeg");
  pending_ =
      client_.post(url_ + "/recognize", std::string(jpeg->begin(), jpeg->end()), headers, options);
  // Holds the full-size picture until the reply, whose corners are scaled back to it.
  sent_picture_ = picture;
  // The interval runs from sending, not from the reply: an answer after 0.1 s leaves 0.2 s to
  // wait.
  sent_at_ = now;
  return {};
}

}  // namespace engine
