#include "engine/render/detail/raster_core.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace engine::detail {
namespace {

static_assert(std::endian::native == std::endian::little, "pixels are read as r | g<<8 | ...");

constexpr int kSubPixels = 16;           // vertex positions snap to 1/16 pixel
constexpr float kMaxTexel = 4194304.0f;  // keeps float-to-int conversions defined

inline int floor_to_int(float v) {
  const int i = static_cast<int>(v);
  return i - (v < static_cast<float>(i));
}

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
  const std::uint32_t t = a * b + 128;
  return (t + (t >> 8)) >> 8;
}

// Mixes two pixels channel-wise, w in 0..256 weighting b.
inline std::uint32_t lerp_px(std::uint32_t a, std::uint32_t b, std::uint32_t w) {
  const std::uint32_t iw = 256 - w;
  const std::uint32_t rb = (((a & 0xff00ff) * iw + (b & 0xff00ff) * w) >> 8) & 0xff00ff;
  const std::uint32_t ga = (((a >> 8) & 0xff00ff) * iw + ((b >> 8) & 0xff00ff) * w) & 0xff00ff00;
  return rb | ga;
}

// Straight-alpha src-over.
inline std::uint32_t blend_over(std::uint32_t src, std::uint32_t dst) {
  const std::uint32_t a = src >> 24;
  if (a == 255) return src;
  if (a == 0) return dst;
  const std::uint32_t as = a + (a >> 7);
  const std::uint32_t ad = 256 - as;
  const std::uint32_t rb = (((src & 0xff00ff) * as + (dst & 0xff00ff) * ad) >> 8) & 0xff00ff;
  const std::uint32_t g = ((((src >> 8) & 0xff) * as + ((dst >> 8) & 0xff) * ad) >> 8) & 0xff;
  const std::uint32_t out_a = a + mul255(dst >> 24, 255 - a);
  return rb | (g << 8) | (out_a << 24);
}

inline std::uint32_t modulate(std::uint32_t texel, std::uint32_t r, std::uint32_t g,
                              std::uint32_t b, std::uint32_t a) {
  return mul255(texel & 0xff, r) | (mul255((texel >> 8) & 0xff, g) << 8) |
         (mul255((texel >> 16) & 0xff, b) << 16) | (mul255(texel >> 24, a) << 24);
}

inline std::uint32_t to_channel(float v) {
  const float c = v * 255.0f + 0.5f;
  return c <= 0.0f ? 0u : (c >= 255.0f ? 255u : static_cast<std::uint32_t>(c));
}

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
    if (repeat) t -= size * static_cast<float>(floor_to_int(t * inv_size));
    return t;
  }
};

struct Edge {
  std::int64_t a, b, c;  // E(X, Y) = a X + b Y + c in sub-pixel units
  std::int64_t bias;     // inside when E >= bias (0 on owned edges, 1 otherwise)
  double inv_a16;        // 1 / (16 a), for the span estimate
};

// A value that varies linearly over the screen: at pixel centre (x + .5, y + .5) it is
// v0 + dx (x + .5 - x0) + dy (y + .5 - y0).
struct Plane {
  float v0, dx, dy;
  inline float at(float ox, float oy) const { return v0 + dx * ox + dy * oy; }
};

struct Triangle {
  Edge edges[3];
  int row_begin, row_end;  // rows to visit [begin, end)
  float x0, y0;            // vertex 0 in pixels, the planes' origin
  Plane z, iw, uw, vw, r, g, b, a;
};

// The columns [lo, hi] of `row` inside all three edges; false when none.
inline bool row_span(const Triangle& t, int row, int x_lo, int x_hi, int* lo_out, int* hi_out) {
  const std::int64_t py = static_cast<std::int64_t>(row) * kSubPixels + kSubPixels / 2;
  std::int64_t lo = x_lo, hi = x_hi;
  for (const Edge& e : t.edges) {
    // E at column i is 16 a i + (8 a + b py + c); inside when 16 a i >= r.
    const std::int64_t r = e.bias - e.b * py - e.c - e.a * (kSubPixels / 2);
    const std::int64_t a16 = e.a * kSubPixels;
    if (e.a == 0) {
      if (r > 0) return false;
      continue;
    }
    const double q = static_cast<double>(r) * e.inv_a16;
    if (e.a > 0) {  // i >= r / a16
      if (q > static_cast<double>(hi + 2)) return false;
      if (q < static_cast<double>(lo - 2)) continue;
      std::int64_t i = static_cast<std::int64_t>(q);
      while (a16 * i < r) ++i;
      while (a16 * (i - 1) >= r) --i;
      lo = std::max(lo, i);
    } else {  // i <= r / a16
      if (q < static_cast<double>(lo - 2)) return false;
      if (q > static_cast<double>(hi + 2)) continue;
      std::int64_t i = static_cast<std::int64_t>(q);
      while (a16 * i < r) --i;
      while (a16 * (i + 1) >= r) ++i;
      hi = std::min(hi, i);
    }
    if (lo > hi) return false;
  }
  *lo_out = static_cast<int>(lo);
  *hi_out = static_cast<int>(hi);
  return true;
}

