// The trees of the macroblock records written out as branches: each gives
// exactly what read_tree gives over the matching tree of tables.h (the
// tests check every one against it). Walking a tree table makes every
// node wait for two loads (the tree entry, then its probability) after the
// bool before it; written out, the probability of each node is known
// ahead, and a predicted branch goes on at once.
#ifndef QEL_VP8_DECODER_MODE_TREES_H
#define QEL_VP8_DECODER_MODE_TREES_H

#include <cstdint>

#include "libqel6/util/bool_decoder.h"
#include "libqel6/vp8/common/macroblock_info.h"

namespace qel::vp8 {

// segment_id_tree: segment 0..3.
[[gnu::always_inline]] inline int read_segment_id(bool_decoder *d, const uint8_t p[3]) {
  if (!read_bool(d, p[0])) return read_bool(d, p[1]) ? 1 : 0;
  return read_bool(d, p[2]) ? 3 : 2;
}

// kf_ymode_tree: the 16x16 luma mode of a key-frame macroblock.
[[gnu::always_inline]] inline int read_kf_ymode(bool_decoder *d, const uint8_t p[4]) {
  if (!read_bool(d, p[0])) return b_pred;
  if (!read_bool(d, p[1])) return read_bool(d, p[2]) ? v_pred : dc_pred;
  return read_bool(d, p[3]) ? tm_pred : h_pred;
}

// ymode_tree: the luma mode of an intra macroblock of an inter frame.
[[gnu::always_inline]] inline int read_ymode(bool_decoder *d, const uint8_t p[4]) {
  if (!read_bool(d, p[0])) return dc_pred;
  if (!read_bool(d, p[1])) return read_bool(d, p[2]) ? h_pred : v_pred;
  return read_bool(d, p[3]) ? b_pred : tm_pred;
}

// uv_mode_tree: the chroma mode.
[[gnu::always_inline]] inline int read_uv_mode(bool_decoder *d, const uint8_t p[3]) {
  if (!read_bool(d, p[0])) return dc_pred;
  if (!read_bool(d, p[1])) return v_pred;
  return read_bool(d, p[2]) ? tm_pred : h_pred;
}

// bmode_tree: an intra sub-block mode.
[[gnu::always_inline]] inline int read_bmode(bool_decoder *d, const uint8_t p[9]) {
  if (!read_bool(d, p[0])) return b_dc_pred;
  if (!read_bool(d, p[1])) return b_tm_pred;
  if (!read_bool(d, p[2])) return b_ve_pred;
  if (!read_bool(d, p[3])) {
    if (!read_bool(d, p[4])) return b_he_pred;
    return read_bool(d, p[5]) ? b_vr_pred : b_rd_pred;
  }
  if (!read_bool(d, p[6])) return b_ld_pred;
  if (!read_bool(d, p[7])) return b_vl_pred;
  return read_bool(d, p[8]) ? b_hu_pred : b_hd_pred;
}

// mv_ref_tree: the inter mode.
[[gnu::always_inline]] inline int read_mv_ref(bool_decoder *d, const uint8_t p[4]) {
  if (!read_bool(d, p[0])) return zero_mv;
  if (!read_bool(d, p[1])) return nearest_mv;
  if (!read_bool(d, p[2])) return near_mv;
  return read_bool(d, p[3]) ? split_mv : new_mv;
}

// split_mv_tree: the SPLITMV partitioning.
[[gnu::always_inline]] inline int read_split_partitioning(bool_decoder *d, const uint8_t p[3]) {
  if (!read_bool(d, p[0])) return split_4x4;
  if (!read_bool(d, p[1])) return split_8x8;
  return read_bool(d, p[2]) ? split_8x16 : split_16x8;
}

// sub_mv_ref_tree: how a SPLITMV part takes its vector.
[[gnu::always_inline]] inline int read_sub_mv_ref(bool_decoder *d, const uint8_t p[3]) {
  if (!read_bool(d, p[0])) return left_4x4;
  if (!read_bool(d, p[1])) return above_4x4;
  return read_bool(d, p[2]) ? new_4x4 : zero_4x4;
}

// small_mv_tree: a short vector component's magnitude, 0..7.
[[gnu::always_inline]] inline int read_short_mv(bool_decoder *d, const uint8_t p[7]) {
  if (!read_bool(d, p[0])) {
    if (!read_bool(d, p[1])) return read_bool(d, p[2]) ? 1 : 0;
    return read_bool(d, p[3]) ? 3 : 2;
  }
  if (!read_bool(d, p[4])) return read_bool(d, p[5]) ? 5 : 4;
  return read_bool(d, p[6]) ? 7 : 6;
}

}  // namespace qel::vp8

#endif  // QEL_VP8_DECODER_MODE_TREES_H
