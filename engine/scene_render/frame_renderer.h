// FrameRenderer: the per-world service that draws what the screen shows. In the Render phase
// of every frame it draws the active cameras in camera order (by depth, then the order they
// woke in), each into its own target: offscreen targets keep their own size, the screen has
// the screen size of the world's device (which the UI is made to follow as well).
// Over the cameras' picture come the screen canvases of the UI, in their drawing order.
// While the XR layer shows a headset view, each screen camera draws twice, one eye per half
// of the screen; the UI covers the whole screen over both.
//
// Screen captures asked for during a frame are taken from that frame's picture once it is
// drawn, then encoded and written by a worker thread. The file is written under a
// temporary name and renamed into place at the start of a later frame, so it never appears
// in the frame that asked for it and a reader never sees half a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/event.h"
#include "engine/core/result.h"
#include "engine/core/world.h"
#include "engine/render/rasterizer.h"
#include "engine/render/render_target.h"
#include "engine/render/tile_renderer.h"
#include "engine/scene_render/camera_feed.h"
#include "engine/scene_render/view_camera.h"

namespace engine {

class Font;
class CaptureWriter;
class MeshDrawer;

enum class DrawMode {
  EveryFrame,  // the screen is drawn in every frame
  WhenNeeded,  // only in frames that capture it or asked with request_draw (headless runs)
};

struct CaptureResult {
  std::filesystem::path path;
  std::uintmax_t bytes = 0;  // the file's size
  int width = 0, height = 0;
  std::string error;  // empty when the file was written
  bool ok() const { return error.empty(); }
};

class FrameRenderer : public WorldService {
 public:
  explicit FrameRenderer(World& world);
  ~FrameRenderer() override;
  static FrameRenderer& of(World& world) { return world.service<FrameRenderer>(); }

  // --- the screen
  // The device's screen size as it shows now (width and height swap when it turns).
  Vec2 screen_size() const;
  // The screen's picture as the last draw left it (empty before the first). Its depth is
  // not to be read: most of a frame's depth stays with the threads that draw it.
  const RenderTarget& screen() const { return screen_; }
  std::uint64_t frames_drawn() const { return frames_drawn_; }

  void set_draw_mode(DrawMode mode) { mode_ = mode; }
  DrawMode draw_mode() const { return mode_; }
  // Draws the screen in this frame's Render phase in WhenNeeded mode too.
  void request_draw() { draw_requested_ = true; }

  // Draws the whole screen now; the Render phase calls it.
  void draw_frame();

  // Threads that draw the pictures' tiles, this one included; 0 (the default) takes one per
  // hardware thread. The pictures are the same for any count.
  void set_render_threads(int threads);
  int render_threads();

  // Draws one camera once, as a frame would, into its own target or into `target` (the
  // camera's own setting is left alone). Its viewport and aspect follow the target drawn.
  void render_camera(ViewCamera& camera);
  void render_camera(ViewCamera& camera, RenderTarget& target);

  // Active, enabled cameras in drawing order.
  std::vector<ViewCamera*> cameras() const;

  // --- what the scene is lit and backed with
  // The AR camera's picture for cameras that clear to it; a SampleCameraFeed until set.
  void set_camera_feed(std::shared_ptr<CameraFeed> feed) { feed_ = std::move(feed); }
  CameraFeed& camera_feed();
  Lighting& lighting() { return lighting_; }

  // --- capture
  // Captures the screen at the end of this frame's drawing (or the next frame's, when
  // asked after it) into a PNG file, `scale` times the screen's size (1..8, nearest
  // pixels). A relative `file` lies in the device's persistent-data folder. Fails at once
  // for a bad scale, an empty name or a folder that does not exist; write failures arrive
  // in capture_written with their error.
  Status capture_screen(const std::filesystem::path& file, int scale = 1);
  // Captures asked for, being written, or written but not yet in place.
  std::size_t captures_pending() const;
  // In lockstep the start of each frame waits for the writes of earlier frames, so a
  // capture's file appears exactly one frame after the one that drew it (fixed-step runs).
  void set_lockstep(bool on) { lockstep_ = on; }
  bool lockstep() const { return lockstep_; }
  // Waits for every write and puts the files in place (raising capture_written).
  void finish_captures();

  // --- observers for the runner's trace
  // A capture file is in place, or failed (the trace's `file.write` / `screenshot`).
  EventList<const CaptureResult&> capture_written;
  // A camera's field of view was set (the trace's `camera.fov`).
  EventList<const ViewCamera&, float> fov_changed;

  // --- used by the components
  // Adds a camera waking up; returns its place in the drawing order among equal depths.
  std::uint64_t track(ViewCamera& camera);
  // Adds a mesh drawer waking up; it is drawn while active and enabled, until destroyed.
  void track(MeshDrawer& drawer);

 private:
  struct Pending {
    std::filesystem::path path;
    int scale;
  };
  struct Items;
  struct View;

  void on_render();
  void publish_captures(bool wait);
  void serve_captures();
  void collect(Items& items);
  void draw_camera(ViewCamera& camera, Rasterizer& raster, const Items& items);
  void draw_view(const View& view, Rasterizer& raster, const Items& items);
  void draw_ui(Rasterizer& raster);
  Font* font();
  TileRenderer& tiles();
  void draw_in_tiles(Rasterizer& raster);

  World& world_;
  Connection render_hook_;
  Connection poll_hook_;
  DrawMode mode_ = DrawMode::EveryFrame;
  bool draw_requested_ = false;
  RenderTarget screen_;
  std::uint64_t frames_drawn_ = 0;
  std::vector<Ref<ViewCamera>> cameras_;
  std::vector<Ref<MeshDrawer>> drawers_;  // in the order they woke
  std::uint64_t next_serial_ = 1;
  std::shared_ptr<CameraFeed> feed_;
  Lighting lighting_;
  int render_threads_ = 0;
  std::unique_ptr<TileRenderer> tiles_;  // made at the first draw
  std::shared_ptr<Font> font_;
  bool font_failed_ = false;
  std::vector<Pending> pending_;
  std::vector<CaptureResult> failed_;  // refused when served; reported at the next poll
  std::unique_ptr<CaptureWriter> writer_;
  bool lockstep_ = false;
};

// Registers ViewCamera and MeshDrawer with their fields and enums (idempotent).
void register_scene_render_components();

}  // namespace engine