// Texel positions in 16.16 fixed point, for the spans' inner loops.
struct FixedTexels {
  const std::uint8_t* texels;
  std::size_t stride;
  int w, h;
  bool repeat;

  inline std::uint32_t at(int x, int y) const {
    return load_px(texels + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4);
  }
  // Both taps of an axis, folded into the picture.
  inline void taps(std::int64_t t, int size, int* i0, int* i1) const {
    int i = static_cast<int>(t >> 16);
    if (repeat) {
      i %= size;
      if (i < 0) i += size;
      *i0 = i;
      *i1 = i + 1 == size ? 0 : i + 1;
    } else {
      *i0 = std::clamp(i, 0, size - 1);
      *i1 = std::clamp(i + 1, 0, size - 1);
    }
  }
  inline std::uint32_t nearest_inside(std::int64_t tx, std::int64_t ty) const {
    return at(static_cast<int>(tx >> 16), static_cast<int>(ty >> 16));
  }
  inline std::uint32_t nearest_any(std::int64_t tx, std::int64_t ty) const {
    int x0, x1, y0, y1;
    taps(tx, w, &x0, &x1);
    taps(ty, h, &y0, &y1);
    return at(x0, y0);
  }
  inline std::uint32_t bilinear_inside(std::int64_t tx, std::int64_t ty) const {
    const std::uint8_t* p = texels + static_cast<std::size_t>(ty >> 16) * stride +
                            static_cast<std::size_t>(tx >> 16) * 4;
    const auto wx = static_cast<std::uint32_t>((tx >> 8) & 0xff);
    const auto wy = static_cast<std::uint32_t>((ty >> 8) & 0xff);
    const std::uint32_t top = lerp_px(load_px(p), load_px(p + 4), wx);
    const std::uint32_t bottom = lerp_px(load_px(p + stride), load_px(p + stride + 4), wx);
    return lerp_px(top, bottom, wy);
  }
  inline std::uint32_t bilinear_any(std::int64_t tx, std::int64_t ty) const {
    int x0, x1, y0, y1;
    taps(tx, w, &x0, &x1);
    taps(ty, h, &y0, &y1);
    const auto wx = static_cast<std::uint32_t>((tx >> 8) & 0xff);
    const auto wy = static_cast<std::uint32_t>((ty >> 8) & 0xff);
    return lerp_px(lerp_px(at(x0, y0), at(x1, y0), wx), lerp_px(at(x0, y1), at(x1, y1), wx), wy);
  }
};

#if defined(__SSE2__)
// One pixel as four 16-bit lanes (the low half of a register).
inline __m128i widen(std::uint32_t px) {
  return _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(px)), _mm_setzero_si128());
}
inline std::uint32_t narrow(__m128i v) {
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(v, v)));
}
// a (256 - w) + b w in 16-bit lanes, then / 256: exact, the products never exceed 255 * 256.
inline __m128i lerp_wide(__m128i a, __m128i b, __m128i w) {
  const __m128i iw = _mm_sub_epi16(_mm_set1_epi16(256), w);
  return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(a, iw), _mm_mullo_epi16(b, w)), 8);
}
// Bilinear from two texel pairs (x, x + 1) on rows y and y + 1, same result as lerp_px.
inline __m128i bilinear_wide(const std::uint8_t* p00, const std::uint8_t* p01, std::uint32_t wx,
                             std::uint32_t wy) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i top =
      _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p00)), zero);
  const __m128i bottom =
      _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p01)), zero);
  // Lanes 0-3 the left texel, 4-7 the right one: mix horizontally first, as lerp_px does.
  const __m128i wxv = _mm_set1_epi16(static_cast<short>(wx));
  const __m128i t = lerp_wide(top, _mm_unpackhi_epi64(top, top), wxv);
  const __m128i b = lerp_wide(bottom, _mm_unpackhi_epi64(bottom, bottom), wxv);
  return lerp_wide(t, b, _mm_set1_epi16(static_cast<short>(wy)));
}
// Lanes times a colour with lanes 0..256, rounded.
inline __m128i modulate_wide(__m128i px, __m128i colour) {
  return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(px, colour), _mm_set1_epi16(128)), 8);
}
// 0..255 lanes to the 0..256 scale modulate_wide expects.
inline __m128i colour_scale(__m128i c) {
  return _mm_add_epi16(c, _mm_srli_epi16(c, 7));
}
#endif

