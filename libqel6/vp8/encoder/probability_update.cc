#include "libqel6/vp8/encoder/probability_update.h"

#include <cstdint>
#include <cstring>

#include "libqel6/vp8/common/token_context.h"
#include "libqel6/vp8/encoder/bit_cost.h"
#include "libqel6/vp8/encoder/token_cost.h"

namespace qel::vp8 {

namespace {

// A token's path through the coefficient tree: (node, branch) steps from
// the root and from position 2 (after a zero token).
struct token_path {
  uint8_t steps = 0;
  uint8_t node[num_entropy_nodes];
  uint8_t bit[num_entropy_nodes];
};

bool find_path(int position, int token, token_path *p) {
  for (int bit = 0; bit < 2; ++bit) {
    const int entry = coeff_tree[position + bit];
    p->node[p->steps] = static_cast<uint8_t>(position >> 1);
    p->bit[p->steps] = static_cast<uint8_t>(bit);
    ++p->steps;
    if (entry > 0 ? find_path(entry, token, p) : -entry == token) return true;
    --p->steps;
  }
  return false;
}

struct token_paths {
  token_path from_root[num_dct_tokens];
  token_path after_zero[num_dct_tokens];
  token_paths() {
    for (int t = 0; t < num_dct_tokens; ++t) {
      find_path(0, t, &from_root[t]);
      find_path(2, t, &after_zero[t]);
    }
  }
};

const token_paths paths;

void count_path(const token_path &p, uint32_t (*node_counts)[2]) {
  for (int s = 0; s < p.steps; ++s) ++node_counts[p.node[s]][p.bit[s]];
}

uint64_t cost_of(uint64_t zeros, uint64_t ones, int prob) {
  return zeros * bool_cost(prob, false) + ones * bool_cost(prob, true);
}

}  // namespace

void clear_token_counts(token_branch_counts *counts) { std::memset(counts, 0, sizeof(*counts)); }

void count_block_tokens(int type, int context, const int16_t levels[16], int first, int eob,
                        token_branch_counts *counts) {
  bool after_zero = false;
  int pos = first;
  for (; pos < eob; ++pos) {
    const int token = token_for_magnitude(levels[zigzag[pos]]);
    const token_path &p = after_zero ? paths.after_zero[token] : paths.from_root[token];
    count_path(p, counts->n[type][coeff_bands[pos]][context]);
    after_zero = token == token_zero;
    context = next_token_context(token <= token_four ? token : 2);
  }
  if (pos < 16) count_path(paths.from_root[token_eob], counts->n[type][coeff_bands[pos]][context]);
}

void make_first_tokens_context_free(const token_branch_counts &counts,
                                    const uint8_t current[num_block_types][num_coeff_bands]
                                                         [num_prev_coeff_contexts][num_entropy_nodes],
                                    frame_header *h) {
  // The band of the first position each block type codes: luma after a Y2
  // block starts at position 1, the others at 0.
  const struct {
    int type, band;
  } firsts[] = {{block_y_after_y2, coeff_bands[1]}, {block_y2, coeff_bands[0]},
                {block_uv, coeff_bands[0]}, {block_y_with_dc, coeff_bands[0]}};
  for (const auto &f : firsts)
    for (int n = 0; n < num_entropy_nodes; ++n) {
      const int t = f.type, b = f.band;
      uint64_t zeros = 0, ones = 0;
      for (int c = 0; c < num_prev_coeff_contexts; ++c) {
        zeros += counts.n[t][b][c][n][0];
        ones += counts.n[t][b][c][n][1];
      }
      // One value for all three: the best for the tokens, or one of the
      // values in force (which needs fewer updates).
      int candidates[1 + num_prev_coeff_contexts] = {best_probability(zeros, ones, current[t][b][0][n])};
      for (int c = 0; c < num_prev_coeff_contexts; ++c) candidates[1 + c] = current[t][b][c][n];
      int chosen = candidates[0];
      int64_t chosen_cost = INT64_MAX;
      for (int p : candidates) {
        int64_t cost = 0;
        for (int c = 0; c < num_prev_coeff_contexts; ++c) {
          const int flag_prob = coeff_update_probs[t][b][c][n];
          const bool update = p != current[t][b][c][n];
          cost += static_cast<int64_t>(cost_of(counts.n[t][b][c][n][0], counts.n[t][b][c][n][1], p)) +
                  (update ? bool_cost(flag_prob, true) + 8 * cost_one_bit : bool_cost(flag_prob, false));
        }
        if (cost < chosen_cost) {
          chosen_cost = cost;
          chosen = p;
        }
      }
      for (int c = 0; c < num_prev_coeff_contexts; ++c) {
        const bool update = chosen != current[t][b][c][n];
        h->coeff_prob_update[t][b][c][n] = update;
        h->coeff_prob_values[t][b][c][n] = static_cast<uint8_t>(update ? chosen : 0);
      }
    }
}

uint8_t best_probability(uint64_t zeros, uint64_t ones, uint8_t fallback) {
  const uint64_t total = zeros + ones;
  if (total == 0) return fallback;
  const uint64_t p = (zeros * 256 + total / 2) / total;
  return static_cast<uint8_t>(p < 1 ? 1 : p > 255 ? 255 : p);
}

void choose_coeff_updates(const token_branch_counts &counts,
                          const uint8_t current[num_block_types][num_coeff_bands]
                                               [num_prev_coeff_contexts][num_entropy_nodes],
                          frame_header *h) {
  for (int t = 0; t < num_block_types; ++t)
    for (int b = 0; b < num_coeff_bands; ++b)
      for (int c = 0; c < num_prev_coeff_contexts; ++c)
        for (int n = 0; n < num_entropy_nodes; ++n) {
          const uint64_t zeros = counts.n[t][b][c][n][0], ones = counts.n[t][b][c][n][1];
          const int old_prob = current[t][b][c][n];
          const int new_prob = best_probability(zeros, ones, static_cast<uint8_t>(old_prob));
          const int flag_prob = coeff_update_probs[t][b][c][n];
          // Sending costs the flag's 1 and 8 bits of value instead of the flag's 0.
          const int64_t signal = bool_cost(flag_prob, true) + 8 * cost_one_bit -
                                 bool_cost(flag_prob, false);
          const int64_t saving = static_cast<int64_t>(cost_of(zeros, ones, old_prob)) -
                                 static_cast<int64_t>(cost_of(zeros, ones, new_prob)) - signal;
          const bool update = new_prob != old_prob && saving > 0;
          h->coeff_prob_update[t][b][c][n] = update;
          h->coeff_prob_values[t][b][c][n] = static_cast<uint8_t>(update ? new_prob : 0);
        }
}

}  // namespace qel::vp8
