#include "libqel6/vp9/common/entropy_edges.h"

#include <algorithm>
#include <cstring>

#include "libqel6/vp9/common/tables.h"

namespace qel::vp9 {

void clear_above_edges(int mi_cols, above_edges *above) {
  const int aligned_mi_cols = (mi_cols + 7) & ~7;
  above->partition.assign(aligned_mi_cols, 0);
  above->seg_pred.assign(aligned_mi_cols, 0);
  for (auto &n : above->nonzero) n.assign(aligned_mi_cols * 2, 0);
}

void clear_left_edges(left_edges *left) { *left = left_edges{}; }

int partition_context(const above_edges &above, const left_edges &left, int mi_row, int mi_col,
                      int bsize) {
  const int level = mi_width_log2_lookup[bsize];  // 0 for 8x8 .. 3 for 64x64
  const int a = (above.partition[mi_col] >> level) & 1;
  const int l = (left.partition[mi_row & 7] >> level) & 1;
  return level * 4 + l * 2 + a;
}

void record_partition(above_edges *above, left_edges *left, int mi_row, int mi_col, int bsize,
                      int subsize) {
  const int n = num_8x8_blocks_wide_lookup[bsize];
  const int limit = static_cast<int>(above->partition.size());
  for (int i = 0; i < n && mi_col + i < limit; ++i)
    above->partition[mi_col + i] = partition_edge_above[subsize];
  for (int i = 0; i < n && (mi_row & 7) + i < 8; ++i)
    left->partition[(mi_row & 7) + i] = partition_edge_left[subsize];
}

int first_token_context(const above_edges &above, const left_edges &left, int plane, int x4,
                        int y4, int tx_size, int max_x4, int max_y4) {
  const int n = 1 << tx_size;
  int a = 0, l = 0;
  for (int i = 0; i < n; ++i) {
    if (x4 + i < max_x4) a |= above.nonzero[plane][x4 + i];
    if (y4 + i < max_y4) l |= left.nonzero[plane][(y4 + i) & 15];
  }
  return a + l;
}

void record_nonzero(above_edges *above, left_edges *left, int plane, int x4, int y4, int tx_size,
                    bool nonzero) {
  const int n = 1 << tx_size;
  clear_nonzero(above, left, plane, x4, y4, n, n);
  if (!nonzero) return;
  const int limit = static_cast<int>(above->nonzero[plane].size());
  for (int i = 0; i < n && x4 + i < limit; ++i) above->nonzero[plane][x4 + i] = 1;
  for (int i = 0; i < n; ++i) left->nonzero[plane][(y4 + i) & 15] = 1;
}

void clear_nonzero(above_edges *above, left_edges *left, int plane, int x4, int y4, int w4,
                   int h4) {
  const int limit = static_cast<int>(above->nonzero[plane].size());
  for (int i = 0; i < w4 && x4 + i < limit; ++i) above->nonzero[plane][x4 + i] = 0;
  for (int i = 0; i < h4 && i < 16; ++i) left->nonzero[plane][(y4 + i) & 15] = 0;
}

}  // namespace qel::vp9