// Perspective is corrected exactly every kSubSpan pixels and followed linearly in between,
// which keeps the division and the float-to-fixed conversions out of the per-pixel work.
constexpr int kSubSpan = 16;
constexpr int kPrefetchRows = 3;
// 65536 / n, for n = 0 .. kSubSpan (entry 0 unused).
constexpr auto kStepReciprocal = [] {
  std::array<std::int64_t, kSubSpan + 1> table{};
  for (int n = 1; n <= kSubSpan; ++n) table[n] = 65536 / n;
  return table;
}();

template <int kTex, bool kVertexColor, bool kBlend, bool kDepth>
void fill_triangle(const Triangle& t, const PixelPipeline& p) {
  const Sampler sampler(p);
  const FixedTexels tex{sampler.texels, sampler.stride, sampler.w, sampler.h, sampler.repeat};
  // Copies, so that stores through the pixel pointers cannot force reloads.
  const int width = p.color->width;
  std::uint8_t* const pixels = p.color->rgba.data();
  float* const depth = p.depth;
  const bool depth_test = p.depth_test, depth_write = p.depth_write;
  const bool perspective = p.perspective;
  const std::uint32_t cutoff = p.alpha_cutoff;
  const bool use_cutoff = cutoff != 0;  // tested first: the common case needs no wait on src
  const std::uint32_t tr = p.tint[0], tg = p.tint[1], tb = p.tint[2], ta = p.tint[3];
  const bool tinted = (tr & tg & tb & ta) != 255;
  const std::uint32_t tint_px = tr | (tg << 8) | (tb << 16) | (ta << 24);
#if defined(__SSE2__)
  const __m128i tint_wide = colour_scale(widen(tint_px));
#endif
  const Plane pz = t.z, piw = t.iw, pu = t.uw, pv = t.vw;
  const Plane pr = t.r, pg = t.g, pb = t.b, pa = t.a;
  const float x0 = t.x0, y0 = t.y0;
  const float half = kTex == 2 ? 0.5f : 0.0f;
  const std::int64_t wrap_w = static_cast<std::int64_t>(tex.w) << 16;
  const std::int64_t wrap_h = static_cast<std::int64_t>(tex.h) << 16;
  // Coordinates for which every tap lies inside the picture without folding.
  const std::int64_t inside_w = static_cast<std::int64_t>(kTex == 2 ? tex.w - 1 : tex.w) << 16;
  const std::int64_t inside_h = static_cast<std::int64_t>(kTex == 2 ? tex.h - 1 : tex.h) << 16;

  struct Sample {
    std::int64_t tx = 0, ty = 0;
    std::int32_t r = 0, g = 0, b = 0, a = 0;  // 8.16 fixed point, 0..255
  };
  auto to_fixed_channel = [](float v) {
    return static_cast<std::int32_t>(std::min(std::max(v, 0.0f), 1.0f) * (255.0f * 65536.0f) +
                                     32768.0f);
  };
  // The planes' values at column 0 of the current row; a column adds dx times its index.
  struct RowBase {
    float iw, u, v, r, g, b, a;
  } base{};
  auto start_row = [&](float oy) {
    const float ox = 0.5f - x0;
    base = {piw.at(ox, oy), pu.at(ox, oy), pv.at(ox, oy), pr.at(ox, oy),
            pg.at(ox, oy),  pb.at(ox, oy), pa.at(ox, oy)};
  };
  auto sample_at = [&](int x) {
    const float fx_col = static_cast<float>(x);
    const float w = perspective ? 1.0f / (base.iw + piw.dx * fx_col) : 1.0f;
    Sample s;
    if constexpr (kTex != 0) {
      const float u = (base.u + pu.dx * fx_col) * w, v = (base.v + pv.dx * fx_col) * w;
      const float fx = std::min(std::max(u * sampler.fw - half, -kMaxTexel), kMaxTexel);
      const float fy = std::min(std::max((1.0f - v) * sampler.fh - half, -kMaxTexel), kMaxTexel);
      s.tx = static_cast<std::int64_t>(fx * 65536.0f);
      s.ty = static_cast<std::int64_t>(fy * 65536.0f);
    }
    if constexpr (kVertexColor) {
      s.r = to_fixed_channel((base.r + pr.dx * fx_col) * w);
      s.g = to_fixed_channel((base.g + pg.dx * fx_col) * w);
      s.b = to_fixed_channel((base.b + pb.dx * fx_col) * w);
      s.a = to_fixed_channel((base.a + pa.dx * fx_col) * w);
    }
    return s;
  };

  for (int row = t.row_begin; row < t.row_end; ++row) {
    int lo, hi;
    if (!row_span(t, row, p.x0, p.x1 - 1, &lo, &hi)) continue;
    const float oy = static_cast<float>(row) + 0.5f - y0;
    float z = pz.at(static_cast<float>(lo) + 0.5f - x0, oy);
    const float dz = pz.dx;
    std::uint8_t* cp = pixels + (static_cast<std::size_t>(row) * width + lo) * 4;
    float* dp = kDepth ? depth + static_cast<std::size_t>(row) * width + lo : nullptr;
    // Rows a little further down will cover about the same columns; asking for their cache
    // lines now hides the memory latency that short spans otherwise stall on.
    if (row + kPrefetchRows < t.row_end) {
      const std::size_t ahead = static_cast<std::size_t>(kPrefetchRows) * width;
      for (int x = lo; x <= hi + 16; x += 16) {
        __builtin_prefetch(cp + (ahead + static_cast<std::size_t>(x - lo)) * 4, 1);
        if constexpr (kDepth) __builtin_prefetch(dp + ahead + (x - lo), 1);
      }
    }
    start_row(oy);
    Sample a = sample_at(lo);
    for (int x = lo; x <= hi;) {
      const int n = std::min(kSubSpan, hi - x + 1);
      // The far end: the next sub-span's first pixel, or this one's last at the span's end.
      const bool full = x + kSubSpan <= hi;
      const Sample b = sample_at(full ? x + kSubSpan : hi);
      // Steps over kSubSpan pixels, or over the n - 1 gaps of a span's last, shorter piece;
      // a reciprocal table keeps integer division out of it.
      const std::int64_t reciprocal = kStepReciprocal[full ? kSubSpan : std::max(n - 1, 1)];
      auto step = [&](auto from, auto to) {
        return static_cast<decltype(to - from)>(
            (static_cast<std::int64_t>(to - from) * reciprocal) >> 16);
      };
      std::int64_t tx = a.tx, ty = a.ty;
      const std::int64_t stx = step(a.tx, b.tx), sty = step(a.ty, b.ty);
      bool inside = true;
      if constexpr (kTex != 0) {
        if (tex.repeat) {  // bring the start into the picture; the step stays
          if (tx < 0 || tx >= wrap_w) tx -= floor_div(tx, wrap_w) * wrap_w;
          if (ty < 0 || ty >= wrap_h) ty -= floor_div(ty, wrap_h) * wrap_h;
        }
        const std::int64_t ex = tx + stx * (n - 1), ey = ty + sty * (n - 1);
        inside = std::min(tx, ex) >= 0 && std::max(tx, ex) < inside_w && std::min(ty, ey) >= 0 &&
                 std::max(ty, ey) < inside_h;
      }
      std::int32_t cr = a.r, cg = a.g, cb = a.b, ca = a.a;
      std::int32_t sr = 0, sg = 0, sb = 0, sa = 0;
      if constexpr (kVertexColor) {
        sr = step(a.r, b.r);
        sg = step(a.g, b.g);
        sb = step(a.b, b.b);
        sa = step(a.a, b.a);
      }
#if defined(__SSE2__)
      __m128i colour = _mm_set_epi32(ca, cb, cg, cr);
      const __m128i colour_step = _mm_set_epi32(sa, sb, sg, sr);
#endif
      for (int i = 0; i < n; ++i, cp += 4) {
        const float zc = z;
        const std::int64_t txc = tx, tyc = ty;
        z += dz;
        tx += stx;
        ty += sty;
#if defined(__SSE2__)
        const __m128i colour_now = colour;
        if constexpr (kVertexColor) colour = _mm_add_epi32(colour, colour_step);
#else
        const std::int32_t rc = cr, gc = cg, bc = cb, ac = ca;
        if constexpr (kVertexColor) {
          cr += sr;
          cg += sg;
          cb += sb;
          ca += sa;
        }
#endif
        float* dc = nullptr;
        if constexpr (kDepth) {
          dc = dp++;
          if (depth_test && !(zc < *dc)) continue;
        }
        std::uint32_t src;
#if defined(__SSE2__)
        {
          __m128i px;
          if constexpr (kTex == 2) {
            if (inside) {
              const std::uint8_t* t0 = tex.texels +
                                       static_cast<std::size_t>(tyc >> 16) * tex.stride +
                                       static_cast<std::size_t>(txc >> 16) * 4;
              px = bilinear_wide(t0, t0 + tex.stride, static_cast<std::uint32_t>(txc >> 8) & 0xff,
                                 static_cast<std::uint32_t>(tyc >> 8) & 0xff);
            } else {
              px = widen(tex.bilinear_any(txc, tyc));
            }
          } else if constexpr (kTex == 1) {
            px = widen(inside ? tex.nearest_inside(txc, tyc) : tex.nearest_any(txc, tyc));
          } else {
            px = _mm_set1_epi16(255);
          }
          if constexpr (kVertexColor) {
            const __m128i c32 = _mm_srli_epi32(colour_now, 16);
            px = modulate_wide(px, colour_scale(_mm_packs_epi32(c32, c32)));
          } else if (kTex == 0 || tinted) {
            px = modulate_wide(px, tint_wide);
          }
          src = narrow(px);
        }
#else
        src = 0xffffffffu;
        if constexpr (kTex == 1)
          src = inside ? tex.nearest_inside(txc, tyc) : tex.nearest_any(txc, tyc);
        if constexpr (kTex == 2)
          src = inside ? tex.bilinear_inside(txc, tyc) : tex.bilinear_any(txc, tyc);
        if constexpr (kVertexColor) {
          src = modulate(src, static_cast<std::uint32_t>(rc) >> 16,
                         static_cast<std::uint32_t>(gc) >> 16, static_cast<std::uint32_t>(bc) >> 16,
                         static_cast<std::uint32_t>(ac) >> 16);
        } else if constexpr (kTex == 0) {
          src = tint_px;
        } else if (tinted) {
          src = modulate(src, tr, tg, tb, ta);
        }
#endif
        if (use_cutoff && (src >> 24) < cutoff) continue;
        if constexpr (kBlend) {
          store_px(cp, blend_over(src, load_px(cp)));
        } else {
          store_px(cp, src | 0xff000000u);
        }
        if constexpr (kDepth) {
          if (depth_write) *dc = zc;
        }
      }
      x += n;
      a = b;
    }
  }
}

