// Residual coding of a decided block: prediction of intra blocks transform
// block by transform block, the forward transform, quantisation into the
// levels the writer codes, and reconstruction as a decoder does it.
#ifndef QEL_VP9_ENCODER_RESIDUAL_CODING_H
#define QEL_VP9_ENCODER_RESIDUAL_CODING_H

#include <cstdint>

#include "libqel6/vp9/common/reconstruction.h"
#include "libqel6/vp9/encoder/frame_work.h"

namespace qel::vp9 {

// Where a transform block sits for intra prediction, as the decoder sees
// it: at dx4, dy4 (4x4 units) inside the block whose plane area starts at
// x4, y4 and is area_w4 wide.
intra_edges edges_for(const frame_work &w, int plane, int mi_row, int mi_col, int x4, int y4,
                      int dx4, int dy4, int step, int area_w4);

// The SAD of intra `mode` over the block in `plane`, predicted into the
// picture as one transform block (the block's first).
int intra_sad(frame_work &w, const block_info &b, int plane, int mode, int mi_row, int mi_col);

// Codes the residual of every transform block of b inside the frame (intra
// blocks predicted block by block first), reconstructing as the decoder
// does, and keeping the token contexts the blocks after it see. Returns
// whether any coefficient is not zero; *rate gets the tokens' estimated
// rate in 1/256 bit (as coded when the block is not skipped), unless rate
// is null. `planes` has a bit per plane (1 luma, 2 and 4 chroma) whose
// residual an inter block codes; the others keep their prediction and
// code no coefficients.
bool code_residual(frame_work &w, block_info &b, int mi_row, int mi_col, int *rate, unsigned planes = 7);

// Codes the transform block at dx4, dy4 (4x4 units inside the block's
// area) of `plane` alone, as code_residual does each of them; returns
// whether it kept coefficients and adds its tokens' rate to *rate (when
// not null).
bool code_transform_block(frame_work &w, const block_info &b, int mi_row, int mi_col, int plane, int dx4,
                          int dy4, int *rate);

// Marks the block's transform blocks as ending without coefficients for
// the token contexts of the blocks after it (a skipped block).
void clear_token_contexts(frame_work &w, int mi_row, int mi_col, int bsize);

// The squared error of the block's reconstruction, every plane, over its
// area inside the frame.
int64_t block_sse(const frame_work &w, int mi_row, int mi_col, int bsize);

// Whether an inter block whose prediction leaves squared error `sse` (every
// plane) is static: under the static threshold, which is given per 16x16
// area and scaled to the block's. Such a block is coded skipped, without
// residual (never in a lossless frame).
bool below_static_threshold(const frame_work &w, int64_t sse, int bsize);

}  // namespace qel::vp9

#endif  // QEL_VP9_ENCODER_RESIDUAL_CODING_H
