#include "engine/render/detail/draw_list.h"

#include <algorithm>
#include <cmath>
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

void DrawList::bin(Kind kind, std::uint32_t item, PixelArea area) {
  area = intersect(area, area_of(pipelines_.back()));
  if (area.empty()) return;
  const auto index = static_cast<std::uint32_t>(commands_.size());
  commands_.push_back({kind, static_cast<std::uint32_t>(pipelines_.size() - 1), item});
  const int tx0 = area.x0 / kTileWidth, tx1 = (area.x1 - 1) / kTileWidth;
  const int ty0 = area.row0 / kTileHeight, ty1 = (area.row1 - 1) / kTileHeight;
  for (int ty = ty0; ty <= ty1; ++ty)
    for (int tx = tx0; tx <= tx1; ++tx)
      bins_[static_cast<std::size_t>(ty) * tiles_x_ + tx].push_back(index);
}

void DrawList::add_triangle(const Triangle& triangle) {
  if (triangle.row_begin >= triangle.row_end) return;
  triangles_.push_back(triangle);
  bin(Kind::Triangle, static_cast<std::uint32_t>(triangles_.size() - 1),
      {triangle.col_begin, triangle.col_end, triangle.row_begin, triangle.row_end});
}

void DrawList::add_rect(float left, float top, float right, float bottom, float u0, float u1,
                        float v_top, float v_bottom) {
  if (!(right > left) || !(bottom > top)) return;
  // Whole pixels around the rectangle; each tile works out the exact ones.
  auto down = [](float v) { return static_cast<int>(std::floor(std::clamp(v, -1e8f, 1e8f))); };
  auto up = [](float v) { return static_cast<int>(std::ceil(std::clamp(v, -1e8f, 1e8f))); };
  const PixelArea area{down(left) - 1, up(right) + 1, down(top) - 1, up(bottom) + 1};
  rects_.push_back({left, top, right, bottom, u0, u1, v_top, v_bottom});
  bin(Kind::Rect, static_cast<std::uint32_t>(rects_.size() - 1), area);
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
  bin(Kind::Mask, static_cast<std::uint32_t>(masks_.size() - 1), {x, x + width, row, row + height});
}

void DrawList::add_clear(PixelArea area, bool colour, std::uint32_t pixel, bool depth,
                         float depth_value) {
  clears_.push_back({area, pixel, depth_value, colour, depth});
  bin(Kind::Clear, static_cast<std::uint32_t>(clears_.size() - 1), area);
}

void DrawList::draw_tile(int tile) const {
  const int tx = tile % tiles_x_, ty = tile / tiles_x_;
  const PixelArea tile_area{tx * kTileWidth, std::min((tx + 1) * kTileWidth, target_->width),
                            ty * kTileHeight, std::min((ty + 1) * kTileHeight, target_->height)};
  for (const std::uint32_t index : bins_[static_cast<std::size_t>(tile)]) {
    const Command& c = commands_[index];
    const PixelPipeline& p = pipelines_[c.pipeline];
    const PixelArea window = intersect(tile_area, area_of(p));
    if (window.empty()) continue;
    switch (c.kind) {
      case Kind::Triangle:
        fill_triangle(triangles_[c.item], p, {window.x0, window.x1, window.row0, window.row1});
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
        for (int row = a.row0; row < a.row1; ++row) {
          if (k.colour) {
            auto* px = reinterpret_cast<std::uint32_t*>(p.color->pixel(a.x0, row));
            std::fill(px, px + (a.x1 - a.x0), k.pixel);
          }
          if (k.depth_too && p.depth) {
            float* d = p.depth + static_cast<std::size_t>(row) * p.color->width + a.x0;
            std::fill(d, d + (a.x1 - a.x0), k.depth);
          }
        }
        break;
      }
    }
  }
}

void DrawList::draw(WorkerPool& pool) {
  if (!commands_.empty()) {
    busy_tiles_.clear();
    const int tiles = tiles_x_ * tiles_y_;
    for (int t = 0; t < tiles; ++t)
      if (!bins_[static_cast<std::size_t>(t)].empty()) busy_tiles_.push_back(t);
    pool.run(static_cast<int>(busy_tiles_.size()),
             [this](int i) { draw_tile(busy_tiles_[static_cast<std::size_t>(i)]); });
  }
  for (auto& b : bins_) b.clear();
  pipelines_.clear();
  commands_.clear();
  triangles_.clear();
  rects_.clear();
  masks_.clear();
  mask_bytes_.clear();
  clears_.clear();
  kept_.clear();
  target_ = nullptr;
}

}  // namespace engine::detail
