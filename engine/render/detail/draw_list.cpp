#include "engine/render/detail/draw_list.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/core/worker_pool.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace engine::detail {
namespace {

PixelArea intersect(PixelArea a, PixelArea b) {
  return {std::max(a.x0, b.x0), std::min(a.x1, b.x1), std::max(a.row0, b.row0),
          std::min(a.row1, b.row1)};
}

PixelArea area_of(const PixelPipeline& p) {
  return {p.x0, p.x1, p.row0, p.row1};
}

// The pipeline with its pixels cut to `area`.
PixelPipeline cut_to(PixelPipeline p, const PixelArea& area) {
  p.x0 = area.x0;
  p.x1 = area.x1;
  p.row0 = area.row0;
  p.row1 = area.row1;
  return p;
}

PixelArea bounds_of(const Triangle& t) {
  return {t.col_begin, t.col_end, t.row_begin, t.row_end};
}

// Columns of a tile whose depth has been cleared in all of its rows, as a few disjoint spans.
// Spans beyond the few are forgotten, which only makes contains() say no more often.
class ClearedColumns {
 public:
  void add(int x0, int x1) {
    for (int i = 0; i < count_;) {
      if (spans_[i].x1 < x0 || spans_[i].x0 > x1) {
        ++i;
        continue;
      }
      x0 = std::min(x0, spans_[i].x0);
      x1 = std::max(x1, spans_[i].x1);
      spans_[i] = spans_[--count_];
    }
    if (count_ < kMaxSpans) spans_[count_++] = {x0, x1};
  }
  bool contains(int x0, int x1) const {
    for (int i = 0; i < count_; ++i)
      if (spans_[i].x0 <= x0 && x1 <= spans_[i].x1) return true;
    return false;
  }

 private:
  static constexpr int kMaxSpans = 8;
  struct Span {
    int x0, x1;
  };
  std::array<Span, kMaxSpans> spans_{};
  int count_ = 0;
};

// Rows of a strip's depth are set and scanned in the cache, where wider stores and loads pay:
// AVX2 where the processor has it. Plain loops and intrinsics only, so that no shared inline
// function is compiled for AVX2.
#if defined(__x86_64__)
__attribute__((target("avx2"))) void set_depth_avx2(float* d, int n, float value) {
  const __m256 v = _mm256_set1_ps(value);
  int i = 0;
  for (; i + 32 <= n; i += 32) {
    _mm256_storeu_ps(d + i, v);
    _mm256_storeu_ps(d + i + 8, v);
    _mm256_storeu_ps(d + i + 16, v);
    _mm256_storeu_ps(d + i + 24, v);
  }
  for (; i + 8 <= n; i += 8) _mm256_storeu_ps(d + i, v);
  for (; i < n; ++i) d[i] = value;
}

// The first of the groups of 32 from x to end (a whole number of groups apart) that holds
// `cleared`; end when none does.
__attribute__((target("avx2"))) int find_cleared_avx2(const float* d, int x, int end,
                                                      float cleared) {
  const __m256 c = _mm256_set1_ps(cleared);
  for (; x < end; x += 32) {
    const __m256 hit =
        _mm256_or_ps(_mm256_or_ps(_mm256_cmp_ps(_mm256_loadu_ps(d + x), c, _CMP_EQ_OQ),
                                  _mm256_cmp_ps(_mm256_loadu_ps(d + x + 8), c, _CMP_EQ_OQ)),
                     _mm256_or_ps(_mm256_cmp_ps(_mm256_loadu_ps(d + x + 16), c, _CMP_EQ_OQ),
                                  _mm256_cmp_ps(_mm256_loadu_ps(d + x + 24), c, _CMP_EQ_OQ)));
    if (_mm256_movemask_ps(hit) != 0) return x;
  }
  return end;
}
const bool kAvx2 = __builtin_cpu_supports("avx2");
#endif

// Whether the rows are set and scanned with AVX2: where the fills use it too.
bool wide_rows() {
#if defined(__x86_64__)
  return kAvx2 && fill_instruction_set()[0] == 'a';
#else
  return false;
#endif
}

void set_depth(float* d, int n, float value, bool wide) {
#if defined(__x86_64__)
  if (wide) {
    set_depth_avx2(d, n, value);
    return;
  }
#endif
  std::fill(d, d + n, value);
}

// Sets the pixels of `area` whose depth is still `cleared` to `pixel`.
void fill_undrawn(Image& colour, const float* depth, PixelArea area, float cleared,
                  std::uint32_t pixel, bool wide) {
  const auto width = static_cast<std::size_t>(colour.width);
  for (int row = area.row0; row < area.row1; ++row) {
    const float* d = depth + static_cast<std::size_t>(row) * width;
    auto* px = reinterpret_cast<std::uint32_t*>(colour.pixel(0, row));
    int x = area.x0;
    // Where the triangles drew every pixel, nothing is written.
#if defined(__x86_64__)
    if (wide) {
      for (;;) {
        const int end = area.x0 + (area.x1 - area.x0) / 32 * 32;
        x = find_cleared_avx2(d, x, end, cleared);
        if (x >= end) break;
        for (int k = 0; k < 32; ++k)
          if (d[x + k] == cleared) px[x + k] = pixel;
        x += 32;
      }
    }
#endif
#if defined(__SSE2__)
    const __m128 c = _mm_set1_ps(cleared);
    for (; x + 16 <= area.x1; x += 16) {
      const __m128 hit = _mm_or_ps(
          _mm_or_ps(_mm_cmpeq_ps(_mm_loadu_ps(d + x), c), _mm_cmpeq_ps(_mm_loadu_ps(d + x + 4), c)),
          _mm_or_ps(_mm_cmpeq_ps(_mm_loadu_ps(d + x + 8), c),
                    _mm_cmpeq_ps(_mm_loadu_ps(d + x + 12), c)));
      if (_mm_movemask_ps(hit) == 0) continue;
      for (int k = 0; k < 16; ++k)
        if (d[x + k] == cleared) px[x + k] = pixel;
    }
#endif
    for (; x < area.x1; ++x)
      if (d[x] == cleared) px[x] = pixel;
  }
}

}  // namespace

