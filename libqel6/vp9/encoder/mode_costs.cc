/*
 * Prices mode symbols without coding them: neighbouring blocks pick a context, the context picks a
 * probability, and bool_cost or tree_cost turns that into a rate. Callers fetch the neighbours
 * once per block with neighbours_of and pass them to the other functions, while partition_cost
 * fetches its own. The frame state is only read, so candidates can be priced in any order, but the
 * grid entries above and to the left must already hold their final choices.
 */
#include "libqel6/vp9/encoder/mode_costs.h"

#include "libqel6/vp9/common/entropy_edges.h"
#include "libqel6/vp9/common/reference_contexts.h"
#include "libqel6/vp9/common/tables.h"
#include "libqel6/vp9/encoder/probability_update.h"
#include "libqel6/vp9/encoder/symbol_costs.h"

namespace qel::vp9 {

block_neighbours neighbours_of(const frame_work &w, int mi_row, int mi_col) {
  block_neighbours n;
  if (mi_row > 0) n.above = &w.grid[static_cast<size_t>(mi_row - 1) * w.mi_cols + mi_col];
  // The left neighbour stops at the tile's first column, while the one above is limited only by
  // the top of the frame.
  if (mi_col > w.tile_col_start) n.left = &w.grid[static_cast<size_t>(mi_row) * w.mi_cols + mi_col - 1];
  return n;
}

int skip_cost(const frame_work &w, const block_neighbours &n, bool skip) {
  // A missing neighbour counts as not skipped, so ctx runs from 0 to 2.
  const int ctx = (n.above ? n.above->skip : 0) + (n.left ? n.left->skip : 0);
  return bool_cost(w.probs->skip[ctx], skip);
}

int is_inter_cost(const frame_work &w, const block_neighbours &n, bool inter) {
  return bool_cost(w.probs->is_inter[is_inter_context(n.above, n.left)], inter);
}

int reference_cost(const frame_work &w, const block_neighbours &n, int ref) {
  int cost = 0;
  if (w.c.reference_mode == reference_mode_select)
    cost += bool_cost(w.probs->comp_mode[comp_mode_context(w.compound, n.above, n.left)], false);
  // Last costs one bool here; golden and altref cost a second that tells them apart.
  cost += bool_cost(w.probs->single_ref[single_ref_p1_context(n.above, n.left)][0], ref != last_frame);
  if (ref != last_frame)
    cost += bool_cost(w.probs->single_ref[single_ref_p2_context(n.above, n.left)][1], ref == altref_frame);
  return cost;
}

int compound_reference_cost(const frame_work &w, const block_neighbours &n, int var) {
  return bool_cost(w.probs->comp_mode[comp_mode_context(w.compound, n.above, n.left)], true) +
         bool_cost(w.probs->comp_ref[comp_ref_context(w.h, w.compound, n.above, n.left)],
                   var == w.compound.variable[1]);
}

int inter_mode_cost(const frame_work &w, int mode_ctx, int mode) {
  // The tree numbers its leaves from zero, starting at nearest_mv.
  return tree_cost(inter_mode_tree, w.probs->inter_mode[mode_ctx], mode - nearest_mv);
}

int interp_filter_cost(const frame_work &w, const block_neighbours &n, int filter) {
  return tree_cost(interp_filter_tree, w.probs->interp_filter[interp_filter_context(n.above, n.left)], filter);
}

int intra_y_mode_cost(const frame_work &w, const block_neighbours &n, int bsize, int mode) {
  if (w.h.frame_is_intra()) {
    // The facing quarters of the neighbours, dc_pred where there is none.
    const int a = n.above && !n.above->is_inter ? n.above->sub_modes[2] : int{dc_pred};
    // Quarter 1 is the upper right one of the left block; an inter neighbour counts as dc_pred.
    const int l = n.left && !n.left->is_inter ? n.left->sub_modes[1] : int{dc_pred};
    return tree_cost(intra_mode_tree, kf_y_mode_probs[a][l], mode);
  }
  return tree_cost(intra_mode_tree, w.probs->y_mode[size_group_lookup[bsize]], mode);
}

int intra_sub_mode_cost(const frame_work &w, const block_neighbours &n, const block_info &b, int k) {
  // The mode priced is read from b, so sub_modes[k] must be set before the call.
  if (!w.h.frame_is_intra()) return tree_cost(intra_mode_tree, w.probs->y_mode[0], b.sub_modes[k]);
  // Within the block the quarters above and to the left, else the facing
  // quarters of the neighbours (dc_pred where there is none).
  const int a = k >= 2 ? b.sub_modes[k - 2] : n.above && !n.above->is_inter ? n.above->sub_modes[k + 2] : int{dc_pred};
  // For k = 3 both contexts come from b, quarters 1 and 2; for k = 1 the one above is the
  // neighbour's quarter 3 and the left one is b's quarter 0.
  const int l = k & 1 ? b.sub_modes[k - 1] : n.left && !n.left->is_inter ? n.left->sub_modes[k + 1] : int{dc_pred};
  return tree_cost(intra_mode_tree, kf_y_mode_probs[a][l], b.sub_modes[k]);
}

int intra_uv_mode_cost(const frame_work &w, int y_mode, int uv_mode) {
  // The luma mode is the only context, so it must be settled before chroma modes are compared.
  const uint8_t *probs = w.h.frame_is_intra() ? kf_uv_mode_probs[y_mode] : w.probs->uv_mode[y_mode];
  return tree_cost(intra_mode_tree, probs, uv_mode);
}

int tx_size_cost(const frame_work &w, const block_neighbours &n, const block_info &b) {
  // b.skip must be current: a skipped inter block pays nothing, a skipped intra block still pays.
  if (w.c.tx_mode != tx_mode_select || b.size < block_8x8 || (b.is_inter && b.skip)) return 0;
  const int max_tx = max_txsize_lookup[b.size];
  int a = n.above ? (n.above->skip ? max_tx : n.above->tx_size) : max_tx;
  int l = n.left ? (n.left->skip ? max_tx : n.left->tx_size) : max_tx;
  // A missing neighbour borrows the other's size. With max_tx 3, a 16x16 transform above and no
  // left block, 2 + 2 > 3 gives context 1; with neither block, both stay at max_tx and the context
  // is also 1.
  if (!n.left) l = a;
  if (!n.above) a = l;
  const int ctx = a + l > max_tx;
  switch (max_tx) {
    case tx_4x4: return 0;
    case tx_8x8: return tree_cost(tx_size_8_tree, w.probs->tx_8x8[ctx], b.tx_size);
    case tx_16x16: return tree_cost(tx_size_16_tree, w.probs->tx_16x16[ctx], b.tx_size);
    default: return tree_cost(tx_size_32_tree, w.probs->tx_32x32[ctx], b.tx_size);
  }
}

int partition_cost(const frame_work &w, int mi_row, int mi_col, int bsize, int partition) {
  const int level = mi_width_log2_lookup[bsize];
  const block_neighbours n = neighbours_of(w, mi_row, mi_col);
  const int a = n.above ? (partition_edge_above[n.above->size] >> level) & 1 : 0;
  const int l = n.left ? (partition_edge_left[n.left->size] >> level) & 1 : 0;
  // Four contexts per block size: a 16x16 block (level 1) with only the left bit set uses 1 * 4 +
  // 2 = 6.
  const int ctx = level * 4 + l * 2 + a;
  const uint8_t *probs = w.h.frame_is_intra() ? kf_partition_probs[ctx] : w.probs->partition[ctx];
  const int half = num_8x8_blocks_wide_lookup[bsize] >> 1;
  // Tests whether the second half starts inside the frame. With mi_rows 10, a 64x64 block at
  // mi_row 8 has 8 + 4 >= 10, so has_rows is false and only split or not is priced. For 8x8, half
  // is 0 and the full tree applies.
  const bool has_rows = mi_row + half < w.mi_rows, has_cols = mi_col + half < w.mi_cols;
  if (has_rows && has_cols) return tree_cost(partition_tree, probs, partition);
  if (has_cols) return bool_cost(probs[1], partition == partition_split);
  if (has_rows) return bool_cost(probs[2], partition == partition_split);
  // With both halves outside, the split is implied and costs nothing.
  return 0;
}

}  // namespace qel::vp9
