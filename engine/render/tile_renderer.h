// TileRenderer: draws recorded by a Rasterizer and drawn later, tile by tile, on a fixed pool
// of threads. The target is cut into tiles (strips of 16 rows as wide as the target, whose
// long rows suit the memory prefetchers); every draw is binned to the tiles it touches and
// each tile is drawn by one thread, in the order the draws came. A pixel's value
// depends only on where it is and on the draws over it, so the picture is the same, bit for
// bit, for any number of threads, and the same as drawing at once.
#pragma once

#include <memory>

namespace engine {

class WorkerPool;
namespace detail {
class DrawList;
}  // namespace detail

class TileRenderer {
 public:
  // `threads` counts the calling thread too; 0 takes one per hardware thread.
  explicit TileRenderer(int threads = 0);
  ~TileRenderer();
  TileRenderer(const TileRenderer&) = delete;
  TileRenderer& operator=(const TileRenderer&) = delete;

  int threads() const;
  static int hardware_threads();

  // Used by Rasterizer: what it recorded, and drawing it.
  detail::DrawList& draws() { return *draws_; }
  // Unless `keep_depth`, the target's depth need not hold what the draws leave in it.
  void draw_recorded(bool keep_depth = true);
  // The threads, for recording work that splits into parts (a large mesh's vertices).
  WorkerPool& workers() { return *pool_; }

 private:
  std::unique_ptr<WorkerPool> pool_;
  std::unique_ptr<detail::DrawList> draws_;
};

}  // namespace engine
