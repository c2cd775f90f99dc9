// Motion vector prediction: the candidate list of a block (its nearest and
// near vectors) from the neighbours the block size names, the previous
// frame's vectors at the same place, and vectors of other references with
// their sign bias applied; the inter mode context; and the candidates of
// sub-8x8 blocks.
#ifndef QEL_VP9_COMMON_MV_PREDICTION_H
#define QEL_VP9_COMMON_MV_PREDICTION_H

#include <cstdint>

#include "libqel6/vp9/common/block_info.h"
#include "libqel6/vp9/common/frame_header.h"

namespace qel::vp9 {

// Where the block being predicted is, and what the search may read: the
// frame's mode-info grid (decoded up to this block), the tile's columns,
// and the previous frame's grid when its vectors may be used.
struct mv_search_area {
  const block_info *grid = nullptr;
  const block_info *previous = nullptr;  // null: previous vectors not used
  int mi_cols = 0, mi_rows = 0;
  int tile_col_start = 0, tile_col_end = 0;
  int mi_row = 0, mi_col = 0;
  int size = block_8x8;
  const bool *sign_bias = nullptr;  // by reference_frame
};

// The two candidates for `ref_frame` (zero where none was found), clamped
// to 16 samples beyond the frame around the block. `sub_block` is -1 for
// the whole block, or 0..3 for a sub-8x8 block's quarter (the two nearest
// neighbours then give the vector of their quarter next to it). The mode
// context (from the two nearest neighbours' modes) goes to *mode_ctx when
// not null.
void find_mv_refs(const mv_search_area &a, int ref_frame, int sub_block, motion_vector list[2],
                  int *mode_ctx);

// The nearest and near vectors of quarter `sub_block` of a sub-8x8 block
// for reference `ref` (0 or 1) of `b`, whose earlier quarters are decoded.
void sub8x8_mv_refs(const mv_search_area &a, const block_info &b, int ref, int sub_block,
                    motion_vector *nearest, motion_vector *near);

// A candidate as blocks of 8x8 and more use it (as nearest, near, or the
// vector NEWMV codes its difference from): rounded towards zero to quarter
// samples unless eighth samples are allowed and the vector is short.
motion_vector lower_mv_precision(motion_vector v, bool allow_hp);
// Whether a vector is short enough for eighth-sample differences.
bool use_mv_hp(motion_vector v);

// Coded vectors (a candidate plus a difference) reach less than 2048
// samples each way: each component lies strictly between -mv_limit and
// mv_limit eighth samples. A block with one outside is corrupt.
inline constexpr int mv_limit = 1 << 14;
inline bool mv_in_range(int row, int col) {
  return row > -mv_limit && row < mv_limit && col > -mv_limit && col < mv_limit;
}

}  // namespace qel::vp9

#endif  // QEL_VP9_COMMON_MV_PREDICTION_H
