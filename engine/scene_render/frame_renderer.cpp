/*
 * Draws the world's frame and carries screen captures from request to finished file. The Render
 * hook draws if a frame is wanted, then passes copies of the screen to the capture writer; the
 * Poll hook later renames the finished files and tells the listeners. A frame gathers drawers,
 * movies and world canvases once, draws the enabled cameras in depth order to the screen or to
 * their own targets, and puts the UI on the screen last. Its rasterizers share one set of tiles
 * and record draws that run later, so textures must outlive the call that draws them.
 */
#include "engine/scene_render/frame_renderer.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "engine/core/log.h"
#include "engine/device/device.h"
#include "engine/render/text.h"
#include "engine/scene_render/detail/capture_writer.h"
#include "engine/scene_render/detail/viewport.h"
#include "engine/scene_render/mesh_drawer.h"
#include "engine/ui/ui.h"
#include "engine/video/movie_component.h"
#include "engine/xr/xr.h"

namespace engine {
namespace {

// Memory grows with the square of the scale: a 1080x1920 screen at 8 is 8640x15360, about 530 MB
// at four bytes a pixel.
constexpr int kMaxCaptureScale = 8;

bool in_mask(std::uint32_t mask, int layer) {
  // The range is tested first because shifting by a negative count or by 32 and more is undefined;
  // a layer outside 0..31 is in no mask.
  return layer >= 0 && layer < 32 && (mask >> layer) & 1u;
}

FillMethod fill_method_of(ImageFill fill) {
  switch (fill) {
    case ImageFill::Horizontal:
      return FillMethod::Horizontal;
    case ImageFill::Vertical:
      return FillMethod::Vertical;
    case ImageFill::Radial90:
      return FillMethod::Radial90;
    case ImageFill::Radial180:
      return FillMethod::Radial180;
    case ImageFill::Radial360:
      return FillMethod::Radial360;
    case ImageFill::None:
      break;
  }
  return FillMethod::None;
}

void place_text(TextPlacement placement, TextStyle& style) {
  // The placement's number is read as a cell in rows of three: 5 is column 2 of row 1, so Right
  // and Middle.
  const int i = static_cast<int>(placement);
  static constexpr TextAlign kAlign[3] = {TextAlign::Left, TextAlign::Center, TextAlign::Right};
  static constexpr TextVerticalAlign kVertical[3] = {
      TextVerticalAlign::Top, TextVerticalAlign::Middle, TextVerticalAlign::Bottom};
  style.align = kAlign[i % 3];
  style.vertical_align = kVertical[std::clamp(i / 3, 0, 2)];
}

// The style of an image or raw image: its colour at its effective alpha and its picture.
// Returns false when it has nothing to show.
bool graphic_style(const UiGraphic& g, QuadStyle& style) {
  style.color = g.color;
  style.color.a = g.effective_alpha();
  if (style.color.a <= 0) return false;
  if (const auto* image = dynamic_cast<const UiImage*>(&g)) {
    if (image->sprite.image && !image->sprite.image->empty()) {
      style.texture = image->sprite.image.get();
      const Rect region = image->sprite.region;
      // A region without area stands for the whole picture.
      style.uv = region.width > 0 && region.height > 0 ? sprite_uv(*style.texture, region)
                                                       : Rect{0, 0, 1, 1};
    }
    style.fill_method = fill_method_of(image->fill_method);
    style.fill_amount = image->fill_amount();
    style.fill_origin = image->fill_origin;
    style.fill_clockwise = image->fill_clockwise;
    // A partial fill at 0 shows nothing, while an image without a fill method ignores the amount.
    // An image with no picture still passes, with the style's texture left unset.
    return style.fill_method == FillMethod::None || style.fill_amount > 0;
  }
  if (const auto* raw = dynamic_cast<const UiRawImage*>(&g)) {
    if (raw->texture() && !raw->texture()->empty()) style.texture = raw->texture().get();
    style.uv = raw->uv_rect;
    return true;
  }
  return false;
}

bool axis_aligned(const std::array<Vec3, 4>& c) {
  constexpr float e = 1e-3f;
  // Corners 0 and 1 must share a side in x and corners 1 and 2 in y, with corner 2 right of and
  // beyond corner 0. A mirrored or turned rectangle fails this even when its edges are straight,
  // and is then drawn by its corners.
  return std::abs(c[0].x - c[1].x) < e && std::abs(c[2].x - c[3].x) < e &&
         std::abs(c[0].y - c[3].y) < e && std::abs(c[1].y - c[2].y) < e && c[2].x > c[0].x &&
         c[2].y > c[0].y;
}

// The graphics below a canvas in drawing order (depth first), active and enabled only.
void collect_graphics(const Node& node, std::vector<UiGraphic*>& out) {
  // Returning here skips the whole branch, so children of an inactive node are not visited.
  if (!node.active_self()) return;
  for (const auto& c : node.components())
    if (auto* g = dynamic_cast<UiGraphic*>(c.get()); g && g->active_and_enabled()) out.push_back(g);
  // Children follow their parent's own graphics and so are drawn over them.
  for (const auto& child : node.children()) collect_graphics(*child, out);
}

}  // namespace

// What the views of one frame, or of one render_camera call, have in common. The pointers are
// plain, so it must not be kept beyond that call.
struct FrameRenderer::Items {
  std::vector<MeshDrawer*> drawers;
  // Filled with emplace, so when two movies name the same node the one listed first wins.
  std::unordered_map<const Node*, MovieComponent*> surfaces;  // movies by the node they show on
  std::vector<UiCanvas*> world_canvases;
};

// One pass over the scene from one eye; a camera drawn in stereo makes two of these.
struct FrameRenderer::View {
  Mat4 view_projection;
  Vec3 eye;
  Vec3 forward;
  PixelRect viewport;
  std::uint32_t mask = kAllLayers;
  ClearMode clear = ClearMode::Color;
  Color background;
};

FrameRenderer::FrameRenderer(World& world) : world_(world) {
  UiService::of(world_).follow_screen_size([this] {
    const ScreenSize s = device(world_.context()).screen_size();
    return Vec2{static_cast<float>(s.width), static_cast<float>(s.height)};
  });
  // In lockstep the Poll phase waits for the writer, so a capture is announced at the next Poll
  // however long the encoding takes. Otherwise only the files already finished are taken.
  poll_hook_ = world_.add_frame_hook(FramePhase::Poll, [this] { publish_captures(lockstep_); });
  render_hook_ = world_.add_frame_hook(FramePhase::Render, [this] { on_render(); });
}

FrameRenderer::~FrameRenderer() {
  if (!writer_) return;
  // Files asked for are still put in place; nobody is told, as the world is going.
  for (CaptureWriter::Written& w : writer_->take_done(true)) {
    std::error_code ec;
    if (w.error.empty()) std::filesystem::rename(w.temporary, w.path, ec);
    if (!w.error.empty() || ec) log_error("capture: ", w.error.empty() ? ec.message() : w.error);
  }
}

Vec2 FrameRenderer::screen_size() const {
  const ScreenSize s = device(world_.context()).screen_size();
  return {static_cast<float>(s.width), static_cast<float>(s.height)};
}

std::uint64_t FrameRenderer::track(ViewCamera& camera) {
  // Dead entries are dropped here because cameras() is const and can only step over them.
  std::erase_if(cameras_, [](const Ref<ViewCamera>& c) { return !c; });
  cameras_.emplace_back(&camera);
  return next_serial_++;
}

void FrameRenderer::track(MeshDrawer& drawer) {
  drawers_.emplace_back(&drawer);
}

std::vector<ViewCamera*> FrameRenderer::cameras() const {
  std::vector<ViewCamera*> out;
  for (const Ref<ViewCamera>& c : cameras_)
    if (c && c->active_and_enabled()) out.push_back(c.get());
  // Lower depth is drawn first and so lies beneath. Equal depths fall back to the serial given by
  // track(), so cameras with depths 1, 0, 0 and serials 1, 2, 3 are drawn as 2, 3, 1.
  std::stable_sort(out.begin(), out.end(), [](const ViewCamera* a, const ViewCamera* b) {
    return a->depth != b->depth ? a->depth < b->depth : a->serial() < b->serial();
  });
  return out;
}

CameraFeed& FrameRenderer::camera_feed() {
  if (!feed_) feed_ = std::make_shared<SampleCameraFeed>();
  return *feed_;
}

void FrameRenderer::set_render_threads(int threads) {
  // Zero, and so a negative count too, makes TileRenderer take one thread per hardware thread.
  render_threads_ = std::max(threads, 0);
  // The next call of tiles() builds a pool of the new size. Rasterizers are given the address of
  // the old tiles, so none may still be in use here.
  tiles_.reset();
}

int FrameRenderer::render_threads() {
  return tiles().threads();
}

TileRenderer& FrameRenderer::tiles() {
  if (!tiles_) tiles_ = std::make_unique<TileRenderer>(render_threads_);
  return *tiles_;
}

void FrameRenderer::draw_in_tiles(Rasterizer& raster) {
  // One thread draws in strips too: the strips' depth and colour stay in its cache.
  raster.draw_in_tiles(&tiles());
}

Font* FrameRenderer::font() {
  // A failed load is remembered, so the font is not looked for, nor the warning logged, for each
  // text of every frame.
  if (font_ || font_failed_) return font_.get();
  Result<std::shared_ptr<Font>> loaded = Font::load_default();
  if (loaded) {
    font_ = *loaded;
  } else {
    font_failed_ = true;
    log_warning("render: no font for interface texts (", loaded.error(), "); texts not drawn");
  }
  return font_.get();
}

// ------------------------------------------------------------------ the frame

void FrameRenderer::on_render() {
  // A waiting capture forces a draw even when frames are drawn on request only, so the file shows
  // the present scene.
  const bool wanted = mode_ == DrawMode::EveryFrame || draw_requested_ || !pending_.empty();
  // Cleared before drawing, so a request made while the frame is drawn counts for the next one.
  draw_requested_ = false;
  if (wanted) draw_frame();
  // Runs after the draw, as it copies whatever the screen holds.
  serve_captures();
}

void FrameRenderer::collect(Items& items) {
  // What registered when it woke; the destroyed are dropped here.
  std::erase_if(drawers_, [](const Ref<MeshDrawer>& d) { return !d; });
  for (const Ref<MeshDrawer>& d : drawers_)
    if (d->alive() && d->active_and_enabled()) items.drawers.push_back(d.get());
  // Movies in inactive branches still name surfaces elsewhere.
  if (const MovieService* movies = world_.find_service<MovieService>())
    for (const Ref<MovieComponent>& movie : movies->movies())
      if (movie && movie->alive())
        if (const Node* surface = movie->surface().get())
          items.surfaces.emplace(surface, movie.get());
  if (const UiService* ui = world_.find_service<UiService>())
    for (const Ref<UiCanvas>& canvas : ui->canvases())
      if (canvas && canvas->alive() && canvas->world_space && canvas->active_and_enabled())
        items.world_canvases.push_back(canvas.get());
}

void FrameRenderer::draw_frame() {
  const ScreenSize size = device(world_.context()).screen_size();
  if (size.width <= 0 || size.height <= 0) {
    log_warning("render: screen size ", size.width, " x ", size.height, "; nothing drawn");
    return;
  }
  // Resized before the rasterizer is made on it and before any viewport is worked out from its
  // size.
  if (screen_.width() != size.width || screen_.height() != size.height)
    screen_.resize(size.width, size.height);
  // The UI lays out on the screen drawn now, even when the size changed during this frame.
  if (UiService* ui = world_.find_service<UiService>()) {
    const Vec2 s = screen_size();
    if (ui->screen_size().x != s.x || ui->screen_size().y != s.y) ui->set_screen_size(s.x, s.y);
  }

  Items items;
  collect(items);
  const std::vector<ViewCamera*> order = cameras();
  const XrDisplay* xr = world_.find_service<XrDisplay>();
  const bool stereo = xr && xr->stereo();

  // The first screen camera usually covers the screen with its clear; otherwise the
  // screen starts black.
  const ViewCamera* first = nullptr;
  for (ViewCamera* c : order)
    if (!c->target()) {
      first = c;
      break;
    }
  // A camera that clears only depth or nothing, or whose viewport leaves part of the screen free,
  // would let the last frame show through, so those cases get the black clear.
  const bool covered =
      first &&
      (first->clear_mode == ClearMode::Color || first->clear_mode == ClearMode::CameraPicture) &&
      viewport_pixels(first->viewport, size.width, size.height) == screen_.bounds();
  // The whole screen is one set of draws: the cameras and the UI over them, drawn strip by
  // strip. Nothing reads the screen's depth after the frame, so it need not be kept.
  Rasterizer raster(screen_);
  draw_in_tiles(raster);
  raster.set_depth_kept(false);
  if (!covered) raster.clear(screen_.bounds(), Color::black());

  for (ViewCamera* camera : order) {
    // A camera with its own target is drawn whole even in stereo; only screen cameras are split
    // between the eyes.
    if (camera->target()) {
      Rasterizer offscreen(*camera->target());
      draw_in_tiles(offscreen);
      draw_camera(*camera, offscreen, items);
      continue;
    }
    if (!stereo) {
      draw_camera(*camera, raster, items);
      continue;
    }
    // One eye per half, each looking from half the eye distance to its side.
    const StereoSetup& setup = xr->stereo_setup();
    const PixelRect whole = viewport_pixels(camera->viewport, size.width, size.height);
    // The right half takes the odd column: a width of 1081 splits into 540 and 541.
    const int left_width = whole.width / 2;
    const PixelRect halves[2] = {
        {whole.x, whole.y, left_width, whole.height},
        {whole.x + left_width, whole.y, whole.width - left_width, whole.height}};
    const Node& n = camera->node();
    for (int eye = 0; eye < 2; ++eye) {
      const PixelRect& vp = halves[eye];
      if (vp.empty()) continue;
      View view;
      // With a separation of 0.064 the eyes stand 0.032 to the left and right of the camera's
      // node, both looking straight ahead.
      view.eye = n.position() + n.right() * (setup.eye_separation * (eye == 0 ? -0.5f : 0.5f));
      view.forward = n.forward();
      view.viewport = vp;
      view.mask = camera->culling_mask;
      view.clear = camera->clear_mode;
      view.background = camera->background;
      // The perspective needs a near plane above zero and a far plane beyond it. A near of 0.1
      // with a far of 0.05 gives a far of 0.1001 instead of an inverted or empty depth range.
      const float near_plane = std::max(camera->near_clip, 1e-4f);
      const Mat4 projection = Mat4::perspective(
          setup.eye_field_of_view, static_cast<float>(vp.width) / static_cast<float>(vp.height),
          near_plane, std::max(camera->far_clip, near_plane * 1.001f));
      // Built from place and rotation with a scale of one, so a scaled camera node does not
      // stretch the view.
      view.view_projection = projection * Mat4::trs(view.eye, n.rotation(), Vec3::one()).inverse();
      draw_view(view, raster, items);
    }
  }

  if (stereo && xr->stereo_setup().divider) {
    QuadStyle line;
    line.color = {0.55f, 0.55f, 0.55f, 1};
    line.blend = false;
    // Two pixels up to a width of 1080, then growing with the screen: 4 at 2160.
    const float w = std::max(2.0f, static_cast<float>(size.width) / 540.0f);
    raster.draw_rect(
        {static_cast<float>(size.width) / 2 - w / 2, 0, w, static_cast<float>(size.height)}, line);
  }
  // Drawn once across the whole screen, in stereo as well, and last so that no camera's clear can
  // wipe it.
  draw_ui(raster);
  ++frames_drawn_;
}

// Draws one camera outside the frame. Without a target it goes onto the screen as it stands: there
// is no black clear, no UI and no stereo split, and the frame count stays.
void FrameRenderer::render_camera(ViewCamera& camera) {
  if (camera.target()) {
    render_camera(camera, *camera.target());
    return;
  }
  const ScreenSize size = device(world_.context()).screen_size();
  if (size.width <= 0 || size.height <= 0) return;
  if (screen_.width() != size.width || screen_.height() != size.height)
    screen_.resize(size.width, size.height);
  render_camera(camera, screen_);
}

void FrameRenderer::render_camera(ViewCamera& camera, RenderTarget& target) {
  Items items;
  collect(items);
  // Unlike draw_frame this does not give up the depth, so the target's depth remains part of the
  // result.
  Rasterizer raster(target);
  draw_in_tiles(raster);
  draw_camera(camera, raster, items);
}

void FrameRenderer::draw_camera(ViewCamera& camera, Rasterizer& raster, const Items& items) {
  const RenderTarget& target = raster.target();
  const PixelRect vp = viewport_pixels(camera.viewport, target.width(), target.height());
  // Leaves before the clear, so a camera with an empty viewport changes nothing in its target.
  if (vp.empty()) return;
  const Node& n = camera.node();
  View view;
  view.eye = n.position();
  view.forward = n.forward();
  view.viewport = vp;
  view.mask = camera.culling_mask;
  view.clear = camera.clear_mode;
  view.background = camera.background;
  // The projection is made for the pixel viewport, so the picture keeps its proportions when the
  // camera covers only part of the target.
  view.view_projection = camera.projection_for(vp) * camera.view_matrix();
  draw_view(view, raster, items);
}

// Clears, then draws opaque meshes, blended meshes and world canvases, in that order, since the
// later ones rely on the depth left by the earlier. The rasterizer is shared between views, so
// viewport and clip are set here and put back at the end.
void FrameRenderer::draw_view(const View& view, Rasterizer& raster, const Items& items) {
  RenderTarget& target = raster.target();
  raster.set_viewport(view.viewport);
  raster.set_clip(view.viewport);

  switch (view.clear) {
    case ClearMode::Color:
      raster.clear(view.viewport, view.background);
      break;
    case ClearMode::CameraPicture: {
      // The picture quad covers only colour; without this, depth left by an earlier camera would
      // hide the meshes.
      raster.clear_depth(view.viewport);
      std::shared_ptr<const Image> picture = camera_feed().picture();
      if (!picture || picture->empty()) {
        raster.clear(view.viewport, Color::black());
        break;
      }
      // The draw is only recorded, and the feed may replace its picture before it runs; this holds
      // the image until then.
      raster.keep_until_drawn(picture);
      QuadStyle style;
      style.texture = picture.get();
      style.blend = false;
      style.uv =
          picture_crop(picture->width, picture->height, view.viewport.width, view.viewport.height);
      raster.draw_rect(
          {static_cast<float>(view.viewport.x), static_cast<float>(view.viewport.y),
           static_cast<float>(view.viewport.width), static_cast<float>(view.viewport.height)},
          style);
      break;
    }
    case ClearMode::DepthOnly:
      raster.clear_depth(view.viewport);
      break;
    case ClearMode::Nothing:
      break;
  }

  struct Blended {
    const MeshDrawer* drawer;
    float distance;
  };
  std::vector<Blended> blended;
  auto draw = [&](const MeshDrawer& d, const Mesh& mesh) {
    Material m;
    m.color = d.color;
    std::shared_ptr<const Image> frame;
    const MovieComponent* movie = d.movie.get();
    // A movie named by the drawer comes first, then one on the same node, then one elsewhere that
    // names this node as its surface.
    if (!movie) movie = d.node().get<MovieComponent>();
    if (!movie)
      if (auto it = items.surfaces.find(&d.node()); it != items.surfaces.end()) movie = it->second;
    if (movie) frame = movie->texture();
    // While the movie has no frame yet, the drawer's own texture stands in.
    if (!frame) frame = d.texture;
    if (frame && !frame->empty()) {
      m.texture = frame.get();
      raster.keep_until_drawn(frame);
    }
    m.lit = d.lit;
    // The setting names the faces to show and the material the faces to drop, hence the swap.
    m.culling = d.sides == FaceSides::Front  ? FaceCulling::Back
                : d.sides == FaceSides::Back ? FaceCulling::Front
                                             : FaceCulling::None;
    m.depth_test = d.depth_test;
    // Blended surfaces are still hidden by opaque ones but write no depth, so one cannot cut away
    // another that is drawn after it.
    if (d.transparent) {
      m.blend = BlendMode::AlphaBlend;
      m.depth_write = false;
    }
    raster.draw_mesh(mesh, d.node().local_to_world(), view.view_projection, m, lighting_);
  };
  for (const MeshDrawer* d : items.drawers) {
    const Mesh* mesh = d->drawn_mesh();
    if (!mesh || !in_mask(view.mask, d->node().layer())) continue;
    if (d->transparent) {
      // Depth along the view direction, measured to the node's origin and not to the mesh. From an
      // eye at zero looking along z, a node at (3, 0, 4) counts as 4 and not 5.
      blended.push_back({d, dot(d->node().position() - view.eye, view.forward)});
      continue;
    }
    draw(*d, *mesh);
  }
  // Farthest first, as blending needs what lies behind to be there already. The stable sort keeps
  // equal depths in tracking order, so they do not flicker between frames.
  std::stable_sort(blended.begin(), blended.end(),
                   [](const Blended& a, const Blended& b) { return a.distance > b.distance; });
  // The mesh can be used unchecked because drawers without one were skipped before they got into
  // this list.
  for (const Blended& b : blended) draw(*b.drawer, *b.drawer->drawn_mesh());

  // Interface pictures placed in the world (a gaze pointer, a progress ring), over the
  // meshes and hidden by what stands in front of them.
  for (const UiCanvas* canvas : items.world_canvases) {
    std::vector<UiGraphic*> graphics;
    collect_graphics(canvas->node(), graphics);
    for (const UiGraphic* g : graphics) {
      // The mask is tested for each graphic's own node, so one canvas can hold graphics for
      // different cameras.
      if (!in_mask(view.mask, g->node().layer())) continue;
      QuadStyle style;
      const UiRect* rect = g->ui_rect();
      // graphic_style accepts only images and raw images, so a text on a world canvas is passed
      // over.
      if (!rect || !graphic_style(*g, style)) continue;
      const std::array<Vec3, 4> c = rect->world_corners();
      const Vec3 corners[4] = {c[0], c[1], c[2], c[3]};
      raster.draw_quad_world(corners, view.view_projection, style);
    }
  }
  // The next view and the screen UI expect the whole target; without this they would be cut to
  // this camera's viewport.
  raster.reset_clip();
  raster.set_viewport(target.bounds());
}

void FrameRenderer::draw_ui(Rasterizer& raster) {
  UiService* ui = world_.find_service<UiService>();
  if (!ui) return;
  for (const UiGraphic* g : ui->draw_order()) {
    const UiRect* rect = g->ui_rect();
    if (!rect) continue;
    if (const auto* text = dynamic_cast<const UiText*>(g)) {
      const float alpha = text->effective_alpha();
      if (alpha <= 0 || text->text.empty()) continue;
      Font* f = font();
      if (!f) continue;
      TextStyle style;
      // A scaled element (a dialog growing in) scales its text with it.
      style.size = text->font_size * std::abs(text->node().lossy_scale().y);
      // Written as a negation so that NaN is turned away too, along with sizes below one pixel.
      if (!(style.size >= 1)) continue;
      style.color = text->color;
      style.color.a = alpha;
      place_text(text->alignment, style);
      f->draw(raster, text->text, rect->screen_rect(), style);
      continue;
    }
    QuadStyle style;
    if (!graphic_style(*g, style)) continue;
    const std::array<Vec3, 4> c = rect->world_corners();
    // An upright rectangle goes out as origin and size; a rotated or mirrored one needs its four
    // corners.
    if (axis_aligned(c)) {
      raster.draw_rect({c[0].x, c[0].y, c[2].x - c[0].x, c[2].y - c[0].y}, style);
    } else {
      const Vec2 corners[4] = {
          {c[0].x, c[0].y}, {c[1].x, c[1].y}, {c[2].x, c[2].y}, {c[3].x, c[3].y}};
      raster.draw_quad(corners, style);
    }
  }
}

// ------------------------------------------------------------------ capture

Status FrameRenderer::capture_screen(const std::filesystem::path& file, int scale) {
  // Bad requests are refused at once through the returned status. An accepted one is only queued,
  // and its outcome comes later through capture_written. A path ending in a slash has no file name
  // and is refused.
  if (file.empty() || !file.has_filename()) return Error{"capture: no file name given"};
  if (scale < 1 || scale > kMaxCaptureScale)
    return Error{"capture: scale " + std::to_string(scale) + " for " + file.string() +
                 " is outside 1.." + std::to_string(kMaxCaptureScale)};
  std::filesystem::path path =
      file.is_absolute()
          ? file
          : std::filesystem::path(device(world_.context()).persistent_data_path()) / file;
  std::error_code ec;
  // The overload with an error code returns false instead of throwing, so a folder that cannot be
  // examined is reported as missing. Folders are not created here.
  if (!std::filesystem::is_directory(path.parent_path(), ec))
    return Error{"capture: folder " + path.parent_path().string() + " does not exist"};
  pending_.push_back({std::move(path), scale});
  return {};
}

std::size_t FrameRenderer::captures_pending() const {
  // A capture is in one of these places at a time: waiting for a drawn screen, failed but not yet
  // announced, or with the writer.
  return pending_.size() + failed_.size() + (writer_ ? writer_->outstanding() : 0);
}

void FrameRenderer::serve_captures() {
  if (pending_.empty()) return;
  std::vector<Pending> pending = std::move(pending_);
  pending_.clear();
  for (Pending& p : pending) {
    // The screen stays without a size until a first frame is drawn, and draw_frame gives up when
    // the device reports none. The failure is queued so that listeners hear of it at the next
    // publishing, as they do of writing errors.
    if (screen_.width() == 0 || screen_.height() == 0) {
      failed_.push_back({p.path, 0, 0, 0, "capture: the screen has not been drawn"});
      continue;
    }
    // Nearest repeats pixels without mixing them: at scale 2 each becomes a 2x2 block, and
    // 1080x1920 gives 2160x3840.
    Image picture = p.scale == 1 ? screen_.read_back()
                                 : resize(screen_.color(), screen_.width() * p.scale,
                                          screen_.height() * p.scale, ResizeFilter::Nearest);
    // Made at the first capture, so a program that takes none has no writer thread.
    if (!writer_) writer_ = std::make_unique<CaptureWriter>();
    writer_->submit(std::move(picture), std::move(p.path));
  }
}

void FrameRenderer::publish_captures(bool wait) {
  std::vector<CaptureResult> results = std::move(failed_);
  failed_.clear();
  if (writer_) {
    for (CaptureWriter::Written& w : writer_->take_done(wait)) {
      // The temporary name is not moved out, since the rename and the clean-up below still need
      // it.
      CaptureResult r{std::move(w.path), w.bytes, w.width, w.height, std::move(w.error)};
      if (r.ok()) {
        std::error_code ec;
        // A rename replaces an existing file in one step, so other programs see either the old
        // picture or the whole new one.
        std::filesystem::rename(w.temporary, r.path, ec);
        if (ec) {
          r.error = "capture: cannot put " + r.path.string() + " in place: " + ec.message();
          r.bytes = 0;
          // The message was already copied, so the code can be reused; a failed removal is
          // ignored.
          std::filesystem::remove(w.temporary, ec);
        }
      }
      results.push_back(std::move(r));
    }
  }
  for (const CaptureResult& r : results) {
    if (r.ok())
      log_debug("capture: wrote ", r.path.string(), " (", r.bytes, " bytes)");
    else
      log_error(r.error);
    // The member lists were emptied before this loop, so a handler may ask for another capture;
    // that one waits in pending_ and does not disturb the results being walked.
    capture_written.invoke(r);
  }
}

void FrameRenderer::finish_captures() {
  // Takes waiting captures from the screen as last drawn, without drawing again; the next call
  // then blocks until each file is written and announced.
  serve_captures();
  publish_captures(true);
}

}  // namespace engine
