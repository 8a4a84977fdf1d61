/*
 * Rasterises triangles, axis-aligned rectangles and coverage masks into 32-bit pixels on the CPU.
 * A triangle goes in two steps: setup_triangle() snaps it to a sub-pixel grid and derives its
 * edges and attribute planes, then fill_triangle() picks a loop by pipeline state and runs it in a
 * window, so one set-up triangle can be filled tile by tile. A textured rectangle is turned into
 * column and row taps, resampled a row at a time and finished by tint, cutoff or blending. Scratch
 * rows and kept taps are thread_local, so threads drawing at once do not share them; the
 * instruction set choice is shared by all threads.
 */
#include "engine/render/detail/raster_core.h"

#include "engine/render/detail/span_fill.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <utility>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace engine::detail {
namespace {

static_assert(std::endian::native == std::endian::little, "pixels are read as r | g<<8 | ...");

constexpr float kMaxTexel = 4194304.0f;  // keeps float-to-int conversions defined

// The cast truncates towards zero, so one is taken off when that landed above v: -1.25 gives -1,
// and since -1.25 < -1 the result is -2. The caller must keep v within the range of int.
inline int floor_to_int(float v) {
  const int i = static_cast<int>(v);
  return i - (v < static_cast<float>(i));
}

// Integer division truncates towards zero; the quotient drops by one when there is a remainder and
// the signs differ. So -12 / 16 gives 0, then -1. b must not be zero.
inline std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

inline std::uint32_t load_px(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void store_px(std::uint8_t* p, std::uint32_t v) {
  std::memcpy(p, &v, 4);
}

// a * b / 255, rounded, for a and b in 0..255.
inline std::uint32_t mul255(std::uint32_t a, std::uint32_t b) {
  // Adding 128 rounds to nearest, and folding t >> 8 back in replaces the division by 255. For 255
  // * 255, t is 65153, t >> 8 is 254, and 65407 >> 8 is 255 again, so full times full stays full.
  const std::uint32_t t = a * b + 128;
  return (t + (t >> 8)) >> 8;
}

// Mixes two pixels channel-wise, w in 0..256 weighting b.
inline std::uint32_t lerp_px(std::uint32_t a, std::uint32_t b, std::uint32_t w) {
  // Two channels share one word with eight spare bits above each. A weighted sum is at most 255 *
  // 256 = 65280, which fits those 16 bits, so no channel carries into its neighbour. A weight of
  // 256 returns b exactly, which 255 as the top weight would not with a shift by 8.
  const std::uint32_t iw = 256 - w;
  const std::uint32_t rb = (((a & 0xff00ff) * iw + (b & 0xff00ff) * w) >> 8) & 0xff00ff;
  // Green and alpha were shifted down by 8 before the products, so the results already sit in
  // their final bytes and are only masked, not shifted.
  const std::uint32_t ga = (((a >> 8) & 0xff00ff) * iw + ((b >> 8) & 0xff00ff) * w) & 0xff00ff00;
  return rb | ga;
}

// Straight-alpha src-over.
inline std::uint32_t blend_over(std::uint32_t src, std::uint32_t dst) {
  const std::uint32_t a = src >> 24;
  if (a == 255) return src;
  if (a == 0) return dst;
  // Stretches alpha from 0..255 to 0..256 so that the two weights add up to 256 and the shift by 8
  // divides exactly: 127 stays 127, 128 becomes 129.
  const std::uint32_t as = a + (a >> 7);
  const std::uint32_t ad = 256 - as;
  const std::uint32_t rb = (((src & 0xff00ff) * as + (dst & 0xff00ff) * ad) >> 8) & 0xff00ff;
  const std::uint32_t g = ((((src >> 8) & 0xff) * as + ((dst >> 8) & 0xff) * ad) >> 8) & 0xff;
  // Coverage adds up as a + dst * (255 - a) / 255, which cannot pass 255, so the shift into the
  // top byte loses nothing.
  const std::uint32_t out_a = a + mul255(dst >> 24, 255 - a);
  return rb | (g << 8) | (out_a << 24);
}

// Scales each channel by its own factor; 255 leaves a channel unchanged, which is why callers may
// skip this step for a white tint.
inline std::uint32_t modulate(std::uint32_t texel, std::uint32_t r, std::uint32_t g,
                              std::uint32_t b, std::uint32_t a) {
  return mul255(texel & 0xff, r) | (mul255((texel >> 8) & 0xff, g) << 8) |
         (mul255((texel >> 16) & 0xff, b) << 16) | (mul255(texel >> 24, a) << 24);
}

inline std::uint32_t to_channel(float v) {
  const float c = v * 255.0f + 0.5f;
  return c <= 0.0f ? 0u : (c >= 255.0f ? 255u : static_cast<std::uint32_t>(c));
}

// What make_taps() and rect_rows() need from the texture, with the reciprocal sizes worked out
// once. It holds a bare pointer into the texture's pixels, so the texture must outlive it. Without
// a texture, texels stays null and the size 1 x 1.
struct Sampler {
  const std::uint8_t* texels = nullptr;
  std::size_t stride = 0;
  int w = 1, h = 1;
  float fw = 1, fh = 1, inv_fw = 1, inv_fh = 1;
  bool repeat = false;

  explicit Sampler(const PixelPipeline& p) {
    if (!p.texture || p.texture->empty()) return;
    texels = p.texture->rgba.data();
    w = p.texture->width;
    h = p.texture->height;
    stride = p.texture->stride();
    fw = static_cast<float>(w);
    fh = static_cast<float>(h);
    inv_fw = 1.0f / fw;
    inv_fh = 1.0f / fh;
    repeat = p.repeat;
  }

  // Texel column / row (may be one step outside) folded into the picture.
  inline int fold(int i, int size) const {
    // With repeat only one size is added or taken off, so i must lie within one picture of the
    // valid range, as wrap() arranges. Without repeat any distance is clamped to the border texel.
    // For a size of 64, column 64 becomes 0 when repeating and 63 when not.
    if (repeat) {
      if (i >= size) return i - size;
      if (i < 0) return i + size;
      return i;
    }
    return i < 0 ? 0 : (i >= size ? size - 1 : i);
  }
  // Brings a texel coordinate near the picture first, so fold() needs one step at most.
  inline float wrap(float t, float size, float inv_size) const {
    t = std::clamp(t, -kMaxTexel, kMaxTexel);
    // Takes off whole pictures: at size 64, t = 130 gives floor(130 / 64) = 2 and leaves 2.
    // Rounding in the product can leave t slightly outside, which fold() still puts right.
    if (repeat) t -= size * static_cast<float>(floor_to_int(t * inv_size));
    return t;
  }
};

#if defined(__SSE2__)
// a (256 - w) + b w in 16-bit lanes, then / 256: exact, the products never exceed 255 * 256.
inline __m128i lerp_wide(__m128i a, __m128i b, __m128i w) {
  const __m128i iw = _mm_sub_epi16(_mm_set1_epi16(256), w);
  // The sum can reach 65280, beyond a signed 16-bit lane, so the shift has to be the logical one:
  // an arithmetic shift would take the top bit for a sign.
  return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(a, iw), _mm_mullo_epi16(b, w)), 8);
}
#endif

