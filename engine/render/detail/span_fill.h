// The triangle fill loops: one set per instruction set, each specialised per pixel state and
// chosen once per triangle. The loops themselves live in span_fill.inc, compiled once for the
// SSE2 baseline (four pixels per step) and once for AVX2 (eight), picked at run time.
#pragma once

#include <cstddef>
#include <cstdint>

// Only plain data crosses into the loops: the AVX2 copy must not emit inline functions of
// shared headers, which the linker could pick for code running on processors without AVX2.
namespace engine::detail {

inline constexpr int kSubPixels = 16;  // vertex positions snap to 1/16 pixel

struct Edge {
  std::int64_t a, b, c;  // E(X, Y) = a X + b Y + c in sub-pixel units
  std::int64_t bias;     // inside when E >= bias (0 on owned edges, 1 otherwise)
  // For walking the edge down the rows (see the fill loops): 16 |a| (1 when a is 0), the step
  // of one row, 16 b, as a quotient and remainder of it, and its reciprocal.
  std::int64_t divisor, row_q, row_rem;
  double inv_divisor;
};

// A value that varies linearly over the screen: at pixel centre (x + .5, y + .5) it is
// v0 + dx (x + .5 - x0) + dy (y + .5 - y0).
struct Plane {
  float v0, dx, dy;
};

// A triangle ready to fill: edges, the rows and columns its pixels can lie in (already
// limited to its pipeline's area) and its attribute planes.
struct Triangle {
  Edge edges[3];
  int row_begin, row_end;  // [begin, end)
  int col_begin, col_end;  // [begin, end)
  float x0, y0;            // vertex 0 in pixels, the planes' origin
  Plane z, iw, uw, vw, r, g, b, a;
};

// What a triangle is drawn with, as plain pointers and numbers.
struct FillState {
  std::uint8_t* pixels;        // RGBA rows from the top
  float* depth;                // one float per pixel; null when depth is neither tested nor written
  int width;                   // pixels per row of both
  int x0, x1, row0, row1;      // the draw's area: columns [x0, x1), rows [row0, row1)
  const std::uint8_t* texels;  // null for a flat colour
  std::size_t texel_stride;
  int texture_width, texture_height;
  bool repeat;
  bool perspective;
  std::uint8_t tint[4];
  std::uint8_t alpha_cutoff;
};

// Pixels one fill may write: columns [x0, x1), rows [row0, row1), inside the pipeline's area.
// Spans are still found against the pipeline's own area, so a window cuts a triangle's
// pixels without changing any of them.
struct FillWindow {
  int x0, x1, row0, row1;
};

using TriangleFill = void (*)(const Triangle&, const FillState&, const FillWindow&);

// The variants' table: texture (none, nearest, bilinear) x colour (white, uniform tint,
// vertex colours) x depth (none, test, test and write, write) x blend x alpha cutoff.
inline constexpr int kFillVariants = 3 * 3 * 4 * 2 * 2;
constexpr int fill_index(int texture, int colour, int depth, bool blend, bool cutoff) {
  return (((texture * 3 + colour) * 4 + depth) * 2 + (blend ? 1 : 0)) * 2 + (cutoff ? 1 : 0);
}

// Rows blended src-over what is there: one colour, a picture's row, or one colour whose alpha
// each pixel's coverage (0..255) scales (text).
struct RowBlends {
  void (*colour)(std::uint32_t* dst, int n, std::uint32_t colour);
  void (*picture)(std::uint32_t* dst, const std::uint32_t* src, int n);
  void (*coverage)(std::uint32_t* dst, const std::uint8_t* coverage, int n, std::uint32_t colour);
};

// The tables; avx2 is null where the build has no AVX2 variant.
const TriangleFill* triangle_fills_sse2();
const TriangleFill* triangle_fills_avx2();
const RowBlends* row_blends_sse2();
const RowBlends* row_blends_avx2();

}  // namespace engine::detail
