// The SSE2 pieces of the VP9 8-tap prediction, shared by the SSE2 and AVX2
// versions (the AVX2 one takes 16 columns at a time and hands narrower
// remainders to these).
//
// Both passes work on 16-bit lanes: the horizontal pass's results are
// samples again (clipped), so they fit; every tap pair is multiplied and
// summed exactly in 32 bits (pmaddwd) before the rounding shift, which is
// the reference's arithmetic for any bit depth up to 12. Intermediate rows
// are kept as 16-bit samples for both sample types.
//
// Widths that are multiples of 4 run here (8 columns at a time, then 4;
// 4 at a time where a scaled reference gives each column its own phase);
// other widths use the plain code.
//
// Everything is in an unnamed namespace: each vector file that includes it
// gets its own copy, compiled for its own instruction set.
#ifndef QEL_DSP_VP9_CONVOLVE_SSE2_H
#define QEL_DSP_VP9_CONVOLVE_SSE2_H

#include <emmintrin.h>

#include <cstring>

#include "libqel6/dsp/vp9_convolve_core.h"
#include "libqel6/dsp/vp9_dsp.h"
#include "libqel6/dsp/vp9_simd_sse2.h"

namespace qel::dsp {
namespace {

constexpr int kTmpStride = kVp9MaxBlockSide;

// The four tap pairs of a kernel, each pair repeated in every 32-bit lane.
struct Taps {
  __m128i k01, k23, k45, k67;
};
inline __m128i tap_pair(const int16_t *k) {
  return _mm_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(k[0]) |
                                             (static_cast<uint32_t>(static_cast<uint16_t>(k[1])) << 16)));
}
inline Taps make_taps(const int16_t *k) { return {tap_pair(k), tap_pair(k + 2), tap_pair(k + 4), tap_pair(k + 6)}; }

// Eight 8-tap sums from the eight vectors v[t] (v[t] holds the samples the
// outputs see through tap t), rounded, shifted and clipped to 0..max; lanes
// 0-3 take the taps of k, lanes 4-7 those of k_hi.
inline __m128i filter8(const __m128i v[8], const Taps &k, const Taps &k_hi, __m128i max) {
  const __m128i round = _mm_set1_epi32(64);
  __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(v[0], v[1]), k.k01),
                             _mm_madd_epi16(_mm_unpacklo_epi16(v[2], v[3]), k.k23));
  lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(v[4], v[5]), k.k45));
  lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(v[6], v[7]), k.k67));
  __m128i hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(v[0], v[1]), k_hi.k01),
                             _mm_madd_epi16(_mm_unpackhi_epi16(v[2], v[3]), k_hi.k23));
  hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(v[4], v[5]), k_hi.k45));
  hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(v[6], v[7]), k_hi.k67));
  lo = _mm_srai_epi32(_mm_add_epi32(lo, round), 7);
  hi = _mm_srai_epi32(_mm_add_epi32(hi, round), 7);
  const __m128i r = _mm_packs_epi32(lo, hi);
  return _mm_min_epi16(_mm_max_epi16(r, _mm_setzero_si128()), max);
}

inline __m128i filter8(const __m128i v[8], const Taps &k, __m128i max) { return filter8(v, k, k, max); }

// Horizontal: outputs c .. c + 7 (or + 3) of one row; p = row + c - 3.
template <typename Pixel>
inline __m128i hfilter8(const Pixel *p, const Taps &k, __m128i max) {
  __m128i v[8];
  #pragma GCC unroll 16
  for (int t = 0; t < 8; ++t) v[t] = load8(p + t);
  return filter8(v, k, max);
}
// The tap vectors of four outputs, in the low lanes, from p[0 .. 10]: two
// loads at p and p + 3, shifted.
template <typename Pixel>
inline void taps_of_four(const Pixel *p, __m128i v[8]) {
  const __m128i a = load8(p), b = load8(p + 3);
  v[0] = a;
  v[1] = _mm_srli_si128(a, 2);
  v[2] = _mm_srli_si128(a, 4);
  v[3] = b;
  v[4] = _mm_srli_si128(b, 2);
  v[5] = _mm_srli_si128(b, 4);
  v[6] = _mm_srli_si128(b, 6);
  v[7] = _mm_srli_si128(b, 8);
}
template <typename Pixel>
inline __m128i hfilter4(const Pixel *p, const Taps &k, __m128i max) {
  __m128i v[8];
  taps_of_four(p, v);
  return filter8(v, k, max);
}
// Four outputs of two rows at once (p0's in lanes 0-3, p1's in 4-7).
template <typename Pixel>
inline __m128i hfilter4x2(const Pixel *p0, const Pixel *p1, const Taps &k, __m128i max) {
  __m128i v[8], w[8];
  taps_of_four(p0, v);
  taps_of_four(p1, w);
  #pragma GCC unroll 16
  for (int t = 0; t < 8; ++t) v[t] = _mm_unpacklo_epi64(v[t], w[t]);
  return filter8(v, k, max);
}

