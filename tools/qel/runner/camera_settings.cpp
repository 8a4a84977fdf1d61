// The session setting `camera`: the AR camera's picture (instead of the sample camera's table
// top) from a movie file played looping, or from a V4L2 camera device (`/dev/videoN`, a
// webcam), so that the vision backend looks at moving pictures; `qel run --camera SOURCE`
// sets it. A camera that cannot be opened stops the session before it starts, naming it.
#include <memory>
#include <string>

#include "engine/scene_render/frame_renderer.h"
#include "tools/qel/runner/camera_feeds.h"
#include "tools/qel/runner/session.h"
#include "tools/qel/runner/tables.h"

namespace qel::runner {
namespace {

using engine::Error;
using engine::Status;

engine::Result<std::shared_ptr<SteppedCameraFeed>> open_camera(Session& s,
                                                               const std::string& source) {
  if (DeviceCameraFeed::is_device(source)) {
    auto device = DeviceCameraFeed::open(source);
    if (!device) return Error{device.error()};
    return std::shared_ptr<SteppedCameraFeed>(device.value());
  }
  auto movie = MovieCameraFeed::open(s.script().resolve(source).string());
  if (!movie) return Error{movie.error()};
  return std::shared_ptr<SteppedCameraFeed>(movie.value());
}

const SettingRegistrar kCamera{{
    .name = "camera",
    .type = FieldType::Text,
    .order = 10,
    .check = {},
    .apply = [](Session& s, const Json& v) -> Status {
      auto camera = open_camera(s, v.get<std::string>());
      if (!camera) return Error{camera.error()};
      auto feed = std::make_shared<FrameCameraFeed>(s.world(), camera.value());
      engine::FrameRenderer::of(s.world()).set_camera_feed(feed);
      // Tells the sample camera's drawing to leave the feed alone.
      s.stash()["camera"] = std::static_pointer_cast<engine::CameraFeed>(feed);
      return {};
    },
}};

}  // namespace
}  // namespace qel::runner
