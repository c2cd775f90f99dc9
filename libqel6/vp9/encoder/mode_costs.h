// Estimated rates (1/256 bit) of a block's mode info under the frame's
// starting probabilities, with the contexts the writer derives from the
// blocks above and to the left as the frame's mode info holds them so far.
#ifndef QEL_VP9_ENCODER_MODE_COSTS_H
#define QEL_VP9_ENCODER_MODE_COSTS_H

#include "libqel6/vp9/encoder/frame_work.h"

namespace qel::vp9 {

// The blocks above and to the left of a position (null where the writer
// sees none).
struct block_neighbours {
  const block_info *above = nullptr;
  const block_info *left = nullptr;
};
block_neighbours neighbours_of(const frame_work &w, int mi_row, int mi_col);

int skip_cost(const frame_work &w, const block_neighbours &n, bool skip);
// Intra or inter (inter frames).
int is_inter_cost(const frame_work &w, const block_neighbours &n, bool inter);
// The reference of a single-reference inter block (with the bit that says
// so where the frame selects per block).
int reference_cost(const frame_work &w, const block_neighbours &n, int ref);
// The references of a compound block: the frame's fixed one with the
// variable one `var`.
int compound_reference_cost(const frame_work &w, const block_neighbours &n, int var);
int inter_mode_cost(const frame_work &w, int mode_ctx, int mode);
// The interpolation filter of an inter block in a switchable frame.
int interp_filter_cost(const frame_work &w, const block_neighbours &n, int filter);
// The luma mode of a block of 8x8 or more (its four quarters all `mode`).
int intra_y_mode_cost(const frame_work &w, const block_neighbours &n, int bsize, int mode);
int intra_uv_mode_cost(const frame_work &w, int y_mode, int uv_mode);
// The mode of quarter k (0..3, raster order) of a block smaller than 8x8,
// with the quarters before it as b holds them.
int intra_sub_mode_cost(const frame_work &w, const block_neighbours &n, const block_info &b, int k);
// The transform size of b where the frame selects it per block and the
// block codes it (0 otherwise).
int tx_size_cost(const frame_work &w, const block_neighbours &n, const block_info &b);
// The partition symbol of bsize (8x8..64x64) at mi_row, mi_col, as far as
// the frame edges let it be coded.
int partition_cost(const frame_work &w, int mi_row, int mi_col, int bsize, int partition);

}  // namespace qel::vp9

#endif  // QEL_VP9_ENCODER_MODE_COSTS_H
