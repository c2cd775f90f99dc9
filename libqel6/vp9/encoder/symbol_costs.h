// Estimated rates of the symbols a frame codes, in 1/256 bit, from the
// probabilities the frame starts from: coefficient tokens walked through
// their contexts as the writer codes them, motion vector differences, and
// any tree-coded symbol (modes, partitions, transform sizes).
#ifndef QEL_VP9_ENCODER_SYMBOL_COSTS_H
#define QEL_VP9_ENCODER_SYMBOL_COSTS_H

#include <cstdint>

#include "libqel6/vp9/common/block_info.h"
#include "libqel6/vp9/common/probability_context.h"
#include "libqel6/vp9/common/tables.h"

namespace qel::vp9 {

inline constexpr int cost_one_bit = 256;

// The cost of one symbol of a tree (laid out as in tables.h).
int tree_cost(const int8_t *tree, const uint8_t *probs, int symbol);

// The token that carries a coefficient magnitude.
int token_for_magnitude(uint32_t magnitude);

// The cost of a non-zero magnitude's extra bits (8-bit pictures) and sign
// beyond its token.
int extra_bits_cost(uint32_t magnitude);

// Token costs per context: [tx size][plane type][reference type][band]
// [context][token], with `checked` including the more-coefficients flag
// coded before a token (its entry end_of_block the cost of ending there),
// and `unchecked` for tokens after a zero, which code no flag.
inline constexpr int end_of_block = num_tokens;
struct token_costs {
  uint16_t checked[num_tx_sizes][num_plane_types][num_ref_types][num_coef_bands][num_coef_contexts]
                  [num_tokens + 1];
  uint16_t unchecked[num_tx_sizes][num_plane_types][num_ref_types][num_coef_bands]
                    [num_coef_contexts][num_tokens];
};
void make_token_costs(const probability_context &p, token_costs *out);

// The cost of one transform block's levels (`levels` laid out with
// `stride`, coded along `scan` up to `eob`, the end of block after them)
// whose first token has context ctx.
int transform_block_cost(const token_costs &c, int tx_size, int plane_type, int ref_type,
                         int tx_type, int ctx, const int32_t *levels, int stride,
                         const int16_t *scan, int eob);

// The cost of coding vector mv as its difference from best (joint and
// components; eighth samples where the frame allows them and best is
// short).
int mv_cost(const probability_context &p, motion_vector mv, motion_vector best, bool allow_hp);

}  // namespace qel::vp9

#endif  // QEL_VP9_ENCODER_SYMBOL_COSTS_H
