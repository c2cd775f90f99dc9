// Intra prediction: the 16x16 luma and 8x8 chroma modes and the ten 4x4
// sub-block modes. Each predictor writes its block in place in a frame
// buffer and reads its edges from around it: the row above (from one sample
// left of the block), the column to the left.
//
// Outside the picture the edges read fixed values, which the caller puts
// into the frame's border before the frame is predicted
// (prepare_intra_borders): 127 in the row above the picture (the corner
// too, and past the right edge), 129 in the column left of it. The DC mode
// does not read those: it averages only the edges that lie inside the
// picture (128 when neither does), so it is told which do.
#ifndef QEL_VP8_COMMON_INTRA_PREDICT_H
#define QEL_VP8_COMMON_INTRA_PREDICT_H

#include <cstdint>

#include "libqel6/vp8/common/frame_buffer.h"

namespace qel::vp8 {

// mode: dc_pred, v_pred, h_pred or tm_pred. have_above / have_left: the
// block is not on the picture's top row / left column of macroblocks.
void predict_luma16(uint8_t *dst, int stride, int mode, bool have_above, bool have_left);
void predict_chroma8(uint8_t *dst, int stride, int mode, bool have_above, bool have_left);

// One 4x4 luma sub-block in mode b_dc_pred .. b_hu_pred. The edges are the
// row above (dst - stride, with dst[-stride - 1] the corner), the column to
// the left and the four samples above and to the right at above_right.
// Those are dst - stride + 4 except for the sub-blocks of the macroblock's
// right column, which use the four samples right of the macroblock's own
// above row (see above_right_for_mb).
void predict_sub_block(uint8_t *dst, int stride, const uint8_t *above_right, int mode);

// Writes the fixed edge values into the borders of a frame about to be
// predicted: 127 along the row above each plane (from the corner to beyond
// the right edge), 129 down the column left of it.
void prepare_intra_borders(frame_buffer *frame);

// The four samples the right-column sub-blocks of macroblock (mb_row,
// mb_col) use above and to the right: those right of the macroblock's
// above row; for the rightmost macroblock of a row below the first, which
// has nothing decoded there, a copy of the last sample of that row, kept
// in `scratch` (four bytes).
const uint8_t *above_right_for_mb(const plane_buffer &luma, int mb_row, int mb_col, int mb_cols,
                                  uint8_t scratch[4]);

}  // namespace qel::vp8

#endif  // QEL_VP8_COMMON_INTRA_PREDICT_H
