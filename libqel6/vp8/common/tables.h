// Constant tables of the VP8 format, shared by the decoder and the encoder.
//
// Trees are flat arrays of 2 x (symbols - 1) entries: positions 2k and 2k+1
// are the 0- and 1-branch of node k, which is coded with probs[k]. An entry
// above 0 is the position of the next pair; an entry of 0 or below is a leaf
// for the symbol -entry. Leaf symbols use the numbering of mb_mode and
// b_mode in macroblock_info.h.
#ifndef QEL_VP8_COMMON_TABLES_H
#define QEL_VP8_COMMON_TABLES_H

#include <cstdint>

namespace qel::vp8 {

// ---- Residual tokens -------------------------------------------------------

// Coefficient token values: DCT_n is n, the categories follow, end of block
// is last.
enum dct_token : uint8_t {
  token_zero = 0, token_one = 1, token_two = 2, token_three = 3, token_four = 4,
  token_cat1 = 5, token_cat2 = 6, token_cat3 = 7, token_cat4 = 8, token_cat5 = 9,
  token_cat6 = 10, token_eob = 11
};
inline constexpr int num_dct_tokens = 12;

// Block types, the first index of the coefficient probabilities.
enum block_type : uint8_t {
  block_y_after_y2 = 0,  // luma blocks whose DC is in the Y2 block (start at 1)
  block_y2 = 1,
  block_uv = 2,
  block_y_with_dc = 3    // luma blocks of B_PRED and SPLITMV macroblocks
};
inline constexpr int num_block_types = 4;
inline constexpr int num_coeff_bands = 8;
inline constexpr int num_prev_coeff_contexts = 3;
inline constexpr int num_entropy_nodes = 11;

extern const uint8_t coeff_update_probs[4][8][3][11];
extern const uint8_t default_coeff_probs[4][8][3][11];
// Scan position -> band.
extern const uint8_t coeff_bands[16];
// Scan position -> raster index (row * 4 + column) within the 4x4 block.
extern const uint8_t zigzag[16];
extern const int8_t coeff_tree[22];
// Smallest magnitude, number of extra bits and the extra bits'
// probabilities (most significant first, zero-padded) of dct_cat1..6.
extern const int16_t dct_cat_base[6];
extern const uint8_t dct_cat_extra_bits[6];
extern const uint8_t dct_cat_probs[6][12];

// ---- Intra modes -----------------------------------------------------------

extern const int8_t ymode_tree[8];     // inter frames
extern const int8_t kf_ymode_tree[8];  // key frames
extern const int8_t uv_mode_tree[6];
extern const int8_t bmode_tree[18];
extern const uint8_t kf_ymode_probs[4];
extern const uint8_t kf_uv_mode_probs[3];
extern const uint8_t default_ymode_probs[4];
extern const uint8_t default_uv_mode_probs[3];
// Sub-block mode probabilities of inter frames (no context).
extern const uint8_t bmode_probs[9];
// Key frames: [mode of the sub-block above][mode of the sub-block left].
extern const uint8_t kf_bmode_probs[10][10][9];
// DC/V/H/TM_PRED -> the sub-block mode such a macroblock stands for when it
// is the above or left context of a key-frame sub-block.
extern const uint8_t ymode_to_bmode[4];

// ---- Inter modes and motion vectors ----------------------------------------

extern const int8_t mv_ref_tree[8];
// [neighbour census weight 0..5][mv_ref_tree node].
extern const uint8_t mode_contexts[6][4];
extern const int8_t split_mv_tree[6];
extern const uint8_t split_mv_probs[3];
// [partitioning][luma sub-block, raster] -> part.
extern const uint8_t split_mv_parts[4][16];
extern const uint8_t split_mv_part_count[4];
extern const int8_t sub_mv_ref_tree[6];
// [sub_mv_ref context][sub_mv_ref_tree node].
extern const uint8_t sub_mv_ref_probs[5][3];
extern const int8_t small_mv_tree[14];
// [component: 0 row, 1 column][probability index].
extern const uint8_t mv_update_probs[2][19];
extern const uint8_t default_mv_probs[2][19];
// Read step -> magnitude bit of a long motion vector component.
extern const uint8_t mv_long_bit_order[10];
// Chroma sub-block (raster, 2x2) -> the four luma sub-blocks whose motion
// vectors are averaged for it.
extern const uint8_t chroma_mv_luma_blocks[4][4];

// Indices into a component's motion vector probabilities.
enum mv_prob_index : uint8_t {
  mvp_is_short = 0, mvp_sign = 1, mvp_short = 2, mvp_long = 9
};
inline constexpr int mv_prob_count = 19;
inline constexpr int mv_long_bits = 10;
inline constexpr int mv_short_count = 8;

// ---- Segments ----------------------------------------------------------------

extern const int8_t segment_id_tree[6];
inline constexpr int max_segments = 4;

// ---- Quantizer ---------------------------------------------------------------

extern const int16_t dc_qlookup[128];
extern const int16_t ac_qlookup[128];
inline constexpr int max_qindex = 127;

// ---- Prediction filters and loop filter ---------------------------------------

// [eighth-sample fraction][tap]; tap t weights the sample at offset t - 2.
extern const int16_t sixtap_filters[8][6];
extern const int16_t bilinear_filters[8][6];
// [0 key frame, 1 inter frame][filter level].
extern const uint8_t hev_thresholds[2][64];
// [sharpness][filter level].
extern const uint8_t interior_limits[8][64];
inline constexpr int max_filter_level = 63;
inline constexpr int max_sharpness = 7;

// Sample values assumed outside the frame by intra prediction.
inline constexpr uint8_t above_edge_sample = 127;
inline constexpr uint8_t left_edge_sample = 129;

}  // namespace qel::vp8

#endif  // QEL_VP8_COMMON_TABLES_H
