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
#include "libqel6/vp9/common/tables.h"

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

// Visits the transform-size probabilities of a frame whose transform
// mode is select, in the compressed header's order, calling
// node(saved, zeros, ones, &prob, &updated) for each as
// for_each_inter_update does.
template <class Node>
void for_each_tx_size_update(const frame_counts &counts, const probability_context &saved, probability_context *p,
                             probability_context *u, Node node) {
  uint32_t zeros[3], ones[3];
  for (int i = 0; i < num_tx_size_contexts; ++i) {
    node(saved.tx_8x8[i][0], counts.tx_8x8[i][0], counts.tx_8x8[i][1], &p->tx_8x8[i][0], &u->tx_8x8[i][0]);
    tree_branch_counts(tx_size_16_tree, 4, counts.tx_16x16[i], zeros, ones);
    for (int j = 0; j < 2; ++j) node(saved.tx_16x16[i][j], zeros[j], ones[j], &p->tx_16x16[i][j], &u->tx_16x16[i][j]);
    tree_branch_counts(tx_size_32_tree, 6, counts.tx_32x32[i], zeros, ones);
    for (int j = 0; j < 3; ++j) node(saved.tx_32x32[i][j], zeros[j], ones[j], &p->tx_32x32[i][j], &u->tx_32x32[i][j]);
  }
}

// Visits the coefficient probabilities of transform size t, in the
// compressed header's order, with each node's branch counts (the more-data
// node from the end-of-block branch, the zero and one nodes from the
// tokens); returns whether any of them ends up updated.
template <class Node>
bool for_each_coef_update(const frame_counts &counts, const probability_context &saved, int t,
                          probability_context *p, probability_context *u, Node node) {
  bool any = false;
  for (int i = 0; i < num_plane_types; ++i)
    for (int j = 0; j < num_ref_types; ++j)
      for (int k = 0; k < num_coef_bands; ++k)
        for (int l = 0; l < (k == 0 ? 3 : num_coef_contexts); ++l) {
          const uint32_t *tc = counts.coef[t][i][j][k][l];
          const uint32_t more = counts.eob_branch[t][i][j][k][l];
          const uint32_t zeros[3] = {tc[3], tc[0], tc[1]};
          const uint32_t ones[3] = {more - tc[3], tc[1] + tc[2], tc[2]};
          for (int m = 0; m < num_unconstrained_nodes; ++m) {
            node(saved.coef[t][i][j][k][l][m], zeros[m], ones[m], &p->coef[t][i][j][k][l][m],
                 &u->coef[t][i][j][k][l][m]);
            any |= u->coef[t][i][j][k][l][m] != 0;
          }
        }
  return any;
}