void DrawList::add_pipeline(const PixelPipeline& pipeline) {
  if (pipeline.color != target_ || commands_.empty()) {
    // A new target (or the first draw): the tiles follow its size.
    target_ = pipeline.color;
    tiles_x_ = (target_->width + kTileWidth - 1) / kTileWidth;
    tiles_y_ = (target_->height + kTileHeight - 1) / kTileHeight;
    const std::size_t tiles = static_cast<std::size_t>(tiles_x_) * tiles_y_;
    if (bins_.size() < tiles) bins_.resize(tiles);
  }
  pipelines_.push_back(pipeline);
}

void DrawList::bin(Kind kind, std::uint32_t item, std::uint32_t sub, PixelArea area) {
  area = intersect(area, area_of(pipelines_.back()));
  if (area.empty()) return;
  const auto index = static_cast<std::uint32_t>(commands_.size());
  commands_.push_back({kind, static_cast<std::uint32_t>(pipelines_.size() - 1), item, sub});
  const int tx0 = area.x0 / kTileWidth, tx1 = (area.x1 - 1) / kTileWidth;
  const int ty0 = area.row0 / kTileHeight, ty1 = (area.row1 - 1) / kTileHeight;
  for (int ty = ty0; ty <= ty1; ++ty)
    for (int tx = tx0; tx <= tx1; ++tx)
      bins_[static_cast<std::size_t>(ty) * tiles_x_ + tx].push_back(index);
}

void DrawList::add_triangle(const Triangle& triangle) {
  if (triangle.row_begin >= triangle.row_end) return;
  triangles_.push_back(triangle);
  bin(Kind::Triangle, static_cast<std::uint32_t>(triangles_.size() - 1), 0,
      {triangle.col_begin, triangle.col_end, triangle.row_begin, triangle.row_end});
}

std::span<std::vector<Triangle>> DrawList::part_storage(std::size_t count) {
  parts_recorded_ = parts_used_;
  parts_used_ += count;
  if (parts_.size() < parts_used_) parts_.resize(parts_used_);
  for (std::size_t i = parts_recorded_; i < parts_used_; ++i) parts_[i].clear();
  return {parts_.data() + parts_recorded_, count};
}

void DrawList::add_parts() {
  // Only the triangles' bounds are read here, not the whole set-up the threads wrote.
  for (; parts_recorded_ < parts_used_; ++parts_recorded_) {
    const std::vector<Triangle>& part = parts_[parts_recorded_];
    for (std::size_t i = 0; i < part.size(); ++i) {
      const Triangle& t = part[i];
      bin(Kind::PartTriangle, static_cast<std::uint32_t>(parts_recorded_),
          static_cast<std::uint32_t>(i), {t.col_begin, t.col_end, t.row_begin, t.row_end});
    }
  }
}

