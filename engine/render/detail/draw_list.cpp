#include "engine/render/detail/draw_list.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/core/worker_pool.h"

namespace engine::detail {
namespace {

PixelArea intersect(PixelArea a, PixelArea b) {
  return {std::max(a.x0, b.x0), std::min(a.x1, b.x1), std::max(a.row0, b.row0),
          std::min(a.row1, b.row1)};
}

PixelArea area_of(const PixelPipeline& p) {
  return {p.x0, p.x1, p.row0, p.row1};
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
  OwnDepth plan;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    const Command& c = commands_[commands[i]];
    const PixelPipeline& p = pipelines_[c.pipeline];
    if (!p.depth) continue;
    if (plan.clear < 0) {
      if (c.kind == Kind::Triangle || c.kind == Kind::PartTriangle)
        if (p.depth_test || p.depth_write) return {};
      if (c.kind != Kind::Clear || !clears_[c.item].depth_too) continue;
      const PixelArea a = intersect(intersect(tile_area, area_of(p)), clears_[c.item].area);
      if (a.x0 != tile_area.x0 || a.x1 != tile_area.x1 || a.row0 != tile_area.row0 ||
          a.row1 != tile_area.row1)
        return {};
      plan.clear = static_cast<int>(i);
      plan.x0 = tile_area.x1;
      plan.x1 = tile_area.x0;
      continue;
    }
    // After the clear only triangles read depth, and only in their columns.
    if ((c.kind == Kind::Triangle || c.kind == Kind::PartTriangle) &&
        (p.depth_test || p.depth_write)) {
      const Triangle& t = triangle(c);
      plan.x0 = std::max(std::min(plan.x0, t.col_begin), tile_area.x0);
      plan.x1 = std::min(std::max(plan.x1, t.col_end), tile_area.x1);
    }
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
  // The tile's own depth: rows of the target's width, addressed as the target's rows are
  // (row * width + column) through a base moved back by the tile's first row.
  float* own_depth = nullptr;
  const OwnDepth plan = keep_depth ? OwnDepth{} : plan_own_depth(tile, tile_area);
  if (plan.clear >= 0) {
    thread_local std::vector<float> strip;
    const std::size_t width = static_cast<std::size_t>(target_->width);
    strip.resize(width * kTileHeight);
    own_depth =
        reinterpret_cast<float*>(reinterpret_cast<std::uintptr_t>(strip.data()) -
                                 width * static_cast<std::size_t>(tile_area.row0) * sizeof(float));
  }
  const std::vector<std::uint32_t>& commands = bins_[static_cast<std::size_t>(tile)];
  // Colour cleared before an opaque rectangle that covers the whole tile (the camera's
  // picture) is never seen: those clears set depth only.
  const std::size_t backdrop = last_backdrop(tile, tile_area);
  for (std::size_t i = 0; i < commands.size(); ++i) {
    const Command& c = commands_[commands[i]];
    const PixelPipeline& p = pipelines_[c.pipeline];
    const PixelArea window = intersect(tile_area, area_of(p));
    if (window.empty()) continue;
    float* const depth = own_depth && p.depth ? own_depth : p.depth;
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
        break;
      case Kind::Rect: {
        const RectItem& r = rects_[c.item];
        PixelPipeline cut = p;
        cut.x0 = window.x0;
        cut.x1 = window.x1;
        cut.row0 = window.row0;
        cut.row1 = window.row1;
        draw_axis_rect(r.left, r.top, r.right, r.bottom, r.u0, r.u1, r.v_top, r.v_bottom, cut);
        break;
      }
      case Kind::Mask: {
        const MaskItem& m = masks_[c.item];
        PixelPipeline cut = p;
        cut.x0 = window.x0;
        cut.x1 = window.x1;
        cut.row0 = window.row0;
        cut.row1 = window.row1;
        draw_coverage(mask_bytes_.data() + m.offset, m.width, m.height, m.width, m.x, m.row, cut);
        break;
      }
      case Kind::Clear: {
        const ClearItem& k = clears_[c.item];
        const PixelArea a = intersect(window, k.area);
        // The tile's own depth is cleared only where triangles will read it.
        const int depth_x0 = static_cast<int>(i) == plan.clear ? plan.x0 : a.x0;
        const int depth_x1 = static_cast<int>(i) == plan.clear ? plan.x1 : a.x1;
        for (int row = a.row0; row < a.row1; ++row) {
          if (k.colour && i + 1 >= backdrop) {
            auto* px = reinterpret_cast<std::uint32_t*>(p.color->pixel(a.x0, row));
            std::fill(px, px + (a.x1 - a.x0), k.pixel);
          }
          if (k.depth_too && depth && depth_x0 < depth_x1) {
            float* d = depth + static_cast<std::size_t>(row) * p.color->width;
            std::fill(d + depth_x0, d + depth_x1, k.depth);
          }
        }
        break;
      }
    }
  }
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
    // Run r is busy_tiles_[bounds[r], bounds[r + 1]).
    std::vector<int> bounds(static_cast<std::size_t>(runs) + 1,
                            static_cast<int>(busy_tiles_.size()));
    bounds[0] = 0;
    std::size_t done = 0;
    for (std::size_t i = 0, r = 1; i < busy_tiles_.size() && r < bounds.size() - 1; ++i) {
      done += items(busy_tiles_[i]);
      if (done * static_cast<std::size_t>(runs) >= total * r) bounds[r++] = static_cast<int>(i) + 1;
    }
    const auto next = std::make_unique<std::atomic<int>[]>(static_cast<std::size_t>(runs));
    for (int r = 0; r < runs; ++r) next[r] = bounds[static_cast<std::size_t>(r)];
    pool.run(runs, [&](int own) {
      for (int k = 0; k < runs; ++k) {
        const int r = (own + k) % runs;
        const int end = bounds[static_cast<std::size_t>(r) + 1];
        for (int i = next[r].fetch_add(1); i < end; i = next[r].fetch_add(1))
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
