// Mode info of blocks: segment ids, skip flags, transform sizes and
// prediction modes.
#include <algorithm>

#include "libqel6/api/detail_text.h"
#include "libqel6/vp9/common/mv_prediction.h"
#include "libqel6/vp9/common/reference_contexts.h"
#include "libqel6/vp9/decoder/tile_decode.h"

namespace qel::vp9 {

namespace {

bool segment_feature_active(const frame_header &h, int segment_id, int feature) {
  return h.segmentation.enabled && h.segmentation.feature_enabled[segment_id][feature];
}

void set_segment_id(const frame_decode &fd, const block_position &p, int id) {
  const int rows = std::min(p.bh, fd.mi_rows - p.mi_row);
  const int cols = std::min(p.bw, fd.mi_cols - p.mi_col);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x)
      (*fd.segments)[static_cast<size_t>(p.mi_row + y) * fd.mi_cols + p.mi_col + x] =
          static_cast<uint8_t>(id);
}

// Frames that keep the map copy the previous one over the block's area,
// position by position.
void copy_segment_ids(const frame_decode &fd, const block_position &p) {
  const int rows = std::min(p.bh, fd.mi_rows - p.mi_row);
  const int cols = std::min(p.bw, fd.mi_cols - p.mi_col);
  const bool have = fd.previous_segments && !fd.previous_segments->empty();
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      const size_t i = static_cast<size_t>(p.mi_row + y) * fd.mi_cols + p.mi_col + x;
      (*fd.segments)[i] = have ? (*fd.previous_segments)[i] : 0;
    }
}

int read_segment_tree(bool_decoder *d, const segmentation_params &s) {
  return read_tree(d, segment_tree, s.tree_probs);
}

// Key frames and intra-only frames code the id outright when the map is
// updated; otherwise the map carries over and the block uses segment 0.
int read_intra_segment_id(const frame_decode &fd, tile_context *t, const block_position &p) {
  const segmentation_params &s = fd.h->segmentation;
  if (!s.enabled) return 0;
  if (!s.update_map) {
    copy_segment_ids(fd, p);
    return 0;
  }
  const int id = read_segment_tree(&t->d, s);
  set_segment_id(fd, p, id);
  return id;
}

bool read_skip(const frame_decode &fd, tile_context *t, const block_position &p, int segment_id) {
  if (segment_feature_active(*fd.h, segment_id, seg_lvl_skip)) return true;
  const int ctx = (p.above ? p.above->skip : 0) + (p.left ? p.left->skip : 0);
  const bool skip = read_bool(&t->d, fd.ch->probs.skip[ctx]);
  if (t->counts) ++t->counts->skip[ctx][skip];
  return skip;
}

int read_tx_size(const frame_decode &fd, tile_context *t, const block_position &p,
                 bool allow_select) {
  const int max_tx = max_txsize_lookup[p.size];
  const int tx_mode = fd.ch->tx_mode;
  if (!allow_select || tx_mode != tx_mode_select || p.size < block_8x8)
    return std::min(max_tx, static_cast<int>(tx_mode_to_biggest_tx_size[tx_mode]));
  // A skipped neighbour counts as the largest size.
  auto neighbour = [&](const block_info *n) {
    return n->skip ? max_tx : static_cast<int>(n->tx_size);
  };
  int above = p.above ? neighbour(p.above) : max_tx;
  int left = p.left ? neighbour(p.left) : max_tx;
  if (!p.left) left = above;
  if (!p.above) above = left;
  const int ctx = (above + left) > max_tx;
  const probability_context &pc = fd.ch->probs;
  int tx;
  if (max_tx == tx_32x32) {
    tx = read_tree(&t->d, tx_size_32_tree, pc.tx_32x32[ctx]);
    if (t->counts) ++t->counts->tx_32x32[ctx][tx];
  } else if (max_tx == tx_16x16) {
    tx = read_tree(&t->d, tx_size_16_tree, pc.tx_16x16[ctx]);
    if (t->counts) ++t->counts->tx_16x16[ctx][tx];
  } else {
    tx = read_tree(&t->d, tx_size_8_tree, pc.tx_8x8[ctx]);
    if (t->counts) ++t->counts->tx_8x8[ctx][tx];
  }
  return tx;
}

