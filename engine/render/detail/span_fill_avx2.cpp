// The fill loops for processors with AVX2: eight pixels a step. The build compiles this file
// alone with AVX2 enabled; the caller uses it only where the processor reports AVX2.
#include "engine/render/detail/span_fill.h"

#if defined(__AVX2__)

#include <immintrin.h>

#define QEL_SPAN_LANES 8
#define QEL_SPAN_NAMESPACE lanes8
#include "engine/render/detail/span_fill.inc"

namespace engine::detail {

const TriangleFill* triangle_fills_avx2() {
  return lanes8::kFills.entries;
}

const RowBlends* row_blends_avx2() {
  return &lanes8::kRowBlends;
}

}  // namespace engine::detail

#else

namespace engine::detail {

const TriangleFill* triangle_fills_avx2() {
  return nullptr;
}

const RowBlends* row_blends_avx2() {
  return nullptr;
}

}  // namespace engine::detail

#endif
