// Rasterizer: draws triangles, 2D quads and masks into a RenderTarget, in software.
//
// 3D: positions go through a model-view-projection matrix to clip space (left-handed,
// depth -1..1), are clipped against the near and far planes, and land in the viewport.
// Depth test "less", perspective-correct texture coordinates and colours, straight-alpha
// src-over blending. 2D: screen pixels with y up from the bottom of the target.
// Everything is limited to the target, the clip rectangle and (for 3D) the viewport.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/image/image.h"
#include "engine/math/math.h"
#include "engine/render/mesh.h"
#include "engine/render/render_target.h"

namespace engine {

namespace detail {
struct PixelPipeline;
struct ScreenVertex;
}  // namespace detail

class TileRenderer;

enum class TextureFilter { Nearest, Bilinear };
enum class TextureWrap { Clamp, Repeat };
enum class BlendMode { Opaque, AlphaBlend };  // Opaque writes alpha 255
enum class FaceCulling { None, Back, Front };

struct Material {
  Color color = Color::white();    // multiplies the texture and the vertex colours
  const Image* texture = nullptr;  // RGBA; sampled with v up, see Mesh
  TextureFilter filter = TextureFilter::Bilinear;
  TextureWrap wrap = TextureWrap::Repeat;
  BlendMode blend = BlendMode::Opaque;
  FaceCulling culling = FaceCulling::Back;
  bool depth_test = true;
  bool depth_write = true;
  float alpha_cutoff = 0;  // pixels whose alpha falls below are not drawn (0: none)
  bool lit = false;        // apply the draw's Lighting (needs normals)
};

// One directional light with an ambient term, applied per vertex.
struct Lighting {
  Vec3 direction = {0.3f, -1.0f, 0.5f};  // the way the light travels
  Color color = Color::white();
  float intensity = 1.0f;
  Color ambient = {0.35f, 0.35f, 0.35f, 1};
};

// How a filled picture reveals itself as its amount goes from 0 to 1.
enum class FillMethod { None, Horizontal, Vertical, Radial90, Radial180, Radial360 };

// fill_origin, by method:
//   Horizontal: 0 left, 1 right.             Vertical: 0 bottom, 1 top.
//   Radial90 (pivot at a corner): 0 bottom-left, 1 top-left, 2 top-right, 3 bottom-right.
//   Radial180 (pivot at an edge's middle): 0 bottom, 1 left, 2 top, 3 right.
//   Radial360 (pivot at the centre; where the sweep starts): 0 bottom, 1 right, 2 top, 3 left.
// Radial sweeps are measured in the quad's own unit square.
struct QuadStyle {
  Color color = Color::white();
  const Image* texture = nullptr;
  Rect uv = {0, 0, 1, 1};  // the part of the texture shown (a sprite), v up
  TextureFilter filter = TextureFilter::Bilinear;
  TextureWrap wrap = TextureWrap::Clamp;
  bool blend = true;  // src-over; false replaces the pixels (alpha 255)
  FillMethod fill_method = FillMethod::None;
  float fill_amount = 1;
  int fill_origin = 0;
  bool fill_clockwise = true;
};

// The uv rectangle of a sprite given in texture pixels (x from the left, y up from the bottom).
Rect sprite_uv(const Image& texture, Rect pixels);

// A world position seen by a camera: x and y in target pixels (y up), z the distance in front
// of the camera (clip w; negative behind it).
Vec3 project_to_screen(const Mat4& view_projection, PixelRect viewport, Vec3 world);

// The instruction set of the triangle fill loops: "avx2" where the processor has it, else
// "sse2" (the baseline). Both draw the same bits; tests compare them by limiting the fills to
// the baseline.
const char* fill_instruction_set();
void use_baseline_fills(bool on);

struct DrawStats {
  std::size_t triangles_submitted = 0;
  std::size_t triangles_rasterized = 0;  // after culling and clipping
};

class Rasterizer {
 public:
  explicit Rasterizer(RenderTarget& target);
  ~Rasterizer();  // draws what is still recorded
  Rasterizer(const Rasterizer&) = delete;
  Rasterizer& operator=(const Rasterizer&) = delete;

  RenderTarget& target() { return *target_; }

