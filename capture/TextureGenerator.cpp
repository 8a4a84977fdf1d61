/*
 * Turns what the scene's cameras see into an image held in memory. CreateTexture projects the
 * points at once, then starts a routine that waits for the end of the frame, draws the cameras
 * whose culling mask is not 0 into one offscreen target, reads it back and publishes the result
 * through rendered_. A caller therefore has the points first and the picture later.
 */
#include "capture/TextureGenerator.h"

#include "engine/core/log.h"
#include "engine/core/node.h"
#include "engine/core/world.h"
#include "engine/device/device.h"
#include "engine/render/render_target.h"
#include "engine/scene_render/frame_renderer.h"
#include "engine/scene_render/view_camera.h"

namespace qel {

void TextureGenerator::CreateTexture(std::span<const engine::Vec3> points) {
  if (points.size() > kMaxPoints) {
    engine::log_error("TextureGenerator on '", node().path(), "': ", points.size(),
                      " points given, at most ", kMaxPoints, " are kept; nothing rendered");
    return;
  }
  engine::ViewCamera* camera = engine::ViewCamera::main_camera(world());
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (!camera) break;
    const engine::Vec3 p = camera->world_to_screen_point(points[i]);
    // The size test above keeps i within the kMaxPoints slots; with fewer points the later slots
    // keep their old values.
    srcPoints[i] = {p.x, p.y};
  }
  start_routine(RenderTextureToTexture2D());
}

engine::Routine TextureGenerator::RenderTextureToTexture2D() {
  co_await engine::wait_end_of_frame();

  const engine::ScreenSize size = engine::device(context()).screen_size();
  auto texture = std::make_shared<engine::Image>(size.width, size.height);
  auto target = std::make_unique<engine::RenderTarget>(size.width, size.height);
  engine::FrameRenderer& renderer = engine::FrameRenderer::of(world());
  for (engine::ViewCamera* camera : renderer.cameras()) {
    if (camera->culling_mask == 0) continue;
    // Drawn into the offscreen target without touching the camera's own target.
    renderer.render_camera(*camera, *target);
  }
  *texture = target->read_back();
  // The fourth byte of each pixel is alpha: two pixels give 8 bytes, and indices 3 and 7 are set.
  for (std::size_t i = 3; i < texture->rgba.size(); i += 4) texture->rgba[i] = 255;
  rendered_ = std::move(texture);
  co_await engine::wait_end_of_frame();

  target.reset();
}

}  // namespace qel
