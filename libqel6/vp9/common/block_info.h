// What the tile data says about one block: its size, segment, skip flag,
// transform size, prediction modes, references, vectors and filter. The
// decoder fills one record per block while parsing and the frame's mode-info
// grid (one entry per 8x8 luma area) refers to it; the bitstream writer
// writes from the same records.
#ifndef QEL_VP9_COMMON_BLOCK_INFO_H
#define QEL_VP9_COMMON_BLOCK_INFO_H

#include <cstdint>

#include "libqel6/vp9/common/tables.h"

namespace qel::vp9 {

// A motion vector in eighth luma samples (row down, column right). Frames
// without allow_high_precision_mv code only even values (quarter samples).
struct motion_vector {
  int16_t row = 0;
  int16_t col = 0;
};
inline bool operator==(motion_vector a, motion_vector b) {
  return a.row == b.row && a.col == b.col;
}
inline bool operator!=(motion_vector a, motion_vector b) { return !(a == b); }
inline bool is_zero(motion_vector v) { return v.row == 0 && v.col == 0; }

struct block_info {
  uint8_t size = block_64x64;  // block_size
  uint8_t segment_id = 0;      // 0..7
  // No residual tokens. Blocks of a segment with the skip feature are
  // skipped without coding the flag.
  bool skip = false;
  uint8_t tx_size = tx_4x4;  // of the luma transform blocks (chroma: uv_tx_size)
  bool is_inter = false;
  // ref_frame[0] is intra_frame for intra blocks; ref_frame[1] is none_frame
  // unless the block is compound.
  int8_t ref_frame[2] = {intra_frame, none_frame};
  // The luma mode; for blocks smaller than 8x8 that of their last sub-block
  // (sub_modes[3]), which is what neighbours see.
  uint8_t y_mode = dc_pred;
  // Blocks smaller than 8x8: the mode of each 4x4 quarter of the 8x8 area
  // in raster order; a 4x8 block codes quarters 0 and 1 (2 and 3 repeat
  // them), an 8x4 block 0 and 2 (1 and 3 repeat them). Larger blocks: all
  // four are y_mode.
  uint8_t sub_modes[4] = {};
  uint8_t uv_mode = dc_pred;  // intra blocks
  uint8_t interp_filter = eighttap_regular;  // inter blocks: 0..3
  // Per 4x4 quarter (as sub_modes) and reference: the vector it is
  // predicted with. For 8x8 and larger all four equal; mv[3] is what
  // neighbours and the next frame see.
  motion_vector mv[4][2];

  bool is_compound() const { return ref_frame[1] > intra_frame; }
};

// The size of a block's area in a plane, in 4x4 units, for blocks of 8x8
// and larger (smaller ones cover their whole 8x8 area in chroma). With
// 4:2:2 and 4:4:0 subsampling some chroma areas (4x16 for an 8x16 block,
// for example) are no block size of their own.
struct plane_area {
  int w4 = 0;
  int h4 = 0;
};
plane_area plane_area_4x4(int block_size, int subsampling_x, int subsampling_y);

// Size of the chroma transform of a block: the luma transform size, but no
// larger than the largest square transform that fits the chroma area. (Inline:
// the loop filter and the reconstruction ask for it for every block.)
inline uint8_t uv_tx_size(const block_info &b, int subsampling_x, int subsampling_y) {
  if (b.size < block_8x8) return tx_4x4;
  // The largest transform that fits the chroma block; some chroma blocks
  // (16x4 of a 16x8 block in 4:4:0, 4x16 of an 8x16 block in 4:2:2) have no
  // block size of their own.
  const int w4 = num_4x4_blocks_wide_lookup[b.size] >> subsampling_x;
  const int h4 = num_4x4_blocks_high_lookup[b.size] >> subsampling_y;
  const int fit = w4 < h4 ? w4 : h4;
  const int largest = fit >= 8 ? tx_32x32 : fit >= 4 ? tx_16x16 : fit >= 2 ? tx_8x8 : tx_4x4;
  return static_cast<uint8_t>(b.tx_size < largest ? b.tx_size : largest);
}

}  // namespace qel::vp9

#endif  // QEL_VP9_COMMON_BLOCK_INFO_H