// The fill loops for this processor, chosen once.
std::atomic<bool> baseline_only{false};
// Null when the processor lacks AVX2; fills() then falls back to the SSE2 table whatever the
// switch says.
const TriangleFill* const kWideFills =
    __builtin_cpu_supports("avx2") ? triangle_fills_avx2() : nullptr;

// The switch is read at every lookup, so a change takes effect from the next one. Relaxed order is
// enough because the flag publishes no other data.
const TriangleFill* fills() {
  return kWideFills && !baseline_only.load(std::memory_order_relaxed) ? kWideFills
                                                                      : triangle_fills_sse2();
}

// Depends on kWideFills, so it must stay below it: objects in one source file are initialised in
// the order they are defined.
const RowBlends* const kWideBlends = kWideFills ? row_blends_avx2() : nullptr;

const RowBlends& row_blends() {
  return kWideBlends && !baseline_only.load(std::memory_order_relaxed) ? *kWideBlends
                                                                       : *row_blends_sse2();
}

// Flattens the pipeline into the plain values the fill loops take. Fields not set here stay zero,
// so without a usable texture the texel pointer is null and the sizes are 0.
FillState fill_state(const PixelPipeline& p) {
  FillState s{};
  s.pixels = p.color->rgba.data();
  s.width = p.color->width;
  // Depth is handed over only when it is tested or written, the same condition fill_variant()
  // uses; the two must agree, or a loop that uses depth could get a null pointer.
  s.depth = p.depth && (p.depth_test || p.depth_write) ? p.depth : nullptr;
  s.x0 = p.x0;
  s.x1 = p.x1;
  s.row0 = p.row0;
  s.row1 = p.row1;
  if (p.texture && !p.texture->empty()) {
    s.texels = p.texture->rgba.data();
    s.texel_stride = p.texture->stride();
    s.texture_width = p.texture->width;
    s.texture_height = p.texture->height;
  }
  s.repeat = p.repeat;
  s.perspective = p.perspective;
  for (int i = 0; i < 4; ++i) s.tint[i] = p.tint[i];
  s.alpha_cutoff = p.alpha_cutoff;
  return s;
}

