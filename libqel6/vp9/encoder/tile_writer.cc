// The tile data: for each tile, its superblocks' partitions, the mode info
// of each block and the coefficient tokens of its transform blocks, coded
// with the bool encoder; and the frame that joins the headers and tiles.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "libqel6/util/worker_pool.h"
#include "libqel6/vp9/common/entropy_edges.h"
#include "libqel6/vp9/common/mv_prediction.h"
#include "libqel6/vp9/common/reference_contexts.h"
#include "libqel6/vp9/encoder/bitstream_writer.h"
#include "libqel6/vp9/encoder/superframe.h"

namespace qel::vp9 {

namespace {

// One tile column's writer. The above state, the segment prediction flags
// and the mode info are the frame's, shared by the tile columns written at
// once: each column reads and writes only its own columns of them.
struct tile_writer {
  const frame_to_write *f;
  const frame_header *h;
  const compressed_header *c;
  const probability_context *p;
  // Null when nothing is counted. Otherwise it is the part's own set, so that threads do not add
  // to the same counters; the sets are summed once all parts are done.
  frame_counts *counts;
  bool_encoder e;
  // Points at the one set of above edges shared by the frame, while left is held by value, so each
  // copy of the writer has its own left edges and clears them at every superblock row.
  above_edges *above;
  left_edges left;
  // Per mode-info position: the block's segment id was predicted.
  std::span<uint8_t> seg_predicted;
  // The frame's mode info as written so far, for vector prediction.
  std::span<block_info> grid;
  compound_references compound;
  int mi_rows = 0, mi_cols = 0;
  // The bounds of the current tile in mode-info columns, the end exclusive. A block at col_start
  // has no left neighbour even when the frame goes on to its left.
  int col_start = 0, col_end = 0;
  // Null in the base writer; a tile or a counted row must point it at its own string before it
  // writes blocks, since fail() stores through it.
  std::string *error;
  bool ok = true;

