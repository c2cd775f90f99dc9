// Motion vector prediction: the survey of the neighbouring macroblocks that
// gives the "best", "nearest" and "near" vectors and the census weights
// behind the inter-mode probabilities, the clamping of predicted vectors,
// and the neighbour rules of SPLITMV parts. Shared by decoder and writer so
// both derive exactly the same vectors.
#ifndef QEL_VP8_COMMON_MV_PREDICTION_H
#define QEL_VP8_COMMON_MV_PREDICTION_H

#include <cstdint>

#include "libqel6/vp8/common/macroblock_info.h"

namespace qel::vp8 {

// How far (in quarter samples) a predicted vector of this macroblock may
// point: at most 16 samples beyond each edge of the macroblock-aligned
// frame.
struct mv_bounds {
  int to_left;    // smallest column component
  int to_right;   // largest column component
  int to_top;     // smallest row component
  int to_bottom;  // largest row component
};
mv_bounds mv_bounds_for_mb(int mb_row, int mb_col, int mb_rows, int mb_cols);
motion_vector clamp_mv(motion_vector v, const mv_bounds &bounds);

// Indices of near_mvs::counts.
enum near_mv_count : uint8_t { count_zero = 0, count_nearest = 1, count_near = 2, count_split = 3 };

struct near_mvs {
  motion_vector best;     // base of NEWMV and NEW4x4 vectors, clamped
  motion_vector nearest;  // the NEARESTMV vector, clamped
  motion_vector near;     // the NEARMV vector, clamped
  uint8_t counts[4];      // census weights 0..5 by near_mv_count
};

// Surveys the macroblocks above, left and above-left of the current one
// (null when outside the frame, which counts like an intra macroblock).
// Vectors of neighbours whose reference frame has the other sign bias than
// `ref` are negated first. sign_bias is indexed by ref_frame.
near_mvs find_near_mvs(const macroblock_info *above, const macroblock_info *left,
                       const macroblock_info *above_left, int ref, const bool sign_bias[4],
                       const mv_bounds &bounds);

// The probabilities of the mv_ref_tree nodes for this census.
void mv_ref_probs(const near_mvs &near, uint8_t probs[4]);

// Contexts of the sub_mv_ref tree, from the vectors left of and above the
// first sub-block of a part.
enum sub_mv_context_id : uint8_t {
  sub_mv_normal = 0, sub_mv_left_zero = 1, sub_mv_above_zero = 2, sub_mv_left_above_same = 3,
  sub_mv_left_above_zero = 4
};
int sub_mv_context(motion_vector left, motion_vector above);

// The vector of the sub-block left of (above) luma sub-block b of `mb`:
// inside mb for b not in its first column (row), else in the neighbouring
// macroblock (null outside the frame: zero). Intra macroblocks have zero
// vectors. Sub-blocks of mb must be filled for the parts already coded.
motion_vector left_sub_mv(const macroblock_info &mb, const macroblock_info *left, int b);
motion_vector above_sub_mv(const macroblock_info &mb, const macroblock_info *above, int b);

}  // namespace qel::vp8

#endif  // QEL_VP8_COMMON_MV_PREDICTION_H