void DrawList::add_rect(float left, float top, float right, float bottom, float u0, float u1,
                        float v_top, float v_bottom) {
  if (!(right > left) || !(bottom > top)) return;
  // Whole pixels around the rectangle; each tile works out the exact ones.
  auto down = [](float v) { return static_cast<int>(std::floor(std::clamp(v, -1e8f, 1e8f))); };
  auto up = [](float v) { return static_cast<int>(std::ceil(std::clamp(v, -1e8f, 1e8f))); };
  const PixelArea area{down(left) - 1, up(right) + 1, down(top) - 1, up(bottom) + 1};
  rects_.push_back({left, top, right, bottom, u0, u1, v_top, v_bottom});
  bin(Kind::Rect, static_cast<std::uint32_t>(rects_.size() - 1), 0, area);
}

void DrawList::add_mask(const std::uint8_t* coverage, int width, int height, int stride, int x,
                        int row) {
  if (!coverage || width <= 0 || height <= 0) return;
  const std::size_t offset = mask_bytes_.size();
  mask_bytes_.resize(offset + static_cast<std::size_t>(width) * height);
  for (int r = 0; r < height; ++r)
    std::memcpy(mask_bytes_.data() + offset + static_cast<std::size_t>(r) * width,
                coverage + static_cast<std::size_t>(r) * stride, static_cast<std::size_t>(width));
  masks_.push_back({offset, width, height, x, row});
  bin(Kind::Mask, static_cast<std::uint32_t>(masks_.size() - 1), 0,
      {x, x + width, row, row + height});
}

void DrawList::add_clear(PixelArea area, bool colour, std::uint32_t pixel, bool depth,
                         float depth_value) {
  clears_.push_back({area, pixel, depth_value, colour, depth});
  bin(Kind::Clear, static_cast<std::uint32_t>(clears_.size() - 1), 0, area);
}

DrawList::OwnDepth DrawList::plan_own_depth(int tile, PixelArea tile_area) const {
  const std::vector<std::uint32_t>& commands = bins_[static_cast<std::size_t>(tile)];
  ClearedColumns cleared;
  OwnDepth plan{true, tile_area.x1, tile_area.x0};
  for (const std::uint32_t index : commands) {
    const Command& c = commands_[index];
    const PixelPipeline& p = pipelines_[c.pipeline];
    if (!p.depth) continue;
    const PixelArea window = intersect(tile_area, area_of(p));
    if (c.kind == Kind::Clear) {
      const ClearItem& k = clears_[c.item];
      const PixelArea a = intersect(window, k.area);
      if (k.depth_too && !a.empty() && a.row0 == tile_area.row0 && a.row1 == tile_area.row1)
        cleared.add(a.x0, a.x1);
      continue;
    }
    if ((c.kind != Kind::Triangle && c.kind != Kind::PartTriangle) ||
        !(p.depth_test || p.depth_write))
      continue;
    // Triangles are the only items that read depth, and only in their columns.
    const PixelArea used = intersect(window, bounds_of(triangle(c)));
    if (used.empty()) continue;
    if (!cleared.contains(used.x0, used.x1)) return {};
    plan.x0 = std::min(plan.x0, used.x0);
    plan.x1 = std::max(plan.x1, used.x1);
  }
  return plan;
}

std::size_t DrawList::last_backdrop(int tile, PixelArea tile_area) const {
  const std::vector<std::uint32_t>& commands = bins_[static_cast<std::size_t>(tile)];
  for (std::size_t i = commands.size(); i-- > 0;) {
    const Command& c = commands_[commands[i]];
    if (c.kind != Kind::Rect) continue;
    const PixelPipeline& p = pipelines_[c.pipeline];
    const PixelArea window = intersect(tile_area, area_of(p));
    const RectItem& r = rects_[c.item];
    if (!p.blend && p.alpha_cutoff == 0 && window.x0 == tile_area.x0 && window.x1 == tile_area.x1 &&
        window.row0 == tile_area.row0 && window.row1 == tile_area.row1 &&
        axis_rect_covers(r.left, r.top, r.right, r.bottom, tile_area.x0, tile_area.x1,
                         tile_area.row0, tile_area.row1))
      return i + 1;
  }
  return 0;
}

