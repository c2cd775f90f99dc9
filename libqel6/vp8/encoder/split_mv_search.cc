#include "libqel6/vp8/encoder/split_mv_search.h"

#include <algorithm>

#include "libqel6/vp8/common/tables.h"
#include "libqel6/vp8/encoder/bit_cost.h"

namespace qel::vp8 {

namespace {

// A part's block within the macroblock and its first sub-block (the one
// whose neighbours give the part's context).
struct part_geometry {
  int x, y, width, height;
  int first;
};

part_geometry part_of(int partitioning, int part) {
  const uint8_t *parts = split_mv_parts[partitioning];
  part_geometry g{16, 16, 0, 0, -1};
  int right = 0, bottom = 0;
  for (int b = 0; b < 16; ++b) {
    if (parts[b] != part) continue;
    if (g.first < 0) g.first = b;
    const int bx = (b & 3) * 4, by = (b >> 2) * 4;
    g.x = std::min(g.x, bx);
    g.y = std::min(g.y, by);
    right = std::max(right, bx + 4);
    bottom = std::max(bottom, by + 4);
  }
  g.width = right - g.x;
  g.height = bottom - g.y;
  return g;
}

int partitioning_cost(int partitioning) {
  static const auto table = [] {
    struct costs {
      int c[16] = {};
    } t;
    tree_costs(split_mv_tree, split_mv_probs, t.c);
    return t;
  }();
  return table.c[partitioning];
}

}  // namespace

const sub_mv_mode_costs &sub_mv_costs() {
  static const sub_mv_mode_costs table = [] {
    sub_mv_mode_costs t;
    for (int context = 0; context < 5; ++context) {
      int symbol[16] = {};
      tree_costs(sub_mv_ref_tree, sub_mv_ref_probs[context], symbol);
      for (int m = 0; m < 4; ++m) t.cost[context][m] = symbol[left_4x4 + m];
    }
    return t;
  }();
  return table;
}

void choose_split(const split_search_input &in, int partitioning, split_choice *out) {
  // The record being filled: left_sub_mv and above_sub_mv read the parts
  // chosen so far from it.
  macroblock_info info;
  info.y_mode = split_mv;
  info.partitioning = static_cast<uint8_t>(partitioning);
  out->partitioning = partitioning;
  out->bits = partitioning_cost(partitioning);
  out->sad = 0;
  const uint8_t *parts = split_mv_parts[partitioning];
  for (int part = 0; part < split_mv_part_count[partitioning]; ++part) {
    const part_geometry g = part_of(partitioning, part);
    const motion_vector left = left_sub_mv(info, in.left, g.first);
    const motion_vector above = above_sub_mv(info, in.above, g.first);
    const int *mode_cost = sub_mv_costs().cost[sub_mv_context(left, above)];

    motion_search_block block;
    block.src = in.src + g.y * in.src_stride + g.x;
    block.src_stride = in.src_stride;
    block.width = g.width;
    block.height = g.height;
    block.ref = in.ref;
    block.x = in.mb_col * 16 + g.x;
    block.y = in.mb_row * 16 + g.y;
    block.bounds = in.bounds;
    block.predicted = in.best;
    block.costs = in.costs;
    block.lambda_sad = in.lambda_sad;

    int best_mode = zero_4x4, best_bits = 0;
    motion_vector best_mv;
    uint32_t best_sad = 0;
    int64_t best_estimate = INT64_MAX;
    auto consider = [&](int mode, motion_vector mv, int bits, uint32_t sad) {
      const int64_t estimate = int64_t{sad} * 16 + ((int64_t{bits} * in.lambda_sad) >> 8);
      if (estimate < best_estimate || (estimate == best_estimate && bits < best_bits)) {
        best_estimate = estimate;
        best_mode = mode;
        best_mv = mv;
        best_bits = bits;
        best_sad = sad;
      }
    };
    // Where two modes give the same vector, the one with fewer bits wins.
    const uint32_t left_sad = prediction_sad(block, left);
    consider(left_4x4, left, mode_cost[0], left_sad);
    consider(above_4x4, above, mode_cost[1], above == left ? left_sad : prediction_sad(block, above));
    consider(zero_4x4, motion_vector{}, mode_cost[2], prediction_sad(block, motion_vector{}));
    const motion_vector starts[4] = {in.start, left, above, in.best};
    const motion_search_result found = search_motion(block, starts, 4, in.search);
    consider(new_4x4, found.mv, mode_cost[3] + mv_cost(*in.costs, found.mv, in.best), found.sad);

    for (int b = 0; b < 16; ++b)
      if (parts[b] == part) {
        info.b_modes[b] = static_cast<uint8_t>(best_mode);
        info.sub_mvs[b] = best_mv;
      }
    out->bits += best_bits;
    out->sad += best_sad;
  }
  std::copy(info.b_modes, info.b_modes + 16, out->b_modes);
  std::copy(info.sub_mvs, info.sub_mvs + 16, out->sub_mvs);
  out->estimate = int64_t{out->sad} * 16 + ((int64_t{out->bits} * in.lambda_sad) >> 8);
}

}  // namespace qel::vp8
