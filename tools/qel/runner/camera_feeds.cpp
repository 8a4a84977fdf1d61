/*
 * Turns movie files and V4L2 devices into a stream of RGBA pictures that changes at most once per
 * world frame. The first request for a picture or version in a new frame makes FrameCameraFeed
 * advance the feed it wraps by the world time gone by. A movie then polls its player, while a
 * device feed takes over what its reader thread left in fresh_. That pointer is shared under
 * mutex_, and stop_ and failing_ are atomic. Both open functions return a feed only once it has a
 * first picture.
 */
#include "tools/qel/runner/camera_feeds.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "engine/core/log.h"

namespace qel::runner {
namespace {

using engine::Error;

// What keeps `device` from being a camera, or empty when it is one: the kernel is asked
// first, so that the error says why rather than OpenCV's capture failing without a reason.
std::string why_not_a_camera(const std::string& device) {
  std::error_code ec;
  const auto status = std::filesystem::status(device, ec);
  if (!std::filesystem::exists(status)) return "no such device";
  if (!std::filesystem::is_character_file(status))
    return "not a camera device (a V4L2 device such as /dev/video0)";
  // This descriptor serves the capability query alone and is closed before OpenCV opens the device
  // for itself.
  const int fd = ::open(device.c_str(), O_RDWR | O_NONBLOCK);
  if (fd < 0) return std::strerror(errno);
  v4l2_capability caps{};
  const bool answered = ::ioctl(fd, VIDIOC_QUERYCAP, &caps) == 0;
  ::close(fd);
  if (!answered) return "not a V4L2 device";
  // `capabilities` describes the whole physical device and `device_caps` just the node that was
  // opened. A webcam's metadata node can therefore list video capture in the first without
  // capturing anything itself, so the second is used when the driver fills it.
  const std::uint32_t kinds =
      (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : caps.capabilities;
  if (!(kinds & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE)))
    return "the V4L2 device does not capture video";
  return {};
}

std::shared_ptr<const engine::Image> image_of(const cv::Mat& bgr) {
  auto image = std::make_shared<engine::Image>(bgr.cols, bgr.rows);
  // Wraps the image's own memory, so cvtColor writes straight into it. Size and type must match
  // the conversion's result, or OpenCV would allocate another buffer and leave the image unfilled.
  cv::Mat rgba(bgr.rows, bgr.cols, CV_8UC4, image->rgba.data());
  cv::cvtColor(bgr, rgba, bgr.channels() == 1 ? cv::COLOR_GRAY2RGBA : cv::COLOR_BGR2RGBA);
  return image;
}

}  // namespace

// ---- MovieCameraFeed

engine::Result<std::shared_ptr<MovieCameraFeed>> MovieCameraFeed::open(const std::string& source) {
  auto feed = std::shared_ptr<MovieCameraFeed>(new MovieCameraFeed);
  engine::MoviePlayer& p = feed->player_;
  p.set_looping(true);
  p.set_play_on_start(true);
  p.set_lockstep(true);  // the same pictures at the same times on every run
  p.open_file(source);
  // Polls with zero seconds so that the first picture can arrive without the movie's time moving
  // on. It gives up after 100 rounds, and a missing picture is then an error even if the player
  // reports none.
  for (int i = 0; i < 100 && !p.shared_frame() && p.error() == engine::MovieError::None; ++i)
    p.poll(0);
  if (p.error() != engine::MovieError::None || !p.shared_frame())
    return Error{"camera '" + source + "' cannot be opened" +
                 (p.error_text().empty() ? std::string() : ": " + p.error_text())};
  return feed;
}

// ---- DeviceCameraFeed

struct DeviceCameraFeed::Capture {
  cv::VideoCapture device;
};

// A path under /dev/ counts as a device even when nothing is there, so a missing /dev/video9 is
// reported as a device and not as a movie.
bool DeviceCameraFeed::is_device(const std::string& source) {
  std::error_code ec;
  return source.rfind("/dev/", 0) == 0 || std::filesystem::is_character_file(source, ec);
}

engine::Result<std::shared_ptr<DeviceCameraFeed>> DeviceCameraFeed::open(
    const std::string& device) {
  auto fail = [&](const std::string& why) {
    return Error{"camera '" + device + "' cannot be opened: " + why};
  };
  if (std::string why = why_not_a_camera(device); !why.empty()) return fail(why);
  auto feed = std::shared_ptr<DeviceCameraFeed>(new DeviceCameraFeed);
  feed->name_ = device;
  feed->capture_ = std::make_unique<Capture>();
  cv::VideoCapture& capture = feed->capture_->device;
  if (!capture.open(device, cv::CAP_V4L2)) return fail("the V4L2 capture does not start");
  capture.set(cv::CAP_PROP_BUFFERSIZE, 1);  // the newest picture, not a queue of old ones
  cv::Mat first;
  if (!capture.read(first) || first.empty()) return fail("the device gives no picture");
  // The first picture takes the usual way through advance(), giving version 1 before the reader
  // thread exists.
  feed->fresh_ = image_of(first);
  feed->advance(0);
  // The thread gets a plain pointer: a shared one would keep the feed alive, and the destructor
  // that stops the thread would never run.
  feed->reader_ = std::thread([f = feed.get()] { f->read_pictures(); });
  return feed;
}

DeviceCameraFeed::~DeviceCameraFeed() {
  stop_ = true;
  if (reader_.joinable()) reader_.join();
}

void DeviceCameraFeed::read_pictures() {
  cv::Mat frame;
  while (!stop_) {
    if (!capture_->device.read(frame) || frame.empty()) {
      failing_ = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    failing_ = false;
    // Converted before locking, so the lock is held only while the pointer is replaced.
    auto picture = image_of(frame);
    std::lock_guard lock(mutex_);
    fresh_ = std::move(picture);
  }
}

void DeviceCameraFeed::advance(double) {
  if (failing_ && !failure_told_) engine::log_warning("camera '", name_, "' gives no pictures");
  failure_told_ = failing_;
  std::lock_guard lock(mutex_);
  if (!fresh_) return;
  // Moving empties fresh_, so one picture raises the version only once.
  picture_ = std::move(fresh_);
  ++version_;
}

// ---- FrameCameraFeed

FrameCameraFeed::FrameCameraFeed(engine::World& world, std::shared_ptr<SteppedCameraFeed> feed)
    : world_(world), feed_(std::move(feed)), frame_(world.frame()), time_(world.time()) {}

std::shared_ptr<const engine::Image> FrameCameraFeed::picture() {
  catch_up();
  return feed_->picture();
}

std::uint64_t FrameCameraFeed::version() const {
  catch_up();
  return feed_->version();
}

void FrameCameraFeed::catch_up() const {
  // Created in frame 10 at 2.0 s and next asked in frame 13 at 2.1 s, it advances the feed once by
  // 0.1 s. Further calls in frame 13 return here.
  if (world_.frame() == frame_) return;
  frame_ = world_.frame();
  feed_->advance(world_.time() - time_);  // frames nobody looked in included
  time_ = world_.time();
}

}  // namespace qel::runner
