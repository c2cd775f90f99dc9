// The rate-distortion choice of a macroblock's coding: prediction mode
// (16x16 intra modes, B_PRED with its sub-block modes, chroma mode; on
// inter frames ZEROMV, NEARESTMV, NEARMV and NEWMV from the last frame),
// motion vector, residual levels and skip flag. Each candidate costs
// 256 x squared error + lambda x estimated bits (in 1/256 bit), both over
// the whole macroblock; the cheapest wins.
#ifndef QEL_VP8_ENCODER_MODE_DECISION_H
#define QEL_VP8_ENCODER_MODE_DECISION_H

#include <cstdint>

#include "libqel6/vp8/common/frame_buffer.h"
#include "libqel6/vp8/common/macroblock_info.h"
#include "libqel6/vp8/common/token_context.h"
#include "libqel6/vp8/encoder/mode_costs.h"
#include "libqel6/vp8/encoder/motion_search.h"
#include "libqel6/vp8/encoder/quantizer.h"
#include "libqel6/vp8/encoder/residual_coding.h"
#include "libqel6/vp8/encoder/token_cost.h"

namespace qel::vp8 {

// How much work the decisions do, from the deadline and speed setting.
struct decision_settings {
  bool b_pred_on_key_frames = true;
  bool b_pred_on_inter_frames = true;
  bool intra_on_inter_frames = true;
  // B_PRED sub-block modes that get the full evaluation, best first by
  // prediction error and mode bits (10: all of them).
  int b_pred_full_modes = 10;
  // Inter candidates that get the full transform-and-quantise evaluation,
  // best first by prediction SAD and mode bits; the others are dropped.
  int inter_rd_candidates = 4;
  // Try coding a macroblock as skipped (prediction only) when that is cheaper.
  bool skip_by_rd = true;
  motion_search_settings search;
};

// What the decisions of one frame share.
struct frame_decision_context {
  const frame_buffer *source = nullptr;  // the picture, padded to whole macroblocks
  frame_buffer *recon = nullptr;         // the frame being reconstructed (intra borders prepared)
  const frame_buffer *ref = nullptr;     // the last frame (inter frames)
  bool key_frame = true;
  mb_quantizer intra_quant;
  mb_quantizer inter_quant;
  const token_costs *tokens = nullptr;
  const mode_costs *modes = nullptr;
  int64_t lambda = 1;  // weight of one bit against one unit of squared error
  int lambda_sad = 16; // weight of one bit against one unit of SAD, in 1/16
  const decision_settings *settings = nullptr;
  const macroblock_info *mbs = nullptr;  // the frame's records (raster), those decided so far
  int mb_rows = 0, mb_cols = 0;
};

struct mb_choice {
  macroblock_info info;
  coded_residual residual;
  int64_t rd = 0;
};

// Decides macroblock (mb_row, mb_col). Leaves trial samples in the
// macroblock's area of ctx.recon; the caller reconstructs the choice there
// afterwards. above / left: the token contexts the macroblock starts from.
void decide_macroblock(const frame_decision_context &ctx, int mb_row, int mb_col,
                       const token_context &above, const token_context &left, mb_choice *out);

}  // namespace qel::vp8

#endif  // QEL_VP8_ENCODER_MODE_DECISION_H
