// Forward probability updates of the compressed header: how a new
// probability is coded against the saved one (a flag at probability 252,
// then a delta in a term sub-exponential code, or seven bits for motion
// vector probabilities), what it costs, and which new value the symbol
// counts of a frame make worth sending.
#ifndef QEL_VP9_ENCODER_PROBABILITY_UPDATE_H
#define QEL_VP9_ENCODER_PROBABILITY_UPDATE_H

#include <cstdint>

#include "libqel6/util/bool_encoder.h"
#include "libqel6/vp9/common/frame_header.h"
#include "libqel6/vp9/common/probability_context.h"

namespace qel::vp9 {

// The cost, in 1/256 bit, of a bool coded at probability `prob` (of a 0).
int bool_cost(int prob, bool value);

// The probability (1..255) of a 0 that `zeros` and `ones` suggest; 128
// when both are 0.
uint8_t prob_from_counts(uint32_t zeros, uint32_t ones);

// The coded delta (0..253) for which the decoder's remapping turns
// old_prob into new_prob (both 1..255), or -1 where none does: a delta
// always changes the probability, so new_prob == old_prob has none.
int prob_delta(int old_prob, int new_prob);

// The term sub-exponential code of a delta, and its length in bits.
void write_prob_delta(bool_encoder *e, int delta);
int prob_delta_bits(int delta);

// A probability as the compressed header codes it: the update flag, and
// with it the delta that turns old_prob into new_prob (both 1..255,
// different).
void write_prob_update(bool_encoder *e, bool update, uint8_t old_prob, uint8_t new_prob);
// The same for motion vector probabilities, whose new value is odd and
// sent in seven bits (new_prob >> 1).
void write_mv_prob_update(bool_encoder *e, bool update, uint8_t new_prob);

// The probability worth coding for a node whose 0 and 1 branches were
// taken zeros and ones times: the counts' own probability when the bits
// it saves exceed the update's cost, else old_prob. The mv form keeps to
// odd values.
uint8_t prob_worth_sending(uint8_t old_prob, uint32_t zeros, uint32_t ones);
uint8_t mv_prob_worth_sending(uint8_t old_prob, uint32_t zeros, uint32_t ones);

// Branch counts of each node of a tree (laid out as in tables.h) from the
// counts of its symbols: zeros[k] and ones[k] for node k.
void tree_branch_counts(const int8_t *tree, int tree_size, const uint32_t *symbol_counts,
                        uint32_t *zeros, uint32_t *ones);

// The forward updates a frame's symbol counts pay for, against the saved
// probabilities: c->probs and c->updated (and c->coef_update by transform
// size) for the nodes the frame's headers allow.
void choose_updates(const frame_header &h, const frame_counts &counts, const probability_context &saved,
                    compressed_header *c);

// The context a written frame leaves to be saved, as a decoder derives
// it: the frame's probabilities adapted towards the symbols it coded
// (`counts`) from `pre_frame`, the saved context the result replaces; or,
// for error-resilient and frame-parallel frames, kept as coded.
void context_after_frame(const frame_header &h, const compressed_header &c,
                         const probability_context &pre_frame, const frame_counts &counts,
                         bool last_frame_was_key, probability_context *out);

}  // namespace qel::vp9

#endif  // QEL_VP9_ENCODER_PROBABILITY_UPDATE_H