void DrawList::draw_tile(int tile, bool keep_depth) const {
  const int tx = tile % tiles_x_, ty = tile / tiles_x_;
  const PixelArea tile_area{tx * kTileWidth, std::min((tx + 1) * kTileWidth, target_->width),
                            ty * kTileHeight, std::min((ty + 1) * kTileHeight, target_->height)};
  TileDraw d{tile_area, &bins_[static_cast<std::size_t>(tile)], nullptr,
             keep_depth ? OwnDepth{} : plan_own_depth(tile, tile_area),
             last_backdrop(tile, tile_area)};
  if (d.plan.usable && d.plan.x0 < d.plan.x1) {  // else nothing here reads depth
    // The tile's own depth: rows of the target's width, addressed as the target's rows are
    // (row * width + column) through a base moved back by the tile's first row.
    thread_local std::vector<float> strip;
    const std::size_t width = static_cast<std::size_t>(target_->width);
    strip.resize(width * kTileHeight);
    d.own_depth =
        reinterpret_cast<float*>(reinterpret_cast<std::uintptr_t>(strip.data()) -
                                 width * static_cast<std::size_t>(tile_area.row0) * sizeof(float));
  }
  for (std::size_t i = 0; i < d.commands->size(); ++i) i = draw_item(d, i);
}

std::size_t DrawList::opaque_run(const TileDraw& d, std::size_t i, PixelArea area,
                                 PixelArea& touched) const {
  touched = {area.x1, area.x0, area.row1, area.row0};
  const float* const depth = pipelines_[commands_[(*d.commands)[i]].pipeline].depth;
  std::size_t last = i;
  for (std::size_t j = i + 1; j < d.commands->size(); ++j) {
    const Command& c = commands_[(*d.commands)[j]];
    if (c.kind != Kind::Triangle && c.kind != Kind::PartTriangle) break;
    const PixelPipeline& p = pipelines_[c.pipeline];
    if (p.blend || p.alpha_cutoff != 0 || p.depth != depth || !p.depth_test || !p.depth_write)
      break;
    last = j;
    const PixelArea drawn =
        intersect(intersect(intersect(d.area, area_of(p)), bounds_of(triangle(c))), area);
    if (drawn.empty()) continue;
    touched = {std::min(touched.x0, drawn.x0), std::max(touched.x1, drawn.x1),
               std::min(touched.row0, drawn.row0), std::max(touched.row1, drawn.row1)};
  }
  return last;
}

std::size_t DrawList::draw_item(const TileDraw& d, std::size_t i) const {
  const Command& c = commands_[(*d.commands)[i]];
  const PixelPipeline& p = pipelines_[c.pipeline];
  const PixelArea window = intersect(d.area, area_of(p));
  if (window.empty()) return i;
  float* const depth = d.plan.usable && p.depth ? d.own_depth : p.depth;
  switch (c.kind) {
    case Kind::Triangle:
    case Kind::PartTriangle:
      if (depth != p.depth) {
        PixelPipeline own = p;
        own.depth = depth;
        fill_triangle(triangle(c), own, {window.x0, window.x1, window.row0, window.row1});
      } else {
        fill_triangle(triangle(c), p, {window.x0, window.x1, window.row0, window.row1});
      }
      return i;
    case Kind::Rect: {
      const RectItem& r = rects_[c.item];
      PixelPipeline cut = cut_to(p, window);
      draw_axis_rect(r.left, r.top, r.right, r.bottom, r.u0, r.u1, r.v_top, r.v_bottom, cut);
      return i;
    }
    case Kind::Mask: {
      const MaskItem& m = masks_[c.item];
      PixelPipeline cut = cut_to(p, window);
      draw_coverage(mask_bytes_.data() + m.offset, m.width, m.height, m.width, m.x, m.row, cut);
      return i;
    }
    case Kind::Clear:
      break;
  }
  const ClearItem& k = clears_[c.item];
  const PixelArea a = intersect(window, k.area);
  if (a.empty()) return i;
  // The tile's own depth is cleared only where triangles will read it.
  const bool clear_depth = k.depth_too && depth;
  const int depth_x0 = d.plan.usable ? std::max(a.x0, d.plan.x0) : a.x0;
  const int depth_x1 = d.plan.usable ? std::min(a.x1, d.plan.x1) : a.x1;
  // Colour cleared before an opaque rectangle that covers the whole tile (the camera's
  // picture) is never seen: those clears set depth only.
  const bool colour = k.colour && i + 1 >= d.backdrop;
  // Under opaque triangles that test and write depth (a sphere around the eye), the colour
  // waits: afterwards every pixel they did not draw still holds the cleared depth, and only
  // those get the clear's colour.
  PixelArea waiting{};
  std::size_t last = i;
  if (colour && clear_depth && k.depth == k.depth) {
    last = opaque_run(d, i, a, waiting);
    waiting.x0 = std::max(waiting.x0, depth_x0);
    waiting.x1 = std::min(waiting.x1, depth_x1);
    if (waiting.empty()) waiting = {};
  }
  const bool wide = wide_rows();
  for (int row = a.row0; row < a.row1; ++row) {
    if (colour) {
      auto* px = reinterpret_cast<std::uint32_t*>(p.color->pixel(0, row));
      if (row >= waiting.row0 && row < waiting.row1) {
        std::fill(px + a.x0, px + waiting.x0, k.pixel);
        std::fill(px + waiting.x1, px + a.x1, k.pixel);
      } else {
        std::fill(px + a.x0, px + a.x1, k.pixel);
      }
    }
    if (clear_depth && depth_x0 < depth_x1) {
      float* dr = depth + static_cast<std::size_t>(row) * p.color->width;
      set_depth(dr + depth_x0, depth_x1 - depth_x0, k.depth, wide);
    }
  }
  if (last == i) return i;
  for (std::size_t j = i + 1; j <= last; ++j) draw_item(d, j);
  if (!waiting.empty()) fill_undrawn(*p.color, depth, waiting, k.depth, k.pixel, wide);
  return last;
}

