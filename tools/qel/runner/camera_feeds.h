// The AR camera's pictures in a session: a movie file played looping (MovieCameraFeed), a
// V4L2 camera device such as a webcam (DeviceCameraFeed), and the wrapper that moves either
// on once a frame (FrameCameraFeed).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/core/result.h"
#include "engine/core/world.h"
#include "engine/scene_render/camera_feed.h"
#include "engine/video/movie_player.h"

namespace qel::runner {

// A camera whose pictures move on when told how much time passed.
class SteppedCameraFeed : public engine::CameraFeed {
 public:
  virtual void advance(double seconds) = 0;
};

// A movie as the camera: its pictures, in step with the world's clock.
class MovieCameraFeed : public SteppedCameraFeed {
 public:
  // Opens `source` and waits for its first picture; an error names what failed.
  static engine::Result<std::shared_ptr<MovieCameraFeed>> open(const std::string& source);
  void advance(double seconds) override { player_.poll(seconds); }
  std::shared_ptr<const engine::Image> picture() override { return player_.shared_frame(); }
  std::uint64_t version() const override { return player_.frame_version(); }

 private:
  MovieCameraFeed() = default;
  engine::MoviePlayer player_;
};

// A camera device (a webcam): a V4L2 video-capture device opened through OpenCV's capture. A
// thread of its own reads pictures as fast as the device makes them; advance() takes up the
// newest, on the main thread.
class DeviceCameraFeed : public SteppedCameraFeed {
 public:
  // Opens `device` (a path such as /dev/video0) and waits for its first picture. The error
  // names the device and what is wrong: missing, not a video-capture device, no picture.
  static engine::Result<std::shared_ptr<DeviceCameraFeed>> open(const std::string& device);
  ~DeviceCameraFeed() override;

  // Takes up the newest picture the device made since the last call (whatever the time);
  // says once when the device stops giving pictures.
  void advance(double seconds) override;
  std::shared_ptr<const engine::Image> picture() override { return picture_; }
  std::uint64_t version() const override { return version_; }

  // Whether `source` names a device rather than a movie file.
  static bool is_device(const std::string& source);

 private:
  struct Capture;
  DeviceCameraFeed() = default;
  void read_pictures();

  std::string name_;
  std::unique_ptr<Capture> capture_;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> failing_{false};  // the last read gave no picture
  bool failure_told_ = false;
  std::mutex mutex_;
  std::shared_ptr<const engine::Image> fresh_;  // made by the reader, not yet taken up
  std::shared_ptr<const engine::Image> picture_;
  std::uint64_t version_ = 0;
};

// Moves its camera on once a frame, as soon as the frame first asks for the picture: the AR
// backend (which looks early in the frame's poll) and the drawing then see the same
// picture, the frame's own, whichever of them asks first.
class FrameCameraFeed : public engine::CameraFeed {
 public:
  FrameCameraFeed(engine::World& world, std::shared_ptr<SteppedCameraFeed> feed);
  std::shared_ptr<const engine::Image> picture() override;
  std::uint64_t version() const override;

 private:
  void catch_up() const;
  engine::World& world_;
  std::shared_ptr<SteppedCameraFeed> feed_;
  mutable std::uint64_t frame_;  // the frame it last moved on in
  mutable double time_;          // the world's time then
};

}  // namespace qel::runner