// Maps the pipeline state to a place in the fill table. Texture: 0 none, 1 nearest, 2 bilinear.
// Colour: 0 white tint, 1 tint, 2 vertex colours. Depth: 0 unused, 1 test only, 2 test and write,
// 3 write only. The codes must match the order in which the tables are built.
int fill_variant(const PixelPipeline& p) {
  const int texture = !p.texture || p.texture->empty() ? 0 : (p.bilinear ? 2 : 1);
  // The AND of four bytes is 255 only when each of them is 255.
  const bool white = (p.tint[0] & p.tint[1] & p.tint[2] & p.tint[3]) == 255;
  const int colour = p.vertex_colors ? 2 : (white ? 0 : 1);
  int depth = 0;
  if (p.depth && (p.depth_test || p.depth_write))
    depth = p.depth_test ? (p.depth_write ? 2 : 1) : 3;
  return fill_index(texture, colour, depth, p.blend, p.alpha_cutoff != 0);
}

// Solves for the plane through three vertex values by Cramer's rule: the value at vertex 0, then
// its change per pixel in x and in y. With offsets (4, 0) and (0, 2) and values 0, 8 and 2,
// inv_area is 1/8, giving 2 per column and 1 per row.
Plane make_plane(float a0, float a1, float a2, float d1x, float d1y, float d2x, float d2y,
                 float inv_area) {
  const float e1 = a1 - a0, e2 = a2 - a0;
  return {a0, (e1 * d2y - e2 * d1y) * inv_area, (e2 * d1x - e1 * d2x) * inv_area};
}

}  // namespace

// Returns false when the pipeline's area is empty, the triangle is culled or its snapped area is
// zero. A triangle that merely misses the area returns true with no rows, so callers must look at
// the row range too. Edges and planes are written only when there are rows to draw.
bool setup_triangle(const ScreenVertex& va, const ScreenVertex& vb, const ScreenVertex& vc,
                    const PixelPipeline& p, Triangle& t) {
  // Set before any return, so that a rejected triangle reads as empty and fill_triangle() skips
  // it.
  t.row_begin = t.row_end = t.col_begin = t.col_end = 0;
  if (p.x0 >= p.x1 || p.row0 >= p.row1) return false;
  const ScreenVertex* v[3] = {&va, &vb, &vc};
  std::int64_t X[3], Y[3];
  for (int i = 0; i < 3; ++i) {
    // Rounds to the nearest sub-pixel step; the half takes the sign of the coordinate because the
    // cast truncates towards zero. From here on edges are exact integers, and triangles that share
    // a vertex share its snapped position, so no cracks open between them.
    X[i] = static_cast<std::int64_t>(v[i]->x * kSubPixels + (v[i]->x >= 0 ? 0.5f : -0.5f));
    Y[i] = static_cast<std::int64_t>(v[i]->y * kSubPixels + (v[i]->y >= 0 ? 0.5f : -0.5f));
  }
  // Twice the signed area. Zero means the snapped corners lie on one line: there is nothing to
  // fill and no plane to solve for.
  std::int64_t area = (X[1] - X[0]) * (Y[2] - Y[0]) - (X[2] - X[0]) * (Y[1] - Y[0]);
  if (area == 0) return false;
  // Rows run downwards, so a face that winds clockwise with y up has positive area here.
  if ((p.cull == 1 && area < 0) || (p.cull == 2 && area > 0)) return false;
  // Swapping two corners makes the area positive, so the inside is on the positive side of all
  // three edges. It has to follow the culling test, which needs the original sign. The vertex
  // pointers are swapped too, which keeps the attributes with their positions.
  if (area < 0) {
    std::swap(v[1], v[2]);
    std::swap(X[1], X[2]);
    std::swap(Y[1], Y[2]);
    area = -area;
  }

  const std::int64_t min_y = std::min({Y[0], Y[1], Y[2]});
  const std::int64_t max_y = std::max({Y[0], Y[1], Y[2]});
  // Rows whose centre (16 row + 8) lies in [min_y, max_y].
  const std::int64_t first = -floor_div(-(min_y - kSubPixels / 2), kSubPixels);
  // With 16 steps to a pixel, y from 20 to 40 gives first = 1 (centre 24) and last = 2 (centre 40,
  // exactly on the limit). Such border centres are kept here; the edge bias decides whether they
  // are drawn.
  const std::int64_t last = floor_div(max_y - kSubPixels / 2, kSubPixels);
  t.row_begin = static_cast<int>(std::max<std::int64_t>(first, p.row0));
  t.row_end = static_cast<int>(std::min<std::int64_t>(last + 1, p.row1));
  const std::int64_t min_x = std::min({X[0], X[1], X[2]});
  const std::int64_t max_x = std::max({X[0], X[1], X[2]});
  t.col_begin = static_cast<int>(
      std::max<std::int64_t>(-floor_div(-(min_x - kSubPixels / 2), kSubPixels), p.x0));
  t.col_end = static_cast<int>(
      std::min<std::int64_t>(floor_div(max_x - kSubPixels / 2, kSubPixels) + 1, p.x1));
  // Off the pipeline's area (most of a sphere around the eye): no edges to set up.
  if (t.row_begin >= t.row_end || t.col_begin >= t.col_end) {
    // A triangle may miss only in its columns and still have rows. Closing the row range lets
    // every later step test the rows alone.
    t.row_end = t.row_begin;
    return true;
  }

  // Each edge is a function a x + b y + c in sub-pixel units, zero on the line and positive
  // inside. The quotient and remainder tell how far the line's crossing moves from one row to the
  // next, in whole columns and a rest.
  for (int i = 0; i < 3; ++i) {
    const int j = (i + 1) % 3;
    const std::int64_t dx = X[j] - X[i], dy = Y[j] - Y[i];
    Edge& e = t.edges[i];
    e.a = -dy;
    e.b = dx;
    e.c = dy * X[i] - dx * Y[i];
    // Top and left edges own the pixel centres that lie exactly on them.
    e.bias = (dy < 0 || (dy == 0 && dx > 0)) ? 0 : 1;
    const std::int64_t row_step = e.b * kSubPixels;
    // The change of the edge function over one pixel column. A horizontal edge has a = 0 and
    // crosses no column; the 1 only keeps the divisions below defined.
    e.divisor = e.a != 0 ? (e.a > 0 ? e.a : -e.a) * kSubPixels : 1;
    e.row_q = floor_div(row_step, e.divisor);
    // floor_div() rounds down, so the remainder lies in [0, divisor) whatever the slope's sign.
    // For dx = 24 and dy = 16, row_step is 384 and divisor 256: one whole column and 128 / 256, a
    // shift of 1.5 columns a row.
    e.row_rem = row_step - e.row_q * e.divisor;
    e.inv_divisor = 1.0 / static_cast<double>(e.divisor);
  }
  // The planes use the snapped corners, not the original ones, so that the attributes belong to
  // the same triangle as the edges.
  const float px[3] = {static_cast<float>(X[0]) / kSubPixels, static_cast<float>(X[1]) / kSubPixels,
                       static_cast<float>(X[2]) / kSubPixels};
  const float py[3] = {static_cast<float>(Y[0]) / kSubPixels, static_cast<float>(Y[1]) / kSubPixels,
                       static_cast<float>(Y[2]) / kSubPixels};
  const float d1x = px[1] - px[0], d1y = py[1] - py[0];
  const float d2x = px[2] - px[0], d2y = py[2] - py[0];
  const float inv_area = 1.0f / (d1x * d2y - d2x * d1y);
  t.x0 = px[0];
  t.y0 = py[0];
  auto plane = [&](float ScreenVertex::*field) {
    return make_plane(v[0]->*field, v[1]->*field, v[2]->*field, d1x, d1y, d2x, d2y, inv_area);
  };
  t.z = plane(&ScreenVertex::z);
  t.iw = plane(&ScreenVertex::inv_w);
  t.uw = plane(&ScreenVertex::u_w);
  t.vw = plane(&ScreenVertex::v_w);
  // These planes are left unset otherwise, so a triangle set up without vertex colours must not be
  // filled with a pipeline that asks for them.
  if (p.vertex_colors) {
    t.r = plane(&ScreenVertex::r_w);
    t.g = plane(&ScreenVertex::g_w);
    t.b = plane(&ScreenVertex::b_w);
    t.a = plane(&ScreenVertex::a_w);
  }
  return true;
}