void DrawList::draw(WorkerPool& pool, bool keep_depth) {
  if (!commands_.empty()) {
    busy_tiles_.clear();
    const int tiles = tiles_x_ * tiles_y_;
    for (int t = 0; t < tiles; ++t)
      if (!bins_[static_cast<std::size_t>(t)].empty()) busy_tiles_.push_back(t);
    // Each thread draws a run of neighbouring tiles of about equal work (counted in items):
    // what one tile leaves in the caches, the next one uses. A thread done with its run helps
    // with the others'.
    const int runs = std::min(pool.threads(), static_cast<int>(busy_tiles_.size()));
    auto items = [this](int t) { return bins_[static_cast<std::size_t>(t)].size(); };
    std::size_t total = 0;
    for (const int t : busy_tiles_) total += items(t);
    // Run r is busy_tiles_[run_bounds_[r], run_bounds_[r + 1]).
    run_bounds_.assign(static_cast<std::size_t>(runs) + 1, static_cast<int>(busy_tiles_.size()));
    run_bounds_[0] = 0;
    std::size_t done = 0;
    for (std::size_t i = 0, r = 1; i < busy_tiles_.size() && r < run_bounds_.size() - 1; ++i) {
      done += items(busy_tiles_[i]);
      if (done * static_cast<std::size_t>(runs) >= total * r)
        run_bounds_[r++] = static_cast<int>(i) + 1;
    }
    if (run_cursor_count_ < static_cast<std::size_t>(runs)) {
      run_cursors_ = std::make_unique<RunCursor[]>(static_cast<std::size_t>(runs));
      run_cursor_count_ = static_cast<std::size_t>(runs);
    }
    for (int r = 0; r < runs; ++r)
      run_cursors_[r].next.store(run_bounds_[static_cast<std::size_t>(r)],
                                 std::memory_order_relaxed);
    pool.run(runs, [&](int own) {
      for (int k = 0; k < runs; ++k) {
        const int r = (own + k) % runs;
        const int end = run_bounds_[static_cast<std::size_t>(r) + 1];
        std::atomic<int>& next = run_cursors_[r].next;
        for (int i = next.fetch_add(1); i < end; i = next.fetch_add(1))
          draw_tile(busy_tiles_[static_cast<std::size_t>(i)], keep_depth);
      }
    });
  }
  for (auto& b : bins_) b.clear();
  pipelines_.clear();
  commands_.clear();
  triangles_.clear();
  parts_used_ = parts_recorded_ = 0;
  rects_.clear();
  masks_.clear();
  mask_bytes_.clear();
  clears_.clear();
  kept_.clear();
  target_ = nullptr;
}

}  // namespace engine::detail
