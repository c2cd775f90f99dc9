// Estimated costs of residual tokens under the frame's coefficient
// probabilities, for rate-distortion decisions: the cost of each token in
// each (block type, band, context), the cost of a coefficient's extra bits
// and sign, and the cost of a whole quantised block.
#ifndef QEL_VP8_ENCODER_TOKEN_COST_H
#define QEL_VP8_ENCODER_TOKEN_COST_H

#include <cstdint>

#include "libqel6/vp8/common/tables.h"

namespace qel::vp8 {

struct token_costs {
  // [type][band][context][token], walking the tree from its root.
  uint16_t from_root[num_block_types][num_coeff_bands][num_prev_coeff_contexts][num_dct_tokens];
  // The same after a zero token, which skips the end-of-block branch
  // (the end-of-block entry is unused).
  uint16_t after_zero[num_block_types][num_coeff_bands][num_prev_coeff_contexts][num_dct_tokens];
};

void make_token_costs(const uint8_t probs[num_block_types][num_coeff_bands]
                                        [num_prev_coeff_contexts][num_entropy_nodes],
                      token_costs *costs);

// The token that carries a magnitude (0..max_quantized_magnitude).
int token_for_magnitude(int magnitude);

// The cost of a coefficient's extra bits and sign beyond its token, for a
// magnitude of 0..max_quantized_magnitude.
int extra_bits_cost(int magnitude);

// The cost of one block's tokens: levels in raster order, coded from scan
// position `first` up to `eob` (one past the last non-zero position, as
// quantize_block returns it; 0 for an empty block), with the end of block
// after them when eob < 16. `context` is the number (0..2) of the
// neighbouring blocks above and left that have coefficients.
int block_cost(const token_costs &costs, int type, int context, const int16_t levels[16],
               int first, int eob);

}  // namespace qel::vp8

#endif  // QEL_VP8_ENCODER_TOKEN_COST_H
