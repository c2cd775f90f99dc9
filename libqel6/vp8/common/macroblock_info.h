// What the first partition says about one macroblock: its segment, skip
// flag, prediction modes, reference frame and motion vectors. The decoder
// fills these records while parsing; the bitstream writer writes from them.
#ifndef QEL_VP8_COMMON_MACROBLOCK_INFO_H
#define QEL_VP8_COMMON_MACROBLOCK_INFO_H

#include <cstdint>

namespace qel::vp8 {

// Macroblock-level modes: the four 16x16 intra modes, B_PRED (each luma
// sub-block predicted on its own), then the inter modes. The numbers are
// the symbols of the mode trees.
enum mb_mode : uint8_t {
  dc_pred = 0, v_pred = 1, h_pred = 2, tm_pred = 3, b_pred = 4,
  nearest_mv = 5, near_mv = 6, zero_mv = 7, new_mv = 8, split_mv = 9
};
inline constexpr int num_intra_ymodes = 5;  // dc_pred .. b_pred
inline constexpr int num_uv_modes = 4;      // dc_pred .. tm_pred

// Sub-block modes: the ten intra modes of B_PRED sub-blocks, then the four
// ways a SPLITMV part takes its motion vector.
enum b_mode : uint8_t {
  b_dc_pred = 0, b_tm_pred = 1, b_ve_pred = 2, b_he_pred = 3, b_ld_pred = 4,
  b_rd_pred = 5, b_vr_pred = 6, b_vl_pred = 7, b_hd_pred = 8, b_hu_pred = 9,
  left_4x4 = 10, above_4x4 = 11, zero_4x4 = 12, new_4x4 = 13
};
inline constexpr int num_intra_bmodes = 10;

enum ref_frame : uint8_t { intra_frame = 0, last_frame = 1, golden_frame = 2, altref_frame = 3 };
inline constexpr int num_ref_frames = 4;

// How a SPLITMV macroblock is divided into parts, each with one vector.
enum split_partitioning : uint8_t {
  split_16x8 = 0,  // top and bottom halves
  split_8x16 = 1,  // left and right halves
  split_8x8 = 2,   // quarters
  split_4x4 = 3    // every sub-block its own vector
};

// A motion vector in quarter luma samples (eighth chroma samples).
struct motion_vector {
  int16_t row = 0;
  int16_t col = 0;
};
inline bool operator==(motion_vector a, motion_vector b) {
  return a.row == b.row && a.col == b.col;
}
inline bool operator!=(motion_vector a, motion_vector b) { return !(a == b); }
inline bool is_zero(motion_vector v) { return v.row == 0 && v.col == 0; }

struct macroblock_info {
  uint8_t segment_id = 0;
  // mb_skip_coeff as coded: the macroblock has no residual tokens. Always
  // false when the frame does not code the flag.
  bool skip = false;
  uint8_t y_mode = dc_pred;   // mb_mode
  uint8_t uv_mode = dc_pred;  // dc_pred .. tm_pred; intra macroblocks only
  uint8_t ref_frame = intra_frame;
  uint8_t partitioning = split_16x8;  // SPLITMV only
  // Per luma sub-block (raster order). For intra macroblocks the intra
  // sub-block mode: as coded for B_PRED, otherwise the mode the 16x16 mode
  // stands for (ymode_to_bmode), which is what key-frame contexts read.
  // For SPLITMV the sub_mv_ref (left_4x4 .. new_4x4) of the sub-block's
  // part. Unused for other inter modes.
  uint8_t b_modes[16] = {};
  // The macroblock's vector (for SPLITMV that of sub-block 15, which is
  // what neighbours use for their vector search); zero for intra.
  motion_vector mv;
  // Per luma sub-block: the vector it is predicted with. Every entry is mv
  // unless the mode is SPLITMV; zero for intra macroblocks.
  motion_vector sub_mvs[16];
};

// Whether the macroblock codes a second-order (Y2) block for its luma DC
// coefficients: every mode but B_PRED and SPLITMV.
inline bool has_y2(const macroblock_info &mb) {
  return mb.y_mode != b_pred && mb.y_mode != split_mv;
}

}  // namespace qel::vp8

#endif  // QEL_VP8_COMMON_MACROBLOCK_INFO_H
