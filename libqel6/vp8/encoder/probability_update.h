// Choosing the probabilities a frame sends: counts of the branches its
// tokens and flags take, and from them the coefficient probability updates
// that save more bits than they cost, and the header's flag probabilities.
#ifndef QEL_VP8_ENCODER_PROBABILITY_UPDATE_H
#define QEL_VP8_ENCODER_PROBABILITY_UPDATE_H

#include <cstdint>

#include "libqel6/vp8/common/frame_header.h"
#include "libqel6/vp8/common/tables.h"

namespace qel::vp8 {

struct token_branch_counts {
  // [type][band][context][node][branch taken]
  uint32_t n[num_block_types][num_coeff_bands][num_prev_coeff_contexts][num_entropy_nodes][2];
};

void clear_token_counts(token_branch_counts *counts);

// Counts the branches of one block's tokens, coded as block_cost in
// token_cost.h prices them (same arguments).
void count_block_tokens(int type, int context, const int16_t levels[16], int first, int eob,
                        token_branch_counts *counts);

// Sets the header's coefficient probability updates: a probability is sent
// anew when coding the frame's tokens with the best value for them, plus
// sending it, costs less than keeping `current`.
void choose_coeff_updates(const token_branch_counts &counts,
                          const uint8_t current[num_block_types][num_coeff_bands]
                                               [num_prev_coeff_contexts][num_entropy_nodes],
                          frame_header *header);

// Makes the probabilities of each block's first coded position the same
// in all three neighbour contexts (for the values `current` and the
// header's updates together), at the least cost for the counted tokens.
// The neighbours' tokens then no longer steer how a block's tokens are
// read, so each token partition can be parsed without the others. Call
// after choose_coeff_updates.
void make_first_tokens_context_free(const token_branch_counts &counts,
                                    const uint8_t current[num_block_types][num_coeff_bands]
                                                         [num_prev_coeff_contexts][num_entropy_nodes],
                                    frame_header *header);

// The probability of a 0 that codes `zeros` and `ones` most cheaply, 1..255
// (`fallback` when there is nothing to code).
uint8_t best_probability(uint64_t zeros, uint64_t ones, uint8_t fallback);

}  // namespace qel::vp8

#endif  // QEL_VP8_ENCODER_PROBABILITY_UPDATE_H