// Only reads the triangle, so several threads may fill the same one in different windows. The
// triangle's ranges were cut to the pipeline it was set up with; `window` narrows the drawing
// further.
void fill_triangle(const Triangle& t, const PixelPipeline& p, const FillWindow& window) {
  if (t.row_begin >= t.row_end) return;
  fills()[fill_variant(p)](t, fill_state(p), window);
}

// Sets up and fills in one go over the pipeline's whole area. True does not mean that pixels
// changed: a triangle outside the area also returns true.
bool rasterize_triangle(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c,
                        const PixelPipeline& p) {
  Triangle t;
  if (!setup_triangle(a, b, c, p, t)) return false;
  fill_triangle(t, p, {p.x0, p.x1, p.row0, p.row1});
  return true;
}

void fill_depth(float* first, std::size_t count, float value) {
  constexpr std::size_t kStreamed = std::size_t{1} << 18;  // a megabyte
#if defined(__SSE2__)
  if (count >= kStreamed) {
    std::size_t i = 0;
    // Streaming stores need addresses that are multiples of 16 bytes, so up to three floats are
    // written the plain way first.
    for (; i < count && (reinterpret_cast<std::uintptr_t>(first + i) & 15) != 0; ++i)
      first[i] = value;
    const __m128 v = _mm_set1_ps(value);
    for (; i + 4 <= count; i += 4) _mm_stream_ps(first + i, v);
    for (; i < count; ++i) first[i] = value;
    // Streaming stores are weakly ordered. The fence puts them before any later store, such as one
    // that tells another thread the depth is ready.
    _mm_sfence();
    return;
  }
#endif
  std::fill_n(first, count, value);
}

// Forces the SSE2 loops even where AVX2 exists. Work that has already looked up its loop finishes
// with it; on a processor without AVX2 this changes nothing.
void use_baseline_fills(bool on) {
  baseline_only.store(on, std::memory_order_relaxed);
}