// Four horizontal outputs at positions pos, pos + step, ... (sixteenths
// from row[3]), each with its own phase: every output's eight samples
// meet its kernel in one pmaddwd, and the four partial sums of each are
// added across lanes.
template <typename Pixel>
inline __m128i hfilter4_scaled(const Pixel *row, const int16_t (*kernels)[8], int pos, int step,
                               __m128i max) {
  __m128i m[4];
  #pragma GCC unroll 16
  for (int i = 0; i < 4; ++i, pos += step) {
    const __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i *>(kernels[pos & 15]));
    m[i] = _mm_madd_epi16(load8(row + (pos >> 4)), k);
  }
  const __m128i s01 = _mm_add_epi32(_mm_unpacklo_epi32(m[0], m[1]), _mm_unpackhi_epi32(m[0], m[1]));
  const __m128i s23 = _mm_add_epi32(_mm_unpacklo_epi32(m[2], m[3]), _mm_unpackhi_epi32(m[2], m[3]));
  __m128i sum = _mm_add_epi32(_mm_unpacklo_epi64(s01, s23), _mm_unpackhi_epi64(s01, s23));
  sum = _mm_srai_epi32(_mm_add_epi32(sum, _mm_set1_epi32(64)), 7);
  const __m128i r = _mm_packs_epi32(sum, sum);
  return _mm_min_epi16(_mm_max_epi16(r, _mm_setzero_si128()), max);
}

// Vertical: outputs of columns c .. c + 7 (or + 3) from eight rows at
// p, p + stride, ...
template <typename Pixel>
inline __m128i vfilter8(const Pixel *p, ptrdiff_t stride, const Taps &k, __m128i max) {
  __m128i v[8];
  #pragma GCC unroll 16
  for (int t = 0; t < 8; ++t) v[t] = load8(p + t * stride);
  return filter8(v, k, max);
}
template <typename Pixel>
inline __m128i vfilter4(const Pixel *p, ptrdiff_t stride, const Taps &k, __m128i max) {
  __m128i v[8];
  #pragma GCC unroll 16
  for (int t = 0; t < 8; ++t) v[t] = load4(p + t * stride);
  return filter8(v, k, max);
}

// Four columns of two rows at once: rows starting at p0 and p1, each with
// its own taps.
template <typename Pixel>
inline __m128i vfilter4x2(const Pixel *p0, const Pixel *p1, ptrdiff_t stride, const Taps &k0,
                          const Taps &k1, __m128i max) {
  __m128i v[8];
  #pragma GCC unroll 16
  for (int t = 0; t < 8; ++t) v[t] = _mm_unpacklo_epi64(load4(p0 + t * stride), load4(p1 + t * stride));
  return filter8(v, k0, k1, max);
}

template <typename Pixel, bool kAvg>
inline void put8(Pixel *d, __m128i v) {
  if (kAvg) v = _mm_avg_epu16(v, load8(d));
  store8(d, v);
}
template <typename Pixel, bool kAvg>
inline void put4(Pixel *d, __m128i v) {
  if (kAvg) v = _mm_avg_epu16(v, load4(d));
  store4(d, v);
}

// Four samples to each of two rows (lanes 0-3 to d0, 4-7 to d1).
template <typename Pixel, bool kAvg>
inline void put4x2(Pixel *d0, Pixel *d1, __m128i v) {
  if (kAvg) v = _mm_avg_epu16(v, _mm_unpacklo_epi64(load4(d0), load4(d1)));
  store4(d0, v);
  store4(d1, _mm_srli_si128(v, 8));
}