// Visits, in the compressed header's order, every probability an inter
// frame's header may update after the coefficients, transform sizes and
// skip flags: inter modes, filters (where the frame's filter is
// switchable), the inter flag, the reference choices its reference mode
// has, intra modes, partitions and the motion-vector probabilities
// (eighth-sample ones where the frame allows them). For each,
// node(saved, zeros, ones, &prob, &updated) decides an ordinary
// probability from its branch counts and mv_node(...) a motion-vector one;
// prob and updated are the entries of *p and *u.
template <class Node, class MvNode>
void for_each_inter_update(const frame_header &h, const compressed_header &c, const frame_counts &counts,
                           const probability_context &saved, probability_context *p, probability_context *u,
                           Node node, MvNode mv_node) {
  uint32_t zeros[10], ones[10];
  auto tree = [&](const int8_t *t, int size, const uint32_t *symbols, int nodes, const uint8_t *sv, uint8_t *pv,
                  uint8_t *uv) {
    tree_branch_counts(t, size, symbols, zeros, ones);
    for (int j = 0; j < nodes; ++j) node(sv[j], zeros[j], ones[j], &pv[j], &uv[j]);
  };
  for (int i = 0; i < num_inter_mode_contexts; ++i)
    tree(inter_mode_tree, 6, counts.inter_mode[i], 3, saved.inter_mode[i], p->inter_mode[i], u->inter_mode[i]);
  if (h.interp_filter == switchable)
    for (int i = 0; i < num_interp_filter_contexts; ++i)
      tree(interp_filter_tree, 4, counts.interp_filter[i], 2, saved.interp_filter[i], p->interp_filter[i],
           u->interp_filter[i]);
  for (int i = 0; i < num_is_inter_contexts; ++i)
    node(saved.is_inter[i], counts.is_inter[i][0], counts.is_inter[i][1], &p->is_inter[i], &u->is_inter[i]);
  if (c.reference_mode == reference_mode_select)
    for (int i = 0; i < num_comp_mode_contexts; ++i)
      node(saved.comp_mode[i], counts.comp_mode[i][0], counts.comp_mode[i][1], &p->comp_mode[i], &u->comp_mode[i]);
  if (c.reference_mode != compound_reference)
    for (int i = 0; i < num_ref_contexts; ++i)
      for (int j = 0; j < 2; ++j)
        node(saved.single_ref[i][j], counts.single_ref[i][j][0], counts.single_ref[i][j][1], &p->single_ref[i][j],
             &u->single_ref[i][j]);
  if (c.reference_mode != single_reference)
    for (int i = 0; i < num_ref_contexts; ++i)
      node(saved.comp_ref[i], counts.comp_ref[i][0], counts.comp_ref[i][1], &p->comp_ref[i], &u->comp_ref[i]);
  for (int i = 0; i < num_block_size_groups; ++i)
    tree(intra_mode_tree, 18, counts.y_mode[i], 9, saved.y_mode[i], p->y_mode[i], u->y_mode[i]);
  for (int i = 0; i < num_partition_contexts; ++i)
    tree(partition_tree, 6, counts.partition[i], 3, saved.partition[i], p->partition[i], u->partition[i]);
  tree_branch_counts(mv_joint_tree, 6, counts.mv_joint, zeros, ones);
  for (int j = 0; j < num_mv_joints - 1; ++j)
    mv_node(saved.mv_joint[j], zeros[j], ones[j], &p->mv_joint[j], &u->mv_joint[j]);
  for (int i = 0; i < 2; ++i) {
    const mv_component_counts &mc = counts.mv[i];
    const mv_component_probs &sv = saved.mv[i];
    mv_component_probs &pv = p->mv[i], &uv = u->mv[i];
    mv_node(sv.sign, mc.sign[0], mc.sign[1], &pv.sign, &uv.sign);
    tree_branch_counts(mv_class_tree, 20, mc.classes, zeros, ones);
    for (int j = 0; j < num_mv_classes - 1; ++j) mv_node(sv.classes[j], zeros[j], ones[j], &pv.classes[j], &uv.classes[j]);
    mv_node(sv.class0_bit, mc.class0[0], mc.class0[1], &pv.class0_bit, &uv.class0_bit);
    for (int j = 0; j < mv_offset_bits; ++j) mv_node(sv.bits[j], mc.bits[j][0], mc.bits[j][1], &pv.bits[j], &uv.bits[j]);
    for (int j = 0; j < mv_class0_size; ++j) {
      tree_branch_counts(mv_fr_tree, 6, mc.class0_fr[j], zeros, ones);
      for (int k = 0; k < mv_fr_size - 1; ++k)
        mv_node(sv.class0_fr[j][k], zeros[k], ones[k], &pv.class0_fr[j][k], &uv.class0_fr[j][k]);
    }
    tree_branch_counts(mv_fr_tree, 6, mc.fr, zeros, ones);
    for (int k = 0; k < mv_fr_size - 1; ++k) mv_node(sv.fr[k], zeros[k], ones[k], &pv.fr[k], &uv.fr[k]);
    if (h.allow_high_precision_mv) {
      mv_node(sv.class0_hp, mc.class0_hp[0], mc.class0_hp[1], &pv.class0_hp, &uv.class0_hp);
      mv_node(sv.hp, mc.hp[0], mc.hp[1], &pv.hp, &uv.hp);
    }
  }
}

}  // namespace qel::vp9

#endif  // QEL_VP9_ENCODER_PROBABILITY_UPDATE_H
