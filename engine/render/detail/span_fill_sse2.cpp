// The fill loops for the baseline instruction set (SSE2 on x86-64): four pixels a step.
#include "engine/render/detail/span_fill.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#define QEL_SPAN_LANES 4
#define QEL_SPAN_NAMESPACE lanes4
#include "engine/render/detail/span_fill.inc"

namespace engine::detail {

const TriangleFill* triangle_fills_sse2() {
  return lanes4::kFills.entries;
}

const RowBlends* row_blends_sse2() {
  return &lanes4::kRowBlends;
}

}  // namespace engine::detail
