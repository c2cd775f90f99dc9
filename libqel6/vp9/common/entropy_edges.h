// What the blocks above and to the left leave behind for the contexts of
// the next ones: partition sizes, whether each 4x4 column or row of a plane
// ended with coefficients, and whether the segment id was predicted. The
// above state spans the frame and is cleared once per frame; the left
// state spans one superblock row and is cleared at the start of each
// superblock row of a tile. The decoder and the bitstream writer keep it
// the same way, so both derive the same contexts.
#ifndef QEL_VP9_COMMON_ENTROPY_EDGES_H
#define QEL_VP9_COMMON_ENTROPY_EDGES_H

#include <cstdint>
#include <vector>

#include "libqel6/vp9/common/tables.h"

namespace qel::vp9 {

// Per block size, the value each mode-info column (above) and row (left)
// of a block leaves in the partition contexts: bit k set says the block is
// narrower (shorter) than 8 << k samples; the partition of a block 8 << k
// wide tests bit k.
inline constexpr uint8_t partition_edge_above[num_block_sizes] = {15, 15, 14, 14, 14, 12, 12,
                                                                  12, 8,  8,  8,  0,  0};
inline constexpr uint8_t partition_edge_left[num_block_sizes] = {15, 14, 15, 14, 12, 14, 12,
                                                                 8,  12, 8,  0,  8,  0};

struct above_edges {
  std::vector<uint8_t> partition;   // per mode-info column
  std::vector<uint8_t> nonzero[3];  // per 4x4 column of each plane
  std::vector<uint8_t> seg_pred;    // per mode-info column
};

struct left_edges {
  uint8_t partition[8] = {};    // per mode-info row of the superblock
  uint8_t nonzero[3][16] = {};  // per 4x4 row of each plane within the superblock
  uint8_t seg_pred[8] = {};
};

// Sizes and clears the above state for a frame of mi_cols mode-info
// columns (4x4 columns are counted up to whole superblocks).
void clear_above_edges(int mi_cols, above_edges *above);
void clear_left_edges(left_edges *left);

// The context of the partition symbol of a block of size bsize (8x8 ..
// 64x64) at mode-info position (mi_row, mi_col).
int partition_context(const above_edges &above, const left_edges &left, int mi_row, int mi_col,
                      int bsize);
// Records the partition chosen at (mi_row, mi_col) for a block of size
// bsize that was split into subsize blocks.
void record_partition(above_edges *above, left_edges *left, int mi_row, int mi_col, int bsize,
                      int subsize);

// The context of the first token of a transform block of tx_size at 4x4
// position (x4, y4) of a plane whose 4x4 columns and rows inside the frame
// number max_x4 and max_y4 (positions past them count as no
// coefficients). y4 is within the whole frame; only its low bits select
// the left entry.
int first_token_context(const above_edges &above, const left_edges &left, int plane, int x4,
                        int y4, int tx_size, int max_x4, int max_y4);
// Records whether the transform block ended with coefficients, over its
// whole width and height (entries past the frame edge included: they are
// never read).
void record_nonzero(above_edges *above, left_edges *left, int plane, int x4, int y4, int tx_size,
                    bool nonzero);
// Clears the nonzero state under a whole block (a skipped block), w4 x h4
// 4x4 units of the plane from (x4, y4).
void clear_nonzero(above_edges *above, left_edges *left, int plane, int x4, int y4, int w4,
                   int h4);

// The context of a later token: the token-cache values of the two
// neighbours that the scan of tx_type visits before position pos. Inline:
// the token loops ask it for every token.
inline int later_token_context(const uint8_t *token_cache, int pos, int tx_size, int tx_type) {
  const int log2 = tx_size + 2;
  const int n = 1 << log2;
  const int i = pos >> log2, j = pos & (n - 1);
  const int up = (i - 1) * n + j, left = i * n + j - 1;
  int a, b;
  if (i > 0 && j > 0) {
    if (tx_type == dct_adst) {
      // Column scan: the two above.
      a = up;
      b = up;
    } else if (tx_type == adst_dct) {
      // Row scan: the two to the left.
      a = left;
      b = left;
    } else {
      a = up;
      b = left;
    }
  } else if (i > 0) {
    a = b = up;
  } else {
    a = b = left;
  }
  return (1 + token_cache[a] + token_cache[b]) >> 1;
}

}  // namespace qel::vp9

#endif  // QEL_VP9_COMMON_ENTROPY_EDGES_H
