#include "libqel6/vp9/common/reconstruction.h"

#include <algorithm>
#include <cstring>

#include "libqel6/vp9/common/tables.h"

namespace qel::vp9 {

namespace {

// The edges of an n x n block and its prediction; n is fixed at compile
// time so that the edge loops unroll.
template <typename Pixel, int n>
void predict_intra_n(const dsp::Vp9DspTable<Pixel> &dsp, plane_buffer *plane, int tx_size,
                     int mode, const intra_edges &e, int bd) {
  const int base = 1 << (bd - 1);
  Pixel above_storage[2 * 32 + 1];
  Pixel *above = above_storage + 1;
  Pixel left[32];
  const ptrdiff_t stride = plane->stride;
  Pixel *dst = plane->row<Pixel>(e.y) + e.x;

  // Left column: rows past the decoded area repeat its last row.
  if (e.have_left) {
    // Rows inside the decoded area are read down the column directly.
    const int inside = std::max(0, std::min(n, e.max_y - e.y + 1));
    const Pixel *col = plane->row<Pixel>(e.y) + e.x - 1;
    if (inside == n) {
      // The common case, with a fixed count that unrolls.
#pragma GCC unroll 8
      for (int i = 0; i < n; ++i) left[i] = col[i * stride];
    } else {
      for (int i = 0; i < inside; ++i, col += stride) left[i] = *col;
      for (int i = inside; i < n; ++i) left[i] = plane->row<Pixel>(e.max_y)[e.x - 1];
    }
  } else {
    for (int i = 0; i < n; ++i) left[i] = static_cast<Pixel>(base + 1);
  }
  // Row above and its continuation: samples past the decoded area repeat
  // its last column; without decoded samples to the above right the row's
  // last sample is repeated instead.
  if (e.have_above) {
    const Pixel *row = plane->row<Pixel>(e.y - 1);
    const bool right = e.have_above_right && n == 4;
    const int wanted = right ? 2 * n : n;
    if (e.x + wanted - 1 > e.max_x) {
      for (int i = 0; i < wanted; ++i) above[i] = row[std::min(e.x + i, e.max_x)];
    } else if (right) {
      // Fixed counts, copied inline.
      std::memcpy(above, row + e.x, 2 * n * sizeof(Pixel));
    } else {
      std::memcpy(above, row + e.x, n * sizeof(Pixel));
    }
    if (!right) {
#pragma GCC unroll 8
      for (int i = n; i < 2 * n; ++i) above[i] = above[n - 1];
    }
    above[-1] = e.have_left ? row[e.x - 1] : static_cast<Pixel>(base + 1);
  } else {
    for (int i = -1; i < 2 * n; ++i) above[i] = static_cast<Pixel>(base - 1);
  }

  int predictor = mode;
  if (mode == dc_pred) {
    predictor = e.have_left && e.have_above ? dsp::kVp9DcPred
                : e.have_above              ? dsp::kVp9DcTopPred
                : e.have_left               ? dsp::kVp9DcLeftPred
                                            : dsp::kVp9Dc128Pred;
  }
  dsp.intra_pred[tx_size][predictor](dst, stride, above, left, bd);
}

}  // namespace

template <typename Pixel>
void predict_intra(const dsp::Vp9DspTable<Pixel> &dsp, plane_buffer *plane, int tx_size, int mode,
                   const intra_edges &e, int bd) {
  switch (tx_size) {
    case tx_4x4:
      return predict_intra_n<Pixel, 4>(dsp, plane, tx_size, mode, e, bd);
    case tx_8x8:
      return predict_intra_n<Pixel, 8>(dsp, plane, tx_size, mode, e, bd);
    case tx_16x16:
      return predict_intra_n<Pixel, 16>(dsp, plane, tx_size, mode, e, bd);
    default:
      return predict_intra_n<Pixel, 32>(dsp, plane, tx_size, mode, e, bd);
  }
}

template <typename Pixel>
void add_inverse_transform(const dsp::Vp9DspTable<Pixel> &dsp, plane_buffer *plane, int x, int y,
                           int tx_size, int tx_type, bool lossless, int eob, int32_t *coeffs,
                           const int16_t *scan, int bd) {
  if (eob <= 0) return;
  Pixel *dst = plane->row<Pixel>(y) + x;
  if (lossless)
    dsp.iwht4x4_add(coeffs, dst, plane->stride, eob, bd);
  else
    dsp.inv_txfm_add[tx_size][tx_size == tx_32x32 ? dct_dct : tx_type](coeffs, dst, plane->stride,
                                                                       eob, bd);
  // Clear what the reader may have written: scattered positions for a few
  // coefficients, the whole block (in raster order) when that is cheaper.
  const int n = 4 << tx_size;
  if (eob * 8 > n * n)
    std::memset(coeffs, 0, sizeof(int32_t) * n * n);
  else
    for (int i = 0; i < eob; ++i) coeffs[scan[i]] = 0;
}

template void predict_intra<uint8_t>(const dsp::Vp9DspTable<uint8_t> &, plane_buffer *, int, int,
                                     const intra_edges &, int);
template void predict_intra<uint16_t>(const dsp::Vp9DspTable<uint16_t> &, plane_buffer *, int,
                                      int, const intra_edges &, int);
template void add_inverse_transform<uint8_t>(const dsp::Vp9DspTable<uint8_t> &, plane_buffer *,
                                             int, int, int, int, bool, int, int32_t *,
                                             const int16_t *, int);
template void add_inverse_transform<uint16_t>(const dsp::Vp9DspTable<uint16_t> &, plane_buffer *,
                                              int, int, int, int, bool, int, int32_t *,
                                              const int16_t *, int);

}  // namespace qel::vp9
