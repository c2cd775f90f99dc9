#include "libqel6/vp8/common/intra_predict.h"

#include <cstring>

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

inline uint8_t avg2(int x, int y) { return static_cast<uint8_t>((x + y + 1) >> 1); }
inline uint8_t avg3(int x, int y, int z) { return static_cast<uint8_t>((x + y + y + z + 2) >> 2); }

}  // namespace

void predict_luma16(uint8_t *dst, int stride, int mode, bool have_above, bool have_left) {
  // DC of 16 + 16 samples: shift 5; of one edge: 4.
  predict_block<16, 4>(dst, stride, mode, have_above, have_left);
}

void predict_chroma8(uint8_t *dst, int stride, int mode, bool have_above, bool have_left) {
  predict_block<8, 3>(dst, stride, mode, have_above, have_left);
}

void predict_sub_block(uint8_t *dst, int stride, const uint8_t *above_right, int mode) {
  const uint8_t *a = dst - stride;
  // A[-1..7]: the corner, the four above, the four above and to the right.
  int A[9];
  A[0] = a[-1];
  for (int i = 0; i < 4; ++i) A[1 + i] = a[i];
  for (int i = 0; i < 4; ++i) A[5 + i] = above_right[i];
  const int *above = A + 1;  // above[-1] is the corner
  int L[4];
  for (int i = 0; i < 4; ++i) L[i] = dst[i * stride - 1];
  // The edge from the bottom of the left column round the corner to the
  // end of the above row: E[0] = L[3] ... E[4] = corner ... E[8] = above[3].
  const int E[9] = {L[3], L[2], L[1], L[0], above[-1], above[0], above[1], above[2], above[3]};

  uint8_t B[4][4];
  switch (mode) {
    case b_dc_pred: {
      int v = 4;
      for (int i = 0; i < 4; ++i) v += above[i] + L[i];
      v >>= 3;
      std::memset(B, v, sizeof(B));
      break;
    }
    case b_tm_pred:
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) B[r][c] = clamp255(L[r] + above[c] - above[-1]);
      break;
    case b_ve_pred:
      for (int c = 0; c < 4; ++c)
        B[0][c] = B[1][c] = B[2][c] = B[3][c] = avg3(above[c - 1], above[c], above[c + 1]);
      break;
    case b_he_pred: {
      // The rows average around each left sample, the corner above the
      // first, the last sample twice below the last.
      uint8_t v[4] = {avg3(above[-1], L[0], L[1]), avg3(L[0], L[1], L[2]), avg3(L[1], L[2], L[3]),
                      avg3(L[2], L[3], L[3])};
      for (int r = 0; r < 4; ++r) std::memset(B[r], v[r], 4);
      break;
    }
    case b_ld_pred:
      B[0][0] = avg3(above[0], above[1], above[2]);
      B[0][1] = B[1][0] = avg3(above[1], above[2], above[3]);
      B[0][2] = B[1][1] = B[2][0] = avg3(above[2], above[3], above[4]);
      B[0][3] = B[1][2] = B[2][1] = B[3][0] = avg3(above[3], above[4], above[5]);
      B[1][3] = B[2][2] = B[3][1] = avg3(above[4], above[5], above[6]);
      B[2][3] = B[3][2] = avg3(above[5], above[6], above[7]);
      B[3][3] = avg3(above[6], above[7], above[7]);
      break;
    case b_rd_pred:
      B[3][0] = avg3(E[0], E[1], E[2]);
      B[3][1] = B[2][0] = avg3(E[1], E[2], E[3]);
      B[3][2] = B[2][1] = B[1][0] = avg3(E[2], E[3], E[4]);
      B[3][3] = B[2][2] = B[1][1] = B[0][0] = avg3(E[3], E[4], E[5]);
      B[2][3] = B[1][2] = B[0][1] = avg3(E[4], E[5], E[6]);
      B[1][3] = B[0][2] = avg3(E[5], E[6], E[7]);
      B[0][3] = avg3(E[6], E[7], E[8]);
      break;
    case b_vr_pred:
      B[3][0] = avg3(E[1], E[2], E[3]);
      B[2][0] = avg3(E[2], E[3], E[4]);
      B[3][1] = B[1][0] = avg3(E[3], E[4], E[5]);
      B[2][1] = B[0][0] = avg2(E[4], E[5]);
      B[3][2] = B[1][1] = avg3(E[4], E[5], E[6]);
      B[2][2] = B[0][1] = avg2(E[5], E[6]);
      B[3][3] = B[1][2] = avg3(E[5], E[6], E[7]);
      B[2][3] = B[0][2] = avg2(E[6], E[7]);
      B[1][3] = avg3(E[6], E[7], E[8]);
      B[0][3] = avg2(E[7], E[8]);
      break;
    case b_vl_pred:
      B[0][0] = avg2(above[0], above[1]);
      B[1][0] = avg3(above[0], above[1], above[2]);
      B[2][0] = B[0][1] = avg2(above[1], above[2]);
      B[1][1] = B[3][0] = avg3(above[1], above[2], above[3]);
      B[2][1] = B[0][2] = avg2(above[2], above[3]);
      B[3][1] = B[1][2] = avg3(above[2], above[3], above[4]);
      B[2][2] = B[0][3] = avg2(above[3], above[4]);
      B[3][2] = B[1][3] = avg3(above[3], above[4], above[5]);
      B[2][3] = avg3(above[4], above[5], above[6]);
      B[3][3] = avg3(above[5], above[6], above[7]);
      break;
    case b_hd_pred:
      B[3][0] = avg2(E[0], E[1]);
      B[3][1] = avg3(E[0], E[1], E[2]);
      B[2][0] = B[3][2] = avg2(E[1], E[2]);
      B[2][1] = B[3][3] = avg3(E[1], E[2], E[3]);
      B[2][2] = B[1][0] = avg2(E[2], E[3]);
      B[2][3] = B[1][1] = avg3(E[2], E[3], E[4]);
      B[1][2] = B[0][0] = avg2(E[3], E[4]);
      B[1][3] = B[0][1] = avg3(E[3], E[4], E[5]);
      B[0][2] = avg3(E[4], E[5], E[6]);
      B[0][3] = avg3(E[5], E[6], E[7]);
      break;
    default:  // b_hu_pred
      B[0][0] = avg2(L[0], L[1]);
      B[0][1] = avg3(L[0], L[1], L[2]);
      B[0][2] = B[1][0] = avg2(L[1], L[2]);
      B[0][3] = B[1][1] = avg3(L[1], L[2], L[3]);
      B[1][2] = B[2][0] = avg2(L[2], L[3]);
      B[1][3] = B[2][1] = avg3(L[2], L[3], L[3]);
      B[2][2] = B[2][3] = B[3][0] = B[3][1] = B[3][2] = B[3][3] = static_cast<uint8_t>(L[3]);
      break;
  }
  for (int r = 0; r < 4; ++r) std::memcpy(dst + r * stride, B[r], 4);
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
