#include "engine/render/detail/raster_core.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>
#include <vector>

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
  inline std::uint32_t at(int x, int y) const {
    return load_px(texels + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4);
  }

  inline std::uint32_t nearest(float u, float v) const {
    const float tx = wrap(u * fw, fw, inv_fw);
    const float ty = wrap((1.0f - v) * fh, fh, inv_fh);
    return at(fold(floor_to_int(tx), w), fold(floor_to_int(ty), h));
  }

  inline std::uint32_t bilinear(float u, float v) const {
    const float tx = wrap(u * fw - 0.5f, fw, inv_fw);
    const float ty = wrap((1.0f - v) * fh - 0.5f, fh, inv_fh);
    const int ix = floor_to_int(tx), iy = floor_to_int(ty);
    const auto wx = static_cast<std::uint32_t>((tx - static_cast<float>(ix)) * 256.0f);
    const auto wy = static_cast<std::uint32_t>((ty - static_cast<float>(iy)) * 256.0f);
    const int x0 = fold(ix, w), x1 = fold(ix + 1, w);
    const int y0 = fold(iy, h), y1 = fold(iy + 1, h);
    const std::uint32_t top = lerp_px(at(x0, y0), at(x1, y0), wx);
    const std::uint32_t bottom = lerp_px(at(x0, y1), at(x1, y1), wx);
    return lerp_px(top, bottom, wy);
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

template <int kTex, bool kVertexColor, bool kBlend, bool kDepth>
void fill_triangle(const Triangle& t, const PixelPipeline& p) {
  const Sampler sampler(p);
  Image& color = *p.color;
  const int width = color.width;
  const bool tinted = (p.tint[0] & p.tint[1] & p.tint[2] & p.tint[3]) != 255;
  const std::uint32_t tint_px = p.tint[0] | (p.tint[1] << 8) | (p.tint[2] << 16) |
                                (static_cast<std::uint32_t>(p.tint[3]) << 24);
  for (int row = t.row_begin; row < t.row_end; ++row) {
    int lo, hi;
    if (!row_span(t, row, p.x0, p.x1 - 1, &lo, &hi)) continue;
    const float ox = static_cast<float>(lo) + 0.5f - t.x0;
    const float oy = static_cast<float>(row) + 0.5f - t.y0;
    float z = t.z.at(ox, oy), iw = t.iw.at(ox, oy);
    float uw = t.uw.at(ox, oy), vw = t.vw.at(ox, oy);
    float cr = 0, cg = 0, cb = 0, ca = 0;
    if constexpr (kVertexColor) {
      cr = t.r.at(ox, oy);
      cg = t.g.at(ox, oy);
      cb = t.b.at(ox, oy);
      ca = t.a.at(ox, oy);
    }
    std::uint8_t* cp = color.pixel(lo, row);
    float* dp = kDepth ? p.depth + static_cast<std::size_t>(row) * width + lo : nullptr;
    for (int x = lo; x <= hi; ++x, cp += 4) {
      const float zc = z, iwc = iw, uwc = uw, vwc = vw;
      z += t.z.dx;
      iw += t.iw.dx;
      uw += t.uw.dx;
      vw += t.vw.dx;
      float crc = 0, cgc = 0, cbc = 0, cac = 0;
      if constexpr (kVertexColor) {
        crc = cr, cgc = cg, cbc = cb, cac = ca;
        cr += t.r.dx;
        cg += t.g.dx;
        cb += t.b.dx;
        ca += t.a.dx;
      }
      float* dc = nullptr;
      if constexpr (kDepth) {
        dc = dp++;
        if (p.depth_test && !(zc < *dc)) continue;
      }
      const float w = p.perspective ? 1.0f / iwc : 1.0f;
      std::uint32_t src = 0xffffffffu;
      if constexpr (kTex == 1) src = sampler.nearest(uwc * w, vwc * w);
      if constexpr (kTex == 2) src = sampler.bilinear(uwc * w, vwc * w);
      if constexpr (kVertexColor) {
        src = modulate(src, to_channel(crc * w), to_channel(cgc * w), to_channel(cbc * w),
                       to_channel(cac * w));
      } else if constexpr (kTex == 0) {
        src = tint_px;
      } else if (tinted) {
        src = modulate(src, p.tint[0], p.tint[1], p.tint[2], p.tint[3]);
      }
      if ((src >> 24) < p.alpha_cutoff) continue;
      if constexpr (kBlend) {
        store_px(cp, blend_over(src, load_px(cp)));
      } else {
        store_px(cp, src | 0xff000000u);
      }
      if constexpr (kDepth) {
        if (p.depth_write) *dc = zc;
      }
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

template <bool kBlend, bool kTinted>
void rect_rows(const PixelPipeline& p, const Sampler& s, int cx0, int cx1, int r0, int r1,
               const std::vector<Tap>& cols, const std::vector<Tap>& rows) {
  const int n = cx1 - cx0;
  bool cols_exact = true;  // every column lands on one texel
  for (const Tap& c : cols) cols_exact = cols_exact && c.w == 0;
  const bool consecutive =
      cols_exact && n > 0 && cols.back().i0 - cols.front().i0 == n - 1 &&
      std::adjacent_find(cols.begin(), cols.end(),
                         [](const Tap& a, const Tap& b) { return b.i0 != a.i0 + 1; }) == cols.end();
  thread_local std::vector<std::uint32_t> mixed;
  int lo = s.w, hi = -1;
  for (const Tap& c : cols) lo = std::min({lo, c.i0, c.i1}), hi = std::max({hi, c.i0, c.i1});
  mixed.resize(static_cast<std::size_t>(s.w));
  for (int r = r0; r < r1; ++r) {
    const Tap& rt = rows[static_cast<std::size_t>(r - r0)];
    const auto* row0 = reinterpret_cast<const std::uint32_t*>(s.texels + rt.i0 * s.stride);
    const std::uint32_t* src = row0;
    if (rt.w != 0) {
      const auto* row1 = reinterpret_cast<const std::uint32_t*>(s.texels + rt.i1 * s.stride);
      for (int i = lo; i <= hi; ++i) mixed[i] = lerp_px(row0[i], row1[i], rt.w);
      src = mixed.data();
    }
    auto* dst = reinterpret_cast<std::uint32_t*>(p.color->pixel(cx0, r));
    if (!kBlend && !kTinted && consecutive) {
      const std::uint32_t* from = src + cols.front().i0;
      for (int i = 0; i < n; ++i) dst[i] = from[i] | 0xff000000u;
      continue;
    }
    for (int i = 0; i < n; ++i) {
      const Tap& c = cols[static_cast<std::size_t>(i)];
      std::uint32_t px = c.w == 0 ? src[c.i0] : lerp_px(src[c.i0], src[c.i1], c.w);
      if constexpr (kTinted) px = modulate(px, p.tint[0], p.tint[1], p.tint[2], p.tint[3]);
      if (!kBlend && (px >> 24) < p.alpha_cutoff) continue;
      put<kBlend>(dst + i, px);
    }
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