// Reports what fills() would choose now. DrawList's wide_rows() tests the first letter for 'a', so
// the names must stay distinguishable by it.
const char* fill_instruction_set() {
  return fills() == kWideFills ? "avx2" : "sse2";
}

namespace {

// One output pixel's two source texels along one axis, already folded into the picture, so they
// can be used as indices directly. Nearest sampling uses i0 alone.
struct Tap {
  int i0, i1;
  std::uint32_t w;  // weight of i1, 0..256
};

// Texel taps for output pixels first .. first + count - 1 along one axis, where texel
// coordinate t(i) = t0 + (i + 0.5 - origin) * step.
void make_taps(std::vector<Tap>& taps, int first, int count, float origin, float t0, float step,
               const Sampler& s, int size, float fsize, float inv_size, bool bilinear) {
  taps.resize(static_cast<std::size_t>(count));
  for (int k = 0; k < count; ++k) {
    // Worked out from the pixel's index rather than by adding up steps: errors do not accumulate,
    // and a strip that starts at any pixel gets the same taps as the whole rectangle would.
    float t = t0 + (static_cast<float>(first + k) + 0.5f - origin) * step;
    // Texel centres lie at halves. Two texels across four pixels (step 0.5): pixel 1 is at 0.75,
    // less 0.5 is 0.25, so texel 0 is mixed with texel 1 at weight 64 of 256.
    if (bilinear) t -= 0.5f;
    t = s.wrap(t, fsize, inv_size);
    const int i = floor_to_int(t);
    // The fraction is measured from the floor, so it is not negative. For a t just below zero it
    // can round up to 1, hence a weight of 256, which the mixing functions accept.
    const std::uint32_t w =
        bilinear ? static_cast<std::uint32_t>((t - static_cast<float>(i)) * 256.0f) : 0u;
    taps[k] = {s.fold(i, size), s.fold(i + 1, size), w};
  }
}

// Whether the taps land one to one on consecutive texels (a picture at its own size).
bool one_to_one(const std::vector<Tap>& taps) {
  for (std::size_t i = 0; i < taps.size(); ++i)
    if (taps[i].w != 0 || taps[i].i0 != taps[0].i0 + static_cast<int>(i)) return false;
  // An empty list counts as no match, so a caller told yes may read the first tap.
  return !taps.empty();
}

// The column taps of the last few pictures a thread drew, by the arguments they were made
// for: the strips of a screen take turns between pictures (the camera's, an interface picture
// across it), and each picture's columns are the same in all its strips.
struct TapKey {
  // Holds every input that can change the taps; a new argument to make_taps() that affects columns
  // must be added here, or stale taps would be reused. The float sizes follow from `size`.
  int first, count;
  float origin, t0, step;
  int size;
  bool bilinear, repeat;
  bool operator==(const TapKey&) const = default;
};
struct ColumnTaps {
  TapKey key{};
  std::vector<Tap> taps;
  bool one_to_one = false;
};

// Returns the kept taps for these arguments or makes them in place of the oldest entry. The
// reference stays good only until this thread's later calls reuse that entry, so callers should
// not hold on to it.
const ColumnTaps& column_taps(int first, int count, float origin, float t0, float step,
                              const Sampler& s, bool bilinear) {
  thread_local std::array<ColumnTaps, 4> kept;
  thread_local std::size_t next = 0;
  const TapKey key{first, count, origin, t0, step, s.w, bilinear, s.repeat};
  for (const ColumnTaps& c : kept)
    if (c.key == key && c.taps.size() == static_cast<std::size_t>(count)) return c;
  // Entries are replaced in turn, not by last use: the fifth different picture overwrites the
  // first.
  ColumnTaps& made = kept[next++ % kept.size()];
  make_taps(made.taps, first, count, origin, t0, step, s, s.w, s.fw, s.inv_fw, bilinear);
  made.key = key;
  made.one_to_one = one_to_one(made.taps);
  return made;
}

template <bool kBlend>
inline void put(std::uint32_t* dst, std::uint32_t src) {
  // Without blending the target's alpha is always set to 255, whatever the source holds.
  if constexpr (kBlend) {
    *dst = blend_over(src, *dst);
  } else {
    *dst = src | 0xff000000u;
  }
}

// One source row resampled to the output columns (the horizontal half of bilinear).
void resample_row(const std::uint32_t* src, const std::vector<Tap>& cols, std::uint32_t* out) {
  const int n = static_cast<int>(cols.size());
  int i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; i + 2 <= n; i += 2) {
    const Tap& a = cols[static_cast<std::size_t>(i)];
    const Tap& b = cols[static_cast<std::size_t>(i) + 1];
    // The path below loads eight bytes, two neighbouring texels, from i0. At a clamped border or a
    // wrap the second texel is elsewhere, and the load could run past the row, so both pixels are
    // mixed singly.
    if (a.i1 != a.i0 + 1 || b.i1 != b.i0 + 1) {  // an edge or a wrap: taps not side by side
      out[i] = lerp_px(src[a.i0], src[a.i1], a.w);
      out[i + 1] = lerp_px(src[b.i0], src[b.i1], b.w);
      continue;
    }
    const __m128i pa =
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + a.i0)), zero);
    const __m128i pb =
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + b.i0)), zero);
    const __m128i w = _mm_unpacklo_epi64(_mm_set1_epi16(static_cast<short>(a.w)),
                                         _mm_set1_epi16(static_cast<short>(b.w)));
    // pa and pb each hold a left and a right texel. The unpacks gather the two left ones and the
    // two right ones, and w carries a's weight in the lower four lanes and b's in the upper four.
    const __m128i mixed = lerp_wide(_mm_unpacklo_epi64(pa, pb), _mm_unpackhi_epi64(pa, pb), w);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(mixed, mixed));
  }
