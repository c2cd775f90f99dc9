#include "libqel6/vp8/common/intra_predict.h"

#include <cstring>

#include "libqel6/dsp/vp8_dsp.h"

#include "libqel6/vp8/common/macroblock_info.h"
#include "libqel6/vp8/common/tables.h"

namespace qel::vp8 {

namespace {

inline uint8_t clamp255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// The 16x16 and 8x8 modes differ only in size, which is fixed when
// compiling so that the row copies and fills become single stores.
template <int size, int log2_size>
void predict_block(uint8_t *dst, int stride, int mode, bool have_above, bool have_left) {
  const uint8_t *above = dst - stride;
  switch (mode) {
    case dc_pred: {
      int sum = 0, shift = log2_size - 1;
      if (have_above)
        for (int i = 0; i < size; ++i) sum += above[i];
      if (have_left)
        for (int i = 0; i < size; ++i) sum += dst[i * stride - 1];
      int value = 128;
      if (have_above || have_left) {
        shift += (have_above ? 1 : 0) + (have_left ? 1 : 0);
        value = (sum + (1 << (shift - 1))) >> shift;
      }
      for (int r = 0; r < size; ++r) std::memset(dst + r * stride, value, size);
      break;
    }
    case v_pred:
      for (int r = 0; r < size; ++r) std::memcpy(dst + r * stride, above, size);
      break;
    case h_pred:
      for (int r = 0; r < size; ++r) std::memset(dst + r * stride, dst[r * stride - 1], size);
      break;
    default: {  // tm_pred
      // The row above copied out, so that the compiler knows the rows
      // written do not change it (and can vectorise the row loop).
      uint8_t top[16];
      std::memcpy(top, above, size);
      const int corner = above[-1];
      for (int r = 0; r < size; ++r) {
        uint8_t *row = dst + r * stride;
        const int left = row[-1] - corner;
        for (int c = 0; c < size; ++c) row[c] = clamp255(left + top[c]);
      }
      break;
    }
  }
}

}  // namespace

void predict_luma16(uint8_t *dst, int stride, int mode, bool have_above, bool have_left) {
  // DC of 16 + 16 samples: shift 5; of one edge: 4.
  predict_block<16, 4>(dst, stride, mode, have_above, have_left);
}

void predict_chroma8(uint8_t *dst, int stride, int mode, bool have_above, bool have_left) {
  predict_block<8, 3>(dst, stride, mode, have_above, have_left);
}

void predict_sub_block(uint8_t *dst, int stride, const uint8_t *above_right, int mode) {
  dsp::vp8_dsp().intra4x4(dst, stride, above_right, mode);
}

namespace {
void prepare_plane(plane_buffer *p) {
  std::memset(p->row(-1) - p->border, above_edge_sample, static_cast<size_t>(p->width) + 2 * p->border);
  for (int y = 0; y < p->height; ++y) p->row(y)[-1] = left_edge_sample;
}
}  // namespace

void prepare_intra_borders(frame_buffer *frame) {
  prepare_plane(&frame->y);
  prepare_plane(&frame->u);
  prepare_plane(&frame->v);
}

const uint8_t *above_right_for_mb(const plane_buffer &luma, int mb_row, int mb_col, int mb_cols,
                                  uint8_t scratch[4]) {
  const uint8_t *row = luma.row(mb_row * 16 - 1) + mb_col * 16 + 16;
  if (mb_row > 0 && mb_col == mb_cols - 1) {
    std::memset(scratch, row[-1], 4);
    return scratch;
  }
  return row;
}

}  // namespace qel::vp8
