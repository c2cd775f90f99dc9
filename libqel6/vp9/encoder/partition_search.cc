#include "libqel6/vp9/encoder/partition_search.h"

#include <algorithm>

#include "libqel6/vp9/common/tables.h"
#include "libqel6/vp9/encoder/block_area.h"
#include "libqel6/vp9/encoder/mode_costs.h"
#include "libqel6/vp9/encoder/mode_decision.h"

namespace qel::vp9 {

int64_t code_partition(frame_work &w, int mi_row, int mi_col, int bsize) {
  if (mi_row >= w.mi_rows || mi_col >= w.mi_cols) return 0;
  const int half = num_8x8_blocks_wide_lookup[bsize] >> 1;
  const bool has_rows = mi_row + half < w.mi_rows, has_cols = mi_col + half < w.mi_cols;
  // Codes the area with one partition; returns its cost.
  auto code_as = [&](int partition) {
    const int subsize = subsize_lookup[partition][bsize];
    int64_t cost = rd_cost(w, 0, partition_cost(w, mi_row, mi_col, bsize, partition));
    // An 8x8 area holds one block whatever its partition.
    if (bsize == block_8x8) return cost + code_block(w, mi_row, mi_col, subsize);
    switch (partition) {
      case partition_none:
        return cost + code_block(w, mi_row, mi_col, bsize);
      case partition_horz:
        cost += code_block(w, mi_row, mi_col, subsize);
        return has_rows ? cost + code_block(w, mi_row + half, mi_col, subsize) : cost;
      case partition_vert:
        cost += code_block(w, mi_row, mi_col, subsize);
        return has_cols ? cost + code_block(w, mi_row, mi_col + half, subsize) : cost;
      default:
        cost += code_partition(w, mi_row, mi_col, subsize);
        cost += code_partition(w, mi_row, mi_col + half, subsize);
        cost += code_partition(w, mi_row + half, mi_col, subsize);
        cost += code_partition(w, mi_row + half, mi_col + half, subsize);
        return cost;
    }
  };
  // The partitions the area allows: a block over the bottom edge only
  // splits or halves horizontally, over the right edge vertically, over
  // both it splits; a block is in one segment.
  int candidates[4], count = 0;
  if (bsize == block_8x8) {
    candidates[count++] = partition_none;
    // Intra frames may code 8x8 areas as four 4x4 blocks or two halves,
    // each with a mode of its own.
    if (w.speed.sub8x8_intra && w.h.frame_is_intra() && segment_uniform(w, mi_row, mi_col, bsize)) {
      candidates[count++] = partition_split;
      candidates[count++] = partition_horz;
      candidates[count++] = partition_vert;
    }
  } else if (!segment_uniform(w, mi_row, mi_col, bsize) || (!has_rows && !has_cols)) {
    candidates[count++] = partition_split;
  } else if (!has_rows || !has_cols) {
    candidates[count++] = partition_split;
    candidates[count++] = has_cols ? partition_horz : partition_vert;
  } else if (bsize <= w.speed.smallest_partition) {
    candidates[count++] = partition_none;
  } else {
    candidates[count++] = partition_none;
    candidates[count++] = partition_split;
    if (w.speed.rect_partitions) {
      candidates[count++] = partition_horz;
      candidates[count++] = partition_vert;
    }
  }
  if (count == 1) return code_as(candidates[0]);
  const area_rect r = rect_of(w, mi_row, mi_col, bsize);
  const size_t first = w.blocks.size();
  area_state before, best_state;
  save_area(w, r, first, &before);
  int64_t best_cost = INT64_MAX;
  bool best_in_place = false;
  int best = -1;
  for (int i = 0; i < count; ++i) {
    // Inside the frame, halves are tried only where the quarters did
    // better than the whole block.
    if (has_rows && has_cols && (candidates[i] == partition_horz || candidates[i] == partition_vert) &&
        best != partition_split)
      break;
    if (i > 0) restore_area(w, r, before);
    const int64_t cost = code_as(candidates[i]);
    best_in_place = cost < best_cost;
    if (best_in_place) {
      best_cost = cost;
      best = candidates[i];
      if (i + 1 < count) save_area(w, r, first, &best_state);
    }
    // An inter block predicted well enough to leave nothing to code is
    // kept whole: its parts would pay more for vectors of their own.
    if (candidates[i] == partition_none && w.speed.keep_skipped_whole && w.blocks[first].is_inter &&
        w.blocks[first].skip)
      return cost;
  }
  if (!best_in_place) restore_area(w, r, best_state);
  return best_cost;
}

}  // namespace qel::vp9