  // Keeps the first message only, as whatever fails later in the same tile may merely follow from
  // it. It does not unwind anything: callers return by themselves or test ok before they go on.
  bool fail(const std::string &what, int mi_row, int mi_col) {
    if (ok)
      *error = "block at mode-info row " + std::to_string(mi_row) + ", column " +
               std::to_string(mi_col) + ": " + what;
    ok = false;
    return false;
  }
  // The caller's record of the block, possibly null, exactly as it was decided. Neighbours are
  // read through seen() instead, because write_block may change the skip flag in that copy.
  const block_info *at(int mi_row, int mi_col) const { return f->mi[mi_row * mi_cols + mi_col]; }
  // The block as the blocks after it see it.
  const block_info *seen(int mi_row, int mi_col) const {
    return &grid[static_cast<size_t>(mi_row) * mi_cols + mi_col];
  }
};

// The tile writer's bools and tree symbols, which a counting pass skips.
inline void put_bool(tile_writer &t, int prob, bool value) {
  // The symbol counters are raised by the callers beside these calls and not in here, so a
  // counting pass gathers the same statistics as a pass that writes bytes.
  if (!t.f->count_only) write_bool(&t.e, prob, value);
}
inline void put_tree(tile_writer &t, const int8_t *tree, int tree_size, const uint8_t *probs, int symbol) {
  if (!t.f->count_only) write_tree(&t.e, tree, tree_size, probs, symbol);
}

bool seg_feature_active(const frame_header &h, int segment_id, int feature) {
  return h.segmentation.enabled && h.segmentation.feature_enabled[segment_id][feature];
}

void write_segment_id(tile_writer &t, const block_info &b, int mi_row, int mi_col,
                      const block_info *above, const block_info *left) {
  const segmentation_params &s = t.h->segmentation;
  if (!s.enabled) {
    if (b.segment_id) t.fail("a segment id without segmentation", mi_row, mi_col);
    return;
  }
  if (b.segment_id >= max_segments) {
    t.fail("segment id beyond 7", mi_row, mi_col);
    return;
  }
  // Two cases share this branch. Without a map update nothing is coded, so the block's id has to
  // be the one a reader works out for itself. An intra frame that updates the map codes the id
  // outright, with no prediction flag before it.
  if (t.h->frame_is_intra() || !s.update_map) {
    if (!s.update_map) {
      // Intra frames then read segment 0, inter frames the previous map's.
      const int expected = t.h->frame_is_intra() || !t.f->previous_segment_ids
                               ? 0
                               : predicted_segment_id(t.f->previous_segment_ids, t.mi_rows, t.mi_cols, mi_row, mi_col, b.size);
      if (b.segment_id != expected)
        t.fail("segment id " + std::to_string(b.segment_id) + " where the kept map says " +
                   std::to_string(expected),
               mi_row, mi_col);
      return;
    }
    // The 14 is the size of the tree array: eight ids need seven inner nodes of two entries each.
    put_tree(t, segment_tree, 14, s.tree_probs, b.segment_id);
    return;
  }
  if (s.temporal_update) {
    if (!t.f->previous_segment_ids) {
      t.fail("temporal segment prediction without a previous map", mi_row, mi_col);
      return;
    }
    // The context is the number of neighbours, 0 to 2, whose own id was predicted. The null tests
    // also keep the indices inside the frame at row 0 and inside the tile at its first column.
    const int ctx = (above ? t.seg_predicted[(mi_row - 1) * t.mi_cols + mi_col] : 0) +
                    (left ? t.seg_predicted[mi_row * t.mi_cols + mi_col - 1] : 0);
    const bool predicted = b.segment_id == predicted_segment_id(t.f->previous_segment_ids, t.mi_rows, t.mi_cols, mi_row, mi_col, b.size);
    put_bool(t, s.pred_probs[ctx], predicted);
    // The block is clipped to the frame before its flags are stored. A block 8 positions wide at
    // column 10 of a frame 14 wide marks min(8, 4) = 4 columns.
    const int w = std::min<int>(num_8x8_blocks_wide_lookup[b.size], t.mi_cols - mi_col);
    const int hgt = std::min<int>(num_8x8_blocks_high_lookup[b.size], t.mi_rows - mi_row);
    // Stored for both outcomes and before the early return, because the blocks below and to the
    // right take their context from these flags.
    for (int y = 0; y < hgt; ++y)
      for (int x = 0; x < w; ++x) t.seg_predicted[(mi_row + y) * t.mi_cols + mi_col + x] = predicted;
    // A set flag already tells the reader the id, so the id itself is coded only after a clear
    // one.
    if (predicted) return;
  }
  put_tree(t, segment_tree, 14, s.tree_probs, b.segment_id);
}

void write_skip(tile_writer &t, const block_info &b, int mi_row, int mi_col,
                const block_info *above, const block_info *left) {
  // The segment feature implies the skip, so no bool is coded and a block that claims coefficients
  // cannot be expressed.
  if (seg_feature_active(*t.h, b.segment_id, seg_lvl_skip)) {
    if (!b.skip) t.fail("a block of a skipped segment has coefficients", mi_row, mi_col);
    return;
  }
  // The neighbours' flags come from the grid, where write_block also marks inter blocks that
  // turned out to have no coefficients. The flag coded for this block is the one in its own
  // record.
  const int ctx = (above ? above->skip : 0) + (left ? left->skip : 0);
  put_bool(t, t.p->skip[ctx], b.skip);
  if (t.counts) ++t.counts->skip[ctx][b.skip];
}

void write_tx_size(tile_writer &t, const block_info &b, bool allow_select, int mi_row, int mi_col,
                   const block_info *above, const block_info *left) {
  const int max_tx = max_txsize_lookup[b.size];
  // When no size is coded, the reader takes the smaller of the block's largest transform and the
  // largest one the frame's mode permits, and the record must agree. A 16x16 block in a frame that
  // permits 32x32 must thus hold tx_16x16.
  if (!(allow_select && t.c->tx_mode == tx_mode_select && b.size >= block_8x8)) {
    const int implied = std::min<int>(max_tx, tx_mode_to_biggest_tx_size[t.c->tx_mode]);
    if (b.tx_size != implied)
      t.fail("transform size " + std::to_string(b.tx_size) + " where " + std::to_string(implied) +
                 " is implied",
             mi_row, mi_col);
    return;
  }
  if (b.tx_size > max_tx) {
    t.fail("transform larger than the block", mi_row, mi_col);
    return;
  }
  // A neighbour that is missing or skipped counts as having the largest transform of this block.
  int a = above ? (above->skip ? max_tx : above->tx_size) : max_tx;
  int l = left ? (left->skip ? max_tx : left->tx_size) : max_tx;
  // A missing side then takes the value of the other one. For max_tx 2 with a 4x4 transform (0)
  // above and nothing to the left, both become 0 and the context is 0; with neither neighbour both
  // stay 2, the sum 4 exceeds 2 and the context is 1.
  if (!left) l = a;
  if (!above) a = l;
  const int ctx = a + l > max_tx;
  // The tree depends on the largest transform the block can hold, so sizes that would not fit have
  // no symbol: two choices for 8x8, three for 16x16, four for 32x32.
  switch (max_tx) {
    case tx_8x8:
      put_tree(t, tx_size_8_tree, 2, t.p->tx_8x8[ctx], b.tx_size);
      if (t.counts) ++t.counts->tx_8x8[ctx][b.tx_size];
      break;
    case tx_16x16:
      put_tree(t, tx_size_16_tree, 4, t.p->tx_16x16[ctx], b.tx_size);
      if (t.counts) ++t.counts->tx_16x16[ctx][b.tx_size];
      break;
    default:
      put_tree(t, tx_size_32_tree, 6, t.p->tx_32x32[ctx], b.tx_size);
      if (t.counts) ++t.counts->tx_32x32[ctx][b.tx_size];
      break;
  }
}

// The sub-block modes a block must repeat: 4x8 blocks code quarters 0 and
// 1, 8x4 blocks 0 and 2, larger blocks one mode for all four.
bool sub_modes_consistent(const block_info &b) {
  // The quarters lie 0 1 over 2 3. Whatever the size, quarter 3 must equal y_mode, which is the
  // test all the accepted cases end in.
  const uint8_t *m = b.sub_modes;
  switch (b.size) {
    case block_4x4: break;
    case block_4x8: if (m[2] != m[0] || m[3] != m[1]) return false; break;
    case block_8x4: if (m[1] != m[0] || m[3] != m[2]) return false; break;
    default:
      if (m[0] != b.y_mode || m[1] != b.y_mode || m[2] != b.y_mode) return false;
      break;
  }
  return m[3] == b.y_mode;
}

void write_intra_modes(tile_writer &t, const block_info &b, int mi_row, int mi_col,
                       const block_info *above, const block_info *left) {
  // Checked before anything is coded because the modes index the probability and count tables
  // below.
  if (b.y_mode >= num_intra_modes || b.uv_mode >= num_intra_modes || !sub_modes_consistent(b)) {
    t.fail("intra modes out of range or not repeated as the block size says", mi_row, mi_col);
    return;
  }
  const bool kf = t.h->frame_is_intra();
  const int w4 = num_4x4_blocks_wide_lookup[b.size], h4 = num_4x4_blocks_high_lookup[b.size];
  // The steps visit just the quarters that carry a mode of their own. A 4x8 block has w4 = 1 and
  // h4 = 2 and codes quarters 0 and 1; an 8x8 or larger block steps by 2 both ways and codes one
  // mode.
  const int step_x = b.size < block_8x8 ? w4 : 2, step_y = b.size < block_8x8 ? h4 : 2;
  for (int idy = 0; idy < 2; idy += step_y) {
    for (int idx = 0; idx < 2; idx += step_x) {
      const int k = idy * 2 + idx;
      const int mode = b.sub_modes[k];
      if (kf) {
        // Neighbouring modes: within the block, or the facing quarter of
        // the block above or to the left (dc_pred where there is none or
        // it is inter predicted).
        const int a = idy ? b.sub_modes[k - 2]
                          : above && !above->is_inter ? above->sub_modes[k + 2] : int{dc_pred};
        // For quarter 1 the left mode is quarter 0 of this same block; for quarter 2 it is quarter
        // 3 of the block to the left.
        const int l = idx ? b.sub_modes[k - 1]
                          : left && !left->is_inter ? left->sub_modes[k + 1] : int{dc_pred};
        put_tree(t, intra_mode_tree, 18, kf_y_mode_probs[a][l], mode);
      } else {
        const int group = b.size < block_8x8 ? 0 : size_group_lookup[b.size];
        put_tree(t, intra_mode_tree, 18, t.p->y_mode[group], mode);
        if (t.counts) ++t.counts->y_mode[group][mode];
      }
    }
  }
  // The chroma mode is coded given y_mode, which for blocks below 8x8 is the mode of the last
  // quarter. Intra frames use fixed tables here, so there is nothing to count for them.
  if (kf) {
    put_tree(t, intra_mode_tree, 18, kf_uv_mode_probs[b.y_mode], b.uv_mode);
  } else {
    put_tree(t, intra_mode_tree, 18, t.p->uv_mode[b.y_mode], b.uv_mode);
    if (t.counts) ++t.counts->uv_mode[b.y_mode][b.uv_mode];
  }
}

// ---- Inter blocks -----------------------------------------------------------------

void write_ref_frames(tile_writer &t, const block_info &b, int mi_row, int mi_col,
                      const block_info *above, const block_info *left) {
  const frame_header &h = *t.h;
  // The feature fixes the reference, so nothing is coded and the block has to use exactly that
  // one, with no second reference.
  if (seg_feature_active(h, b.segment_id, seg_lvl_ref_frame)) {
    if (b.ref_frame[0] != h.segmentation.feature_data[b.segment_id][seg_lvl_ref_frame] ||
        b.ref_frame[1] != none_frame)
      t.fail("the segment's reference feature names another reference", mi_row, mi_col);
    return;
  }
  const bool compound = b.is_compound();
  const int mode = t.c->reference_mode;
  // The reference count is coded per block only when the frame leaves the choice open. Otherwise
  // the frame header has settled it and a block that differs is refused.
  if (mode == reference_mode_select) {
    const int ctx = comp_mode_context(t.compound, above, left);
    put_bool(t, t.p->comp_mode[ctx], compound);
    if (t.counts) ++t.counts->comp_mode[ctx][compound];
  } else if (compound != (mode == compound_reference)) {
    t.fail("the block's reference count does not match the frame's reference mode", mi_row, mi_col);
    return;
  }
  if (compound) {
    // The sign bias of the fixed reference is also the slot it takes in the pair. With a bias of 1
    // it must be in ref_frame[1] and the variable one in ref_frame[0].
    const int fix_idx = h.ref_frame_sign_bias[t.compound.fixed];
    // The bit says which of the two variable references is used. A reference that is neither gives
    // 0 here and then fails the comparison with variable[0] below.
    const bool bit = b.ref_frame[!fix_idx] == t.compound.variable[1];
    if (b.ref_frame[fix_idx] != t.compound.fixed || b.ref_frame[!fix_idx] != t.compound.variable[bit]) {
      t.fail("a compound pair other than the fixed reference with a variable one", mi_row, mi_col);
      return;
    }
    const int ctx = comp_ref_context(h, t.compound, above, left);
    put_bool(t, t.p->comp_ref[ctx], bit);
    if (t.counts) ++t.counts->comp_ref[ctx][bit];
    return;
  }
  const int ref = b.ref_frame[0];
  if (ref < last_frame || ref > altref_frame || b.ref_frame[1] != none_frame) {
    t.fail("an inter block without a reference", mi_row, mi_col);
    return;
  }
  // One or two bools name the reference: last is 0, golden is 1 0 and altref is 1 1. The second
  // has its own context and is coded only when the first is set.
  const int ctx0 = single_ref_p1_context(above, left);
  const bool bit0 = ref != last_frame;
  put_bool(t, t.p->single_ref[ctx0][0], bit0);
  if (t.counts) ++t.counts->single_ref[ctx0][0][bit0];
  if (!bit0) return;
  const int ctx1 = single_ref_p2_context(above, left);
  const bool bit1 = ref == altref_frame;
  put_bool(t, t.p->single_ref[ctx1][1], bit1);
  if (t.counts) ++t.counts->single_ref[ctx1][1][bit1];
}

void write_inter_mode(tile_writer &t, int mode, int ctx) {
  // The mode must already be known to lie between nearest_mv and new_mv, as both callers check;
  // the difference indexes the counters.
  put_tree(t, inter_mode_tree, 6, t.p->inter_mode[ctx], mode - nearest_mv);
  if (t.counts) ++t.counts->inter_mode[ctx][mode - nearest_mv];
}

// One component of a vector difference (non-zero): sign, class, the
// integer offset (class 0: one bit; others: class bits, least significant
// first), the fraction and, with eighth samples, the last bit.
void write_mv_component(tile_writer &t, int comp, int v, bool usehp) {
  const mv_component_probs &m = t.p->mv[comp];
  // A class of 1 or more has as many integer bits as its number, while class 0 has one bit with
  // probabilities of its own. The component must not be zero, because the split works on its
  // length minus one.
  const mv_component_symbols sym = split_mv_component(v);
  const bool sign = sym.sign;
  const int mv_class = sym.mv_class, d = sym.integer, fr = sym.fraction, hp = sym.eighth;
  put_bool(t, m.sign, sign);
  put_tree(t, mv_class_tree, 20, m.classes, mv_class);
  if (mv_class == 0) {
    put_bool(t, m.class0_bit, d);
    put_tree(t, mv_fr_tree, 6, m.class0_fr[d], fr);
    if (usehp) put_bool(t, m.class0_hp, hp);
  } else {
    for (int i = 0; i < mv_class; ++i) put_bool(t, m.bits[i], (d >> i) & 1);
    put_tree(t, mv_fr_tree, 6, m.fr, fr);
    if (usehp) put_bool(t, m.hp, hp);
  }
  // The eighth bit is counted even when it was not written. The difference is then even, so its
  // length minus one is odd and the bit counted is 1.
  if (t.counts) {
    mv_component_counts &c = t.counts->mv[comp];
    ++c.sign[sign];
    ++c.classes[mv_class];
    if (mv_class == 0) {
      ++c.class0[d];
      ++c.class0_fr[d][fr];
      ++c.class0_hp[hp];
    } else {
      for (int i = 0; i < mv_class; ++i) ++c.bits[i][(d >> i) & 1];
      ++c.fr[fr];
      ++c.hp[hp];
    }
  }
}

// Writes mv as its difference from best; false when the vector cannot be
// coded (out of range, its difference too long, or finer than the
// precision allows).
bool write_mv(tile_writer &t, motion_vector mv, motion_vector best) {
  // The last bit is coded only if the frame allows it and the candidate qualifies. The candidate
  // decides, not the vector itself, because the reader has only the candidate at this point.
  const bool usehp = t.h->allow_high_precision_mv && use_mv_hp(best);
  const int dr = mv.row - best.row, dc = mv.col - best.col;
  // With a class 0 of 2 whole samples and 11 classes this is 2 << 13 = 16384 eighths, the length
  // at which the integer, fraction and eighth parts of the last class are all at their largest.
  const int limit = mv_class0_size << (num_mv_classes + 2);  // longest difference a class codes
  if (std::abs(dr) > limit || std::abs(dc) > limit) return false;
  // Without the eighth bit an odd difference would lose its last bit. This and the other tests
  // come before the first symbol, so a refused vector leaves nothing half written.
  if (!usehp && ((dr & 1) || (dc & 1))) return false;
  if (!mv_in_range(mv.row, mv.col)) return false;
  // The joint symbol says which components differ from zero; a component that does not is left
  // out, which keeps write_mv_component to non-zero values.
  const int joint = (dr != 0 ? mv_joint_hzvnz : 0) | (dc != 0 ? mv_joint_hnzvz : 0);
  put_tree(t, mv_joint_tree, 6, t.p->mv_joint, joint);
  if (t.counts) ++t.counts->mv_joint[joint];
  if (dr) write_mv_component(t, 0, dr, usehp);
  if (dc) write_mv_component(t, 1, dc, usehp);
  return true;
}

void write_inter_modes(tile_writer &t, const block_info &b, int mi_row, int mi_col,
                       const block_info *above, const block_info *left) {
  const frame_header &h = *t.h;
  write_ref_frames(t, b, mi_row, mi_col, above, left);
  // The references index what follows, so a block whose references were refused goes no further.
  if (!t.ok) return;
  const bool compound = b.is_compound();
  mv_search_area a;
  // The candidates are searched in the grid of blocks written so far, not in the caller's mode
  // info. A reader knows no more than that, and the modes are relative to what it would find.
  a.grid = t.grid.data();
  a.previous = t.f->previous_grid;
  a.mi_cols = t.mi_cols;
  a.mi_rows = t.mi_rows;
  a.tile_col_start = t.col_start;
  a.tile_col_end = t.col_end;
  a.mi_row = mi_row;
  a.mi_col = mi_col;
  a.size = b.size;
  a.sign_bias = h.ref_frame_sign_bias;
  motion_vector lists[2][2], nearest[2], near[2];
  int mode_ctx = 0;
  for (int r = 0; r < 1 + compound; ++r) {
    // The mode context is taken from the search for the first reference, also for compound blocks.
    find_mv_refs(a, b.ref_frame[r], -1, lists[r], r == 0 ? &mode_ctx : nullptr);
    // The candidates are brought to the frame's precision before use, since both the comparisons
    // with the block's vectors and the coded differences are made against these values.
    nearest[r] = lower_mv_precision(lists[r][0], h.allow_high_precision_mv);
    near[r] = lower_mv_precision(lists[r][1], h.allow_high_precision_mv);
  }
  const bool seg_skip = seg_feature_active(h, b.segment_id, seg_lvl_skip);
  // In a skipped segment no inter mode is coded and the reader assumes a zero vector for the whole
  // block, which rules out other modes and blocks split into quarters.
  if (seg_skip && (b.size < block_8x8 || b.y_mode != zero_mv)) {
    t.fail("a block of a skipped segment is 8x8 or larger and predicts with a zero vector", mi_row, mi_col);
    return;
  }
  // A smaller block codes a mode for each of its sub-blocks further down instead.
  if (b.size >= block_8x8) {
    if (b.y_mode < nearest_mv || b.y_mode > new_mv) {
      t.fail("an inter block without an inter mode", mi_row, mi_col);
      return;
    }
    if (!seg_skip) write_inter_mode(t, b.y_mode, mode_ctx);
  }
  if (h.interp_filter == switchable) {
    const int ctx = interp_filter_context(above, left);
    if (b.interp_filter >= num_switchable_filters) {
      t.fail("a switchable frame's blocks filter with regular, smooth or sharp", mi_row, mi_col);
      return;
    }
    put_tree(t, interp_filter_tree, 4, t.p->interp_filter[ctx], b.interp_filter);
    if (t.counts) ++t.counts->interp_filter[ctx][b.interp_filter];
  } else if (b.interp_filter != h.interp_filter) {
    t.fail("the block's filter is not the frame's", mi_row, mi_col);
    return;
  }
  // The vectors of a mode: nearest and near must be the candidates, zero
  // zero; new ones are coded against the block's best candidate.
  auto put_vectors = [&](int mode, const motion_vector *nst, const motion_vector *nr, int q) {
    for (int r = 0; r < 1 + compound; ++r) {
      const motion_vector mv = b.mv[q][r];
      // The zero mode expects the zero vector. nst is read for nearest and nr for near alone, so
      // the caller may leave them unfilled for the other modes.
      const motion_vector expected = mode == nearest_mv ? nst[r] : mode == near_mv ? nr[r] : motion_vector();
      if (mode == new_mv) {
        if (!write_mv(t, mv, nearest[r])) {
          t.fail("a new vector out of range, too far from its candidate or finer than the precision", mi_row, mi_col);
          return;
        }
      } else if (mv != expected) {
        t.fail("a vector that its mode does not give", mi_row, mi_col);
        return;
      }
    }
  };
  if (b.size >= block_8x8) {
    // The block has one mode and one vector per reference. Once all quarters are known to match
    // quarter 3, coding that quarter covers them all.
    for (int q = 0; q < 4; ++q)
      if (b.sub_modes[q] != b.y_mode || b.mv[q][0] != b.mv[3][0] || b.mv[q][1] != b.mv[3][1]) {
        t.fail("quarters of a large inter block differ", mi_row, mi_col);
        return;
      }
    put_vectors(b.y_mode, nearest, near, 3);
    return;
  }
  const int w4 = num_4x4_blocks_wide_lookup[b.size], h4 = num_4x4_blocks_high_lookup[b.size];
  // An 8x4 block has w4 = 2 and h4 = 1, so it visits quarters 0 and 2; a 4x8 block visits 0 and 1.
  // The inner loops check that the quarters in between repeat the one that is coded.
  for (int idy = 0; idy < 2 && t.ok; idy += h4) {
    for (int idx = 0; idx < 2 && t.ok; idx += w4) {
      const int j = idy * 2 + idx;
      const int mode = b.sub_modes[j];
      if (mode < nearest_mv || mode > new_mv) {
        t.fail("a sub-block without an inter mode", mi_row, mi_col);
        return;
      }
      for (int y = 0; y < h4; ++y)
        for (int x = 0; x < w4; ++x) {
          const int q = (idy + y) * 2 + idx + x;
          if (b.sub_modes[q] != mode || b.mv[q][0] != b.mv[j][0] || b.mv[q][1] != b.mv[j][1]) {
            t.fail("quarters of a sub-block differ", mi_row, mi_col);
            return;
          }
        }
      // All the quarters share the mode context found for the whole block.
      write_inter_mode(t, mode, mode_ctx);
      motion_vector sub_nearest[2], sub_near[2];
      // Only nearest and near need candidates of the quarter itself. A new vector is coded against
      // the candidate of the whole block even here.
      if (mode == nearest_mv || mode == near_mv)
        for (int r = 0; r < 1 + compound; ++r) sub8x8_mv_refs(a, b, r, j, &sub_nearest[r], &sub_near[r]);
      put_vectors(mode, sub_nearest, sub_near, j);
    }
  }
  if (b.y_mode != b.sub_modes[3]) t.fail("a sub-8x8 block's mode is not that of its last quarter", mi_row, mi_col);
}

void write_mode_info(tile_writer &t, const block_info &b, int mi_row, int mi_col) {
  // The block above is absent only in the top row of the frame, so the first row of a lower tile
  // still sees the tile above it. To the left, the tile edge counts as the end.
  const block_info *above = mi_row > 0 ? t.seen(mi_row - 1, mi_col) : nullptr;
  const block_info *left = mi_col > t.col_start ? t.seen(mi_row, mi_col - 1) : nullptr;
  // The order matters: the segment's features decide whether the skip flag is coded, and the skip
  // flag in turn decides whether a transform size is.
  write_segment_id(t, b, mi_row, mi_col, above, left);
  write_skip(t, b, mi_row, mi_col, above, left);
  if (t.h->frame_is_intra()) {
    if (b.is_inter) {
      t.fail("an inter block in an intra frame", mi_row, mi_col);
      return;
    }
    // Intra frames code the transform size for skipped blocks too, hence the constant true.
    write_tx_size(t, b, true, mi_row, mi_col, above, left);
    write_intra_modes(t, b, mi_row, mi_col, above, left);
    return;
  }
  if (seg_feature_active(*t.h, b.segment_id, seg_lvl_ref_frame)) {
    const bool inter = t.h->segmentation.feature_data[b.segment_id][seg_lvl_ref_frame] != intra_frame;
    if (b.is_inter != inter) {
      t.fail("the segment's reference feature says otherwise", mi_row, mi_col);
      return;
    }
  } else {
    const int ctx = is_inter_context(above, left);
    put_bool(t, t.p->is_inter[ctx], b.is_inter);
    if (t.counts) ++t.counts->is_inter[ctx][b.is_inter];
  }
  // A skipped inter block has no residual to size, so its size is not coded and must be the
  // implied one. A skipped intra block still codes it.
  write_tx_size(t, b, !b.skip || !b.is_inter, mi_row, mi_col, above, left);
  if (b.is_inter)
    write_inter_modes(t, b, mi_row, mi_col, above, left);
  else
    write_intra_modes(t, b, mi_row, mi_col, above, left);
}

// ---- Coefficient tokens -----------------------------------------------------------

int token_for(uint32_t magnitude) {
  // Magnitudes up to 4 are their own tokens. Larger ones take the highest category whose base they
  // reach: 5 is below the bases of categories 6 to 2 and falls through to category 1.
  if (magnitude <= 4) return static_cast<int>(magnitude);
  for (int token = dct_val_cat6; token > dct_val_cat1; --token)
    if (magnitude >= static_cast<uint32_t>(token_extra_bits[token][2])) return token;
  return dct_val_cat1;
}

int tx_type_of(const frame_header &h, const block_info &b, int plane, int tx_size, int block_index) {
  // Only luma of intra blocks has a type that depends on the mode, and then neither in lossless
  // frames nor for 32x32 transforms.
  if (plane > 0 || h.lossless() || b.is_inter || tx_size == tx_32x32) return dct_dct;
  // In a block below 8x8 the four 4x4 transforms run in the order of the quarters, so their index
  // selects the quarter's mode. In larger blocks the index can pass 3 and y_mode serves for all.
  const int mode = tx_size == tx_4x4 && b.size < block_8x8 ? b.sub_modes[block_index] : b.y_mode;
  return mode_to_tx_type[mode];
}

// The position in scan order of every coefficient position, by transform
// size and type (the scans inverted once).
struct inverse_scans {
  std::vector<int16_t> of[num_tx_sizes][4];
  inverse_scans() {
    for (int size = 0; size < num_tx_sizes; ++size)
      for (int type = 0; type < 4; ++type) {
        // 16, 64, 256 and 1024 coefficients for the four sizes.
        const int area = 16 << (2 * size);
        const int16_t *scan = scan_for(size, type);
        of[size][type].resize(static_cast<size_t>(area));
        for (int i = 0; i < area; ++i) of[size][type][static_cast<size_t>(scan[i])] = static_cast<int16_t>(i);
      }
  }
};

// The end of block: one past the last non-zero coefficient in scan order,
// found from the rows (read in memory order) and the inverse scan.
int end_of_block(const int32_t *coeffs, int stride, int tx_size, int tx_type) {
  // Built on the first call; the language makes that initialisation happen once even when several
  // tile threads arrive together, and afterwards the tables are only read.
  static const inverse_scans inverse;
  const int16_t *order = inverse.of[tx_size][tx_type].data();
  const int log2 = tx_size + 2, n = 1 << log2;
  // Stays 0 for a block of zeros. A block with just its first coefficient set has order 0 there
  // and gives 1.
  int eob = 0;
  for (int r = 0; r < n; ++r, coeffs += stride)
    for (int c = 0; c < n; ++c)
      if (coeffs[c]) eob = std::max(eob, order[(r << log2) + c] + 1);
  return eob;
}

// The bools of every token in the token tree, found once: the position of
// each entry taken (its node is the position / 2) and its bit.
struct token_paths {
  int steps[num_tokens];
  int branches[num_tokens][64][2];
  token_paths() {
    for (int token = 0; token < num_tokens; ++token) steps[token] = tree_path(token_tree, 20, token, 0, branches[token]);
  }
};

// Writes one transform block's tokens; returns whether any were coded.
bool write_tokens(tile_writer &t, const block_info &b, int plane, int x, int y, int tx_size,
                  int tx_type, int ctx) {
  const int log2 = tx_size + 2, n = 1 << log2, area = n * n;
  // x and y are sample positions in the plane: the coefficients of a transform block lie at the
  // block's own place, rows a plane stride apart.
  const int32_t *coeffs = t.f->coeffs[plane] + static_cast<ptrdiff_t>(y) * t.f->coeff_stride[plane] + x;
  const int16_t *scan = scan_for(tx_size, tx_type);
  // Scan positions count row by row inside the transform. In an 8x8 block position 19 is row 19 >>
  // 3 = 2, column 19 & 7 = 3.
  auto coeff_at = [&](int pos) { return coeffs[(pos >> log2) * t.f->coeff_stride[plane] + (pos & (n - 1))]; };
  // An optional map with one entry per 4x4 unit, read at the transform's top left unit. A zero
  // entry gives an end of 0 without a look at the coefficients; without the map they are searched.
  const uint8_t *any = t.f->has_coefficients[plane];
  int eob = any && !any[(y >> 2) * (t.f->coeff_stride[plane] >> 2) + (x >> 2)]
                ? 0
                : end_of_block(coeffs, t.f->coeff_stride[plane], tx_size, tx_type);
  const uint8_t *to_end = t.f->zeros_to_end[plane];
  // Codes the block out to its full area, trailing zeros included. The loop then ends on c < area
  // and no end of block symbol is written.
  if (to_end && to_end[(y >> 2) * (t.f->coeff_stride[plane] >> 2) + (x >> 2)]) eob = area;
  // Each bit of depth above 8 adds a bit to the largest category: 2 more at 10 bits.
  const int extra_cat6 = t.h->bit_depth - 8;
  const int ptype = plane > 0, ref = b.is_inter;
  uint8_t token_cache[1024];
  bool check_more = true;
  // The loop includes c == eob, as that is the step that codes the end of the block. An empty
  // block codes just that one bool.
  for (int c = 0; c <= eob && c < area; ++c) {
    const int band = tx_size == tx_4x4 ? coefband_4x4[c] : coefband_8x8plus[c];
    // The first context comes from the neighbouring transform blocks through the caller. Later
    // ones come from the cache of tokens already coded, so each token must enter the cache before
    // the next turn.
    if (c > 0) ctx = later_token_context(token_cache, scan[c], tx_size, tx_type);
    const uint8_t *probs = t.p->coef[tx_size][ptype][ref][band][ctx];
    if (check_more) {
      put_bool(t, probs[0], c < eob);
      // Counts how often the end was asked about, whatever the answer; the end itself is tallied
      // in slot 3 of coef.
      if (t.counts) ++t.counts->eob_branch[tx_size][ptype][ref][band][ctx];
      if (c == eob) {
        if (t.counts) ++t.counts->coef[tx_size][ptype][ref][band][ctx][3];
        break;
      }
    }
    const int32_t v = coeff_at(scan[c]);
    // Negated in 64 bits because the most negative 32-bit value has no positive counterpart in 32
    // bits.
    const uint32_t magnitude = static_cast<uint32_t>(v < 0 ? -static_cast<int64_t>(v) : v);
    const int token = token_for(magnitude);
    // The nodes below the first two take the Pareto probabilities, which
    // only tokens past one reach.
    static const token_paths paths;
    uint8_t tree_probs[10] = {probs[1], probs[2]};
    if (token >= two_token) pareto_probs(probs[2], tree_probs + 2);
    for (int i = 0; i < paths.steps[token]; ++i)
      put_bool(t, tree_probs[paths.branches[token][i][0] >> 1], paths.branches[token][i][1]);
    // Three tallies are kept for the tokens: zero, one, and anything larger.
    if (t.counts) ++t.counts->coef[tx_size][ptype][ref][band][ctx][std::min(token, 2)];
    token_cache[scan[c]] = energy_class[token];
    // No end check follows a zero, since a block that ends early ends just after a non-zero
    // coefficient. The reader skips the check by the same rule.
    check_more = token != zero_token;
    if (token >= dct_val_cat1) {
      const int cat = token_extra_bits[token][0];
      const int bits = token_extra_bits[token][1];
      const uint32_t rest = magnitude - static_cast<uint32_t>(token_extra_bits[token][2]);
      const int total = bits + (token == dct_val_cat6 ? extra_cat6 : 0);
      // The lower categories end where the next begins, so this can only happen in the last one,
      // whose width is limited by the bit depth.
      if (rest >> total) {
        t.fail("coefficient " + std::to_string(v) + " is too large for the bit depth", 0, 0);
        return false;
      }
      for (int i = total - 1; i >= 0; --i) {
        const int from_top = total - 1 - i;
        // The bits go out from the highest down. Those added for the bit depth come first with
        // probability 255, then the table starts: at 10 bits positions 0 and 1 use 255 and
        // position 2 uses the first table entry.
        const int prob = from_top < total - bits ? 255 : cat_probs[cat][from_top - (total - bits)];
        put_bool(t, prob, (rest >> i) & 1);
      }
    }
    // The sign comes after the extra bits, at even odds, and is left out for a zero.
    if (token != zero_token) put_bool(t, 128, v < 0);
  }
  return eob > 0;
}

// Returns whether any transform block coded coefficients.
bool write_residual(tile_writer &t, const block_info &b, int mi_row, int mi_col) {
  bool any = false;
  // Blocks below 8x8 share one mode-info position, so their residual is written once for the whole
  // 8x8 area.
  const int size = std::max<int>(b.size, block_8x8);
  for (int plane = 0; plane < 3; ++plane) {
    const int sx = plane ? t.h->subsampling_x : 0, sy = plane ? t.h->subsampling_y : 0;
    const plane_area area = plane_area_4x4(size, sx, sy);
    const int w4 = area.w4, h4 = area.h4;
    // Positions in units of 4x4 samples of the plane: a mode-info column is two of them in luma
    // and one in chroma that is halved across.
    const int x4 = (mi_col * 2) >> sx, y4 = (mi_row * 2) >> sy;
    const int max_x4 = (t.mi_cols * 2) >> sx, max_y4 = (t.mi_rows * 2) >> sy;
    // Nothing is coded, yet the edges must still be cleared, or later blocks would take their
    // contexts from blocks no longer next to them.
    if (b.skip) {
      clear_nonzero(t.above, &t.left, plane, x4, y4, w4, h4);
      continue;
    }
    const int tx = plane ? uv_tx_size(b, t.h->subsampling_x, t.h->subsampling_y) : b.tx_size;
    const int step = 1 << tx;
    // Advances for transforms past the frame edge as well, so that it keeps naming the same place
    // in the block.
    int block_index = 0;
    for (int y = 0; y < h4; y += step) {
      for (int x = 0; x < w4; x += step, ++block_index) {
        bool nonzero = false;
        // Transforms that start outside the frame have no tokens, but the edges below still record
        // them as empty.
        if (x4 + x < max_x4 && y4 + y < max_y4) {
          const int ctx = first_token_context(*t.above, t.left, plane, x4 + x, y4 + y, tx, max_x4, max_y4);
          const int type = tx_type_of(*t.h, b, plane, tx, block_index);
          nonzero = write_tokens(t, b, plane, (x4 + x) * 4, (y4 + y) * 4, tx, type, ctx);
          if (!t.ok) return false;
          any |= nonzero;
        }
        record_nonzero(t.above, &t.left, plane, x4 + x, y4 + y, tx, nonzero);
      }
    }
  }
  return any;
}

// ---- Partitions ----------------------------------------------------------------------

void write_block(tile_writer &t, int mi_row, int mi_col, int bsize) {
  const block_info *b = t.at(mi_row, mi_col);
  // The partition was derived from the record at one corner. This catches records at the other
  // parts that do not fit the size it led to.
  if (!b || b->size != bsize) {
    t.fail("the mode info does not hold a block of the partitioned size", mi_row, mi_col);
    return;
  }
  write_mode_info(t, *b, mi_row, mi_col);
  const int bw = std::min<int>(num_8x8_blocks_wide_lookup[bsize], t.mi_cols - mi_col);
  const int bh = std::min<int>(num_8x8_blocks_high_lookup[bsize], t.mi_rows - mi_row);
  // The record is copied to every position the block covers inside the frame, after its own mode
  // info has used the neighbours. Being a copy, its skip flag can be set below without changing
  // the caller's record or the flag already coded.
  for (int y = 0; y < bh; ++y)
    for (int x = 0; x < bw; ++x) t.grid[static_cast<size_t>(mi_row + y) * t.mi_cols + mi_col + x] = *b;
  if (!t.ok) return;
  // An inter block of 8x8 or more without coefficients counts as skipped
  // for the blocks after it.
  if (!write_residual(t, *b, mi_row, mi_col) && t.ok && b->is_inter && bsize >= block_8x8)
    for (int y = 0; y < bh; ++y)
      for (int x = 0; x < bw; ++x) t.grid[static_cast<size_t>(mi_row + y) * t.mi_cols + mi_col + x].skip = true;
}

void write_partition(tile_writer &t, int mi_row, int mi_col, int bsize) {
  // The four calls of a split rely on this test: quarters that start outside the frame code
  // nothing.
  if (!t.ok || mi_row >= t.mi_rows || mi_col >= t.mi_cols) return;
  const block_info *b = t.at(mi_row, mi_col);
  if (!b) {
    t.fail("no mode info", mi_row, mi_col);
    return;
  }
  const int half = num_8x8_blocks_wide_lookup[bsize] >> 1;
  // Whether the second half starts inside the frame. A 64x64 area at row 8 of a frame 12 rows high
  // has 8 + 4 = 12, so its lower half is wholly outside and has_rows is false.
  const bool has_rows = mi_row + half < t.mi_rows, has_cols = mi_col + half < t.mi_cols;
  int partition;
  // The partition is not stored but read off the size of the block at the top left corner. Any
  // size that is neither the whole nor a half means a split, also when the block is several levels
  // smaller; the recursion finds the rest.
  if (b->size == bsize) partition = partition_none;
  else if (b->size == subsize_lookup[partition_horz][bsize]) partition = partition_horz;
  else if (b->size == subsize_lookup[partition_vert][bsize]) partition = partition_vert;
  else partition = partition_split;
  const int ctx = partition_context(*t.above, t.left, mi_row, mi_col, bsize);
  const uint8_t *probs = t.h->frame_is_intra() ? kf_partition_probs[ctx] : t.p->partition[ctx];
  // At an edge fewer shapes are possible and less is coded: one bool when one half is outside, and
  // nothing when both are, as a split is then certain.
  if (has_rows && has_cols) {
    put_tree(t, partition_tree, 6, probs, partition);
  } else if (has_cols) {
    if (partition != partition_horz && partition != partition_split) {
      t.fail("only a horizontal split or a split fits the bottom edge", mi_row, mi_col);
      return;
    }
    put_bool(t, probs[1], partition == partition_split);
  } else if (has_rows) {
    if (partition != partition_vert && partition != partition_split) {
      t.fail("only a vertical split or a split fits the right edge", mi_row, mi_col);
      return;
    }
    put_bool(t, probs[2], partition == partition_split);
  } else if (partition != partition_split) {
    t.fail("a block past both edges must be split", mi_row, mi_col);
    return;
  }
  // Counted at the edges too, where only a bool or nothing was coded. Intra frames use the fixed
  // partition probabilities and are not counted.
  if (t.counts && !t.h->frame_is_intra()) ++t.counts->partition[ctx][partition];
  const int subsize = subsize_lookup[partition][bsize];
  // An 8x8 area split further is still one record, so a single call writes all its sub-blocks.
  if (subsize < block_8x8 || partition == partition_none) {
    write_block(t, mi_row, mi_col, subsize);
  } else if (partition == partition_horz) {
    write_block(t, mi_row, mi_col, subsize);
    if (has_rows && t.ok) write_block(t, mi_row + half, mi_col, subsize);
  } else if (partition == partition_vert) {
    write_block(t, mi_row, mi_col, subsize);
    if (has_cols && t.ok) write_block(t, mi_row, mi_col + half, subsize);
  } else {
    write_partition(t, mi_row, mi_col, subsize);
    write_partition(t, mi_row, mi_col + half, subsize);
    write_partition(t, mi_row + half, mi_col, subsize);
    write_partition(t, mi_row + half, mi_col + half, subsize);
  }
  // A split above 8x8 has been recorded by its parts, with their finer sizes; recording it again
  // here would overwrite them.
  if (bsize == block_8x8 || partition != partition_split)
    record_partition(t.above, &t.left, mi_row, mi_col, bsize, subsize);
}

// One tile's bytes, or why it could not be written.
struct written_tile {
  std::vector<uint8_t> data;
  bool ok = true;
  std::string error;
};

// The tile columns part, part + parts, ..., each column's tile rows in
// order (a tile continues the above state of the tile above it).
struct tile_columns_job {
  const tile_writer *base;
  int parts = 1;
  std::vector<frame_counts> part_counts;  // one per part, when counting
  std::vector<written_tile> tiles;        // in the order of the stream
};

void write_tile_columns(void *arg, int part) {
  tile_columns_job &job = *static_cast<tile_columns_job *>(arg);
  // The copy gives the part its own encoder, left edges and tile bounds, while its pointers and
  // spans still lead to the frame's shared state.
  tile_writer t = *job.base;
  const frame_header &h = *t.h;
  t.counts = job.part_counts.empty() ? nullptr : &job.part_counts[part];
  const int tile_cols = 1 << h.tile_cols_log2, tile_rows = 1 << h.tile_rows_log2;
  // With 4 tile columns and 2 parts, part 0 writes columns 0 and 2 and part 1 writes 1 and 3.
  for (int tile_col = part; tile_col < tile_cols; tile_col += job.parts) {
    t.col_start = tile_start(tile_col, h.tile_cols_log2, t.mi_cols);
    t.col_end = tile_start(tile_col + 1, h.tile_cols_log2, t.mi_cols);
    for (int tile_row = 0; tile_row < tile_rows; ++tile_row) {
      // Tiles are written down a column but stored row by row, which is the order the frame needs
      // them in.
      written_tile &out = job.tiles[static_cast<size_t>(tile_row) * tile_cols + tile_col];
      const int row_start = tile_start(tile_row, h.tile_rows_log2, t.mi_rows);
      const int row_end = tile_start(tile_row + 1, h.tile_rows_log2, t.mi_rows);
      t.error = &out.error;
      t.ok = true;
      // Needed for each tile, since the previous tile's bytes were moved out of the encoder.
      bool_encoder_init(&t.e);
      write_bool(&t.e, 128, 0);  // marker
      for (int r = row_start; r < row_end && t.ok; r += 8) {
        clear_left_edges(&t.left);
        for (int c = t.col_start; c < t.col_end; c += 8) write_partition(t, r, c, block_64x64);
      }
      if (!t.ok) {
        out.ok = false;
        break;  // the tiles below continue this one's state
      }
      bool_encoder_flush(&t.e);
      out.data = std::move(t.e.data);
    }
  }
}

// What the tiles of a frame share while they are written, and a writer
// with everything but a tile's own state set.
struct frame_tiles {
  // The writer holds pointers and spans into the other members, so the struct must stay where it
  // is, and its vectors keep their size, until the last tile is done.
  std::vector<uint8_t> seg_predicted;
  std::vector<block_info> grid;
  above_edges above;
  tile_writer writer;
};

void start_tiles(const frame_to_write &frame, frame_tiles *tiles) {
  const frame_header &h = *frame.header;
  const int mi_rows = h.mi_rows(), mi_cols = h.mi_cols();
  tiles->seg_predicted.assign(static_cast<size_t>(mi_rows) * mi_cols, 0);
  tiles->grid.assign(static_cast<size_t>(mi_rows) * mi_cols, block_info());
  // Done once for the frame, not for each tile row, in keeping with tiles that continue the above
  // state.
  clear_above_edges(mi_cols, &tiles->above);
  tile_writer &t = tiles->writer;
  t.f = &frame;
  t.h = &h;
  t.c = frame.compressed;
  t.p = &frame.compressed->probs;
  t.counts = nullptr;
  t.error = nullptr;
  t.above = &tiles->above;
  t.mi_rows = mi_rows;
  t.mi_cols = mi_cols;
  t.seg_predicted = tiles->seg_predicted;
  t.grid = tiles->grid;
  t.compound = compound_references_for(h);
}

// Counting needs no bytes, so the superblock rows of a tile need not wait
// for the whole tile above them: each is counted on its own (its bytes
// thrown away), two superblocks behind the row above it, past everything it
// reads of that row's state (the above edges over its own columns, the
// vector candidates up to its right edge). Rows are handed out in order,
// row by row across the tile columns, as the decisions are. Tile rows
// change nothing: the above state runs on across them.
struct row_count_job {
  const tile_writer *base;
  int tile_cols = 1, sb_rows = 0, units = 0, parts = 1;
  std::atomic<int> next{0};
  row_progress progress;                  // superblocks counted, by tile column and row
  std::vector<frame_counts> part_counts;  // one per part
  std::vector<written_tile> rows;         // by tile column and row: whether it failed, why
};

void count_rows(void *arg, int part) {
  row_count_job &job = *static_cast<row_count_job *>(arg);
  tile_writer t = *job.base;
  const frame_header &h = *t.h;
  t.counts = &job.part_counts[part];
  for (;;) {
    // The counter only has to hand out each unit once, so relaxed order is enough; rows wait for
    // one another through the progress record.
    const int unit = job.next.fetch_add(1, std::memory_order_relaxed);
    if (unit >= job.units) break;
    // With 4 tile columns unit 6 is column 2, row 1. The row above has a lower unit number and so
    // was already taken by some thread, which is why waiting for it comes to an end.
    const int tile_col = unit % job.tile_cols, sb_row = unit / job.tile_cols;
    // Rows of one tile column are adjacent in this numbering, so index - 1 is the row above in the
    // same column whenever sb_row is not 0.
    const int index = tile_col * job.sb_rows + sb_row;
    t.col_start = tile_start(tile_col, h.tile_cols_log2, t.mi_cols);
    t.col_end = tile_start(tile_col + 1, h.tile_cols_log2, t.mi_cols);
    t.error = &job.rows[index].error;
    t.ok = true;
    bool_encoder_init(&t.e);
    clear_left_edges(&t.left);
    const int superblocks = (t.col_end - t.col_start + 7) >> 3;
    int above_done = 0;
    for (int n = 0; n < superblocks; ++n) {
      // Capped at the width of the tile, as the last superblock has nothing further right to wait
      // for.
      const int need = std::min(n + 2, superblocks);
      // The last progress seen is kept, so a row that is far enough behind goes on without asking
      // again. With one part the rows run in order and need no waiting.
      if (job.parts > 1 && sb_row > 0 && above_done < need)
        above_done = row_progress_wait(job.progress, index - 1, need);
      // A row that failed goes on reporting its superblocks done, so that
      // the rows below it end too (the frame is refused either way).
      if (t.ok) write_partition(t, sb_row * 8, t.col_start + n * 8, block_64x64);
      if (job.parts > 1) row_progress_set(&job.progress, index, n + 1);
    }
    job.rows[index].ok = t.ok;
  }
}

// Counts the tiles' symbols superblock row by superblock row (see
// row_count_job).
bool count_tile_rows(const frame_to_write &frame, frame_counts *counts, std::string *error) {
  const frame_header &h = *frame.header;
  frame_tiles tiles;
  start_tiles(frame, &tiles);
  row_count_job job;
  job.base = &tiles.writer;
  job.tile_cols = 1 << h.tile_cols_log2;
  job.sb_rows = (h.mi_rows() + 7) >> 3;
  job.units = job.tile_cols * job.sb_rows;
  const int threads = frame.pool ? worker_pool_threads(*frame.pool) : 1;
  // Each thread takes four rows at least: a row's counting is so quick
  // that rows of a smaller share mostly wait for each other.
  job.parts = std::clamp(threads, 1, std::max(1, job.units / 4));
  job.part_counts.resize(static_cast<size_t>(job.parts));
  job.rows.resize(static_cast<size_t>(job.units));
  if (job.parts > 1) {
    row_progress_reset(&job.progress, job.units);
    worker_pool_run(frame.pool, job.parts, count_rows, &job);
  } else {
    count_rows(&job, 0);
  }
  // The first failure in the order a single writer meets them: every row
  // before it was counted as that writer counts it.
  for (const written_tile &row : job.rows)
    if (!row.ok) {
      *error = row.error;
      return false;
    }
  // Reached only when every row succeeded, so a refused frame adds nothing to the caller's counts.
  for (const frame_counts &c : job.part_counts) add_frame_counts(c, counts);
  return true;
}

}  // namespace

mv_component_symbols split_mv_component(int v) {
  mv_component_symbols s;
  s.sign = v < 0;
  // Works on the length minus one, so v must not be 0. For v = -20, z is 19.
  const int z = (s.sign ? -v : v) - 1;
  if (z >= mv_class0_size * 4096) {
    s.mv_class = num_mv_classes - 1;
  } else {
    // Each class from 1 on spans twice the length of the one before, so the class is the base 2
    // logarithm of the whole samples. For z = 19, 19 >> 3 = 2 gives class 1; anything below 16
    // stays in class 0.
    for (int n = z >> 3; n > 1; n >>= 1) ++s.mv_class;
  }
  // The offset from the start of the class, in eighths. For z = 19 class 1 starts at 16, which
  // leaves 3: integer 0, fraction 1, eighth 1.
  const int offset = z - (s.mv_class ? mv_class0_size << (s.mv_class + 2) : 0);
  s.integer = offset >> 3;
  s.fraction = (offset >> 1) & 3;
  s.eighth = offset & 1;
  return s;
}

int predicted_segment_id(const uint8_t *map, int mi_rows, int mi_cols, int mi_row, int mi_col,
                         int bsize) {
  const int w = std::min<int>(num_8x8_blocks_wide_lookup[bsize], mi_cols - mi_col);
  const int h = std::min<int>(num_8x8_blocks_high_lookup[bsize], mi_rows - mi_row);
  // Starts from the highest id and takes the smallest found under the block, clipped to the frame.
  // An area holding ids 3, 1 and 3 predicts 1.
  int id = max_segments - 1;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) id = std::min<int>(id, map[(mi_row + y) * mi_cols + mi_col + x]);
  return id;
}