  // From now on the draws are recorded into `tiles` and drawn by its threads at flush() (or
  // when the rasterizer goes); nullptr draws at once (the default). The picture is the same
  // either way. While draws are recorded the target is not to be read or changed directly,
  // and what they draw with (textures, meshes' pictures) must live until the flush.
  void draw_in_tiles(TileRenderer* tiles);
  void flush();
  // Whether the target's depth is to hold what the draws leave in it (the default). When
  // nothing reads it afterwards, off lets the tiles whose depth is cleared before anything
  // uses it (one clear or, as with two eyes side by side, several) keep it in a buffer of the
  // thread drawing them, in the cache: the target's depth is then left as it was. Drawing at
  // once, and draws flushed by another target's, always keep it.
  void set_depth_kept(bool kept) { depth_kept_ = kept; }
  // Holds something a recorded draw reads (a picture) until it has been drawn.
  void keep_until_drawn(std::shared_ptr<const void> resource);

  // Clears an area (clipped to the target) in order with the draws: colour and depth, or
  // depth only.
  void clear(PixelRect area, Color color, float depth = 1.0f);
  void clear_depth(PixelRect area, float depth = 1.0f);

  // The area that clip space maps to (whole target at first). One eye per half in a
  // split-screen view.
  void set_viewport(PixelRect viewport);
  PixelRect viewport() const { return viewport_; }
  // Limits all drawing, 2D and 3D (whole target at first).
  void set_clip(PixelRect clip);
  void reset_clip() { set_clip(target_->bounds()); }
  PixelRect clip() const { return clip_; }

  // `model` places the mesh in the world (normals and lighting use it); view_projection
  // takes world to clip space. A model matrix that mirrors flips which side is the front.
  void draw_mesh(const Mesh& mesh, const Mat4& model, const Mat4& view_projection,
                 const Material& material, const Lighting& lighting = {});

  // 2D in target pixels, y up. An axis-aligned rectangle (the fast path) or any four corners
  // in the order bottom-left, top-left, top-right, bottom-right (rotated or sheared quads).
  void draw_rect(Rect rect, const QuadStyle& style);
  void draw_quad(const Vec2 (&corners)[4], const QuadStyle& style);
  // A picture element placed in the world (corners as for draw_quad), seen from both sides;
  // depth-tested against the scene but never writing depth.
  void draw_quad_world(const Vec3 (&corners)[4], const Mat4& view_projection,
                       const QuadStyle& style, bool depth_test = true);

  // An 8-bit coverage mask (glyphs) tinted with `color`, its top-left pixel at (x, top) with
  // top in y-up pixels: the mask's first row covers y = top - 1 .. top.
  void draw_mask(const std::uint8_t* coverage, int width, int height, int stride, int x, int top,
                 Color color);

  const DrawStats& stats() const { return stats_; }
  void reset_stats() { stats_ = {}; }

 private:
  struct ClipVertex {
    float x, y, z, w;
    float u, v;
    float r, g, b, a;
  };
  // Triangles of one part of a mesh set up on a worker thread, recorded in order later.
  struct TriangleBatch;
  // Clips one clip-space triangle, projects it into `viewport` and fills it, or sets it up
  // into `batch` when one is given.
  void draw_triangle(const ClipVertex& a, const ClipVertex& b, const ClipVertex& c,
                     const detail::PixelPipeline& pipeline, PixelRect viewport,
                     TriangleBatch* batch = nullptr);
  void draw_filled_quad(const Vec4 (&clip_corners)[4], const QuadStyle& style, bool world,
                        bool depth_test);
  // The pipeline of the draw starting now (recorded when drawing in tiles).
  void begin_draw(const detail::PixelPipeline& pipeline);
  // Fills one screen triangle at once or records it; false when culled or without area.
  bool fill(const detail::ScreenVertex& a, const detail::ScreenVertex& b,
            const detail::ScreenVertex& c, const detail::PixelPipeline& pipeline);
  // fill(), or sets the triangle up into `batch` when one is given.
  bool fill_or_keep(const detail::ScreenVertex& a, const detail::ScreenVertex& b,
                    const detail::ScreenVertex& c, const detail::PixelPipeline& pipeline,
                    TriangleBatch* batch);

  RenderTarget* target_;
  PixelRect viewport_;
  PixelRect clip_;
  DrawStats stats_;
  const Mesh* last_bad_mesh_ = nullptr;
  std::vector<ClipVertex> vertices_;          // reused between draws, as are the three below
  std::vector<std::uint8_t> outcodes_;        // the planes each vertex lies outside of
  std::vector<detail::ScreenVertex> screen_;  // where outcodes_ is 0: the vertex projected
  std::vector<std::uint8_t> sides_;           // the sides of the viewport each vertex lies past
  std::vector<TriangleBatch> batches_;
  TileRenderer* tiles_ = nullptr;
  bool depth_kept_ = true;
};

}  // namespace engine
