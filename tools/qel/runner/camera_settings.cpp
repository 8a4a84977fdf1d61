// The session setting `camera`: a movie file played, looping, as the AR camera's picture
// (instead of the sample camera's table top), so that the vision backend looks at moving
// pictures; `qel run --camera FILE` sets it. A camera that cannot be opened stops the
// session before it starts, naming it.
#include <memory>
#include <string>

#include "engine/scene_render/camera_feed.h"
#include "engine/scene_render/frame_renderer.h"
#include "engine/video/movie_player.h"
#include "tools/qel/runner/session.h"
#include "tools/qel/runner/tables.h"

namespace qel::runner {
namespace {

using engine::Error;
using engine::Status;

// A movie as the camera: its pictures, in step with the world's clock.
class MovieCameraFeed : public engine::CameraFeed {
 public:
  // Opens `source` and waits for its first picture; an error names what failed.
  static engine::Result<std::shared_ptr<MovieCameraFeed>> open(const std::string& source) {
    auto feed = std::shared_ptr<MovieCameraFeed>(new MovieCameraFeed);
    engine::MoviePlayer& p = feed->player_;
    p.set_looping(true);
    p.set_play_on_start(true);
    p.set_lockstep(true);  // the same pictures at the same times on every run
    p.open_file(source);
    for (int i = 0; i < 100 && !p.shared_frame() && p.error() == engine::MovieError::None; ++i)
      p.poll(0);
    if (p.error() != engine::MovieError::None || !p.shared_frame())
      return Error{"camera '" + source + "' cannot be opened" +
                   (p.error_text().empty() ? std::string() : ": " + p.error_text())};
    return feed;
  }
  void advance(double seconds) { player_.poll(seconds); }
  std::shared_ptr<const engine::Image> picture() override { return player_.shared_frame(); }
  std::uint64_t version() const override { return player_.frame_version(); }

 private:
  MovieCameraFeed() = default;
  engine::MoviePlayer player_;
};

const SettingRegistrar kCamera{{
    .name = "camera",
    .type = FieldType::Text,
    .order = 10,
    .check = {},
    .apply = [](Session& s, const Json& v) -> Status {
      std::string source = v.get<std::string>();
      if (source.rfind("/dev/", 0) != 0) source = s.script().resolve(source).string();
      auto feed = MovieCameraFeed::open(source);
      if (!feed) return Error{feed.error()};
      engine::World& world = s.world();
      engine::FrameRenderer::of(world).set_camera_feed(feed.value());
      // Tells the sample camera's drawing to leave the feed alone.
      s.stash()["camera"] = std::static_pointer_cast<engine::CameraFeed>(feed.value());
      world
          .add_frame_hook(engine::FramePhase::Poll,
                          [&world, f = feed.value()] { f->advance(world.delta_time()); })
          .release();
      return {};
    },
}};

}  // namespace
}  // namespace qel::runner