// An unscaled vertical pass down eight columns: output row r filters the
// interleaved row pairs (r, r + 1), (r + 2, r + 3), ... (r + 6, r + 7), so
// each pair is interleaved once, at lo/hi[i & 7], for the four rows that
// use it.
template <typename Src, typename Dst, bool kAvg>
inline void vcolumn8(const Src *s, ptrdiff_t stride, Dst *d, ptrdiff_t d_stride, int h, const Taps &k,
                     __m128i max) {
  const __m128i taps[4] = {k.k01, k.k23, k.k45, k.k67};
  const __m128i round = _mm_set1_epi32(64);
  __m128i lo[8], hi[8];
  __m128i prev = load8(s);
  auto interleave = [&](int i, __m128i next) {
    lo[i & 7] = _mm_unpacklo_epi16(prev, next);
    hi[i & 7] = _mm_unpackhi_epi16(prev, next);
    prev = next;
  };
  #pragma GCC unroll 16
  for (int i = 0; i < 6; ++i) interleave(i, load8(s + (i + 1) * stride));
  for (int r = 0; r < h; ++r) {
    interleave(r + 6, load8(s + (r + 7) * stride));
    __m128i a = round, b = round;
    #pragma GCC unroll 16
    for (int t = 0; t < 4; ++t) {
      a = _mm_add_epi32(a, _mm_madd_epi16(lo[(r + 2 * t) & 7], taps[t]));
      b = _mm_add_epi32(b, _mm_madd_epi16(hi[(r + 2 * t) & 7], taps[t]));
    }
    const __m128i v = _mm_packs_epi32(_mm_srai_epi32(a, 7), _mm_srai_epi32(b, 7));
    put8<Dst, kAvg>(d + r * d_stride, _mm_min_epi16(_mm_max_epi16(v, _mm_setzero_si128()), max));
  }
}

// Row kernels from column c on, 8 columns at a time then 4.
struct Sse2Rows {
  // One row of horizontal outputs from the row whose sample 0 is at s.
  template <typename Src, typename Dst, bool kAvg>
  static void hrow(const Src *s, Dst *d, int w, const Taps &k, __m128i max, int c = 0) {
    for (; c + 8 <= w; c += 8) put8<Dst, kAvg>(d + c, hfilter8(s + c - 3, k, max));
    if (c < w) put4<Dst, kAvg>(d + c, hfilter4(s + c - 3, k, max));
  }
  // One row of vertical outputs from eight rows starting at s (tap 0's row).
  template <typename Src, typename Dst, bool kAvg>
  static void vrow(const Src *s, ptrdiff_t stride, Dst *d, int w, const Taps &k, __m128i max, int c = 0) {
    for (; c + 8 <= w; c += 8) put8<Dst, kAvg>(d + c, vfilter8(s + c, stride, k, max));
    if (c < w) put4<Dst, kAvg>(d + c, vfilter4(s + c, stride, k, max));
  }
  // A whole unscaled vertical pass of h rows, the tap-0 row at s.
  template <typename Src, typename Dst, bool kAvg>
  static void vblock(const Src *s, ptrdiff_t stride, Dst *d, ptrdiff_t d_stride, int w, int h, const Taps &k,
                     __m128i max, int c = 0) {
    for (; c + 8 <= w; c += 8) vcolumn8<Src, Dst, kAvg>(s + c, stride, d + c, d_stride, h, k, max);
    if (c < w) {
      for (int r = 0; r < h; ++r) put4<Dst, kAvg>(d + r * d_stride + c, vfilter4(s + r * stride + c, stride, k, max));
    }
  }
};

template <typename Pixel, bool kAvg>
void copy_rows(const Pixel *src, ptrdiff_t src_stride, Pixel *dst, ptrdiff_t dst_stride, int w,
               int h) {
  for (int r = 0; r < h; ++r, src += src_stride, dst += dst_stride) {
    int c = 0;
    for (; c + 8 <= w; c += 8) put8<Pixel, kAvg>(dst + c, load8(src + c));
    if (c < w) put4<Pixel, kAvg>(dst + c, load4(src + c));
  }
}