#endif
  for (; i < n; ++i) {
    const Tap& c = cols[static_cast<std::size_t>(i)];
    out[i] = lerp_px(src[c.i0], src[c.i1], c.w);
  }
}

// The vertical half: two resampled rows mixed with weight w (0..256) into out.
void mix_rows(const std::uint32_t* a, const std::uint32_t* b, std::uint32_t w, std::uint32_t* out,
              int n) {
  int i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i wv = _mm_set1_epi16(static_cast<short>(w));
  for (; i + 4 <= n; i += 4) {
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    const __m128i lo = lerp_wide(_mm_unpacklo_epi8(va, zero), _mm_unpacklo_epi8(vb, zero), wv);
    const __m128i hi = lerp_wide(_mm_unpackhi_epi8(va, zero), _mm_unpackhi_epi8(vb, zero), wv);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(lo, hi));
  }
#endif
  // The last one to three pixels. lerp_px() truncates just as lerp_wide() does, so where a row is
  // split does not show in the result.
  for (; i < n; ++i) out[i] = lerp_px(a[i], b[i], w);
}

// dst[i] = src[i] with alpha 255: a camera's picture at the screen's size, bound by memory.
#if defined(__x86_64__)
__attribute__((target("avx2"))) void copy_opaque_avx2(std::uint32_t* dst, const std::uint32_t* src,
                                                      int n) {
  const __m256i opaque = _mm256_set1_epi32(static_cast<int>(0xff000000u));
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    // Asks for memory 256 pixels (1 KiB) ahead, once per 64 bytes copied. Near the row's end the
    // address may lie beyond it, which a prefetch tolerates without a fault.
    __builtin_prefetch(src + i + 256);
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i + 8));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_or_si256(a, opaque));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i + 8), _mm256_or_si256(b, opaque));
  }
  for (; i < n; ++i) dst[i] = src[i] | 0xff000000u;
}
const bool kAvx2Rows = __builtin_cpu_supports("avx2");
#endif

void copy_opaque(std::uint32_t* dst, const std::uint32_t* src, int n) {
#if defined(__x86_64__)
  // Follows the same switch as the fill loops, so baseline mode covers this copy too. Both ways
  // write the same pixels.
  if (kAvx2Rows && !baseline_only.load(std::memory_order_relaxed)) {
    copy_opaque_avx2(dst, src, n);
    return;
  }
#endif
  for (int i = 0; i < n; ++i) dst[i] = src[i] | 0xff000000u;
}

// Takes a row of resampled pixels to the target. The template arguments settle blending and tint
// once per rectangle instead of once per pixel.
template <bool kBlend, bool kTinted>
void finish_row(const PixelPipeline& p, const std::uint32_t* src, std::uint32_t* dst, int n) {
  if constexpr (!kBlend && !kTinted) {
    if (p.alpha_cutoff == 0) {
      copy_opaque(dst, src, n);
      return;
    }
  }
  if constexpr (kBlend) {
    if constexpr (kTinted) {
      // The source may be the texture's own row, which must not change, so the tinted pixels go to
      // a scratch row of this thread.
      thread_local std::vector<std::uint32_t> tinted;
      tinted.resize(static_cast<std::size_t>(n));
      for (int i = 0; i < n; ++i)
        tinted[i] = modulate(src[i], p.tint[0], p.tint[1], p.tint[2], p.tint[3]);
      src = tinted.data();
    }
    row_blends().picture(dst, src, n);
    return;
  }
  const std::uint32_t cutoff = p.alpha_cutoff;
  const std::uint32_t tr = p.tint[0], tg = p.tint[1], tb = p.tint[2], ta = p.tint[3];
  for (int i = 0; i < n; ++i) {
    std::uint32_t px = src[i];
    if constexpr (kTinted) px = modulate(px, tr, tg, tb, ta);
    // Tested after the tint, so the tint's alpha counts towards the cutoff. A rejected pixel
    // leaves the target as it was.
    if (!kBlend && (px >> 24) < cutoff) continue;
    put<kBlend>(dst + i, px);
  }
}