// The mode a key-frame sub-block sees above (column idx) and to the left
// (row idy) of it: from the neighbouring block's nearest sub-blocks, or
// dc_pred where there is no intra neighbour.
int above_mode(const block_info *above, int idx) {
  return above && !above->is_inter ? above->sub_modes[2 + idx] : int{dc_pred};
}
int left_mode(const block_info *left, int idy) {
  return left && !left->is_inter ? left->sub_modes[idy * 2 + 1] : int{dc_pred};
}

// The smallest id the previous map holds over the block's area.
int predicted_segment_id(const frame_decode &fd, const block_position &p) {
  if (!fd.previous_segments || fd.previous_segments->empty()) return 0;
  int id = max_segments - 1;
  const int rows = std::min(p.bh, fd.mi_rows - p.mi_row);
  const int cols = std::min(p.bw, fd.mi_cols - p.mi_col);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x)
      id = std::min<int>(
          id, (*fd.previous_segments)[static_cast<size_t>(p.mi_row + y) * fd.mi_cols + p.mi_col + x]);
  return id;
}

// Inter frames may code the id as predicted from the previous map (a flag
// with a context of the neighbours' flags).
int read_inter_segment_id(const frame_decode &fd, tile_context *t, const block_position &p) {
  const segmentation_params &s = fd.h->segmentation;
  if (!s.enabled) return 0;
  const int predicted = predicted_segment_id(fd, p);
  if (!s.update_map) {
    copy_segment_ids(fd, p);
    return predicted;
  }
  int id;
  uint8_t *above = &const_cast<frame_decode &>(fd).above.seg_pred[p.mi_col];
  uint8_t *left = &t->left.seg_pred[p.mi_row & 7];
  if (s.temporal_update) {
    const int ctx = above[0] + left[0];
    const bool pred_flag = read_bool(&t->d, s.pred_probs[ctx]);
    id = pred_flag ? predicted : read_segment_tree(&t->d, s);
    const int cols = std::min(p.bw, fd.mi_cols - p.mi_col);
    const int rows = std::min(p.bh, fd.mi_rows - p.mi_row);
    for (int i = 0; i < cols; ++i) above[i] = pred_flag;
    for (int i = 0; i < rows; ++i) left[i] = pred_flag;
  } else {
    id = read_segment_tree(&t->d, s);
  }
  set_segment_id(fd, p, id);
  return id;
}

bool read_is_inter(const frame_decode &fd, tile_context *t, const block_position &p,
                   int segment_id) {
  if (segment_feature_active(*fd.h, segment_id, seg_lvl_ref_frame))
    return fd.h->segmentation.feature_data[segment_id][seg_lvl_ref_frame] != intra_frame;
  const int ctx = is_inter_context(p.above, p.left);
  const bool inter = read_bool(&t->d, fd.ch->probs.is_inter[ctx]);
  if (t->counts) ++t->counts->is_inter[ctx][inter];
  return inter;
}

int read_intra_mode(const frame_decode &fd, tile_context *t, int group) {
  const int mode = read_tree(&t->d, intra_mode_tree, fd.ch->probs.y_mode[group]);
  if (t->counts) ++t->counts->y_mode[group][mode];
  return mode;
}

// An intra block of an inter frame: modes with the adaptive probabilities
// and no neighbour context.
void read_intra_block_modes(const frame_decode &fd, tile_context *t, const block_position &p,
                            block_info *b) {
  if (p.size >= block_8x8) {
    b->y_mode = static_cast<uint8_t>(read_intra_mode(fd, t, size_group_lookup[p.size]));
    for (uint8_t &m : b->sub_modes) m = b->y_mode;
  } else {
    const int w4 = num_4x4_blocks_wide_lookup[p.size], h4 = num_4x4_blocks_high_lookup[p.size];
    for (int idy = 0; idy < 2; idy += h4)
      for (int idx = 0; idx < 2; idx += w4) {
        const uint8_t mode = static_cast<uint8_t>(read_intra_mode(fd, t, 0));
        for (int y = 0; y < h4; ++y)
          for (int x = 0; x < w4; ++x) b->sub_modes[(idy + y) * 2 + idx + x] = mode;
      }
    b->y_mode = b->sub_modes[3];
  }
  const int uv = read_tree(&t->d, intra_mode_tree, fd.ch->probs.uv_mode[b->y_mode]);
  if (t->counts) ++t->counts->uv_mode[b->y_mode][uv];
  b->uv_mode = static_cast<uint8_t>(uv);
  b->interp_filter = num_switchable_filters;  // no filter: neutral for the neighbours' context
  b->ref_frame[0] = intra_frame;
  b->ref_frame[1] = none_frame;
}

