#include "libqel6/vp8/encoder/token_cost.h"

#include <array>
#include <cstdlib>

#include "libqel6/vp8/common/token_context.h"
#include "libqel6/vp8/encoder/bit_cost.h"
#include "libqel6/vp8/encoder/quantizer.h"

namespace qel::vp8 {

namespace {

struct magnitude_info {
  uint8_t token;
  uint16_t extra_cost;  // extra bits and sign
};

int token_of(int m) {
  if (m <= 4) return m;  // token_zero .. token_four carry their value
  for (int cat = 5; cat >= 0; --cat)
    if (m >= dct_cat_base[cat]) return token_cat1 + cat;
  return token_four;
}

std::array<magnitude_info, max_quantized_magnitude + 1> make_magnitude_table() {
  std::array<magnitude_info, max_quantized_magnitude + 1> t{};
  for (int m = 0; m <= max_quantized_magnitude; ++m) {
    const int token = token_of(m);
    int cost = m ? cost_one_bit : 0;  // the sign, at probability one half
    if (token >= token_cat1) {
      const int cat = token - token_cat1;
      const int bits = dct_cat_extra_bits[cat];
      const int offset = m - dct_cat_base[cat];
      for (int b = 0; b < bits; ++b)
        cost += bool_cost(dct_cat_probs[cat][b], (offset >> (bits - 1 - b)) & 1);
    }
    t[m] = {static_cast<uint8_t>(token), static_cast<uint16_t>(cost)};
  }
  return t;
}

inline int clamp_magnitude(int level) {
  const int m = std::abs(level);
  return m > max_quantized_magnitude ? max_quantized_magnitude : m;
}

// Built on first use: only the encoder looks costs up, and every program
// that loads the library would otherwise pay for the table at start-up.
const magnitude_info *magnitude_table() {
  static const std::array<magnitude_info, max_quantized_magnitude + 1> table = make_magnitude_table();
  return table.data();
}

}  // namespace

void make_token_costs(const uint8_t probs[num_block_types][num_coeff_bands]
                                        [num_prev_coeff_contexts][num_entropy_nodes],
                      token_costs *costs) {
  for (int t = 0; t < num_block_types; ++t)
    for (int b = 0; b < num_coeff_bands; ++b)
      for (int c = 0; c < num_prev_coeff_contexts; ++c) {
        int full[num_dct_tokens] = {}, skipped[num_dct_tokens] = {};
        tree_costs(coeff_tree, probs[t][b][c], full, 0);
        tree_costs(coeff_tree, probs[t][b][c], skipped, 2);
        for (int k = 0; k < num_dct_tokens; ++k) {
          costs->from_root[t][b][c][k] = static_cast<uint16_t>(full[k]);
          costs->after_zero[t][b][c][k] = static_cast<uint16_t>(skipped[k]);
        }
      }
}

int token_for_magnitude(int magnitude) { return magnitude_table()[clamp_magnitude(magnitude)].token; }

int extra_bits_cost(int magnitude) { return magnitude_table()[clamp_magnitude(magnitude)].extra_cost; }

int block_cost(const token_costs &costs, int type, int context, const int16_t levels[16],
               int first, int eob) {
  const magnitude_info *magnitudes = magnitude_table();
  int cost = 0;
  bool after_zero = false;
  int pos = first;
  for (; pos < eob; ++pos) {
    const magnitude_info &m = magnitudes[clamp_magnitude(levels[zigzag[pos]])];
    const int band = coeff_bands[pos];
    cost += (after_zero ? costs.after_zero : costs.from_root)[type][band][context][m.token] +
            m.extra_cost;
    after_zero = m.token == token_zero;
    context = next_token_context(m.token <= token_four ? m.token : 2);
  }
  if (pos < 16) cost += costs.from_root[type][coeff_bands[pos]][context][token_eob];
  return cost;
}

}  // namespace qel::vp8
