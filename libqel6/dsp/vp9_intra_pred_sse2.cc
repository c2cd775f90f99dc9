// Faster VP9 intra predictors for 8-bit and 16-bit samples, where they pay:
// TM with SSE2 arithmetic (16-bit lanes hold left + above - corner for
// every bit depth, then clip), and the directional modes whose rows are
// shifted copies of filtered edge lines (the six diagonal modes, at every
// size): the line is filtered once, in unrolled loops, and each row copied
// out of it, instead of filtering every sample.
#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "libqel6/dsp/vp9_dsp_init.h"
#include "libqel6/dsp/vp9_simd_sse2.h"

namespace qel::dsp {
namespace {

inline int avg2(int a, int b) { return (a + b + 1) >> 1; }
inline int avg3(int a, int b, int c) { return (a + 2 * b + c + 2) >> 2; }

template <typename Pixel, int n>
void tm_pred_sse2(Pixel *dst, ptrdiff_t stride, const Pixel *above, const Pixel *left, int bd) {
  const __m128i max = _mm_set1_epi16(static_cast<int16_t>((1 << bd) - 1));
  const __m128i zero = _mm_setzero_si128();
  __m128i top[n / 4 > 1 ? n / 8 : 1];
  #pragma GCC unroll 16
  for (int c = 0; c < n; c += 8) top[c / 8] = n == 4 ? load4(above) : load8(above + c);
  for (int r = 0; r < n; ++r) {
    const __m128i delta = _mm_set1_epi16(static_cast<int16_t>(left[r] - above[-1]));
    Pixel *d = dst + r * stride;
    #pragma GCC unroll 16
    for (int c = 0; c < n; c += 8) {
      const __m128i v = _mm_min_epi16(_mm_max_epi16(_mm_add_epi16(top[c / 8], delta), zero), max);
      if (n == 4) {
        store4(d, v);
      } else {
        store8(d + c, v);
      }
    }
  }
}

template <typename Pixel, int n>
void d45_pred_lines(Pixel *dst, ptrdiff_t stride, const Pixel *above, const Pixel *, int) {
  // Row r is line[r .. r + n - 1]; the last position repeats above[2n - 1].
  Pixel line[2 * n];
  #pragma GCC unroll 16
  for (int i = 0; i + 2 < 2 * n; ++i) line[i] = static_cast<Pixel>(avg3(above[i], above[i + 1], above[i + 2]));
  line[2 * n - 2] = line[2 * n - 1] = above[2 * n - 1];
  #pragma GCC unroll 16
  for (int r = 0; r < n; ++r) std::memcpy(dst + r * stride, line + r, n * sizeof(Pixel));
}

template <typename Pixel, int n>
void d63_pred_lines(Pixel *dst, ptrdiff_t stride, const Pixel *above, const Pixel *, int) {
  // Even rows come from the two-tap line, odd rows from the three-tap one,
  // each pair of rows one position further along.
  Pixel two[n + n / 2], three[n + n / 2];
  #pragma GCC unroll 16
  for (int i = 0; i < n + n / 2; ++i) {
    two[i] = static_cast<Pixel>(avg2(above[i], above[i + 1]));
    three[i] = static_cast<Pixel>(avg3(above[i], above[i + 1], above[i + 2]));
  }
  for (int r = 0; r < n; ++r) {
    std::memcpy(dst + r * stride, ((r & 1) ? three : two) + (r >> 1), n * sizeof(Pixel));
  }
}

template <typename Pixel, int n>
void d135_pred_lines(Pixel *dst, ptrdiff_t stride, const Pixel *above, const Pixel *left, int) {
  // The edge from the bottom of the left column through the corner to the
  // end of the above row, filtered; row r starts n - 1 - r positions in.
  int edge[2 * n + 1];
  #pragma GCC unroll 16
  for (int k = 0; k < n; ++k) edge[k] = left[n - 1 - k];
  edge[n] = above[-1];
  #pragma GCC unroll 16
  for (int j = 0; j < n; ++j) edge[n + 1 + j] = above[j];
  Pixel line[2 * n - 1];
  #pragma GCC unroll 16
  for (int i = 0; i < 2 * n - 1; ++i) line[i] = static_cast<Pixel>(avg3(edge[i], edge[i + 1], edge[i + 2]));
  #pragma GCC unroll 16
  for (int r = 0; r < n; ++r) std::memcpy(dst + r * stride, line + n - 1 - r, n * sizeof(Pixel));
}

template <typename Pixel, int n>
void d207_pred_lines(Pixel *dst, ptrdiff_t stride, const Pixel *, const Pixel *left, int) {
  // Interleaved two- and three-tap values down the left column, then the
  // last sample repeated: row r is line[2r .. 2r + n - 1].
  Pixel line[4 * n];
  #pragma GCC unroll 16
  for (int i = 0; i < n - 1; ++i) {
    line[2 * i] = static_cast<Pixel>(avg2(left[i], left[i + 1]));
    line[2 * i + 1] = static_cast<Pixel>(
        avg3(left[i], left[i + 1], left[i + 2 < n ? i + 2 : n - 1]));
  }
  #pragma GCC unroll 16
  for (int i = 2 * (n - 1); i < 4 * n; ++i) line[i] = left[n - 1];
  #pragma GCC unroll 16
  for (int r = 0; r < n; ++r) std::memcpy(dst + r * stride, line + 2 * r, n * sizeof(Pixel));
}

template <typename Pixel, int n>
void d117_pred_lines(Pixel *dst, ptrdiff_t stride, const Pixel *above, const Pixel *left, int) {
  // Even rows are the two-tap line of the above row, odd rows the
  // three-tap one, each pair of rows one position further right; what
  // enters on the left comes from the left column, filtered. So each row is
  // a window of one line: even[k - j] holds the first sample of row 2j for
  // k = n / 2 - 1, even[k + c] row 0's sample c, and odd the same for the
  // odd rows.
  constexpr int k = n / 2 - 1;
  Pixel even[k + n], odd[k + n];
  #pragma GCC unroll 16
  for (int c = 0; c < n; ++c) {
    even[k + c] = static_cast<Pixel>(avg2(above[c - 1], above[c]));
    odd[k + c] = static_cast<Pixel>(c == 0 ? avg3(left[0], above[-1], above[0])
                                           : avg3(above[c - 2], above[c - 1], above[c]));
  }
  // Column 0 of rows 2 and 3, then of rows 2j and 2j + 1 further down.
  #pragma GCC unroll 16
  for (int j = 1; j <= k; ++j) {
    even[k - j] = static_cast<Pixel>(j == 1 ? avg3(above[-1], left[0], left[1])
                                            : avg3(left[2 * j - 3], left[2 * j - 2], left[2 * j - 1]));
    odd[k - j] = static_cast<Pixel>(avg3(left[2 * j - 2], left[2 * j - 1], left[2 * j]));
  }
  for (int r = 0; r < n; ++r) {
    std::memcpy(dst + r * stride, ((r & 1) ? odd : even) + k - (r >> 1), n * sizeof(Pixel));
  }
}

template <typename Pixel, int n>
void d153_pred_lines(Pixel *dst, ptrdiff_t stride, const Pixel *above, const Pixel *left, int) {
  // Each row is row 0 moved two positions right, with the first two
  // columns of the rows below entering on the left: line[k + c] is row 0's
  // sample c for k = 2 (n - 1), line[k - 2j] and line[k - 2j + 1] the first
  // two samples of row j.
  constexpr int k = 2 * (n - 1);
  Pixel line[k + n];
  line[k] = static_cast<Pixel>(avg2(left[0], above[-1]));
  line[k + 1] = static_cast<Pixel>(avg3(left[0], above[-1], above[0]));
  #pragma GCC unroll 16
  for (int c = 2; c < n; ++c) line[k + c] = static_cast<Pixel>(avg3(above[c - 3], above[c - 2], above[c - 1]));
  #pragma GCC unroll 16
  for (int j = 1; j < n; ++j) {
    line[k - 2 * j] = static_cast<Pixel>(avg2(left[j - 1], left[j]));
    line[k - 2 * j + 1] = static_cast<Pixel>(j == 1 ? avg3(above[-1], left[0], left[1])
                                                    : avg3(left[j - 2], left[j - 1], left[j]));
  }
  #pragma GCC unroll 16
  for (int r = 0; r < n; ++r) std::memcpy(dst + r * stride, line + k - 2 * r, n * sizeof(Pixel));
}

template <typename Pixel, int kTxSize>
void fill_size(Vp9DspTable<Pixel> &t) {
  constexpr int n = 4 << kTxSize;
  auto &f = t.intra_pred[kTxSize];
  f[kVp9TmPred] = tm_pred_sse2<Pixel, n>;
  f[kVp9D45Pred] = d45_pred_lines<Pixel, n>;
  f[kVp9D63Pred] = d63_pred_lines<Pixel, n>;
  f[kVp9D135Pred] = d135_pred_lines<Pixel, n>;
  f[kVp9D207Pred] = d207_pred_lines<Pixel, n>;
  f[kVp9D117Pred] = d117_pred_lines<Pixel, n>;
  f[kVp9D153Pred] = d153_pred_lines<Pixel, n>;
}

template <typename Pixel>
void fill(Vp9DspTable<Pixel> &t) {
  fill_size<Pixel, kVp9Tx4x4>(t);
  fill_size<Pixel, kVp9Tx8x8>(t);
  fill_size<Pixel, kVp9Tx16x16>(t);
  fill_size<Pixel, kVp9Tx32x32>(t);
}

}  // namespace

void vp9_intra_pred_init_sse2(Vp9Dsp &dsp) {
  fill(dsp.low);
  fill(dsp.high);
}

}  // namespace qel::dsp