void read_ref_frames(const frame_decode &fd, tile_context *t, const block_position &p,
                     block_info *b) {
  const frame_header &h = *fd.h;
  bool_decoder *d = &t->d;
  if (segment_feature_active(h, b->segment_id, seg_lvl_ref_frame)) {
    b->ref_frame[0] = static_cast<int8_t>(h.segmentation.feature_data[b->segment_id][seg_lvl_ref_frame]);
    b->ref_frame[1] = none_frame;
    return;
  }
  const probability_context &pc = fd.ch->probs;
  int mode = fd.ch->reference_mode;
  if (mode == reference_mode_select) {
    const int ctx = comp_mode_context(fd.compound, p.above, p.left);
    mode = read_bool(d, pc.comp_mode[ctx]) ? compound_reference : single_reference;
    if (t->counts) ++t->counts->comp_mode[ctx][mode];
  }
  if (mode == compound_reference) {
    const int fix_idx = h.ref_frame_sign_bias[fd.compound.fixed];
    const int ctx = comp_ref_context(h, fd.compound, p.above, p.left);
    const bool bit = read_bool(d, pc.comp_ref[ctx]);
    if (t->counts) ++t->counts->comp_ref[ctx][bit];
    b->ref_frame[fix_idx] = fd.compound.fixed;
    b->ref_frame[!fix_idx] = fd.compound.variable[bit];
    return;
  }
  const int ctx0 = single_ref_p1_context(p.above, p.left);
  const bool bit0 = read_bool(d, pc.single_ref[ctx0][0]);
  if (t->counts) ++t->counts->single_ref[ctx0][0][bit0];
  if (bit0) {
    const int ctx1 = single_ref_p2_context(p.above, p.left);
    const bool bit1 = read_bool(d, pc.single_ref[ctx1][1]);
    if (t->counts) ++t->counts->single_ref[ctx1][1][bit1];
    b->ref_frame[0] = bit1 ? altref_frame : golden_frame;
  } else {
    b->ref_frame[0] = last_frame;
  }
  b->ref_frame[1] = none_frame;
}

int read_inter_mode(const frame_decode &fd, tile_context *t, int ctx) {
  const int leaf = read_tree(&t->d, inter_mode_tree, fd.ch->probs.inter_mode[ctx]);
  if (t->counts) ++t->counts->inter_mode[ctx][leaf];
  return nearest_mv + leaf;
}

int read_mv_component(const frame_decode &fd, tile_context *t, int comp, bool usehp) {
  bool_decoder *d = &t->d;
  const mv_component_probs &m = fd.ch->probs.mv[comp];
  const bool sign = read_bool(d, m.sign);
  const int mv_class = read_tree(d, mv_class_tree, m.classes);
  int mag, offset_int, fr, hp;
  if (mv_class == 0) {
    offset_int = read_bool(d, m.class0_bit);
    fr = read_tree(d, mv_fr_tree, m.class0_fr[offset_int]);
    hp = usehp ? read_bool(d, m.class0_hp) : 1;
    mag = 0;
  } else {
    offset_int = 0;
    for (int i = 0; i < mv_class; ++i) offset_int |= read_bool(d, m.bits[i]) << i;
    fr = read_tree(d, mv_fr_tree, m.fr);
    hp = usehp ? read_bool(d, m.hp) : 1;
    mag = mv_class0_size << (mv_class + 2);
  }
  mag += ((offset_int << 3) | (fr << 1) | hp) + 1;
  if (t->counts) {
    mv_component_counts &c = t->counts->mv[comp];
    ++c.sign[sign];
    ++c.classes[mv_class];
    if (mv_class == 0) {
      ++c.class0[offset_int];
      ++c.class0_fr[offset_int][fr];
      ++c.class0_hp[hp];
    } else {
      for (int i = 0; i < mv_class; ++i) ++c.bits[i][(offset_int >> i) & 1];
      ++c.fr[fr];
      ++c.hp[hp];
    }
  }
  return sign ? -mag : mag;
}

