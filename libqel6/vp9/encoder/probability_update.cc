/*
 * Decides which probabilities a frame sends anew, writes those updates, and derives the context
 * that later frames start from. choose_updates turns symbol counts into probabilities and keeps a
 * new one only if the bits saved on the counted symbols exceed the cost of sending it. The writers
 * then code a flag for each probability and, if set, its new value; the bit lengths assumed in the
 * choice must match what they write. After the frame, context_after_frame either keeps the coded
 * probabilities or adapts them to the counts.
 */
#include "libqel6/vp9/encoder/probability_update.h"

#include <cassert>
#include <vector>

#include "libqel6/vp9/common/probability_adaptation.h"
#include "libqel6/vp9/common/probability_context.h"
#include "libqel6/vp9/common/tables.h"

namespace qel::vp9 {

namespace {

// -256 * log2(x / 256) for x in 1..256, by whole powers of two and a
// straight line between them: integer arithmetic only, so that decisions
// made on costs are the same on every machine.
constexpr int cost_of_fraction(uint32_t x) {
  // x must be at least 1, as no shift would bring 0 up to 128. For x = 64, octave is 1 and m is
  // 128, giving 512, exactly two bits; x = 192 gives 128, and x = 256 gives 0.
  int octave = 0;
  while ((x << octave) < 128) ++octave;
  const uint32_t m = x << octave;  // 128..256
  return 256 * (octave + 1) - static_cast<int>(((m - 128) * 256) / 128);
}

// cost_of_fraction of 1..256 (index 0 unused), for the decisions' many
// cost look-ups.
struct fraction_costs {
  int16_t cost[257] = {};
  constexpr fraction_costs() {
    for (uint32_t x = 1; x <= 256; ++x) cost[x] = static_cast<int16_t>(cost_of_fraction(x));
  }
};
constexpr fraction_costs fraction_cost_table;

// Bits (1/256) of coding the counts at probability prob.
int64_t counts_cost(int prob, uint32_t zeros, uint32_t ones) {
  // Counts are widened before multiplying, since a cost may reach 2048 and the product could
  // overflow 32 bits.
  return static_cast<int64_t>(zeros) * bool_cost(prob, false) +
         static_cast<int64_t>(ones) * bool_cost(prob, true);
}

uint8_t best_worth_sending(uint8_t old_prob, uint8_t new_prob, int update_bits, uint32_t zeros,
                           uint32_t ones) {
  if (new_prob == old_prob) return old_prob;
  // The flag is coded whether or not an update follows, so only the difference between its two
  // values is charged.
  const int64_t flag_extra = bool_cost(diff_update_prob, true) - bool_cost(diff_update_prob, false);
  const int64_t savings =
      counts_cost(old_prob, zeros, ones) - counts_cost(new_prob, zeros, ones);
  // Costs are in 1/256 bit, hence the factor. Going from 128 to 64 with 10 zeros and 30 ones saves
  // 10240 - 8960 = 1280, which just equals five update bits; savings must be strictly greater than
  // the full price.
  return savings > flag_extra + 256 * update_bits ? new_prob : old_prob;
}

}  // namespace

int bool_cost(int prob, bool value) {
  assert(prob >= 0 && prob <= 256);
  // prob is the chance of false out of 256. The extremes 0 and 256 would leave one value with no
  // chance at all, so that value is costed as 1/256.
  const int p = value ? 256 - prob : prob;
  return fraction_cost_table.cost[p < 1 ? 1 : p];
}

uint8_t prob_from_counts(uint32_t zeros, uint32_t ones) {
  const uint64_t total = static_cast<uint64_t>(zeros) + ones;
  // Without counts there is no evidence either way, so the middle value is returned. Otherwise the
  // share of zeros is rounded and held to 1..255: 3 zeros and 1 one give 770 / 4 = 192, and no
  // zeros give 1.
  if (total == 0) return 128;
  const uint64_t p = (static_cast<uint64_t>(zeros) * 256 + total / 2) / total;
  return static_cast<uint8_t>(p < 1 ? 1 : p > 255 ? 255 : p);
}

int prob_delta(int old_prob, int new_prob) {
  // The smallest delta of every pair, found once: each frame weighs many
  // updates.
  struct delta_table {
    std::vector<int16_t> of;  // [old * 256 + new], -1 where none leads there
    delta_table() : of(256 * 256, -1) {
      // Deltas run downwards so that a smaller one overwrites a larger one reaching the same
      // probability; small deltas take fewer bits.
      for (int old = 0; old < 256; ++old)
        for (int delta = 253; delta >= 0; --delta) of[old * 256 + inv_remap_prob(delta, old)] = static_cast<int16_t>(delta);
    }
  };
  static const delta_table table;
  if (old_prob < 0 || old_prob > 255 || new_prob < 0 || new_prob > 255) return -1;
  return table.of[old_prob * 256 + new_prob];
}

void write_prob_delta(bool_encoder *e, int delta) {
  // The prefixes 0, 10, 110 and 111 choose the range, and the rest is the offset within it. Any
  // change to these lengths must be made in prob_delta_bits too.
  assert(delta >= 0 && delta < 255);
  if (delta < 16) {
    write_literal(e, 0, 1);
    write_literal(e, static_cast<uint32_t>(delta), 4);
  } else if (delta < 32) {
    write_literal(e, 2, 2);
    write_literal(e, static_cast<uint32_t>(delta - 16), 4);
  } else if (delta < 64) {
    write_literal(e, 6, 3);
    write_literal(e, static_cast<uint32_t>(delta - 32), 5);
  } else if (delta < 129) {
    write_literal(e, 7, 3);
    write_literal(e, static_cast<uint32_t>(delta - 64), 7);
  } else {
    // Seven bits of 65..127 and one more: 2v - 1 + bit.
    write_literal(e, 7, 3);
    // For delta 200 this writes 100 and then 1, read back as 2 * 100 - 1 + 1. The previous range
    // writes at most 64 in these seven bits, so a value of 65 or more tells the reader that one
    // more bit follows.
    write_literal(e, static_cast<uint32_t>((delta + 1) >> 1), 7);
    write_literal(e, static_cast<uint32_t>((delta + 1) & 1), 1);
  }
}

int prob_delta_bits(int delta) {
  return delta < 16 ? 5 : delta < 32 ? 6 : delta < 64 ? 8 : delta < 129 ? 10 : 11;
}

void write_prob_update(bool_encoder *e, bool update, uint8_t old_prob, uint8_t new_prob) {
  write_bool(e, diff_update_prob, update);
  if (!update) return;
  // The delta is relative to old_prob, so that must be the value the decoder holds before the
  // update.
  const int delta = prob_delta(old_prob, new_prob);
  assert(delta >= 0);
  write_prob_delta(e, delta);
}

void write_mv_prob_update(bool_encoder *e, bool update, uint8_t new_prob) {
  // Only the upper seven bits are sent and the lowest is taken as 1: 151 is sent as 75 and read as
  // 2 * 75 + 1. An even value would be read back changed.
  assert(!update || (new_prob & 1));
  write_bool(e, diff_update_prob, update);
  if (update) write_literal(e, new_prob >> 1, 7);
}

uint8_t prob_worth_sending(uint8_t old_prob, uint32_t zeros, uint32_t ones) {
  const uint8_t p = prob_from_counts(zeros, ones);
  if (p == old_prob) return old_prob;
  return best_worth_sending(old_prob, p, prob_delta_bits(prob_delta(old_prob, p)), zeros, ones);
}

uint8_t mv_prob_worth_sending(uint8_t old_prob, uint32_t zeros, uint32_t ones) {
  // Made odd before it is weighed, so that the savings are those of the value write_mv_prob_update
  // can send; 7 is the length of its literal.
  const uint8_t p = static_cast<uint8_t>(prob_from_counts(zeros, ones) | 1);
  return best_worth_sending(old_prob, p, 7, zeros, ones);
}

namespace {

uint32_t sum_branch(const int8_t *tree, int tree_size, int entry, const uint32_t *symbol_counts,
                    uint32_t *zeros, uint32_t *ones) {
  // Zero or below is a leaf holding the negated symbol; a positive entry is the index of the next
  // pair, whose branch totals go to half that index.
  if (entry <= 0) return symbol_counts[-entry];
  assert(entry + 1 < tree_size);
  const uint32_t z = sum_branch(tree, tree_size, tree[entry], symbol_counts, zeros, ones);
  const uint32_t o = sum_branch(tree, tree_size, tree[entry + 1], symbol_counts, zeros, ones);
  zeros[entry >> 1] = z;
  ones[entry >> 1] = o;
  return z + o;
}

}  // namespace

void tree_branch_counts(const int8_t *tree, int tree_size, const uint32_t *symbol_counts,
                        uint32_t *zeros, uint32_t *ones) {
  // The root pair is handled here because entry 0 would be taken for the leaf of symbol 0. For the
  // tree {0, 2, -1, -2} with counts 5, 3, 2, zeros become 5, 3 and ones 5, 2.
  const uint32_t z = sum_branch(tree, tree_size, tree[0], symbol_counts, zeros, ones);
  const uint32_t o = sum_branch(tree, tree_size, tree[1], symbol_counts, zeros, ones);
  zeros[0] = z;
  ones[0] = o;
}

namespace {

void update_one(uint8_t saved, uint32_t zeros, uint32_t ones, uint8_t *prob, uint8_t *updated) {
  *prob = prob_worth_sending(saved, zeros, ones);
  *updated = *prob != saved;
}

}  // namespace

// The forward updates the frame's counts pay for.
void choose_updates(const frame_header &h, const frame_counts &counts,
                    const probability_context &saved, compressed_header *c) {
  probability_context &p = c->probs;
  probability_context &u = c->updated;
  // Probabilities not visited below must keep their saved values and have no update marked, so
  // both contexts are set in full first.
  p = saved;
  u = probability_context{};
  // Transform sizes above the largest that the mode allows are not examined, and their update flag
  // is false.
  for (int t = 0; t < num_tx_sizes; ++t)
    c->coef_update[t] =
        t <= tx_mode_to_biggest_tx_size[c->tx_mode] && for_each_coef_update(counts, saved, t, &p, &u, update_one);
  for (int i = 0; i < num_skip_contexts; ++i)
    update_one(saved.skip[i], counts.skip[i][0], counts.skip[i][1], &p.skip[i], &u.skip[i]);
  if (c->tx_mode == tx_mode_select) for_each_tx_size_update(counts, saved, &p, &u, update_one);
  // Intra frames stop here, leaving the inter probabilities as saved.
  if (h.frame_is_intra()) return;
  for_each_inter_update(
      h, *c, counts, saved, &p, &u, update_one, [](uint8_t sv, uint32_t z, uint32_t o, uint8_t *pv, uint8_t *uv) {
        *pv = mv_prob_worth_sending(sv, z, o);
        *uv = *pv != sv;
      });
}

void context_after_frame(const frame_header &h, const compressed_header &c,
                         const probability_context &pre_frame, const frame_counts &counts,
                         bool last_frame_was_key, probability_context *out) {
  // In these modes the counts are not used: the context follows from the probabilities the frame
  // was coded with and those before it.
  if (h.error_resilient_mode || h.frame_parallel_decoding_mode) {
    keep_probabilities(c.probs, pre_frame, c.tx_mode, out);
    return;
  }
  // Adaptation must repeat what the decoder does after the same frame, so these facts and the
  // counts have to describe the frame as it was coded; any difference would put later frames out
  // of step.
  adaptation_facts facts;
  facts.frame_is_intra = h.frame_is_intra();
  facts.last_frame_was_key = last_frame_was_key;
  facts.tx_mode_select = c.tx_mode == tx_mode_select;
  facts.interp_filter_switchable = h.interp_filter == switchable;
  facts.allow_high_precision_mv = h.allow_high_precision_mv;
  adapt_probabilities(c.probs, pre_frame, counts, facts, out);
}

}  // namespace qel::vp9
