// The pixel stage shared by every draw: one triangle in screen space, spans of pixels.
#pragma once

#include <cstdint>

#include "engine/image/image.h"

namespace engine::detail {

// A projected vertex. x right and y down from the target's top-left corner, in pixels; the
// attributes are divided by clip w so that they vary linearly across the screen.
struct ScreenVertex {
  float x, y;
  float z;      // window depth 0..1
  float inv_w;  // 1 / clip w (1 for flat 2D)
  float u_w, v_w;
  float r_w, g_w, b_w, a_w;  // read only with vertex colours
};

struct PixelPipeline {
  Image* color = nullptr;
  float* depth = nullptr;  // same size as color; may be null when neither test nor write
  // Pixels that may change: columns [x0, x1), rows from the top [row0, row1).
  int x0 = 0, x1 = 0, row0 = 0, row1 = 0;
  const Image* texture = nullptr;
  bool bilinear = true;
  bool repeat = false;
  bool vertex_colors = false;
  std::uint8_t tint[4] = {255, 255, 255, 255};  // uniform colour when !vertex_colors
  bool blend = false;
  bool depth_test = false;
  bool depth_write = false;
  bool perspective = true;
  std::uint8_t alpha_cutoff = 0;
  int cull = 0;  // 0 none, 1 drop back faces, 2 drop front faces
};

struct Triangle;
struct FillWindow;

// Prepares one triangle for filling; returns whether it survived culling and had area (it
// may still cover no pixel of the pipeline's area: then its rows are empty).
bool setup_triangle(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c,
                    const PixelPipeline& pipeline, Triangle& out);
// Fills the pixels of a prepared triangle that lie in `window` (inside the pipeline's area).
void fill_triangle(const Triangle& triangle, const PixelPipeline& pipeline,
                   const FillWindow& window);

// Draws one triangle at once; returns whether it survived culling and had area.
bool rasterize_triangle(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c,
                        const PixelPipeline& pipeline);

// An axis-aligned rectangle of screen space [left, right) x [top, bottom) (rows from the top)
// showing texture coordinates u0..u1 left to right and v_top..v_bottom top to bottom. Same
// pixel coverage and sampling as two triangles would give, without per-pixel interpolation.
void draw_axis_rect(float left, float top, float right, float bottom, float u0, float u1,
                    float v_top, float v_bottom, const PixelPipeline& pipeline);

// Whether the pixels draw_axis_rect fills for that rectangle include all of columns
// [x0, x1) x rows [row0, row1).
bool axis_rect_covers(float left, float top, float right, float bottom, int x0, int x1, int row0,
                      int row1);

// Coverage mask blend (text): tint[] is the colour, coverage scales its alpha.
void draw_coverage(const std::uint8_t* coverage, int width, int height, int stride, int x, int row,
                   const PixelPipeline& pipeline);

// Sets `count` floats from `first` to `value`. A large area (a whole screen's depth) goes
// straight to memory past the caches, which saves reading in what is about to be replaced.
void fill_depth(float* first, std::size_t count, float value);

// Restricts the fill loops to the baseline instruction set (tests compare the two).
void use_baseline_fills(bool on);
// "avx2" or "sse2": the fill loops in use.
const char* fill_instruction_set();

}  // namespace engine::detail