// The prediction driver; Rows supplies the row kernels (hrow, vrow) so a
// wider instruction set can take the wide blocks and hand the rest back.
template <typename Pixel, bool kAvg, class Rows>
void convolve_rows(const Pixel *src, ptrdiff_t src_stride, Pixel *dst, ptrdiff_t dst_stride,
                   int filter, int x_q4, int x_step_q4, int y_q4, int y_step_q4, int w, int h,
                   int bd) {
  if (w % 4 != 0) {
    vp9_table<Pixel>(vp9_dsp_reference())
        .convolve[kAvg ? kVp9ConvolveAvg : kVp9ConvolvePut](src, src_stride, dst, dst_stride, filter,
                                                             x_q4, x_step_q4, y_q4, y_step_q4, w, h, bd);
    return;
  }
  const __m128i max = _mm_set1_epi16(static_cast<int16_t>((1 << bd) - 1));
  const int16_t(*kernels)[8] = kVp9SubpelFilters[filter];
  const bool x_whole = x_q4 == 0 && x_step_q4 == 16;
  const bool y_whole = y_q4 == 0 && y_step_q4 == 16;

  // Passes whose positions are all whole samples are identities.
  if (x_whole && y_whole) {
    copy_rows<Pixel, kAvg>(src, src_stride, dst, dst_stride, w, h);
    return;
  }
  // Four-column blocks filter two rows per vector.
  const bool pairs = w == 4;
  if (y_whole && x_step_q4 == 16) {
    const Taps k = make_taps(kernels[x_q4]);
    int r = 0;
    for (; pairs && r + 2 <= h; r += 2) {
      const Pixel *s = src + r * src_stride - 3;
      put4x2<Pixel, kAvg>(dst + r * dst_stride, dst + (r + 1) * dst_stride, hfilter4x2(s, s + src_stride, k, max));
    }
    for (; r < h; ++r) {
      Rows::template hrow<Pixel, Pixel, kAvg>(src + r * src_stride, dst + r * dst_stride, w, k, max);
    }
    return;
  }
  if (x_whole && y_step_q4 == 16) {
    const Taps k = make_taps(kernels[y_q4]);
    const Pixel *s = src - 3 * src_stride;
    if (!pairs) {
      Rows::template vblock<Pixel, Pixel, kAvg>(s, src_stride, dst, dst_stride, w, h, k, max);
      return;
    }
    int r = 0;
    for (; r + 2 <= h; r += 2) {
      const Pixel *p = s + r * src_stride;
      put4x2<Pixel, kAvg>(dst + r * dst_stride, dst + (r + 1) * dst_stride,
                          vfilter4x2(p, p + src_stride, src_stride, k, k, max));
    }
    for (; r < h; ++r) {
      Rows::template vrow<Pixel, Pixel, kAvg>(s + r * src_stride, src_stride, dst + r * dst_stride, w, k, max);
    }
    return;
  }

  uint16_t tmp[kVp9ConvolveTmpRows * kTmpStride];
  const int rows = vp9_convolve_rows(y_q4, y_step_q4, h);
  const Pixel *s = src - 3 * src_stride;
  if (x_step_q4 == 16) {
    const Taps k = make_taps(kernels[x_q4]);
    int r = 0;
    for (; pairs && r + 2 <= rows; r += 2) {
      const Pixel *p = s + r * src_stride - 3;
      put4x2<uint16_t, false>(tmp + r * kTmpStride, tmp + (r + 1) * kTmpStride, hfilter4x2(p, p + src_stride, k, max));
    }
    for (; r < rows; ++r) {
      Rows::template hrow<Pixel, uint16_t, false>(s + r * src_stride, tmp + r * kTmpStride, w, k, max);
    }
  } else {
    for (int r = 0; r < rows; ++r) {
      const Pixel *row = s + r * src_stride - 3;
      for (int c = 0; c < w; c += 4) {
        store4(tmp + r * kTmpStride + c, hfilter4_scaled(row, kernels, x_q4 + c * x_step_q4, x_step_q4, max));
      }
    }
  }
  if (!pairs && y_step_q4 == 16) {
    Rows::template vblock<uint16_t, Pixel, kAvg>(tmp + (y_q4 >> 4) * kTmpStride, kTmpStride, dst, dst_stride, w, h,
                                                  make_taps(kernels[y_q4 & 15]), max);
    return;
  }
  int r = 0;
  for (; pairs && r + 2 <= h; r += 2) {
    const int pos0 = y_q4 + r * y_step_q4, pos1 = pos0 + y_step_q4;
    put4x2<Pixel, kAvg>(dst + r * dst_stride, dst + (r + 1) * dst_stride,
                        vfilter4x2(tmp + (pos0 >> 4) * kTmpStride, tmp + (pos1 >> 4) * kTmpStride, kTmpStride,
                                   make_taps(kernels[pos0 & 15]), make_taps(kernels[pos1 & 15]), max));
  }
  for (; r < h; ++r) {
    const int pos = y_q4 + r * y_step_q4;
    const Taps k = make_taps(kernels[pos & 15]);
    Rows::template vrow<uint16_t, Pixel, kAvg>(tmp + (pos >> 4) * kTmpStride, kTmpStride, dst + r * dst_stride, w,
                                k, max);
  }
}

}  // namespace
}  // namespace qel::dsp

#endif  // QEL_DSP_VP9_CONVOLVE_SSE2_H
