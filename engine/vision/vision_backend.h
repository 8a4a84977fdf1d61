// The camera backend of the AR layer on real pictures: cloud recognition asks a recognition
// service (engine/vision/recognition_service.h) about a downscaled camera picture, at most
// every kSendInterval seconds and one request at a time; a recognised target is then
// followed on the device (MarkerTracker) with its pose, and when it is lost it is looked for
// again on the device for kRememberSeconds before the cloud is needed again.
//
// It keeps the scripted camera's view (targets shown by script, which the runner draws into
// the sample camera picture) and its database, and replaces the scripted cloud and tracking
// by what the pictures show.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/ar/scripted.h"
#include "engine/image/image.h"
#include "engine/net/http_client.h"
#include "engine/vision/marker_tracker.h"

namespace engine {

// The newest camera picture (nullptr while there is none) and a number that changes with it.
struct CameraPictures {
  std::function<std::shared_ptr<const Image>()> picture;
  std::function<std::uint64_t()> version;
};

struct VisionSettings {
  // "http://host:port" of the recognition service, asked when recognition starts.
  std::function<std::string()> service_url;
  float vertical_fov = 60;  // of the camera, when no intrinsics are given
  // A calibrated camera's focal lengths and principal point (its size is the pictures').
  std::optional<CameraLens> lens;
  double request_timeout = 3;  // seconds before a query counts as timed out
};

class VisionArBackend : public ScriptedArBackend {
 public:
  static constexpr double kSendInterval = 0.3;
  static constexpr int kSendSide = 640;  // longer side of the pictures sent
  static constexpr double kRememberSeconds = 3;

  VisionArBackend(HttpClient& client, CameraPictures camera, VisionSettings settings);

  std::optional<CloudInitError> start_cloud(const CloudAccess& access) override;
  void take_picture(double now) override;
  CloudAnswer poll_cloud(double now, bool scanning) override;
  bool sees_target(std::string_view name) const override;
  std::optional<TargetPose> target_pose(std::string_view name) const override;
  std::optional<CameraLens> camera_lens() const override;

  // The followed target's corners in the camera picture and its pose, while followed.
  std::optional<TargetCorners> followed_corners() const;
  std::optional<TargetPose> followed_pose() const;

 private:
  // The settings' lens, else square pixels of the field of view, on the pictures seen.
  CameraLens lens() const;
  void track(double now, const Image& picture);
  CloudAnswer take_answer(double now, const Image* picture);

  HttpClient& client_;
  CameraPictures camera_;
  VisionSettings settings_;
  CloudAccess access_;
  std::string url_;
  std::shared_ptr<WebRequest> pending_;
  std::shared_ptr<const Image> sent_picture_;  // the picture the pending query shows
  double sent_at_ = -1e9;
  std::uint64_t last_version_ = 0;
  bool outage_reported_ = false;

  MarkerTracker tracker_;
  std::string followed_;  // the target followed or remembered, empty when none
  double lost_at_ = 0;
  int picture_width_ = 0, picture_height_ = 0;
};

}  // namespace engine