// mix_rows for an opaque, untinted picture: straight into the target, alpha set.
void mix_rows_opaque(const std::uint32_t* a, const std::uint32_t* b, std::uint32_t w,
                     std::uint32_t* out, int n) {
  int i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i wv = _mm_set1_epi16(static_cast<short>(w));
  const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xff000000u));
  for (; i + 4 <= n; i += 4) {
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    const __m128i lo = lerp_wide(_mm_unpacklo_epi8(va, zero), _mm_unpacklo_epi8(vb, zero), wv);
    const __m128i hi = lerp_wide(_mm_unpackhi_epi8(va, zero), _mm_unpackhi_epi8(vb, zero), wv);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     _mm_or_si128(_mm_packus_epi16(lo, hi), opaque));
  }
#endif
  for (; i < n; ++i) out[i] = lerp_px(a[i], b[i], w) | 0xff000000u;
}

// Draws rows [r0, r1) from taps made for exactly these pixels: cols[0] belongs to cx0 and rows[0]
// to r0. `identity` says that the columns are one to one.
template <bool kBlend, bool kTinted>
void rect_rows(const PixelPipeline& p, const Sampler& s, int cx0, int cx1, int r0, int r1,
               const std::vector<Tap>& cols, bool identity, const std::vector<Tap>& rows) {
  const auto n = static_cast<std::size_t>(cx1 - cx0);
  auto source_row = [&](int index) {
    return reinterpret_cast<const std::uint32_t*>(s.texels +
                                                  static_cast<std::size_t>(index) * s.stride);
  };
  thread_local std::vector<std::uint32_t> gathered, mixed;
  if (!p.bilinear) {
    gathered.resize(n);
    for (int r = r0; r < r1; ++r) {
      const std::uint32_t* src = source_row(rows[static_cast<std::size_t>(r - r0)].i0);
      for (std::size_t i = 0; i < n; ++i) gathered[i] = src[cols[i].i0];
      finish_row<kBlend, kTinted>(p, gathered.data(),
                                  reinterpret_cast<std::uint32_t*>(p.color->pixel(cx0, r)),
                                  static_cast<int>(n));
    }
    return;
  }
  // Source rows resampled horizontally, two kept: an upscale reuses each for several rows.
  thread_local std::vector<std::uint32_t> cache[2];
  // Texture rows held in the two buffers, -1 for none. They are forgotten at each call because the
  // next rectangle may have another texture or other columns; only the buffers' memory is reused.
  int cached[2] = {-1, -1};
  cache[0].resize(n);
  cache[1].resize(n);
  mixed.resize(n);
  // Columns that land one to one on consecutive texels need no horizontal pass at all.
  auto row_for = [&](int index, int keep) -> const std::uint32_t* {
    // Hands out a pointer into the texture itself, so the result of row_for() is read-only.
    if (identity) return source_row(index) + cols[0].i0;
    for (int k = 0; k < 2; ++k)
      if (cached[k] == index) return cache[k].data();
    // Spares the buffer holding `keep`, the other row this output row needs. Going from rows 3 and
    // 4 to rows 4 and 5, row 4 is found in slot 1, and row 5 overwrites row 3 in slot 0.
    const int slot = cached[0] == keep ? 1 : 0;
    resample_row(source_row(index), cols, cache[slot].data());
    cached[slot] = index;
    return cache[slot].data();
  };
  for (int r = r0; r < r1; ++r) {
    const Tap& rt = rows[static_cast<std::size_t>(r - r0)];
    const std::uint32_t* top = row_for(rt.i0, rt.i1);
    const std::uint32_t* src = top;
    // At weight 0 the lower row adds nothing, so it is neither resampled nor mixed.
    if (rt.w != 0) {
      const std::uint32_t* bottom = row_for(rt.i1, rt.i0);
      // With nothing left for finish_row() but setting alpha, the mix goes straight to the target
      // and saves a pass over the row.
      if (!kBlend && !kTinted && p.alpha_cutoff == 0) {
        mix_rows_opaque(top, bottom, rt.w, reinterpret_cast<std::uint32_t*>(p.color->pixel(cx0, r)),
                        static_cast<int>(n));
        continue;
      }
      mix_rows(top, bottom, rt.w, mixed.data(), static_cast<int>(n));
      src = mixed.data();
    }
    finish_row<kBlend, kTinted>(p, src, reinterpret_cast<std::uint32_t*>(p.color->pixel(cx0, r)),
                                static_cast<int>(n));
  }
}

// The first pixel whose centre lies at or past `edge`: a rectangle covers the pixels whose
// centres lie in [left, right) x [top, bottom), as the triangle rule gives.
int first_centre(float edge) {
  // Pixel i has its centre at i + 0.5. An edge at 2.5 gives 2, one at 2.6 gives 3. Used for both
  // sides, this gives each pixel on a shared edge to just one of two adjoining rectangles. The
  // clamp keeps the conversion to int defined.
  const float e = std::clamp(edge - 0.5f, -1e8f, 1e8f);
  const int i = floor_to_int(e);
  return static_cast<float>(i) == e ? i : i + 1;
}

}  // namespace