bool write_frame(const frame_to_write &frame, std::vector<uint8_t> *out, frame_counts *counts,
                 std::string *error) {
  const frame_header &h = *frame.header;
  // On failure out may already hold the headers, so its contents count only when the result is
  // true.
  out->clear();
  bit_writer header;
  // Such a frame is its uncompressed header alone: no tiles follow and the counts are left
  // untouched.
  if (h.show_existing_frame) {
    if (!write_uncompressed_header(h, 1, &header, error)) return false;
    *out = header.data;
    return true;
  }
  if (!frame.compressed || !frame.saved || !frame.mi) {
    *error = "a frame needs its compressed header, saved probabilities and mode info";
    return false;
  }
  // The compressed header is encoded first although it comes second in the frame, because the
  // uncompressed header carries its size in bytes.
  bool_encoder compressed;
  bool_encoder_init(&compressed);
  write_bool(&compressed, 128, 0);  // marker
  if (!write_compressed_header(h, *frame.compressed, *frame.saved, &compressed, error)) return false;
  bool_encoder_flush(&compressed);
  if (!write_uncompressed_header(h, static_cast<int>(compressed.data.size()), &header, error))
    return false;
  *out = header.data;
  out->insert(out->end(), compressed.data.begin(), compressed.data.end());
  // Cleared here because the parts' counts are added to it later, not assigned.
  if (counts) *counts = frame_counts{};
  // A counting pass returns with the headers alone in out.
  if (frame.count_only && counts) return count_tile_rows(frame, counts, error);

  frame_tiles tiles;
  start_tiles(frame, &tiles);
  const int tile_cols = 1 << h.tile_cols_log2, tile_rows = 1 << h.tile_rows_log2;
  const int threads = frame.pool ? worker_pool_threads(*frame.pool) : 1;
  tile_columns_job job;
  job.base = &tiles.writer;
  job.parts = std::clamp(threads, 1, tile_cols);
  // Left empty when the caller wants no counts, which write_tile_columns takes as the sign not to
  // count.
  job.part_counts.resize(counts ? job.parts : 0);
  job.tiles.resize(static_cast<size_t>(tile_rows) * tile_cols);
  if (job.parts > 1)
    worker_pool_run(frame.pool, job.parts, write_tile_columns, &job);
  else
    write_tile_columns(&job, 0);
  if (counts)
    for (const frame_counts &c : job.part_counts) add_frame_counts(c, counts);
  // In the order of the stream, each but the last after its size. The
  // tiles below one that failed are never written; the failure comes
  // first.
  for (size_t i = 0; i < job.tiles.size(); ++i) {
    const written_tile &tile = job.tiles[i];
    if (!tile.ok) {
      *error = tile.error;
      return false;
    }
    if (i + 1 < job.tiles.size()) {
      const uint32_t size = static_cast<uint32_t>(tile.data.size());
      // Four bytes, highest first: a tile of 300 bytes is preceded by 0, 0, 1, 44. The last tile
      // needs no size, as it runs to the end of the frame.
      for (int s = 24; s >= 0; s -= 8) out->push_back(static_cast<uint8_t>(size >> s));
    }
    out->insert(out->end(), tile.data.begin(), tile.data.end());
  }
  // Comes after the last tile's bytes, since a superframe index is recognised by the final byte of
  // the data.
  guard_against_index_marker(out);
  return true;
}

}  // namespace qel::vp9
