// Reading the residual tokens of a macroblock from its token partition:
// the coefficients of its blocks, dequantised as they are read.
#ifndef QEL_VP8_DECODER_TOKENS_H
#define QEL_VP8_DECODER_TOKENS_H

#include "libqel6/util/bool_decoder.h"
#include "libqel6/util/cpu.h"
#include "libqel6/vp8/common/entropy_context.h"
#include "libqel6/vp8/common/quant.h"
#include "libqel6/vp8/common/reconstruction.h"
#include "libqel6/vp8/common/token_context.h"

namespace qel::vp8 {

// Reads the tokens of one 4x4 block of block type `type` (its probabilities
// probs = coeff_probs[type]) from position `first`, with neighbour context
// ctx (0..2). Each coefficient is multiplied by dc_factor (position 0) or
// ac_factor, kept to 16 bits, and stored at its raster position in out,
// which must be zero beforehand. Returns the scan position after the last
// token read, 0 when the first token ends the block.
int read_block_tokens(bool_decoder *d, const uint8_t (*probs)[3][11], int first, int ctx,
                      int dc_factor, int ac_factor, int16_t out[16]);

// Reads all blocks of a macroblock (Y2 when has_y2, 16 Y, 4 U, 4 V) into
// *residual (cleared here), updating the neighbour contexts. Returns whether
// any block had tokens.
bool read_mb_tokens(bool_decoder *d, const entropy_context &e, const dequant_factors &q,
                    bool has_y2, token_context *above, token_context *left,
                    mb_residual *residual);
// The same with the reader built for `level` (never above the CPU's):
// every level reads the same. read_mb_tokens takes cpu_level()'s.
bool read_mb_tokens_for_level(CpuLevel level, bool_decoder *d, const entropy_context &e,
                              const dequant_factors &q, bool has_y2, token_context *above,
                              token_context *left, mb_residual *residual);

}  // namespace qel::vp8

#endif  // QEL_VP8_DECODER_TOKENS_H
