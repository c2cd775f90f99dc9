// Coding a macroblock's residual: the difference between source and
// prediction is transformed and quantised into the levels the bitstream
// carries and the dequantised coefficients reconstruction starts from.
// Also the trial reconstruction of a candidate (the same inverse
// transforms the decoder runs), the token cost of its levels in their
// neighbour contexts, and the context bookkeeping after a macroblock.
#ifndef QEL_VP8_ENCODER_RESIDUAL_CODING_H
#define QEL_VP8_ENCODER_RESIDUAL_CODING_H

#include <cstdint>

#include "libqel6/vp8/common/token_context.h"
#include "libqel6/vp8/encoder/bitstream_writer.h"
#include "libqel6/vp8/encoder/quantizer.h"
#include "libqel6/vp8/encoder/token_cost.h"

namespace qel::vp8 {

// One macroblock's coded residual. Block numbering as in the writer: 16
// luma blocks in raster order, 4 U, 4 V, then Y2.
struct coded_residual {
  macroblock_coeffs levels;  // what the writer codes
  mb_residual dequantized;   // what the decoder reconstructs from (eob per block)
};

// Clears every block to empty.
void clear_residual(coded_residual *r);

// Luma of a macroblock predicted as a whole (16x16 intra modes, inter modes
// other than SPLITMV): the 16 blocks' DC coefficients go to the Y2 block.
void code_luma_with_y2(const uint8_t *src, int src_stride, const uint8_t *pred, int pred_stride,
                       const mb_quantizer &q, coded_residual *out);

// One luma block coded with its own DC (B_PRED sub-blocks, SPLITMV
// macroblocks), block b of the macroblock. Returns its end of block.
int code_luma_block(const uint8_t *src, int src_stride, const uint8_t *pred, int pred_stride,
                    const block_quantizer &q, int b, coded_residual *out);

// The eight chroma blocks.
void code_chroma(const uint8_t *src_u, const uint8_t *src_v, int src_stride, const uint8_t *pred_u,
                 const uint8_t *pred_v, int pred_stride, const block_quantizer &q,
                 coded_residual *out);

// Trial reconstructions: prediction plus residual into dst (which may be
// the prediction itself), leaving `r` unchanged.
void reconstruct_luma_trial(const coded_residual &r, bool has_y2, const uint8_t *pred,
                            int pred_stride, uint8_t *dst, int dst_stride);
void reconstruct_luma_block_trial(const coded_residual &r, int b, const uint8_t *pred,
                                  int pred_stride, uint8_t *dst, int dst_stride);
void reconstruct_chroma_trial(const coded_residual &r, const uint8_t *pred_u,
                              const uint8_t *pred_v, int pred_stride, uint8_t *dst_u,
                              uint8_t *dst_v, int dst_stride);

// Whether block b codes any token besides the end of block.
inline bool block_has_tokens(const coded_residual &r, int b) { return r.dequantized.eob[b] > 0; }
bool residual_has_tokens(const coded_residual &r, bool has_y2);

// Token costs in the contexts the neighbours give (above: the record of
// the macroblock column, left: that of the row).
int luma_token_cost(const token_costs &costs, const coded_residual &r, bool has_y2,
                    const token_context &above, const token_context &left);
int chroma_token_cost(const token_costs &costs, const coded_residual &r,
                      const token_context &above, const token_context &left);

// The context of luma block b from the blocks above and left of it, within
// the macroblock (`nonzero` per luma block, for blocks already decided) or
// in the neighbour records.
int luma_block_context(int b, const bool nonzero[16], const token_context &above,
                       const token_context &left);

// After a macroblock: its blocks become the above and left contexts of the
// next ones. A skipped macroblock counts as having no tokens at all.
void update_token_contexts(const coded_residual &r, bool has_y2, bool skip, token_context *above,
                           token_context *left);

}  // namespace qel::vp8

#endif  // QEL_VP8_ENCODER_RESIDUAL_CODING_H
