// The loop filter of a decoded frame: filter levels by segment, reference
// and mode; which edges are filtered with which filter width (from the
// transform and block sizes, the skip flags and the frame edges); and the
// order, superblock by superblock in raster order, each plane with its
// vertical edges first, then its horizontal edges.
#ifndef QEL_VP9_COMMON_LOOP_FILTER_H
#define QEL_VP9_COMMON_LOOP_FILTER_H

#include <atomic>
#include <cstdint>

#include "libqel6/dsp/vp9_dsp.h"
#include "libqel6/util/worker_pool.h"
#include "libqel6/vp9/common/block_info.h"
#include "libqel6/vp9/common/frame_buffer.h"
#include "libqel6/vp9/common/frame_header.h"

namespace qel::vp9 {

// [segment][reference_frame][0: intra modes and zero_mv, 1: other inter
// modes] -> filter level 0..63.
struct filter_levels {
  uint8_t level[max_segments][num_ref_frame_kinds][2] = {};
};
filter_levels compute_filter_levels(const frame_header &h);

// The level a block is filtered with.
int block_filter_level(const filter_levels &levels, const block_info &b);

// What filtering a frame's rows takes besides its samples: the frame, its
// mode info (`grid`, mi_rows x mi_cols), the level of each kind of block and
// the limits of each level.
struct loop_filter_plan {
  const dsp::Vp9Dsp *dsp = nullptr;
  const frame_header *h = nullptr;
  const block_info *grid = nullptr;
  frame_buffer *frame = nullptr;
  filter_levels levels;
  dsp::Vp9LoopFilterLimits limits[max_loop_filter + 1];
};
loop_filter_plan plan_loop_filter(const dsp::Vp9Dsp &dsp, const frame_header &h,
                                  const block_info *grid, frame_buffer *frame);

// Filters superblock rows begin .. end - 1 in place. A row may be filtered
// once its own samples and those of the row below are final (filtering
// changes the bottom rows of samples, which the next row predicts from),
// and after the rows above it: the rows filtered in order, in any number
// of calls, give loop_filter_frame's samples. Does nothing when the
// frame's level is 0.
void loop_filter_rows(const loop_filter_plan &plan, int begin, int end);

// Part `part` of `parts` filtering the frame while it is decoded on other
// threads: superblock rows part, part + parts, ..., each once `decoded`
// (one row of progress per decoding thread, counting the superblock rows
// that thread has finished) shows the row below it decoded by every
// decoding thread, and a superblock behind the row above it (`filtered`,
// reset to the frame's superblock rows by the caller, is shared by the
// parts). A decoding thread that stops early sets *stop and then counts
// every row as finished; the parts then filter no further rows. Otherwise
// the samples come out as loop_filter_frame's.
void loop_filter_rows_behind(const loop_filter_plan &plan, int part, int parts,
                             row_progress *filtered, const row_progress &decoded,
                             int decoding_threads, const std::atomic<bool> *stop);

// Filters the frame in place; `grid` is the frame's mode info (mi_rows x
// mi_cols). Does nothing when the frame's level is 0. With a pool, the
// superblock rows are filtered on its threads (four rows a thread at
// least), each a superblock behind the row above it; the samples are the
// same.
void loop_filter_frame(const dsp::Vp9Dsp &dsp, const frame_header &h, const block_info *grid,
                       frame_buffer *frame, worker_pool *pool = nullptr);
void loop_filter_frame(const loop_filter_plan &plan, worker_pool *pool = nullptr);

}  // namespace qel::vp9

#endif  // QEL_VP9_COMMON_LOOP_FILTER_H
