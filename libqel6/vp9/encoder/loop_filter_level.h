// Choosing the frame's loop-filter level: a first guess from the quantizer
// (coarser steps leave stronger block edges), refined by filtering copies
// of the reconstruction at nearby levels and keeping the one whose picture
// is closest to the source.
#ifndef QEL_VP9_ENCODER_LOOP_FILTER_LEVEL_H
#define QEL_VP9_ENCODER_LOOP_FILTER_LEVEL_H

#include <cstdint>

#include "libqel6/util/worker_pool.h"
#include "libqel6/vp9/common/block_info.h"
#include "libqel6/vp9/common/frame_buffer.h"
#include "libqel6/vp9/common/frame_header.h"

namespace qel::vp9 {

// The level a quantizer index suggests before any search.
int guess_filter_level(int qindex);

// The sum of squared differences of the visible samples of two 8-bit
// pictures of one layout, every plane.
uint64_t frame_sse(const frame_buffer &a, const frame_buffer &b);

// Searches levels from `guess` in shrinking steps, filtering at most
// `trials` copies of `unfiltered` (8-bit) into `scratch` (sized like it)
// with the frame's mode info `grid`; returns the level whose picture has
// the least squared error against `source`. The header is only read; its
// level is replaced by each one tried. The trials are filtered on the
// pool's threads when there is a pool.
int search_filter_level(const frame_header &h, const block_info *grid,
                        const frame_buffer &unfiltered, const frame_buffer &source,
                        frame_buffer *scratch, int guess, int trials, worker_pool *pool);

}  // namespace qel::vp9

#endif  // QEL_VP9_ENCODER_LOOP_FILTER_LEVEL_H
