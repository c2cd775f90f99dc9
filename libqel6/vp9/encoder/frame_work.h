// What the decisions of one frame share: its headers, the mode info so
// far, the reconstruction and quantised levels being built, the references
// and the weights that turn estimated bits into costs; and what one thread
// deciding a superblock row of a tile has to itself: the tile's edges, the
// row's block records and scratch space. The stage files of the encoder
// (mode decision, motion search, residual coding, partition search) all
// work on one of these; each thread has its own copy.
#ifndef QEL_VP9_ENCODER_FRAME_WORK_H
#define QEL_VP9_ENCODER_FRAME_WORK_H

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "libqel6/dsp/vp9_dsp.h"
#include "libqel6/vp9/common/block_info.h"
#include "libqel6/vp9/common/frame_buffer.h"
#include "libqel6/vp9/common/frame_header.h"
#include "libqel6/vp9/common/inter_predict.h"
#include "libqel6/vp9/common/probability_context.h"
#include "libqel6/vp9/encoder/encoder.h"
#include "libqel6/vp9/encoder/speed_settings.h"
#include "libqel6/vp9/encoder/symbol_costs.h"

namespace qel::vp9 {

struct frame_work {
  encoder_state *s = nullptr;
  speed_settings speed;
  frame_header h;
  compressed_header c;
  // The tile being decided, in mode-info columns: vector candidates and
  // the left edges of intra prediction stop at its edges, as a decoder's
  // do, so that tiles can be decided (and decoded) at the same time.
  int tile_col_start = 0, tile_col_end = 0;
  // The block records of the superblock row being decided (one per 8x8 at
  // most); the mode info points into them.
  std::vector<block_info> blocks;
  inter_scratch *scratch = nullptr;
  int inter_mode_rate = 0;  // of the mode and vector choose_inter chose, 1/256 bit
  // What choose_inter found for each reference (last, golden, altref) of
  // the block being decided, which compound prediction pairs up.
  struct reference_search {
    bool valid = false;
    motion_vector nearest, near, best;  // the candidates and the searched vector
    int mode_ctx = 0;
  };
  reference_search found[refs_per_frame];
  // The pairs compound prediction may use (reference_mode_select frames).
  compound_references compound;

  // Frame wide, shared by the threads: each writes only the area of the
  // superblocks it decides, and reads others' only once they are done: in
  // its own tile, those to its left and those of the row above up to one
  // superblock right of its own (see tile_decisions.h). What the decisions
  // weigh (probabilities, costs) is fixed before they start; anything
  // learnt while deciding stays with the tile and row that learnt it, so
  // that no decision depends on which thread got where first.
  std::span<const block_info *> mi;
  // The frame's mode info so far, for vector prediction.
  std::span<block_info> grid;
  const block_info *previous_grid = nullptr;
  std::span<int32_t> coeffs[3];
  int coeff_stride[3] = {};
  // Per 4x4 unit of each plane (coeff_stride / 4 a row): the transform
  // block covering it ended with coefficients, as the token contexts of the
  // blocks after it see it.
  std::span<uint8_t> nonzero[3];
  // The probabilities the frame's symbols are coded with before any
  // update, and the token costs under them (none for the fast decisions,
  // which weigh no token rates).
  const probability_context *probs = nullptr;
  const token_costs *tokens = nullptr;
  // Vector rates by table, for searches that weigh many (null: none made).
  const struct mv_rates *mv_rates = nullptr;
  std::shared_ptr<frame_buffer> picture;
  int mi_rows = 0, mi_cols = 0;
  const frame_buffer *refs[refs_per_frame] = {};
  scale_factors scales[refs_per_frame];
  // The references (last, golden, altref) the blocks may predict from:
  // allowed for the frame, and each a picture of its own.
  bool ref_usable[refs_per_frame] = {};
  int dc_q[2] = {}, ac_q[2] = {};  // by plane type
  // The steps of each segment's quantizer (both plane types: the frame has
  // no deltas), which its blocks' residuals are coded at.
  int segment_dc_q[max_segments] = {}, segment_ac_q[max_segments] = {};
  int lambda = 1;                  // SAD per estimated bit
  int64_t rd_lambda = 1;           // squared error per estimated bit, in 1/256
  // The segment id of every mode-info unit, which the blocks over it take
  // (see block_maps.h); empty when the frame is not segmented.
  std::span<const uint8_t> segments;
};

// The segment of the block of bsize at mi_row, mi_col (its top-left
// unit's), and whether every unit of it inside the frame has that segment.
int planned_segment(const frame_work &w, int mi_row, int mi_col);
bool segment_uniform(const frame_work &w, int mi_row, int mi_col, int bsize);

// The DSP table of 8-bit pictures for the running CPU.
const dsp::Vp9DspTable<uint8_t> &encoder_dsp();

// A rate (1/256 bit) weighed against SADs.
inline int sad_rate(const frame_work &w, int rate) { return (w.lambda * rate) >> 8; }

// A rate-distortion cost: squared error in 1/256 plus the weighted rate
// (in 1/256 bit).
inline int64_t rd_cost(const frame_work &w, int64_t sse, int rate) {
  return sse * 256 + ((w.rd_lambda * rate) >> 8);
}

}  // namespace qel::vp9

#endif  // QEL_VP9_ENCODER_FRAME_WORK_H