using FillFn = void (*)(const Triangle&, const PixelPipeline&);

template <int kIndex>
constexpr FillFn fill_entry() {
  return &fill_triangle<(kIndex >> 3) % 3, ((kIndex >> 2) & 1) != 0, ((kIndex >> 1) & 1) != 0,
                        (kIndex & 1) != 0>;
}

template <std::size_t... kI>
constexpr auto make_fill_table(std::index_sequence<kI...>) {
  return std::array<FillFn, sizeof...(kI)>{fill_entry<static_cast<int>(kI)>()...};
}

constexpr auto kFillTable = make_fill_table(std::make_index_sequence<24>());

FillFn select_fill(const PixelPipeline& p) {
  const int tex = !p.texture || p.texture->empty() ? 0 : (p.bilinear ? 2 : 1);
  const bool depth = p.depth && (p.depth_test || p.depth_write);
  return kFillTable[tex * 8 + (p.vertex_colors ? 4 : 0) + (p.blend ? 2 : 0) + (depth ? 1 : 0)];
}

Plane make_plane(float a0, float a1, float a2, float d1x, float d1y, float d2x, float d2y,
                 float inv_area) {
  const float e1 = a1 - a0, e2 = a2 - a0;
  return {a0, (e1 * d2y - e2 * d1y) * inv_area, (e2 * d1x - e1 * d2x) * inv_area};
}

}  // namespace

