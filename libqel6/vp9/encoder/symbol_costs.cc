#include "libqel6/vp9/encoder/symbol_costs.h"

#include <cstdlib>

#include "libqel6/vp9/common/entropy_edges.h"
#include "libqel6/vp9/common/mv_prediction.h"
#include "libqel6/vp9/encoder/bitstream_writer.h"
#include "libqel6/vp9/encoder/probability_update.h"

namespace qel::vp9 {

namespace {

// Walks the tree from position `at` down to `symbol`, adding the cost of
// each branch taken; -1 where the symbol is not below.
int path_cost(const int8_t *tree, const uint8_t *probs, int at, int symbol) {
  for (int branch = 0; branch < 2; ++branch) {
    const int entry = tree[at + branch];
    const int here = bool_cost(probs[at >> 1], branch != 0);
    if (entry <= 0) {
      if (-entry == symbol) return here;
    } else {
      const int below = path_cost(tree, probs, entry, symbol);
      if (below >= 0) return here + below;
    }
  }
  return -1;
}

// Extra bits and sign of magnitudes below this come from a table.
constexpr uint32_t tabled_magnitudes = 2048;

int extra_bits_cost_direct(uint32_t magnitude) {
  const int token = token_for_magnitude(magnitude);
  int cost = cost_one_bit;  // the sign
  if (token < dct_val_cat1) return cost;
  const int cat = token_extra_bits[token][0], bits = token_extra_bits[token][1];
  const uint32_t rest = magnitude - static_cast<uint32_t>(token_extra_bits[token][2]);
  for (int i = bits - 1; i >= 0; --i) cost += bool_cost(cat_probs[cat][bits - 1 - i], (rest >> i) & 1);
  return cost;
}

struct extra_cost_table {
  uint16_t cost[tabled_magnitudes];
  extra_cost_table() {
    for (uint32_t m = 0; m < tabled_magnitudes; ++m) cost[m] = static_cast<uint16_t>(extra_bits_cost_direct(m));
  }
};
// Built on first use: only encoders look costs up, and every program that
// loads the library would otherwise pay for the table at start-up.
const extra_cost_table &extra_costs() {
  static const extra_cost_table table;
  return table;
}

}  // namespace

int tree_cost(const int8_t *tree, const uint8_t *probs, int symbol) {
  const int cost = path_cost(tree, probs, 0, symbol);
  return cost < 0 ? 0 : cost;
}

int token_for_magnitude(uint32_t magnitude) {
  if (magnitude <= 4) return static_cast<int>(magnitude);
  for (int token = dct_val_cat6; token > dct_val_cat1; --token)
    if (magnitude >= static_cast<uint32_t>(token_extra_bits[token][2])) return token;
  return dct_val_cat1;
}

int extra_bits_cost(uint32_t magnitude) {
  return magnitude < tabled_magnitudes ? extra_costs().cost[magnitude] : extra_bits_cost_direct(magnitude);
}

void make_token_costs(const probability_context &p, token_costs *out) {
  for (int tx = 0; tx < num_tx_sizes; ++tx)
    for (int pt = 0; pt < num_plane_types; ++pt)
      for (int ref = 0; ref < num_ref_types; ++ref)
        for (int band = 0; band < num_coef_bands; ++band)
          for (int ctx = 0; ctx < num_coef_contexts; ++ctx) {
            const uint8_t *probs = p.coef[tx][pt][ref][band][ctx];
            uint8_t tree_probs[10] = {probs[1], probs[2]};
            pareto_probs(probs[2] ? probs[2] : 1, tree_probs + 2);
            const int more = bool_cost(probs[0], true);
            for (int token = 0; token < num_tokens; ++token) {
              const int cost = tree_cost(token_tree, tree_probs, token);
              out->unchecked[tx][pt][ref][band][ctx][token] = static_cast<uint16_t>(cost);
              out->checked[tx][pt][ref][band][ctx][token] = static_cast<uint16_t>(cost + more);
            }
            out->checked[tx][pt][ref][band][ctx][end_of_block] = static_cast<uint16_t>(bool_cost(probs[0], false));
          }
}

int transform_block_cost(const token_costs &c, int tx_size, int plane_type, int ref_type,
                         int tx_type, int ctx, const int32_t *levels, int stride,
                         const int16_t *scan, int eob) {
  const int log2 = tx_size + 2, n = 1 << log2, area = n * n;
  const auto &checked = c.checked[tx_size][plane_type][ref_type];
  const auto &unchecked = c.unchecked[tx_size][plane_type][ref_type];
  uint8_t token_cache[1024];
  int cost = 0;
  bool check_more = true;
  for (int i = 0; i < eob; ++i) {
    const int pos = scan[i];
    const int band = tx_size == tx_4x4 ? coefband_4x4[i] : coefband_8x8plus[i];
    if (i > 0) ctx = later_token_context(token_cache, pos, tx_size, tx_type);
    const int32_t v = levels[(pos >> log2) * stride + (pos & (n - 1))];
    const uint32_t magnitude = static_cast<uint32_t>(std::abs(v));
    const int token = token_for_magnitude(magnitude);
    cost += check_more ? checked[band][ctx][token] : unchecked[band][ctx][token];
    if (token != zero_token) cost += extra_bits_cost(magnitude);
    token_cache[pos] = energy_class[token];
    check_more = token != zero_token;
  }
  if (eob < area) {
    const int band = tx_size == tx_4x4 ? coefband_4x4[eob] : coefband_8x8plus[eob];
    if (eob > 0) ctx = later_token_context(token_cache, scan[eob], tx_size, tx_type);
    cost += checked[band][ctx][end_of_block];
  }
  return cost;
}

namespace {

int mv_component_cost(const mv_component_probs &m, int v, bool usehp) {
  const mv_component_symbols sym = split_mv_component(v);
  const int mv_class = sym.mv_class, d = sym.integer, fr = sym.fraction, hp = sym.eighth;
  int cost = bool_cost(m.sign, sym.sign) + tree_cost(mv_class_tree, m.classes, mv_class);
  if (mv_class == 0) {
    cost += bool_cost(m.class0_bit, d) + tree_cost(mv_fr_tree, m.class0_fr[d], fr);
    if (usehp) cost += bool_cost(m.class0_hp, hp);
  } else {
    for (int i = 0; i < mv_class; ++i) cost += bool_cost(m.bits[i], (d >> i) & 1);
    cost += tree_cost(mv_fr_tree, m.fr, fr);
    if (usehp) cost += bool_cost(m.hp, hp);
  }
  return cost;
}

}  // namespace

int mv_cost(const probability_context &p, motion_vector mv, motion_vector best, bool allow_hp) {
  const bool usehp = allow_hp && use_mv_hp(best);
  const int dr = mv.row - best.row, dc = mv.col - best.col;
  const int joint = (dr != 0 ? mv_joint_hzvnz : 0) | (dc != 0 ? mv_joint_hnzvz : 0);
  int cost = tree_cost(mv_joint_tree, p.mv_joint, joint);
  if (dr) cost += mv_component_cost(p.mv[0], dr, usehp);
  if (dc) cost += mv_component_cost(p.mv[1], dc, usehp);
  return cost;
}

}  // namespace qel::vp9
