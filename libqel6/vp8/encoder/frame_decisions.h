// Deciding, coding and reconstructing every macroblock of a frame, and the
// counts the frame's probabilities are chosen from.
//
// Rows go in order on one thread, or several at once in a wavefront: a
// macroblock starts once the row above has finished the macroblock above
// and to its right, which is all its decisions read (the records, token
// contexts and unfiltered samples above-left, above, above-right and left).
// Every macroblock therefore sees exactly what it would see on one thread,
// and the frame comes out the same for any number of threads.
#ifndef QEL_VP8_ENCODER_FRAME_DECISIONS_H
#define QEL_VP8_ENCODER_FRAME_DECISIONS_H

#include <cstdint>

#include "libqel6/util/worker_pool.h"
#include "libqel6/vp8/common/reconstruction.h"
#include "libqel6/vp8/encoder/mode_decision.h"
#include "libqel6/vp8/encoder/probability_update.h"

namespace qel::vp8 {

struct frame_statistics {
  token_branch_counts tokens;
  uint64_t skip[2] = {};                // macroblocks by skip flag
  uint64_t intra[2] = {};               // 0: intra macroblocks, 1: inter
  uint64_t refs[num_ref_frames] = {};   // inter macroblocks by reference
};

// What the loop fills, mb_rows x mb_cols entries each in raster order
// (above_tokens: one per macroblock column).
struct frame_macroblocks {
  macroblock_info *mbs = nullptr;
  macroblock_coeffs *coeffs = nullptr;
  uint8_t *has_coeffs = nullptr;  // the macroblock codes tokens
  token_context *above_tokens = nullptr;
};

// Decides every macroblock of the frame with `ctx` (whose mbs must be
// out.mbs), reconstructs it into recon.frame (not loop filtered) and counts
// what it codes into *stats. `pool` may be null (one thread); otherwise the
// rows are shared among its threads.
void decide_frame(const frame_decision_context &ctx, const recon_frame_context &recon,
                  const frame_macroblocks &out, worker_pool *pool, frame_statistics *stats);

}  // namespace qel::vp8

#endif  // QEL_VP8_ENCODER_FRAME_DECISIONS_H