bool read_mv(const frame_decode &fd, tile_context *t, const block_position &p, motion_vector best,
             motion_vector *mv) {
  const bool usehp = fd.h->allow_high_precision_mv && use_mv_hp(best);
  const int joint = read_tree(&t->d, mv_joint_tree, fd.ch->probs.mv_joint);
  if (t->counts) ++t->counts->mv_joint[joint];
  int row = best.row, col = best.col;
  if (joint == mv_joint_hzvnz || joint == mv_joint_hnzvnz) row += read_mv_component(fd, t, 0, usehp);
  if (joint == mv_joint_hnzvz || joint == mv_joint_hnzvnz) col += read_mv_component(fd, t, 1, usehp);
  // A difference that takes the vector out of range is corrupt, not a
  // vector to wrap.
  if (!mv_in_range(row, col)) {
    *t->detail = detail_text(
        "block at mode-info row %d, column %d: motion vector (%d, %d) lies outside "
        "+-%d eighth samples",
        p.mi_row, p.mi_col, row, col, mv_limit - 1);
    return false;
  }
  *mv = {static_cast<int16_t>(row), static_cast<int16_t>(col)};
  return true;
}

bool read_inter_block_modes(const frame_decode &fd, tile_context *t, const block_position &p,
                            block_info *b) {
  const frame_header &h = *fd.h;
  read_ref_frames(fd, t, p, b);
  const bool compound = b->is_compound();
  mv_search_area a;
  a.grid = fd.grid->data();
  a.previous = fd.previous_grid;
  a.mi_cols = fd.mi_cols;
  a.mi_rows = fd.mi_rows;
  a.tile_col_start = t->mi_col_start;
  a.tile_col_end = t->mi_col_end;
  a.mi_row = p.mi_row;
  a.mi_col = p.mi_col;
  a.size = p.size;
  a.sign_bias = h.ref_frame_sign_bias;
  motion_vector lists[2][2];
  int mode_ctx = 0;
  for (int r = 0; r < 1 + compound; ++r)
    find_mv_refs(a, b->ref_frame[r], -1, lists[r], r == 0 ? &mode_ctx : nullptr);
  motion_vector nearest[2], near[2], best[2];
  for (int r = 0; r < 1 + compound; ++r) {
    nearest[r] = lower_mv_precision(lists[r][0], h.allow_high_precision_mv);
    near[r] = lower_mv_precision(lists[r][1], h.allow_high_precision_mv);
    best[r] = nearest[r];
  }
  if (segment_feature_active(h, b->segment_id, seg_lvl_skip)) {
    // Skipped blocks predict with a zero vector over their whole area: a
    // block below 8x8 would need a mode per sub-block.
    if (p.size < block_8x8) {
      *t->detail = detail_text(
          "block at mode-info row %d, column %d: an inter block smaller than 8x8 in segment "
          "%d, whose blocks are skipped",
          p.mi_row, p.mi_col, b->segment_id);
      return false;
    }
    b->y_mode = zero_mv;
  } else if (p.size >= block_8x8) {
    b->y_mode = static_cast<uint8_t>(read_inter_mode(fd, t, mode_ctx));
  }
  if (h.interp_filter == switchable) {
    const int ctx = interp_filter_context(p.above, p.left);
    const int f = read_tree(&t->d, interp_filter_tree, fd.ch->probs.interp_filter[ctx]);
    if (t->counts) ++t->counts->interp_filter[ctx][f];
    b->interp_filter = static_cast<uint8_t>(f);
  } else {
    b->interp_filter = h.interp_filter;
  }
  auto assign = [&](int mode, const motion_vector *nst, const motion_vector *nr, motion_vector out[2]) {
    for (int r = 0; r < 1 + compound; ++r) {
      if (mode == new_mv) {
        if (!read_mv(fd, t, p, best[r], &out[r])) return false;
      } else if (mode == nearest_mv) {
        out[r] = nst[r];
      } else if (mode == near_mv) {
        out[r] = nr[r];
      } else {
        out[r] = motion_vector();
      }
    }
    return true;
  };
  if (p.size >= block_8x8) {
    motion_vector mv[2];
    if (!assign(b->y_mode, nearest, near, mv)) return false;
    for (int q = 0; q < 4; ++q) {
      b->mv[q][0] = mv[0];
      b->mv[q][1] = compound ? mv[1] : motion_vector();
      b->sub_modes[q] = b->y_mode;
    }
    return true;
  }
  const int w4 = num_4x4_blocks_wide_lookup[p.size], h4 = num_4x4_blocks_high_lookup[p.size];
  for (int idy = 0; idy < 2; idy += h4)
    for (int idx = 0; idx < 2; idx += w4) {
      const int j = idy * 2 + idx;
      const int mode = read_inter_mode(fd, t, mode_ctx);
      motion_vector sub_nearest[2], sub_near[2];
      if (mode == nearest_mv || mode == near_mv)
        for (int r = 0; r < 1 + compound; ++r)
          sub8x8_mv_refs(a, *b, r, j, &sub_nearest[r], &sub_near[r]);
      motion_vector mv[2];
      if (!assign(mode, sub_nearest, sub_near, mv)) return false;
      for (int y = 0; y < h4; ++y)
        for (int x = 0; x < w4; ++x) {
          const int q = (idy + y) * 2 + idx + x;
          b->mv[q][0] = mv[0];
          b->mv[q][1] = compound ? mv[1] : motion_vector();
          b->sub_modes[q] = static_cast<uint8_t>(mode);
        }
    }
  b->y_mode = b->sub_modes[3];
  return true;
}

}  // namespace