bool rasterize_triangle(const ScreenVertex& va, const ScreenVertex& vb, const ScreenVertex& vc,
                        const PixelPipeline& p) {
  if (p.x0 >= p.x1 || p.row0 >= p.row1) return false;
  const ScreenVertex* v[3] = {&va, &vb, &vc};
  std::int64_t X[3], Y[3];
  for (int i = 0; i < 3; ++i) {
    X[i] = static_cast<std::int64_t>(v[i]->x * kSubPixels + (v[i]->x >= 0 ? 0.5f : -0.5f));
    Y[i] = static_cast<std::int64_t>(v[i]->y * kSubPixels + (v[i]->y >= 0 ? 0.5f : -0.5f));
  }
  std::int64_t area = (X[1] - X[0]) * (Y[2] - Y[0]) - (X[2] - X[0]) * (Y[1] - Y[0]);
  if (area == 0) return false;
  // Rows run downwards, so a face that winds clockwise with y up has positive area here.
  if ((p.cull == 1 && area < 0) || (p.cull == 2 && area > 0)) return false;
  if (area < 0) {
    std::swap(v[1], v[2]);
    std::swap(X[1], X[2]);
    std::swap(Y[1], Y[2]);
    area = -area;
  }

  Triangle t;
  for (int i = 0; i < 3; ++i) {
    const int j = (i + 1) % 3;
    const std::int64_t dx = X[j] - X[i], dy = Y[j] - Y[i];
    Edge& e = t.edges[i];
    e.a = -dy;
    e.b = dx;
    e.c = dy * X[i] - dx * Y[i];
    // Top and left edges own the pixel centres that lie exactly on them.
    e.bias = (dy < 0 || (dy == 0 && dx > 0)) ? 0 : 1;
    e.inv_a16 = e.a != 0 ? 1.0 / static_cast<double>(e.a * kSubPixels) : 0.0;
  }
  const std::int64_t min_y = std::min({Y[0], Y[1], Y[2]});
  const std::int64_t max_y = std::max({Y[0], Y[1], Y[2]});
  // Rows whose centre (16 row + 8) lies in [min_y, max_y].
  const std::int64_t first = -floor_div(-(min_y - kSubPixels / 2), kSubPixels);
  const std::int64_t last = floor_div(max_y - kSubPixels / 2, kSubPixels);
  t.row_begin = static_cast<int>(std::max<std::int64_t>(first, p.row0));
  t.row_end = static_cast<int>(std::min<std::int64_t>(last + 1, p.row1));
  if (t.row_begin >= t.row_end) return true;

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
  if (p.vertex_colors) {
    t.r = plane(&ScreenVertex::r_w);
    t.g = plane(&ScreenVertex::g_w);
    t.b = plane(&ScreenVertex::b_w);
    t.a = plane(&ScreenVertex::a_w);
  }
  select_fill(p)(t, p);
  return true;
}

