/*
 * Turns meshes, quads, rectangles and coverage masks into pixels of a RenderTarget, either at once
 * or, after draw_in_tiles(), by recording them in the tile renderer's draw list. A recorded draw
 * fills in a PixelPipeline, passes it to begin_draw() and then adds its shapes. Meshes and quads
 * go through clip space, where outcodes decide whether a triangle is dropped, projected directly
 * or clipped first. Recorded work is carried out by flush(), which the destructor and
 * draw_in_tiles() also call, or when a draw for another target arrives. Callers give positions
 * with y up; the pipeline counts rows downwards from the top.
 */
#include "engine/render/rasterizer.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "engine/core/log.h"
#include "engine/core/worker_pool.h"
#include "engine/render/detail/draw_list.h"
#include "engine/render/detail/raster_core.h"
#include "engine/render/detail/span_fill.h"
#include "engine/render/tile_renderer.h"

namespace engine {
namespace {

// Meshes with at least this many triangles are transformed and set up on the tile threads,
// in parts of about this many vertices and triangles.
constexpr std::size_t kSplitTriangles = 1024;
constexpr std::size_t kPartVertices = 1024;
// Fewer vertices are transformed here sooner than the threads would wake to share them.
constexpr std::size_t kSplitVertices = 8192;
constexpr std::size_t kPartTriangles = 256;

// Triangles are clipped to a band of this many viewport half-widths around the viewport, so
// fixed-point screen coordinates stay small however close a vertex comes to the eye.
constexpr float kGuardBand = 4.0f;

// Each value is 1 << the plane's number in plane_distance(). outcode() builds its bits by that
// shift, so the two orders have to stay the same.
enum : std::uint8_t {
  kOutNear = 1,
  kOutFar = 2,
  kOutLeft = 4,
  kOutRight = 8,
  kOutBottom = 16,
  kOutTop = 32,
};
constexpr int kPlaneCount = 6;

// Not negative on the inner side of the plane. The value is linear in the vertex, which lets
// draw_triangle() find a crossing from the ratio of two distances. Near and far are exact, while
// the four sides lie at kGuardBand * w: with a viewport 800 pixels wide starting at 0, x may run
// from -1200 to 2000 before it is clipped.
template <class V>
float plane_distance(const V& v, int plane) {
  switch (plane) {
    case 0:
      return v.z + v.w;
    case 1:
      return v.w - v.z;
    case 2:
      return kGuardBand * v.w + v.x;
    case 3:
      return kGuardBand * v.w - v.x;
    case 4:
      return kGuardBand * v.w + v.y;
    default:
      return kGuardBand * v.w - v.y;
  }
}

// One bit per plane the vertex lies beyond, 0 when it is inside them all. For a triangle, a bit
// set in all three codes means nothing can be visible, and a bit set in at least one means that
// plane has to be clipped against.
template <class V>
std::uint8_t outcode(const V& v) {
  std::uint8_t code = 0;
  for (int plane = 0; plane < kPlaneCount; ++plane)
    if (plane_distance(v, plane) < 0) code |= static_cast<std::uint8_t>(1 << plane);
  return code;
}

// A clip-space vertex in front of the eye projected into `viewport` of a target `height` rows
// high, its attributes divided by w.
template <class V>
detail::ScreenVertex to_screen(const V& v, PixelRect viewport, int height) {
  const float iw = 1.0f / v.w;
  detail::ScreenVertex s;
  s.x = static_cast<float>(viewport.x) + (v.x * iw + 1) * 0.5f * viewport.width;
  // Clip space has y up and rows count down. With a viewport covering a target 100 rows high, y/w
  // = 1 lands on 0, the top edge, and y/w = -1 on 100.
  s.y = static_cast<float>(height - viewport.y) - (v.y * iw + 1) * 0.5f * viewport.height;
  s.z = v.z * iw * 0.5f + 0.5f;
  s.inv_w = iw;
  // Across the screen u/w and 1/w change linearly, while u itself does not under perspective.
  // Dividing the interpolated u/w by the interpolated 1/w gives back the right u at a pixel, and
  // the same goes for v and the colours.
  s.u_w = v.u * iw;
  s.v_w = v.v * iw;
  s.r_w = v.r * iw;
  s.g_w = v.g * iw;
  s.b_w = v.b * iw;
  s.a_w = v.a * iw;
  return s;
}

// Sets the pipeline's pixel bounds from a rectangle with y up, as half-open column and row ranges.
// On a target 100 rows high, y = 10 with height 20 becomes rows 70 to 90. The rectangle has to be
// cut to the target beforehand, as nothing is clamped here.
PixelRect to_rows(PixelRect r, int target_height, detail::PixelPipeline& p) {
  p.x0 = r.x;
  p.x1 = r.x_max();
  p.row0 = target_height - r.y_max();
  p.row1 = target_height - r.y;
  return r;
}

void set_tint(detail::PixelPipeline& p, Color c) {
  const Rgba8 t = to_rgba8(c);
  p.tint[0] = t.r;
  p.tint[1] = t.g;
  p.tint[2] = t.b;
  p.tint[3] = t.a;
}

struct StPoint {
  float s, t;
};
using StPolygon = std::vector<StPoint>;

// Corner order matters: draw_rect() reads corners 0 and 2 as the lowest and highest s and t.
StPolygon st_rect(float s0, float t0, float s1, float t1) {
  return {{s0, t0}, {s0, t1}, {s1, t1}, {s1, t0}};
}

// Where the ray from `pivot` along `dir` leaves the unit square.
StPoint ray_exit(StPoint pivot, float dx, float dy) {
  // The smallest distance to a side the ray moves towards wins. A zero component sets no limit,
  // and the final clamp takes off rounding that would put the point slightly outside the square.
  float t = 1e30f;
  if (dx > 0) t = std::min(t, (1 - pivot.s) / dx);
  if (dx < 0) t = std::min(t, -pivot.s / dx);
  if (dy > 0) t = std::min(t, (1 - pivot.t) / dy);
  if (dy < 0) t = std::min(t, -pivot.t / dy);
  return {std::clamp(pivot.s + dx * t, 0.0f, 1.0f), std::clamp(pivot.t + dy * t, 0.0f, 1.0f)};
}

// The visible part of a quad in its own unit square (s right, t up), as convex polygons.
std::vector<StPolygon> fill_polygons(const QuadStyle& style) {
  const float amount = style.fill_amount;
  if (style.fill_method == FillMethod::None || amount >= 1.0f) return {st_rect(0, 0, 1, 1)};
  // Written as a negated comparison so that a NaN amount also gives an empty fill instead of
  // reaching the angle arithmetic below.
  if (!(amount > 0.0f)) return {};
  const int origin = style.fill_origin & 3;
  switch (style.fill_method) {
    // Origin 1 fills from the far end: an amount of 0.25 covers s from 0.75 to 1, where the other
    // origins cover 0 to 0.25. Vertical does the same along t.
    case FillMethod::Horizontal:
      return {origin == 1 ? st_rect(1 - amount, 0, 1, 1) : st_rect(0, 0, amount, 1)};
    case FillMethod::Vertical:
      return {origin == 1 ? st_rect(0, 1 - amount, 1, 1) : st_rect(0, 0, 1, amount)};
    default:
      break;
  }
  // Radial: a pivot and the range of directions (degrees, counter-clockwise) it sweeps.
  StPoint pivot;
  float lo = 0, range = 0;
  if (style.fill_method == FillMethod::Radial90) {
    // Pivots are the corners bottom-left, top-left, top-right and bottom-right, and each start
    // angle opens the quarter turn into the square. Pivot (0, 1), for example, sweeps from -90
    // degrees (down) to 0 (right).
    static constexpr StPoint kPivots[4] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    static constexpr float kLo[4] = {0, -90, 180, 90};
    pivot = kPivots[origin];
    lo = kLo[origin];
    range = 90;
  } else if (style.fill_method == FillMethod::Radial180) {
    // Pivots are the middles of the bottom, left, top and right sides, each with the half turn
    // that faces into the square.
    static constexpr StPoint kPivots[4] = {{0.5f, 0}, {0, 0.5f}, {0.5f, 1}, {1, 0.5f}};
    static constexpr float kLo[4] = {0, -90, 180, 90};
    pivot = kPivots[origin];
    lo = kLo[origin];
    range = 180;
  } else {
    // The sweep starts at the bottom, right, top or left as seen from the centre.
    static constexpr float kStart[4] = {-90, 0, 90, 180};
    pivot = {0.5f, 0.5f};
    lo = kStart[origin];
    range = 360;
  }
  const float sweep = amount * range;
  // A clockwise fill keeps the far end of the range fixed and grows back from it. For Radial90 at
  // origin 0 with amount 0.25 the sweep is 22.5 degrees: 0 to 22.5 counter-clockwise, 67.5 to 90
  // clockwise.
  const float a0 = style.fill_clockwise ? lo + range - sweep : lo;
  // Pieces of at most 90 degrees are convex; neighbours share their boundary ray exactly.
  const int pieces = std::max(1, static_cast<int>(std::ceil(sweep / 90.0f - 1e-4f)));
  std::vector<float> angles(static_cast<std::size_t>(pieces) + 1);
  std::vector<StPoint> exits(angles.size());
  for (int i = 0; i <= pieces; ++i) {
    angles[i] = a0 + sweep * static_cast<float>(i) / static_cast<float>(pieces);
    float dx = std::cos(angles[i] * kDegToRad), dy = std::sin(angles[i] * kDegToRad);
    // The cosine of 90 degrees comes out as a tiny non-zero number. With a pivot at s = 0 a tiny
    // negative dx would make ray_exit() stop at distance 0, collapsing the exit point onto the
    // pivot, so near-zero components are made exactly zero.
    if (std::abs(dx) < 1e-6f) dx = 0;
    if (std::abs(dy) < 1e-6f) dy = 0;
    exits[i] = ray_exit(pivot, dx, dy);
  }
  static constexpr StPoint kCorners[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  std::vector<StPolygon> out;
  for (int i = 0; i < pieces; ++i) {
    // Each piece runs from the pivot to its first exit, round the square's corners between the two
    // rays, and to its second exit. For Radial360 from the top, a counter-clockwise quarter gives
    // (0.5, 0.5), (0.5, 1), (0, 1), (0, 0.5).
    StPolygon poly = {pivot, exits[i]};
    std::array<std::pair<float, StPoint>, 4> inside;
    int count = 0;
    for (const StPoint& c : kCorners) {
      const float dx = c.s - pivot.s, dy = c.t - pivot.t;
      // A corner that is itself the pivot has no direction, and it is already in the polygon.
      if (dx == 0 && dy == 0) continue;
      float a = std::atan2(dy, dx) * kRadToDeg;
      // Brings the corner's angle into the full turn that starts at this piece's first ray, so it
      // can be compared even though atan2 stops at 180 degrees. The strict comparisons below leave
      // out corners on a boundary ray, where an exit point already stands.
      a -= 360.0f * std::floor((a - angles[i]) / 360.0f);
      if (a > angles[i] && a < angles[i + 1]) inside[count++] = {a, c};
    }
    for (int k = 1; k < count; ++k)  // at most four corners: insertion sort by angle
      for (int j = k; j > 0 && inside[j].first < inside[j - 1].first; --j)
        std::swap(inside[j], inside[j - 1]);
    for (int k = 0; k < count; ++k) poly.push_back(inside[k].second);
    poly.push_back(exits[i + 1]);
    out.push_back(std::move(poly));
  }
  return out;
}

}  // namespace

const char* fill_instruction_set() {
  return detail::fill_instruction_set();
}
void use_baseline_fills(bool on) {
  detail::use_baseline_fills(on);
}

// Scales a pixel rectangle to texture coordinates without flipping it: x 16, width 16 in a texture
// 64 wide gives u 0.25, width 0.25. An empty texture gets the full range, which also avoids
// dividing by zero.
Rect sprite_uv(const Image& texture, Rect pixels) {
  if (texture.empty()) return {0, 0, 1, 1};
  const float w = static_cast<float>(texture.width), h = static_cast<float>(texture.height);
  return {pixels.x / w, pixels.y / h, pixels.width / w, pixels.height / h};
}

// Unlike to_screen(), this keeps y up, measured from the target's bottom. The z it returns is the
// clip-space w, not a depth-buffer value; under a perspective projection it is negative for a
// point behind the eye, whose x and y are then mirrored and of no use for placing things.
Vec3 project_to_screen(const Mat4& view_projection, PixelRect viewport, Vec3 world) {
  const Vec4 c = view_projection.transform({world.x, world.y, world.z, 1});
  const float w = std::abs(c.w) < 1e-12f ? 1e-12f : c.w;
  return {static_cast<float>(viewport.x) + (c.x / w + 1) * 0.5f * viewport.width,
          static_cast<float>(viewport.y) + (c.y / w + 1) * 0.5f * viewport.height, c.w};
}

// What one worker produces for its share of a mesh. Having its own triangle list and counters lets
// it run without touching stats_ or the shared draw list; draw_mesh() adds the results together
// afterwards.
struct Rasterizer::TriangleBatch {
  std::vector<detail::Triangle>* triangles = nullptr;  // kept by the draw list
  DrawStats stats;
  bool bad_index = false;
};

// Viewport and clip start as the whole target. The target is held by pointer, and since the
// destructor flushes, it has to outlive this object.
Rasterizer::Rasterizer(RenderTarget& target)
    : target_(&target), viewport_(target.bounds()), clip_(target.bounds()) {}

Rasterizer::~Rasterizer() {
  flush();
}

// Waiting draws are carried out by the old tile renderer before the switch. Passing null returns
// to filling at once.
void Rasterizer::draw_in_tiles(TileRenderer* tiles) {
  flush();
  tiles_ = tiles;
}

void Rasterizer::flush() {
  if (!tiles_) return;
  // Draws of another target still waiting keep their depth: that target's own flush was to
  // say whether it may go.
  tiles_->draw_recorded(depth_kept_ || tiles_->draws().target() != &target_->color());
}

// Matters for recorded draws, which read their resources after the draw call has returned. When
// filling at once there is nothing to wait for, and the reference is dropped on return.
void Rasterizer::keep_until_drawn(std::shared_ptr<const void> resource) {
  if (tiles_) tiles_->draws().keep(std::move(resource));
}

// Has to come before the shapes of a draw are added, because it may first carry out everything the
// list holds for another target. When filling at once it does nothing.
void Rasterizer::begin_draw(const detail::PixelPipeline& pipeline) {
  if (!tiles_) return;
  detail::DrawList& list = tiles_->draws();
  // Draws of another target still waiting go first.
  if (list.target() && list.target() != pipeline.color) tiles_->draw_recorded();
  list.add_pipeline(pipeline);
}

// Fills the triangle now or records it. False means it was rejected, for which callers leave it
// out of triangles_rasterized; when recording, true means setup succeeded, not that pixels have
// been written yet.
bool Rasterizer::fill(const detail::ScreenVertex& a, const detail::ScreenVertex& b,
                      const detail::ScreenVertex& c, const detail::PixelPipeline& p) {
  if (!tiles_) return detail::rasterize_triangle(a, b, c, p);
  detail::Triangle t;
  if (!detail::setup_triangle(a, b, c, p, t)) return false;
  tiles_->draws().add_triangle(t);
  return true;
}

bool Rasterizer::fill_or_keep(const detail::ScreenVertex& a, const detail::ScreenVertex& b,
                              const detail::ScreenVertex& c, const detail::PixelPipeline& p,
                              TriangleBatch* batch) {
  if (!batch) return fill(a, b, c, p);
  detail::Triangle t;
  if (!detail::setup_triangle(a, b, c, p, t)) return false;
  // A triangle that covers no rows is not stored, yet still returns true and so counts as
  // rasterized.
  if (t.row_begin < t.row_end) batch->triangles->push_back(t);
  return true;
}

void Rasterizer::clear(PixelRect area, Color color, float depth) {
  if (!tiles_) {
    target_->clear(area, color, depth);
    return;
  }
  // Only the target's bounds limit a recorded clear; viewport_ and clip_ play no part.
  const PixelRect r = intersect(area, target_->bounds());
  if (r.empty()) return;
  detail::PixelPipeline p;
  p.color = &target_->color();
  p.depth = target_->depth_row(0);
  to_rows(target_->bounds(), target_->height(), p);
  begin_draw(p);
  const Rgba8 c = to_rgba8(color);
  // Red goes in the lowest byte, so opaque red is 0xFF0000FF. Alpha is widened before the shift
  // because an 8-bit value is promoted to int, where a large alpha shifted by 24 would not fit.
  const std::uint32_t px = c.r | (c.g << 8) | (c.b << 16) | (static_cast<std::uint32_t>(c.a) << 24);
  tiles_->draws().add_clear(
      {r.x, r.x_max(), target_->height() - r.y_max(), target_->height() - r.y}, true, px, true,
      depth);
}

void Rasterizer::clear_depth(PixelRect area, float depth) {
  const PixelRect r = intersect(area, target_->bounds());
  if (r.empty()) return;
  const int row0 = target_->height() - r.y_max(), row1 = target_->height() - r.y;
  if (!tiles_) {
    // Full-width rows follow one another in the depth buffer, so a single fill covers them. A
    // narrower area has to leave the columns beside it alone and goes row by row.
    if (r.width == target_->width()) {  // whole rows: one block
      detail::fill_depth(target_->depth_row(row0),
                         static_cast<std::size_t>(r.width) * static_cast<std::size_t>(row1 - row0),
                         depth);
      return;
    }
    for (int row = row0; row < row1; ++row)
      detail::fill_depth(target_->depth_row(row) + r.x, static_cast<std::size_t>(r.width), depth);
    return;
  }
  detail::PixelPipeline p;
  p.color = &target_->color();
  p.depth = target_->depth_row(0);
  to_rows(target_->bounds(), target_->height(), p);
  begin_draw(p);
  // The same call as in clear(), with the colour part switched off so that only depth changes.
  tiles_->draws().add_clear({r.x, r.x_max(), row0, row1}, false, 0, true, depth);
}

void Rasterizer::set_viewport(PixelRect viewport) {
  viewport_ = viewport;
}
void Rasterizer::set_clip(PixelRect clip) {
  clip_ = clip;
}

void Rasterizer::draw_mesh(const Mesh& mesh, const Mat4& model, const Mat4& view_projection,
                           const Material& material, const Lighting& lighting) {
  const std::size_t n = mesh.positions.size();
  const bool sizes_ok = (mesh.normals.empty() || mesh.normals.size() == n) &&
                        (mesh.uvs.empty() || mesh.uvs.size() == n) &&
                        (mesh.colors.empty() || mesh.colors.size() == n) &&
                        mesh.indices.size() % 3 == 0;
  if (!sizes_ok) {
    // The last mesh complained about is remembered by address, so drawing the same faulty mesh
    // every frame logs once. The out-of-range warning at the end shares this memory.
    if (last_bad_mesh_ != &mesh)
      log_warning("render: mesh with ", n, " positions has mismatched attribute arrays or ",
                  mesh.indices.size(), " indices (not a multiple of 3); not drawn");
    last_bad_mesh_ = &mesh;
    return;
  }
  const Mat4 mvp = view_projection * model;
  const bool lit = material.lit && !mesh.normals.empty();
  const bool vertex_colors = lit || !mesh.colors.empty();

  // Normals go through the inverse transpose so that non-uniform scale keeps them upright.
  Mat4 normal_matrix = model.inverse();
  // The light's direction is the way it travels, so it is negated to point from the surface to the
  // light. Light travelling along (0, -1, 0) reaches an upward normal with a cosine of 1.
  Vec3 to_light = (-lighting.direction).normalized();
  const Color lc = lighting.color;
  const float li = lighting.intensity;

  // All four arrays are sized before work is shared out: transform(i) writes only slot i of each,
  // which lets parts run side by side without locks. Their storage is reused from one mesh to the
  // next.
  vertices_.resize(n);
  outcodes_.resize(n);
  sides_.resize(n);
  screen_.resize(n);
  const int height = target_->height();
  auto transform = [&](std::size_t i) {
    const Vec3 p = mesh.positions[i];
    const Vec4 c = mvp.transform({p.x, p.y, p.z, 1});
    ClipVertex& v = vertices_[i];
    v.x = c.x;
    v.y = c.y;
    v.z = c.z;
    v.w = c.w;
    if (!mesh.uvs.empty()) {
      v.u = mesh.uvs[i].x;
      v.v = mesh.uvs[i].y;
    } else {
      v.u = v.v = 0;
    }
    if (vertex_colors) {
      Color col = material.color;
      if (!mesh.colors.empty()) {
        const Color& vc = mesh.colors[i];
        col = {col.r * vc.r, col.g * vc.g, col.b * vc.b, col.a * vc.a};
      }
      if (lit) {
        const Vec3 nm = mesh.normals[i];
        // Row `k` of the inverse transpose is column `k` of the inverse.
        const Vec3 nw = Vec3{normal_matrix.m[0][0] * nm.x + normal_matrix.m[0][1] * nm.y +
                                 normal_matrix.m[0][2] * nm.z,
                             normal_matrix.m[1][0] * nm.x + normal_matrix.m[1][1] * nm.y +
                                 normal_matrix.m[1][2] * nm.z,
                             normal_matrix.m[2][0] * nm.x + normal_matrix.m[2][1] * nm.y +
                                 normal_matrix.m[2][2] * nm.z}
                            .normalized();
        // Faces turned away from the light would give a negative cosine, so they are held at zero
        // and keep just the ambient part.
        const float diffuse = std::max(0.0f, dot(nw, to_light)) * li;
        col.r *= lighting.ambient.r + lc.r * diffuse;
        col.g *= lighting.ambient.g + lc.g * diffuse;
        col.b *= lighting.ambient.b + lc.b * diffuse;
      }
      v.r = col.r;
      v.g = col.g;
      v.b = col.b;
      v.a = col.a;
    } else {
      // White leaves colour to the tint set on the pipeline below.
      v.r = v.g = v.b = v.a = 1;
    }
    // Most triangles share their vertices with several others: each vertex is classified and,
    // when inside every plane, projected once.
    outcodes_[i] = outcode(v);
    // Other slots keep stale values from earlier draws. draw_range() reads screen_ only for
    // triangles whose three outcodes are all 0.
    if (outcodes_[i] == 0) screen_[i] = to_screen(v, viewport_, height);
    // These bits test the viewport's real edges, without the guard band. A triangle with all
    // corners at x = 2w has outcode 0, being within 4w, yet cannot touch the viewport and is
    // dropped through this.
    sides_[i] = static_cast<std::uint8_t>((v.x > v.w ? 1 : 0) | (v.x < -v.w ? 2 : 0) |
                                          (v.y > v.w ? 4 : 0) | (v.y < -v.w ? 8 : 0));
  };
  const std::size_t triangles = mesh.indices.size() / 3;
  WorkerPool* workers = tiles_ && tiles_->threads() > 1 && triangles >= kSplitTriangles
                            ? &tiles_->workers()
                            : nullptr;
  if (workers && n >= kSplitVertices) {
    // Rounds up so that the remainder gets its own part: 10000 vertices make 10 parts, the last
    // holding 784.
    const int parts = static_cast<int>((n + kPartVertices - 1) / kPartVertices);
    workers->run(parts, [&](int part) {
      const std::size_t end = std::min(n, (static_cast<std::size_t>(part) + 1) * kPartVertices);
      for (std::size_t i = static_cast<std::size_t>(part) * kPartVertices; i < end; ++i)
        transform(i);
    });
  } else {
    for (std::size_t i = 0; i < n; ++i) transform(i);
  }

  detail::PixelPipeline p;
  p.color = &target_->color();
  to_rows(intersect(intersect(viewport_, clip_), target_->bounds()), target_->height(), p);
  p.texture = material.texture;
  p.bilinear = material.filter == TextureFilter::Bilinear;
  p.repeat = material.wrap == TextureWrap::Repeat;
  p.vertex_colors = vertex_colors;
  set_tint(p, material.color);
  p.blend = material.blend == BlendMode::AlphaBlend;
  p.depth_test = material.depth_test;
  p.depth_write = material.depth_write;
  p.depth = target_->depth_row(0);
  p.perspective = true;
  // Clamped first because converting a float outside the range of an 8-bit integer is undefined.
  // The fraction is cut off: 0.5 becomes 127.
  p.alpha_cutoff = static_cast<std::uint8_t>(std::clamp(material.alpha_cutoff, 0.0f, 1.0f) * 255);
  // Determinant of the model's upper 3x3 part. A negative one, as from a scale of (-1, 1, 1),
  // mirrors the mesh and reverses its winding on screen, so the sides to cull are exchanged below
  // to keep the same faces visible.
  const float det =
      model.m[0][0] * (model.m[1][1] * model.m[2][2] - model.m[2][1] * model.m[1][2]) -
      model.m[1][0] * (model.m[0][1] * model.m[2][2] - model.m[2][1] * model.m[0][2]) +
      model.m[2][0] * (model.m[0][1] * model.m[1][2] - model.m[1][1] * model.m[0][2]);
  const bool mirrored = det < 0;
  switch (material.culling) {
    case FaceCulling::None:
      p.cull = 0;
      break;
    case FaceCulling::Back:
      p.cull = mirrored ? 2 : 1;
      break;
    case FaceCulling::Front:
      p.cull = mirrored ? 1 : 2;
      break;
  }
  begin_draw(p);
  // Triangles [first, last) into `batch` (null: filled at once or recorded now).
  auto draw_range = [&](std::size_t first, std::size_t last, TriangleBatch* batch) {
    bool bad = false;
    for (std::size_t t = first; t < last; ++t) {
      const std::uint32_t i0 = mesh.indices[3 * t], i1 = mesh.indices[3 * t + 1],
                          i2 = mesh.indices[3 * t + 2];
      if (i0 >= n || i1 >= n || i2 >= n) {
        // Such an index would read past the per-vertex arrays. The triangle is skipped without
        // being counted, and the caller logs after all parts are done.
        bad = true;
        continue;
      }
      const std::uint8_t oa = outcodes_[i0], ob = outcodes_[i1], oc = outcodes_[i2];
      // Wholly beyond one plane, or beyond one side of the viewport (a half-space through
      // the eye, so also for corners behind it): no pixel, and no clipping to find that out.
      const bool outside = (oa & ob & oc) != 0 || (sides_[i0] & sides_[i1] & sides_[i2]) != 0;
      if (!outside && (oa | ob | oc) != 0) {  // to be clipped
        // draw_triangle() does its own counting, so this path leaves before the counters below.
        draw_triangle(vertices_[i0], vertices_[i1], vertices_[i2], p, viewport_, batch);
        continue;
      }
      DrawStats& stats = batch ? batch->stats : stats_;
      ++stats.triangles_submitted;
      if (!outside && fill_or_keep(screen_[i0], screen_[i1], screen_[i2], p, batch))
        ++stats.triangles_rasterized;
    }
    return bad;
  };
  bool bad_index = false;
  if (workers) {
    // Parts set up side by side, then recorded in the mesh's order: the same draws as one
    // thread records.
    const std::size_t parts = (triangles + kPartTriangles - 1) / kPartTriangles;
    // Grown but not shrunk, so batches are reused between meshes. That is why each worker resets
    // its counters and overwrites bad_index.
    if (batches_.size() < parts) batches_.resize(parts);
    detail::DrawList& list = tiles_->draws();
    // Requested after begin_draw(), which may carry out the list's earlier contents. The workers
    // fill these vectors through the batch pointers, and add_parts() may run only once they have
    // all finished.
    const std::span<std::vector<detail::Triangle>> storage = list.part_storage(parts);
    workers->run(static_cast<int>(parts), [&](int part) {
      TriangleBatch& batch = batches_[static_cast<std::size_t>(part)];
      batch.triangles = &storage[static_cast<std::size_t>(part)];
      batch.stats = {};
      const std::size_t first = static_cast<std::size_t>(part) * kPartTriangles;
      batch.bad_index = draw_range(first, std::min(triangles, first + kPartTriangles), &batch);
    });
    list.add_parts();
    for (std::size_t part = 0; part < parts; ++part) {
      const TriangleBatch& batch = batches_[part];
      stats_.triangles_submitted += batch.stats.triangles_submitted;
      stats_.triangles_rasterized += batch.stats.triangles_rasterized;
      bad_index = bad_index || batch.bad_index;
    }
  } else {
    bad_index = draw_range(0, triangles, nullptr);
  }
  if (bad_index && last_bad_mesh_ != &mesh) {
    log_warning("render: mesh with ", n, " positions has indices out of range; those triangles ",
                "are skipped");
    last_bad_mesh_ = &mesh;
  }
}

// Clips one triangle in clip space, projects what is left and submits it. The outcodes are worked
// out here again because quads arrive without any. However many pieces clipping makes, the
// triangle counts once as submitted and at most once as rasterized.
void Rasterizer::draw_triangle(const ClipVertex& a, const ClipVertex& b, const ClipVertex& c,
                               const detail::PixelPipeline& p, PixelRect viewport,
                               TriangleBatch* batch) {
  DrawStats& stats = batch ? batch->stats : stats_;
  ++stats.triangles_submitted;
  const std::uint8_t oa = outcode(a), ob = outcode(b), oc = outcode(c);
  if (oa & ob & oc) return;
  const int height = target_->height();
  auto project = [&](const ClipVertex& v) { return to_screen(v, viewport, height); };
  if ((oa | ob | oc) == 0) {
    if (fill_or_keep(project(a), project(b), project(c), p, batch)) ++stats.triangles_rasterized;
    return;
  }
  // Sutherland-Hodgman against each plane some vertex lies outside of.
  const std::uint8_t planes = oa | ob | oc;
  // Each plane adds at most one corner to a convex polygon, so three corners and six planes give
  // at most 9, within the 12 reserved.
  ClipVertex buffer[2][12];
  int count = 3;
  buffer[0][0] = a;
  buffer[0][1] = b;
  buffer[0][2] = c;
  int from = 0;
  for (int plane = 0; plane < kPlaneCount && count >= 3; ++plane) {
    // The two buffers swap roles after each plane that is used. A skipped plane leaves `from`
    // alone, so it keeps naming the latest polygon.
    if (!(planes & (1 << plane))) continue;
    const ClipVertex* in = buffer[from];
    ClipVertex* out = buffer[1 - from];
    int kept = 0;
    for (int i = 0; i < count; ++i) {
      const ClipVertex& cur = in[i];
      const ClipVertex& next = in[(i + 1) % count];
      const float dc = plane_distance(cur, plane), dn = plane_distance(next, plane);
      if (dc >= 0) out[kept++] = cur;
      if ((dc >= 0) != (dn >= 0)) {
        // The signs differ here, so the divisor cannot be zero. With distances 3 and -1, t is
        // 0.75. Interpolating before the division by w keeps texture coordinates and colours
        // correct in perspective.
        const float t = dc / (dc - dn);
        ClipVertex& m = out[kept++];
        m.x = cur.x + (next.x - cur.x) * t;
        m.y = cur.y + (next.y - cur.y) * t;
        m.z = cur.z + (next.z - cur.z) * t;
        m.w = cur.w + (next.w - cur.w) * t;
        m.u = cur.u + (next.u - cur.u) * t;
        m.v = cur.v + (next.v - cur.v) * t;
        m.r = cur.r + (next.r - cur.r) * t;
        m.g = cur.g + (next.g - cur.g) * t;
        m.b = cur.b + (next.b - cur.b) * t;
        m.a = cur.a + (next.a - cur.a) * t;
      }
    }
    count = kept;
    from = 1 - from;
  }
  if (count < 3) return;
  detail::ScreenVertex screen[12];
  // Projection waits until after clipping, since corners behind the eye cannot be divided by w
  // meaningfully.
  for (int i = 0; i < count; ++i) screen[i] = project(buffer[from][i]);
  bool any = false;
  // A convex polygon splits into a fan around its first corner. The fill stands before `|| any` so
  // that short-circuiting cannot skip later pieces after one succeeds.
  for (int i = 1; i + 1 < count; ++i)
    any = fill_or_keep(screen[0], screen[i], screen[i + 1], p, batch) || any;
  if (any) ++stats.triangles_rasterized;
}

void Rasterizer::draw_rect(Rect rect, const QuadStyle& style) {
  // Radial fills are not rectangles, so they take the general quad path, with corners in the order
  // draw_filled_quad() expects.
  if (style.fill_method == FillMethod::Radial90 || style.fill_method == FillMethod::Radial180 ||
      style.fill_method == FillMethod::Radial360) {
    const Vec2 corners[4] = {{rect.x, rect.y},
                             {rect.x, rect.y_max()},
                             {rect.x_max(), rect.y_max()},
                             {rect.x_max(), rect.y}};
    draw_quad(corners, style);
    return;
  }
  const std::vector<StPolygon> visible = fill_polygons(style);
  if (visible.empty()) return;
  // A horizontal or vertical fill is still one rectangle: its corners 0 and 2 span it.
  const StPoint lo = visible[0][0], hi = visible[0][2];
  const float height = static_cast<float>(target_->height());
  detail::PixelPipeline p;
  p.color = &target_->color();
  to_rows(intersect(clip_, target_->bounds()), target_->height(), p);
  p.texture = style.texture;
  p.bilinear = style.filter == TextureFilter::Bilinear;
  p.repeat = style.wrap == TextureWrap::Repeat;
  p.blend = style.blend;
  set_tint(p, style.color);
  const Rect& uv = style.uv;
  // Position and texture coordinates are cut by the same fractions, so a partial fill crops the
  // picture instead of squeezing it. A rect at x = 10, 200 wide, filled horizontally to 0.25 spans
  // x 10 to 60 and the first quarter of the uv width.
  const float left = rect.x + lo.s * rect.width, top = height - (rect.y + hi.t * rect.height);
  const float right = rect.x + hi.s * rect.width, bottom = height - (rect.y + lo.t * rect.height);
  const float u0 = uv.x + lo.s * uv.width, u1 = uv.x + hi.s * uv.width;
  const float v_top = uv.y + hi.t * uv.height, v_bottom = uv.y + lo.t * uv.height;
  if (!tiles_) {
    detail::draw_axis_rect(left, top, right, bottom, u0, u1, v_top, v_bottom, p);
    return;
  }
  begin_draw(p);
  tiles_->draws().add_rect(left, top, right, bottom, u0, u1, v_top, v_bottom);
}

// Takes corners in target pixels with y up and turns them into clip space with w = 1, the reverse
// of to_screen() over the whole target. On a target 200 wide, x = 50 becomes -0.5 and projects
// back to 50. An empty target returns early, before the division.
void Rasterizer::draw_quad(const Vec2 (&corners)[4], const QuadStyle& style) {
  const float w = static_cast<float>(target_->width()), h = static_cast<float>(target_->height());
  if (w <= 0 || h <= 0) return;
  Vec4 clip[4];
  for (int i = 0; i < 4; ++i) clip[i] = {corners[i].x / w * 2 - 1, corners[i].y / h * 2 - 1, 0, 1};
  draw_filled_quad(clip, style, false, false);
}

void Rasterizer::draw_quad_world(const Vec3 (&corners)[4], const Mat4& view_projection,
                                 const QuadStyle& style, bool depth_test) {
  Vec4 clip[4];
  for (int i = 0; i < 4; ++i)
    clip[i] = view_projection.transform({corners[i].x, corners[i].y, corners[i].z, 1});
  draw_filled_quad(clip, style, true, depth_test);
}

void Rasterizer::draw_filled_quad(const Vec4 (&c)[4], const QuadStyle& style, bool world,
                                  bool depth_test) {
  const std::vector<StPolygon> visible = fill_polygons(style);
  if (visible.empty()) return;
  // Screen quads were converted using the target's size, so they have to be projected over the
  // whole target; using viewport_ would shift and scale them. World quads use viewport_ and are
  // also cut to it.
  const PixelRect viewport = world ? viewport_ : target_->bounds();
  detail::PixelPipeline p;
  p.color = &target_->color();
  to_rows(intersect(world ? intersect(viewport_, clip_) : clip_, target_->bounds()),
          target_->height(), p);
  p.texture = style.texture;
  p.bilinear = style.filter == TextureFilter::Bilinear;
  p.repeat = style.wrap == TextureWrap::Repeat;
  p.blend = style.blend;
  set_tint(p, style.color);
  p.depth_test = world && depth_test;
  p.depth = p.depth_test ? target_->depth_row(0) : nullptr;
  p.perspective = world;
  // Both sides are drawn, so the winding of the caller's corners does not matter.
  p.cull = 0;
  begin_draw(p);
  const Rect& uv = style.uv;
  // Corners: bottom-left (s 0, t 0), top-left (0, 1), top-right (1, 1), bottom-right (1, 0).
  auto at = [&](StPoint q) {
    // Weights of the four corners, which add up to 1. At (0.5, 1) the two top corners get 0.5
    // each, the middle of the top edge. Interpolating w as well keeps world quads right in
    // perspective.
    const float w00 = (1 - q.s) * (1 - q.t), w01 = (1 - q.s) * q.t, w11 = q.s * q.t,
                w10 = q.s * (1 - q.t);
    ClipVertex v;
    v.x = c[0].x * w00 + c[1].x * w01 + c[2].x * w11 + c[3].x * w10;
    v.y = c[0].y * w00 + c[1].y * w01 + c[2].y * w11 + c[3].y * w10;
    v.z = c[0].z * w00 + c[1].z * w01 + c[2].z * w11 + c[3].z * w10;
    v.w = c[0].w * w00 + c[1].w * w01 + c[2].w * w11 + c[3].w * w10;
    v.u = uv.x + q.s * uv.width;
    v.v = uv.y + q.t * uv.height;
    v.r = v.g = v.b = v.a = 1;
    return v;
  };
  for (const StPolygon& poly : visible) {
    const ClipVertex first = at(poly[0]);
    ClipVertex prev = at(poly[1]);
    for (std::size_t i = 2; i < poly.size(); ++i) {
      const ClipVertex next = at(poly[i]);
      // Each polygon is a fan around its first point, which for radial fills is the pivot.
      // draw_triangle() gets no batch, so its pieces are filled or recorded directly.
      draw_triangle(first, prev, next, p, viewport);
      prev = next;
    }
  }
}

// Draws a coverage bitmap in one colour, limited by clip_ and the target but not by viewport_.
// `top` is measured upwards from the target's bottom and is turned into a row counted from the
// top: 90 on a target 100 high is row 10.
void Rasterizer::draw_mask(const std::uint8_t* coverage, int width, int height, int stride, int x,
                           int top, Color color) {
  if (!coverage || width <= 0 || height <= 0) return;
  detail::PixelPipeline p;
  p.color = &target_->color();
  to_rows(intersect(clip_, target_->bounds()), target_->height(), p);
  set_tint(p, color);
  if (!tiles_) {
    detail::draw_coverage(coverage, width, height, stride, x, target_->height() - top, p);
    return;
  }
  begin_draw(p);
  tiles_->draws().add_mask(coverage, width, height, stride, x, target_->height() - top);
}

}  // namespace engine
