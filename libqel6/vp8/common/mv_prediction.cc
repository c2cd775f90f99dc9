#include "libqel6/vp8/common/mv_prediction.h"

#include "libqel6/vp8/common/tables.h"

namespace qel::vp8 {

mv_bounds mv_bounds_for_mb(int mb_row, int mb_col, int mb_rows, int mb_cols) {
  // Quarter samples: a macroblock is 64 units, the margin one macroblock.
  mv_bounds b;
  b.to_left = -(mb_col + 1) * 64;
  b.to_right = (mb_cols - mb_col) * 64;
  b.to_top = -(mb_row + 1) * 64;
  b.to_bottom = (mb_rows - mb_row) * 64;
  return b;
}

motion_vector clamp_mv(motion_vector v, const mv_bounds &bounds) {
  int col = v.col, row = v.row;
  if (col < bounds.to_left) col = bounds.to_left;
  else if (col > bounds.to_right) col = bounds.to_right;
  if (row < bounds.to_top) row = bounds.to_top;
  else if (row > bounds.to_bottom) row = bounds.to_bottom;
  return {static_cast<int16_t>(row), static_cast<int16_t>(col)};
}

namespace {

bool is_inter(const macroblock_info *mb) { return mb && mb->ref_frame != intra_frame; }

motion_vector biased(const macroblock_info &mb, int ref, const bool sign_bias[4]) {
  motion_vector v = mb.mv;
  if (sign_bias[mb.ref_frame] != sign_bias[ref]) {
    v.row = static_cast<int16_t>(-v.row);
    v.col = static_cast<int16_t>(-v.col);
  }
  return v;
}

}  // namespace

near_mvs find_near_mvs(const macroblock_info *above, const macroblock_info *left,
                       const macroblock_info *above_left, int ref, const bool sign_bias[4],
                       const mv_bounds &bounds) {
  // A list of up to three distinct vectors after the zero entry; each
  // neighbour adds its weight (2 for above and left, 1 for above-left) to
  // its vector's entry, a new vector only being compared with the entry
  // entered last.
  motion_vector list[4] = {};
  int counts[4] = {0, 0, 0, 0};
  int last = 0;  // index of the entry entered last

  if (is_inter(above)) {
    if (!is_zero(above->mv)) {
      list[++last] = biased(*above, ref, sign_bias);
      counts[last] += 2;
    } else {
      counts[count_zero] += 2;
    }
  }
  if (is_inter(left)) {
    if (!is_zero(left->mv)) {
      motion_vector v = biased(*left, ref, sign_bias);
      if (v != list[last]) list[++last] = v;
      counts[last] += 2;
    } else {
      counts[count_zero] += 2;
    }
  }
  if (is_inter(above_left)) {
    if (!is_zero(above_left->mv)) {
      motion_vector v = biased(*above_left, ref, sign_bias);
      if (v != list[last]) list[++last] = v;
      counts[last] += 1;
    } else {
      counts[count_zero] += 1;
    }
  }

  // With three distinct vectors the third may still equal the nearest.
  if (counts[count_split] && list[last] == list[count_nearest]) counts[count_nearest] += 1;

  counts[count_split] = ((above && above->y_mode == split_mv) + (left && left->y_mode == split_mv)) * 2 +
                        (above_left && above_left->y_mode == split_mv);

  if (counts[count_near] > counts[count_nearest]) {
    int t = counts[count_nearest];
    counts[count_nearest] = counts[count_near];
    counts[count_near] = t;
    motion_vector v = list[count_nearest];
    list[count_nearest] = list[count_near];
    list[count_near] = v;
  }
  if (counts[count_nearest] >= counts[count_zero]) list[0] = list[count_nearest];

  near_mvs out;
  out.best = clamp_mv(list[0], bounds);
  out.nearest = clamp_mv(list[count_nearest], bounds);
  out.near = clamp_mv(list[count_near], bounds);
  for (int i = 0; i < 4; ++i) out.counts[i] = static_cast<uint8_t>(counts[i]);
  return out;
}

void mv_ref_probs(const near_mvs &near, uint8_t probs[4]) {
  for (int i = 0; i < 4; ++i) probs[i] = mode_contexts[near.counts[i]][i];
}

int sub_mv_context(motion_vector left, motion_vector above) {
  bool left_zero = is_zero(left);
  if (left == above) return left_zero ? sub_mv_left_above_zero : sub_mv_left_above_same;
  if (is_zero(above)) return sub_mv_above_zero;
  if (left_zero) return sub_mv_left_zero;
  return sub_mv_normal;
}

motion_vector left_sub_mv(const macroblock_info &mb, const macroblock_info *left, int b) {
  if (b & 3) return mb.sub_mvs[b - 1];
  return left ? left->sub_mvs[b + 3] : motion_vector{};
}

motion_vector above_sub_mv(const macroblock_info &mb, const macroblock_info *above, int b) {
  if (b >= 4) return mb.sub_mvs[b - 4];
  return above ? above->sub_mvs[b + 12] : motion_vector{};
}

}  // namespace qel::vp8