namespace {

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
    float t = t0 + (static_cast<float>(first + k) + 0.5f - origin) * step;
    if (bilinear) t -= 0.5f;
    t = s.wrap(t, fsize, inv_size);
    const int i = floor_to_int(t);
    const std::uint32_t w =
        bilinear ? static_cast<std::uint32_t>((t - static_cast<float>(i)) * 256.0f) : 0u;
    taps[k] = {s.fold(i, size), s.fold(i + 1, size), w};
  }
}

template <bool kBlend>
inline void put(std::uint32_t* dst, std::uint32_t src) {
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
  for (; i < n; ++i) out[i] = lerp_px(a[i], b[i], w);
}

template <bool kBlend, bool kTinted>
void finish_row(const PixelPipeline& p, const std::uint32_t* src, std::uint32_t* dst, int n) {
  if constexpr (!kBlend && !kTinted) {
    if (p.alpha_cutoff == 0) {
      for (int i = 0; i < n; ++i) dst[i] = src[i] | 0xff000000u;
      return;
    }
  }
  const std::uint32_t cutoff = p.alpha_cutoff;
  const std::uint32_t tr = p.tint[0], tg = p.tint[1], tb = p.tint[2], ta = p.tint[3];
  for (int i = 0; i < n; ++i) {
    std::uint32_t px = src[i];
    if constexpr (kTinted) px = modulate(px, tr, tg, tb, ta);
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

template <bool kBlend, bool kTinted>
void rect_rows(const PixelPipeline& p, const Sampler& s, int cx0, int cx1, int r0, int r1,
               const std::vector<Tap>& cols, const std::vector<Tap>& rows) {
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
  int cached[2] = {-1, -1};
  cache[0].resize(n);
  cache[1].resize(n);
  mixed.resize(n);
  // Columns that land one to one on consecutive texels need no horizontal pass at all.
  bool identity = n > 0;
  for (std::size_t i = 0; i < n && identity; ++i)
    identity = cols[i].w == 0 && cols[i].i0 == cols[0].i0 + static_cast<int>(i);
  auto row_for = [&](int index, int keep) -> const std::uint32_t* {
    if (identity) return source_row(index) + cols[0].i0;
    for (int k = 0; k < 2; ++k)
      if (cached[k] == index) return cache[k].data();
    const int slot = cached[0] == keep ? 1 : 0;
    resample_row(source_row(index), cols, cache[slot].data());
    cached[slot] = index;
    return cache[slot].data();
  };
  for (int r = r0; r < r1; ++r) {
    const Tap& rt = rows[static_cast<std::size_t>(r - r0)];
    const std::uint32_t* top = row_for(rt.i0, rt.i1);
    const std::uint32_t* src = top;
    if (rt.w != 0) {
      const std::uint32_t* bottom = row_for(rt.i1, rt.i0);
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

}  // namespace

void draw_axis_rect(float left, float top, float right, float bottom, float u0, float u1,
                    float v_top, float v_bottom, const PixelPipeline& p) {
  if (!(right > left) || !(bottom > top)) return;
  // Pixels whose centre lies in [left, right) x [top, bottom), as the triangle rule gives.
  auto first_centre = [](float edge) {
    const float e = std::clamp(edge - 0.5f, -1e8f, 1e8f);
    const int i = floor_to_int(e);
    return static_cast<float>(i) == e ? i : i + 1;
  };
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
        for (int i = 0; i < cx1 - cx0; ++i) dst[i] = blend_over(tint, dst[i]);
      } else {
        std::fill(dst, dst + (cx1 - cx0), tint | 0xff000000u);
      }
    }
    return;
  }

  const Sampler s(p);
  thread_local std::vector<Tap> cols, rows;
  // Texel columns run with u; texel rows run down the picture as v falls.
  make_taps(cols, cx0, cx1 - cx0, left, u0 * s.fw, (u1 - u0) * s.fw / (right - left), s, s.w, s.fw,
            s.inv_fw, p.bilinear);
  make_taps(rows, r0, r1 - r0, top, (1.0f - v_top) * s.fh,
            (v_top - v_bottom) * s.fh / (bottom - top), s, s.h, s.fh, s.inv_fh, p.bilinear);
  const bool tinted = (p.tint[0] & p.tint[1] & p.tint[2] & p.tint[3]) != 255;
  if (p.blend) {
    tinted ? rect_rows<true, true>(p, s, cx0, cx1, r0, r1, cols, rows)
           : rect_rows<true, false>(p, s, cx0, cx1, r0, r1, cols, rows);
  } else {
    tinted ? rect_rows<false, true>(p, s, cx0, cx1, r0, r1, cols, rows)
           : rect_rows<false, false>(p, s, cx0, cx1, r0, r1, cols, rows);
  }
}

void draw_coverage(const std::uint8_t* coverage, int width, int height, int stride, int x, int row,
                   const PixelPipeline& p) {
  const int cx0 = std::max(x, p.x0), cx1 = std::min(x + width, p.x1);
  const int r0 = std::max(row, p.row0), r1 = std::min(row + height, p.row1);
  if (cx0 >= cx1 || r0 >= r1) return;
  const std::uint32_t rgb = p.tint[0] | (p.tint[1] << 8) | (p.tint[2] << 16);
  for (int r = r0; r < r1; ++r) {
    const std::uint8_t* m = coverage + static_cast<std::size_t>(r - row) * stride + (cx0 - x);
    auto* dst = reinterpret_cast<std::uint32_t*>(p.color->pixel(cx0, r));
    for (int i = 0; i < cx1 - cx0; ++i) {
      if (m[i] == 0) continue;
      dst[i] = blend_over(rgb | (mul255(m[i], p.tint[3]) << 24), dst[i]);
    }
  }
}

}  // namespace engine::detail
