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
  const bool fits = mi_row + half < w.mi_rows && mi_col + half < w.mi_cols;
  const int subsize = subsize_lookup[partition_split][bsize];
  auto split = [&] {
    int64_t cost = rd_cost(w, 0, partition_cost(w, mi_row, mi_col, bsize, partition_split));
    cost += code_partition(w, mi_row, mi_col, subsize);
    cost += code_partition(w, mi_row, mi_col + half, subsize);
    cost += code_partition(w, mi_row + half, mi_col, subsize);
    cost += code_partition(w, mi_row + half, mi_col + half, subsize);
    return cost;
  };
  if (bsize == block_8x8)
    return code_block(w, mi_row, mi_col, bsize) + rd_cost(w, 0, partition_cost(w, mi_row, mi_col, bsize, partition_none));
  // A block is in one segment.
  if (!fits || !segment_uniform(w, mi_row, mi_col, bsize)) return split();
  if (bsize <= w.speed.smallest_partition)
    return code_block(w, mi_row, mi_col, bsize) + rd_cost(w, 0, partition_cost(w, mi_row, mi_col, bsize, partition_none));
  const area_rect r = rect_of(w, mi_row, mi_col, bsize);
  const size_t first = w.blocks.size();
  area_state before, whole;
  save_area(w, r, first, &before);
  const int64_t whole_cost =
      code_block(w, mi_row, mi_col, bsize) + rd_cost(w, 0, partition_cost(w, mi_row, mi_col, bsize, partition_none));
  // An inter block predicted well enough to leave nothing to code is kept
  // whole: its quarters would pay more for vectors of their own.
  if (w.speed.keep_skipped_whole && w.blocks[first].is_inter && w.blocks[first].skip) return whole_cost;
  save_area(w, r, first, &whole);
  restore_area(w, r, before);
  const int64_t split_cost = split();
  if (split_cost < whole_cost) return split_cost;
  restore_area(w, r, whole);
  return whole_cost;
}

}  // namespace qel::vp9