bool read_inter_frame_mode_info(const frame_decode &fd, tile_context *t, const block_position &p,
                                block_info *b) {
  b->size = static_cast<uint8_t>(p.size);
  b->segment_id = static_cast<uint8_t>(read_inter_segment_id(fd, t, p));
  b->skip = read_skip(fd, t, p, b->segment_id);
  b->is_inter = read_is_inter(fd, t, p, b->segment_id);
  b->tx_size = static_cast<uint8_t>(read_tx_size(fd, t, p, !b->skip || !b->is_inter));
  if (b->is_inter) return read_inter_block_modes(fd, t, p, b);
  read_intra_block_modes(fd, t, p, b);
  return true;
}

void read_intra_frame_mode_info(const frame_decode &fd, tile_context *t, const block_position &p,
                                block_info *b) {
  bool_decoder *d = &t->d;
  b->size = static_cast<uint8_t>(p.size);
  b->segment_id = static_cast<uint8_t>(read_intra_segment_id(fd, t, p));
  b->skip = read_skip(fd, t, p, b->segment_id);
  b->tx_size = static_cast<uint8_t>(read_tx_size(fd, t, p, true));
  b->is_inter = false;
  b->ref_frame[0] = intra_frame;
  b->ref_frame[1] = none_frame;
  if (p.size >= block_8x8) {
    const int mode = read_tree(d, intra_mode_tree,
                               kf_y_mode_probs[above_mode(p.above, 0)][left_mode(p.left, 0)]);
    b->y_mode = static_cast<uint8_t>(mode);
    for (uint8_t &m : b->sub_modes) m = b->y_mode;
  } else {
    const int w4 = num_4x4_blocks_wide_lookup[p.size], h4 = num_4x4_blocks_high_lookup[p.size];
    for (int idy = 0; idy < 2; idy += h4)
      for (int idx = 0; idx < 2; idx += w4) {
        const int a = idy > 0 ? b->sub_modes[idx] : above_mode(p.above, idx);
        const int l = idx > 0 ? b->sub_modes[idy * 2] : left_mode(p.left, idy);
        const uint8_t mode = static_cast<uint8_t>(read_tree(d, intra_mode_tree, kf_y_mode_probs[a][l]));
        for (int y = 0; y < h4; ++y)
          for (int x = 0; x < w4; ++x) b->sub_modes[(idy + y) * 2 + idx + x] = mode;
      }
    b->y_mode = b->sub_modes[3];
  }
  b->uv_mode = static_cast<uint8_t>(read_tree(d, intra_mode_tree, kf_uv_mode_probs[b->y_mode]));
}

}  // namespace qel::vp9
