/*
 * Owns a worker pool and a draw list for as long as it lives, and runs the recorded draws by
 * handing the pool to the list.
 */
#include "engine/render/tile_renderer.h"

#include <algorithm>
#include <thread>

#include "engine/core/worker_pool.h"
#include "engine/render/detail/draw_list.h"

namespace engine {

int TileRenderer::hardware_threads() {
  // hardware_concurrency may return 0 when the count is unknown.
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

TileRenderer::TileRenderer(int threads)
    : pool_(std::make_unique<WorkerPool>(threads > 0 ? threads : hardware_threads())),
      draws_(std::make_unique<detail::DrawList>()) {}

TileRenderer::~TileRenderer() = default;

int TileRenderer::threads() const {
  return pool_->threads();
}

void TileRenderer::draw_recorded(bool keep_depth) {
  draws_->draw(*pool_, keep_depth);
}

}  // namespace engine
