// The draws a Rasterizer records for tiled drawing: one pixel pipeline per draw call, the
// items (triangles set up, rectangles, coverage masks, clears), and per tile the items that
// touch it, in the order they came.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "engine/render/detail/raster_core.h"
#include "engine/render/detail/span_fill.h"

namespace engine {
class WorkerPool;
}  // namespace engine

namespace engine::detail {

// Strips as wide as any target: rows long enough for the memory prefetchers, and enough
// strips in a screen to share out among the threads.
inline constexpr int kTileWidth = 4096, kTileHeight = 16;

// Pixels [x0, x1) x rows [row0, row1).
struct PixelArea {
  int x0 = 0, x1 = 0, row0 = 0, row1 = 0;
  bool empty() const { return x0 >= x1 || row0 >= row1; }
};

class DrawList {
 public:
  bool empty() const { return commands_.empty(); }
  Image* target() const { return target_; }

  // Every item refers to the pipeline added last. Items of one list draw into one target.
  void add_pipeline(const PixelPipeline& pipeline);
  void add_triangle(const Triangle& triangle);
  // Triangles set up side by side (on the threads), then recorded in order: part_storage(n)
  // hands out n empty parts kept by the list (their memory reused from draw to draw), and
  // add_parts() records what was put in them, part after part. Triangles without rows are
  // left out of the parts.
  std::span<std::vector<Triangle>> part_storage(std::size_t count);
  void add_parts();
  void add_rect(float left, float top, float right, float bottom, float u0, float u1, float v_top,
                float v_bottom);
  void add_mask(const std::uint8_t* coverage, int width, int height, int stride, int x, int row);
  // Sets colour (when `colour`) and depth in `area` (inside the pipeline's target).
  void add_clear(PixelArea area, bool colour, std::uint32_t pixel, bool depth, float depth_value);
  void keep(std::shared_ptr<const void> resource) { kept_.push_back(std::move(resource)); }

  // Draws every item, tile by tile on the pool, and empties the list. Unless `keep_depth`,
  // the target's depth need not hold what the items leave in it: a tile whose depth is cleared
  // in all its rows before any triangle uses it there works on a depth buffer of the drawing
  // thread instead, which stays in the cache and never goes to memory. A clear's colour under
  // opaque triangles that test and write depth goes, after them, only where they drew nothing.
  void draw(WorkerPool& pool, bool keep_depth = true);

 private:
  enum class Kind : std::uint8_t { Triangle, PartTriangle, Rect, Mask, Clear };
  struct Command {
    Kind kind;
    std::uint32_t pipeline;
    std::uint32_t item;  // PartTriangle: the part
    std::uint32_t sub;   // PartTriangle: the triangle in the part
  };
  struct RectItem {
    float left, top, right, bottom, u0, u1, v_top, v_bottom;
  };
  struct MaskItem {
    std::size_t offset;  // into mask_bytes_, rows of `width` bytes
    int width, height, x, row;
  };
  struct ClearItem {
    PixelArea area;
    std::uint32_t pixel;
    float depth;
    bool colour, depth_too;
  };

  void bin(Kind kind, std::uint32_t item, std::uint32_t sub, PixelArea area);
  const Triangle& triangle(const Command& c) const {
    return c.kind == Kind::Triangle ? triangles_[c.item] : parts_[c.item][c.sub];
  }
  // Where a tile may use a depth buffer of its own: when every triangle that reads or writes
  // depth comes after clears of all the tile's rows in its columns. Only the columns [x0, x1)
  // such triangles touch need those clears.
  struct OwnDepth {
    bool usable = false;
    int x0 = 0, x1 = 0;
  };
  OwnDepth plan_own_depth(int tile, PixelArea tile_area) const;
  // One past the place among the tile's items of the last opaque rectangle that covers all of
  // it; 0 when none does.
  std::size_t last_backdrop(int tile, PixelArea tile_area) const;
  // What one tile is drawn with.
  struct TileDraw {
    PixelArea area;
    const std::vector<std::uint32_t>* commands;
    float* own_depth;  // null: the pipelines' own
    OwnDepth plan;
    std::size_t backdrop;
  };
  void draw_tile(int tile, bool keep_depth) const;
  // Draws the tile's item at `i` (a clear with the triangles after it that it can wait for);
  // returns the place of the last item drawn.
  std::size_t draw_item(const TileDraw& tile, std::size_t i) const;
  // The end of the run of opaque, depth-tested and depth-writing triangles after the tile's
  // item `i`, and the pixels they may touch in `area`.
  std::size_t opaque_run(const TileDraw& tile, std::size_t i, PixelArea area,
                         PixelArea& touched) const;

  Image* target_ = nullptr;
  int tiles_x_ = 0, tiles_y_ = 0;
  std::vector<PixelPipeline> pipelines_;
  std::vector<Command> commands_;
  std::vector<Triangle> triangles_;
  std::vector<std::vector<Triangle>> parts_;
  std::size_t parts_used_ = 0, parts_recorded_ = 0;
  std::vector<RectItem> rects_;
  std::vector<MaskItem> masks_;
  std::vector<std::uint8_t> mask_bytes_;
  std::vector<ClearItem> clears_;
  std::vector<std::vector<std::uint32_t>> bins_;  // command indices per tile
  std::vector<int> busy_tiles_;
  // The runs of strips the threads share (their bounds in busy_tiles_ and each one's next
  // strip), kept from draw to draw; each cursor on a cache line of its own.
  struct alignas(64) RunCursor {
    std::atomic<int> next{0};
  };
  std::vector<int> run_bounds_;
  std::unique_ptr<RunCursor[]> run_cursors_;
  std::size_t run_cursor_count_ = 0;
  std::vector<std::shared_ptr<const void>> kept_;
};

}  // namespace engine::detail