// Uses the same rounding as draw_axis_rect(), so it tells exactly which pixels that function would
// reach. DrawList leaves out colour clears on the strength of this answer, so the two must change
// together.
bool axis_rect_covers(float left, float top, float right, float bottom, int x0, int x1, int row0,
                      int row1) {
  return right > left && bottom > top && first_centre(left) <= x0 && first_centre(right) >= x1 &&
         first_centre(top) <= row0 && first_centre(bottom) >= row1;
}

void draw_axis_rect(float left, float top, float right, float bottom, float u0, float u1,
                    float v_top, float v_bottom, const PixelPipeline& p) {
  // Written as negated comparisons so that a NaN edge is rejected as well.
  if (!(right > left) || !(bottom > top)) return;
  const int cx0 = std::max(first_centre(left), p.x0);
  const int cx1 = std::min(first_centre(right), p.x1);
  const int r0 = std::max(first_centre(top), p.row0);
  const int r1 = std::min(first_centre(bottom), p.row1);
  if (cx0 >= cx1 || r0 >= r1) return;

  const std::uint32_t tint = p.tint[0] | (p.tint[1] << 8) | (p.tint[2] << 16) |
                             (static_cast<std::uint32_t>(p.tint[3]) << 24);
  if (!p.texture || p.texture->empty()) {
    for (int r = r0; r < r1; ++r) {
      auto* dst = reinterpret_cast<std::uint32_t*>(p.color->pixel(cx0, r));
      if (p.blend) {
        row_blends().colour(dst, cx1 - cx0, tint);
      } else {
        // Without blending the tint's alpha is replaced by 255, as put() does for textured pixels.
        std::fill(dst, dst + (cx1 - cx0), tint | 0xff000000u);
      }
    }
    return;
  }

  const Sampler s(p);
  thread_local std::vector<Tap> rows;
  // Texel columns run with u; texel rows run down the picture as v falls.
  const ColumnTaps& column = column_taps(cx0, cx1 - cx0, left, u0 * s.fw,
                                         (u1 - u0) * s.fw / (right - left), s, p.bilinear);
  // Refers to an entry kept by column_taps(); it stays valid because nothing below asks for other
  // columns on this thread.
  const std::vector<Tap>& cols = column.taps;
  const bool cols_one_to_one = column.one_to_one;
  // v = 1 is the picture's first row, hence 1 - v_top. A picture 64 texels high drawn over 128
  // pixels with v from 1 to 0 starts at texel 0 and moves 0.5 a row.
  make_taps(rows, r0, r1 - r0, top, (1.0f - v_top) * s.fh,
            (v_top - v_bottom) * s.fh / (bottom - top), s, s.h, s.fh, s.inv_fh, p.bilinear);
  const bool tinted = (p.tint[0] & p.tint[1] & p.tint[2] & p.tint[3]) != 255;
  if (p.blend) {
    tinted ? rect_rows<true, true>(p, s, cx0, cx1, r0, r1, cols, cols_one_to_one, rows)
           : rect_rows<true, false>(p, s, cx0, cx1, r0, r1, cols, cols_one_to_one, rows);
  } else {
    tinted ? rect_rows<false, true>(p, s, cx0, cx1, r0, r1, cols, cols_one_to_one, rows)
           : rect_rows<false, false>(p, s, cx0, cx1, r0, r1, cols, cols_one_to_one, rows);
  }
}

// Blends the tint colour through a mask of one byte per pixel whose top left corner lies at (x,
// row). Parts outside the pipeline's area are cut off, so the corner may be negative.
void draw_coverage(const std::uint8_t* coverage, int width, int height, int stride, int x, int row,
                   const PixelPipeline& p) {
  const int cx0 = std::max(x, p.x0), cx1 = std::min(x + width, p.x1);
  const int r0 = std::max(row, p.row0), r1 = std::min(row + height, p.row1);
  if (cx0 >= cx1 || r0 >= r1) return;
  const std::uint32_t colour = p.tint[0] | (p.tint[1] << 8) | (p.tint[2] << 16) |
                               (static_cast<std::uint32_t>(p.tint[3]) << 24);
  const RowBlends& blends = row_blends();
  for (int r = r0; r < r1; ++r) {
    // Skips the mask rows and columns that were cut off: a mask at x = -3 cut at column 0 starts
    // reading at its fourth byte.
    const std::uint8_t* m = coverage + static_cast<std::size_t>(r - row) * stride + (cx0 - x);
    blends.coverage(reinterpret_cast<std::uint32_t*>(p.color->pixel(cx0, r)), m, cx1 - cx0, colour);
  }
}

}  // namespace engine::detail
