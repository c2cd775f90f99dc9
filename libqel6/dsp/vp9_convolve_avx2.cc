// AVX2 version of the VP9 8-tap prediction, for 8-bit and 16-bit samples:
// a byte path for 8-bit blocks of 4 columns and more (below), otherwise
// the SSE2 arithmetic on 16 columns at a time. The in-lane unpacks and
// packs of AVX2 keep each 128-bit half to its own 8 columns, so the
// results come out in column order. Blocks narrower than 16 columns, and
// the remainders, go to the SSE2 row kernels.
#include <immintrin.h>

#include "libqel6/dsp/vp9_convolve_sse2.h"
#include "libqel6/dsp/vp9_dsp_init.h"

namespace qel::dsp {
namespace {

inline __m256i load16(const uint8_t *p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
}
inline __m256i load16(const uint16_t *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }
inline void store16(uint8_t *p, __m256i v) {
  const __m128i packed = _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(p), packed);
}
inline void store16(uint16_t *p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v); }

template <typename Pixel, bool kAvg>
inline void put16(Pixel *d, __m256i v) {
  if (kAvg) v = _mm256_avg_epu16(v, load16(d));
  store16(d, v);
}

struct Taps256 {
  __m256i k01, k23, k45, k67, max;
};
inline Taps256 widen(const Taps &k, __m128i max) {
  return {_mm256_broadcastsi128_si256(k.k01), _mm256_broadcastsi128_si256(k.k23),
          _mm256_broadcastsi128_si256(k.k45), _mm256_broadcastsi128_si256(k.k67),
          _mm256_broadcastsi128_si256(max)};
}

inline __m256i filter16(const __m256i v[8], const Taps256 &k) {
  const __m256i round = _mm256_set1_epi32(64);
  __m256i lo = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(v[0], v[1]), k.k01),
                                _mm256_madd_epi16(_mm256_unpacklo_epi16(v[2], v[3]), k.k23));
  lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(v[4], v[5]), k.k45));
  lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(v[6], v[7]), k.k67));
  __m256i hi = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(v[0], v[1]), k.k01),
                                _mm256_madd_epi16(_mm256_unpackhi_epi16(v[2], v[3]), k.k23));
  hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(v[4], v[5]), k.k45));
  hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(v[6], v[7]), k.k67));
  lo = _mm256_srai_epi32(_mm256_add_epi32(lo, round), 7);
  hi = _mm256_srai_epi32(_mm256_add_epi32(hi, round), 7);
  const __m256i r = _mm256_packs_epi32(lo, hi);
  return _mm256_min_epi16(_mm256_max_epi16(r, _mm256_setzero_si256()), k.max);
}

struct Avx2Rows {
  template <typename Src, typename Dst, bool kAvg>
  static void hrow(const Src *s, Dst *d, int w, const Taps &k, __m128i max) {
    int c = 0;
    if (w >= 16) {
      const Taps256 k256 = widen(k, max);
      for (; c + 16 <= w; c += 16) {
        __m256i v[8];
        #pragma GCC unroll 16
        for (int t = 0; t < 8; ++t) v[t] = load16(s + c - 3 + t);
        put16<Dst, kAvg>(d + c, filter16(v, k256));
      }
    }
    Sse2Rows::hrow<Src, Dst, kAvg>(s, d, w, k, max, c);
  }
  template <typename Src, typename Dst, bool kAvg>
  static void vrow(const Src *s, ptrdiff_t stride, Dst *d, int w, const Taps &k, __m128i max) {
    int c = 0;
    if (w >= 16) {
      const Taps256 k256 = widen(k, max);
      for (; c + 16 <= w; c += 16) {
        __m256i v[8];
        #pragma GCC unroll 16
        for (int t = 0; t < 8; ++t) v[t] = load16(s + c + t * stride);
        put16<Dst, kAvg>(d + c, filter16(v, k256));
      }
    }
    Sse2Rows::vrow<Src, Dst, kAvg>(s, stride, d, w, k, max, c);
  }
  // A whole unscaled vertical pass, 16 columns at a time down the block
  // with each row pair interleaved once (as the SSE2 vcolumn8 does).
  template <typename Src, typename Dst, bool kAvg>
  static void vblock(const Src *s, ptrdiff_t stride, Dst *d, ptrdiff_t d_stride, int w, int h, const Taps &k,
                     __m128i max) {
    const Taps256 k256 = widen(k, max);
    const __m256i taps[4] = {k256.k01, k256.k23, k256.k45, k256.k67};
    const __m256i round = _mm256_set1_epi32(64);
    int c = 0;
    for (; c + 16 <= w; c += 16) {
      __m256i lo[8], hi[8];
      __m256i prev = load16(s + c);
      auto interleave = [&](int i, __m256i next) {
        lo[i & 7] = _mm256_unpacklo_epi16(prev, next);
        hi[i & 7] = _mm256_unpackhi_epi16(prev, next);
        prev = next;
      };
      #pragma GCC unroll 16
      for (int i = 0; i < 6; ++i) interleave(i, load16(s + (i + 1) * stride + c));
      for (int r = 0; r < h; ++r) {
        interleave(r + 6, load16(s + (r + 7) * stride + c));
        __m256i a = round, b = round;
        #pragma GCC unroll 16
        for (int t = 0; t < 4; ++t) {
          a = _mm256_add_epi32(a, _mm256_madd_epi16(lo[(r + 2 * t) & 7], taps[t]));
          b = _mm256_add_epi32(b, _mm256_madd_epi16(hi[(r + 2 * t) & 7], taps[t]));
        }
        const __m256i v = _mm256_packs_epi32(_mm256_srai_epi32(a, 7), _mm256_srai_epi32(b, 7));
        put16<Dst, kAvg>(d + r * d_stride + c, _mm256_min_epi16(_mm256_max_epi16(v, _mm256_setzero_si256()), k256.max));
      }
    }
    if (c < w) Sse2Rows::vblock<Src, Dst, kAvg>(s, stride, d, d_stride, w, h, k, max, c);
  }
};

// 8-bit blocks of 4 (an even number of rows), 8, 16, 32 or 64 columns whose
// columns share one phase take
// a byte path: samples stay bytes (intermediate rows too) and pmaddubsw
// multiplies sample pairs by tap pairs. No pair of adjacent taps sums its
// positive parts beyond 128, so each pair product fits 16 bits; the outer
// pairs plus the smaller middle pair stay within -13770..26010, and only
// the last addition can pass 32767: saturating there gives a sum whose
// rounded result clips to 255, as the exact one does. pmulhrsw by 256 is
// (sum + 64) >> 7 without overflow. The phase-0 kernel (128 does not fit a
// signed byte) is the identity and is never filtered with: such passes,
// and such rows of a scaled reference, are copies.
namespace bytes {

// Tap pairs (t, t + 1) as signed bytes in every 16-bit lane.
inline __m256i tap_pair(const int16_t *k) {
  return _mm256_set1_epi16(static_cast<int16_t>((k[0] & 0xff) | (k[1] << 8)));
}
struct Taps {
  __m256i k01, k23, k45, k67;
};
inline Taps make_taps(const int16_t *k) { return {tap_pair(k), tap_pair(k + 2), tap_pair(k + 4), tap_pair(k + 6)}; }

// The filtered 16-bit sums from the four pair vectors, rounded.
inline __m256i combine(__m256i p01, __m256i p23, __m256i p45, __m256i p67) {
  __m256i sum = _mm256_add_epi16(p01, p67);
  sum = _mm256_add_epi16(sum, _mm256_min_epi16(p23, p45));
  sum = _mm256_adds_epi16(sum, _mm256_max_epi16(p23, p45));
  return _mm256_mulhrs_epi16(sum, _mm256_set1_epi16(256));
}

// Sixteen horizontal outputs from p[0 .. 22] (p = row + c - 3): the low
// half works on p[0 .. 15] for outputs 0-7, the high half on p[7 .. 22]
// for outputs 8-15; each shuffle lines up the sample pairs of one tap pair.
inline __m256i h16(const uint8_t *p, const Taps &k) {
  const __m256i x = _mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(p + 7),
                                        reinterpret_cast<const __m128i *>(p));
  auto pairs = [&](int t) {
    const __m256i mask = _mm256_setr_epi8(
        t, t + 1, t + 1, t + 2, t + 2, t + 3, t + 3, t + 4, t + 4, t + 5, t + 5, t + 6, t + 6, t + 7, t + 7, t + 8,
        t + 1, t + 2, t + 2, t + 3, t + 3, t + 4, t + 4, t + 5, t + 5, t + 6, t + 6, t + 7, t + 7, t + 8, t + 8, t + 9);
    return _mm256_shuffle_epi8(x, mask);
  };
  return combine(_mm256_maddubs_epi16(pairs(0), k.k01), _mm256_maddubs_epi16(pairs(2), k.k23),
                 _mm256_maddubs_epi16(pairs(4), k.k45), _mm256_maddubs_epi16(pairs(6), k.k67));
}

// Sixteen 16-bit results to bytes, in column order.
inline __m128i pack16(__m256i v) {
  return _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0x08));
}

template <bool kAvg>
inline void put16(uint8_t *d, __m128i v) {
  if (kAvg) v = _mm_avg_epu8(v, _mm_loadu_si128(reinterpret_cast<const __m128i *>(d)));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(d), v);
}
template <bool kAvg>
inline void put32(uint8_t *d, __m256i v) {
  if (kAvg) v = _mm256_avg_epu8(v, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(d)));
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(d), v);
}

// Eight columns, in 128-bit vectors.
inline __m128i combine8(__m128i p01, __m128i p23, __m128i p45, __m128i p67) {
  __m128i sum = _mm_add_epi16(p01, p67);
  sum = _mm_add_epi16(sum, _mm_min_epi16(p23, p45));
  sum = _mm_adds_epi16(sum, _mm_max_epi16(p23, p45));
  return _mm_mulhrs_epi16(sum, _mm_set1_epi16(256));
}
// Eight horizontal outputs from exactly p[0 .. 14], read as two 8-byte
// loads that overlap in one byte.
inline __m128i h8(const uint8_t *p, const Taps &k) {
  const __m128i x = _mm_or_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)),
                                 _mm_slli_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + 7)), 7));
  auto pairs = [&](int t) {
    return _mm_shuffle_epi8(x, _mm_setr_epi8(t, t + 1, t + 1, t + 2, t + 2, t + 3, t + 3, t + 4, t + 4, t + 5,
                                             t + 5, t + 6, t + 6, t + 7, t + 7, t + 8));
  };
  return combine8(_mm_maddubs_epi16(pairs(0), _mm256_castsi256_si128(k.k01)),
                  _mm_maddubs_epi16(pairs(2), _mm256_castsi256_si128(k.k23)),
                  _mm_maddubs_epi16(pairs(4), _mm256_castsi256_si128(k.k45)),
                  _mm_maddubs_epi16(pairs(6), _mm256_castsi256_si128(k.k67)));
}
inline __m128i v8(const uint8_t *s, ptrdiff_t stride, const Taps &k) {
  const __m256i taps[4] = {k.k01, k.k23, k.k45, k.k67};
  __m128i m[4];
  #pragma GCC unroll 16
  for (int t = 0; t < 4; ++t) {
    const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(s + 2 * t * stride));
    const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(s + (2 * t + 1) * stride));
    m[t] = _mm_maddubs_epi16(_mm_unpacklo_epi8(a, b), _mm256_castsi256_si128(taps[t]));
  }
  return combine8(m[0], m[1], m[2], m[3]);
}
template <bool kAvg>
inline void put8b(uint8_t *d, __m128i v16) {
  __m128i v = _mm_packus_epi16(v16, v16);
  if (kAvg) v = _mm_avg_epu8(v, _mm_loadl_epi64(reinterpret_cast<const __m128i *>(d)));
  _mm_storel_epi64(reinterpret_cast<__m128i *>(d), v);
}


// One row of vertical outputs from the eight rows at s, s + stride, ...:
// 32 columns at a time (the in-lane unpacks keep columns 0-7 and 16-23 in
// one vector, 8-15 and 24-31 in the other, and the pack restores the
// order), then 16.
template <bool kAvg>
inline void vrow(const uint8_t *s, ptrdiff_t stride, uint8_t *d, int w, const Taps &k) {
  const __m256i taps[4] = {k.k01, k.k23, k.k45, k.k67};
  int c = 0;
  if (w == 8) {
    put8b<kAvg>(d, v8(s, stride, k));
    return;
  }
  for (; c + 32 <= w; c += 32) {
    __m256i lo[4], hi[4];
    #pragma GCC unroll 16
    for (int t = 0; t < 4; ++t) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + c + 2 * t * stride));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + c + (2 * t + 1) * stride));
      lo[t] = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(a, b), taps[t]);
      hi[t] = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(a, b), taps[t]);
    }
    put32<kAvg>(d + c, _mm256_packus_epi16(combine(lo[0], lo[1], lo[2], lo[3]), combine(hi[0], hi[1], hi[2], hi[3])));
  }
  if (c < w) {
    __m256i m[4];
    const __m256i interleave = _mm256_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15,
                                                0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
    #pragma GCC unroll 16
    for (int t = 0; t < 4; ++t) {
      // Rows 2t and 2t + 1, columns 0-7 in the low lane and 8-15 in the
      // high one, then byte-interleaved.
      const __m256i ab = _mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(s + c + (2 * t + 1) * stride),
                                             reinterpret_cast<const __m128i *>(s + c + 2 * t * stride));
      const __m256i x = _mm256_shuffle_epi8(_mm256_permute4x64_epi64(ab, 0xd8), interleave);
      m[t] = _mm256_maddubs_epi16(x, taps[t]);
    }
    put16<kAvg>(d + c, pack16(combine(m[0], m[1], m[2], m[3])));
  }
}

template <bool kAvg>
inline void copy_row(const uint8_t *s, uint8_t *d, int w) {
  if (w == 8) {
    __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(s));
    if (kAvg) v = _mm_avg_epu8(v, _mm_loadl_epi64(reinterpret_cast<const __m128i *>(d)));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(d), v);
    return;
  }
  int c = 0;
  for (; c + 32 <= w; c += 32) put32<kAvg>(d + c, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + c)));
  if (c < w) put16<kAvg>(d + c, _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + c)));
}

template <bool kAvg>
inline void hrow(const uint8_t *s, uint8_t *d, int w, const Taps &k) {
  if (w == 8) {
    put8b<kAvg>(d, h8(s - 3, k));
    return;
  }
  for (int c = 0; c < w; c += 16) put16<kAvg>(d + c, pack16(h16(s + c - 3, k)));
}

// Four columns of two rows per 128-bit vector (the first row in bytes or
// lanes 0-3, the second in 4-7).
inline __m128i two_loads(const uint8_t *a, const uint8_t *b) {
  return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(a)),
                            _mm_loadl_epi64(reinterpret_cast<const __m128i *>(b)));
}
inline __m128i four(const uint8_t *p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}
// Horizontal outputs of rows at p0 and p1 (each p = row + c - 3), from
// exactly p[0 .. 10] of each: bytes 0-7 serve tap pairs (0, 1) and (2, 3),
// bytes 3-10 pairs (4, 5) and (6, 7).
inline __m128i h4x2(const uint8_t *p0, const uint8_t *p1, const Taps &k) {
  const __m128i x = two_loads(p0, p1), y = two_loads(p0 + 3, p1 + 3);
  auto pairs = [](__m128i v, int t) {
    return _mm_shuffle_epi8(v, _mm_setr_epi8(t, t + 1, t + 1, t + 2, t + 2, t + 3, t + 3, t + 4, t + 8, t + 9,
                                             t + 9, t + 10, t + 10, t + 11, t + 11, t + 12));
  };
  return combine8(_mm_maddubs_epi16(pairs(x, 0), _mm256_castsi256_si128(k.k01)),
                  _mm_maddubs_epi16(pairs(x, 2), _mm256_castsi256_si128(k.k23)),
                  _mm_maddubs_epi16(pairs(y, 1), _mm256_castsi256_si128(k.k45)),
                  _mm_maddubs_epi16(pairs(y, 3), _mm256_castsi256_si128(k.k67)));
}
// Vertical outputs of four columns for two rows whose tap-0 rows are s0
// and s1, with their own taps.
inline __m128i v4x2(const uint8_t *s0, const uint8_t *s1, ptrdiff_t stride, const Taps &k0, const Taps &k1) {
  const __m256i taps0[4] = {k0.k01, k0.k23, k0.k45, k0.k67};
  const __m256i taps1[4] = {k1.k01, k1.k23, k1.k45, k1.k67};
  __m128i m[4];
  #pragma GCC unroll 16
  for (int t = 0; t < 4; ++t) {
    const __m128i a = _mm_unpacklo_epi8(four(s0 + 2 * t * stride), four(s0 + (2 * t + 1) * stride));
    const __m128i b = _mm_unpacklo_epi8(four(s1 + 2 * t * stride), four(s1 + (2 * t + 1) * stride));
    const __m128i taps = _mm_unpacklo_epi64(_mm256_castsi256_si128(taps0[t]), _mm256_castsi256_si128(taps1[t]));
    m[t] = _mm_maddubs_epi16(_mm_unpacklo_epi64(a, b), taps);
  }
  return combine8(m[0], m[1], m[2], m[3]);
}
template <bool kAvg>
inline void put4x2b(uint8_t *d0, uint8_t *d1, __m128i v16) {
  __m128i v = _mm_packus_epi16(v16, v16);
  if (kAvg) v = _mm_avg_epu8(v, _mm_unpacklo_epi32(four(d0), four(d1)));
  const int32_t a = _mm_cvtsi128_si32(v), b = _mm_cvtsi128_si32(_mm_srli_si128(v, 4));
  std::memcpy(d0, &a, 4);
  std::memcpy(d1, &b, 4);
}

// Four-column blocks with x_step_q4 == 16, two rows at a time.
template <bool kAvg>
void convolve4(const uint8_t *src, ptrdiff_t src_stride, uint8_t *dst, ptrdiff_t dst_stride, int filter,
               int x_q4, int y_q4, int y_step_q4, int h) {
  const int16_t(*kernels)[8] = kVp9SubpelFilters[filter];
  const bool y_whole = y_q4 == 0 && y_step_q4 == 16;
  if (y_whole) {
    const Taps k = make_taps(kernels[x_q4]);
    for (int r = 0; r < h; r += 2) {
      put4x2b<kAvg>(dst + r * dst_stride, dst + (r + 1) * dst_stride,
                    h4x2(src + r * src_stride - 3, src + (r + 1) * src_stride - 3, k));
    }
    return;
  }
  const uint8_t *rows_src = src - 3 * src_stride;
  ptrdiff_t rows_stride = src_stride;
  // One spare row: an odd number of rows writes a pair past the last one.
  uint8_t tmp[(kVp9ConvolveTmpRows + 1) * kVp9MaxBlockSide];
  if (x_q4 != 0) {
    const Taps k = make_taps(kernels[x_q4]);
    const int rows = vp9_convolve_rows(y_q4, y_step_q4, h);
    for (int r = 0; r < rows; r += 2) {
      // An odd last row is filtered twice, from the same row.
      const uint8_t *p0 = rows_src + r * src_stride - 3;
      const uint8_t *p1 = r + 1 < rows ? p0 + src_stride : p0;
      put4x2b<false>(tmp + r * kVp9MaxBlockSide, tmp + (r + 1) * kVp9MaxBlockSide, h4x2(p0, p1, k));
    }
    rows_src = tmp;
    rows_stride = kVp9MaxBlockSide;
  }
  // Phase 0 rows take the identity kernel's centre tap as a copy, which the
  // byte taps cannot hold; other rows are filtered in pairs.
  for (int r = 0; r < h; r += 2) {
    const int pos0 = y_q4 + r * y_step_q4, pos1 = pos0 + y_step_q4;
    const uint8_t *s0 = rows_src + (pos0 >> 4) * rows_stride, *s1 = rows_src + (pos1 >> 4) * rows_stride;
    uint8_t *d0 = dst + r * dst_stride, *d1 = dst + (r + 1) * dst_stride;
    if ((pos0 & 15) == 0 || (pos1 & 15) == 0) {
      #pragma GCC unroll 16
      for (int i = 0; i < 2; ++i) {
        const int pos = i ? pos1 : pos0;
        const uint8_t *si = i ? s1 : s0;
        uint8_t *di = i ? d1 : d0;
        __m128i v = (pos & 15) == 0 ? four(si + 3 * rows_stride)
                                    : _mm_packus_epi16(v4x2(si, si, rows_stride, make_taps(kernels[pos & 15]),
                                                            make_taps(kernels[pos & 15])),
                                                       _mm_setzero_si128());
        if (kAvg) v = _mm_avg_epu8(v, four(di));
        const int32_t x = _mm_cvtsi128_si32(v);
        std::memcpy(di, &x, 4);
      }
    } else {
      put4x2b<kAvg>(d0, d1, v4x2(s0, s1, rows_stride, make_taps(kernels[pos0 & 15]), make_taps(kernels[pos1 & 15])));
    }
  }
}

// The vertical pass of an unscaled reference, 32 columns at a time down
// the block: output row r filters the interleaved row pairs (r, r + 1),
// (r + 2, r + 3), ... (r + 6, r + 7), so each row pair is interleaved
// once and kept for the four output rows that use it.
template <bool kAvg>
void vcolumns(const uint8_t *s, ptrdiff_t stride, uint8_t *d, ptrdiff_t d_stride, int w, int h, const Taps &k) {
  const __m256i taps[4] = {k.k01, k.k23, k.k45, k.k67};
  for (int c = 0; c < w; c += 32) {
    __m256i lo[8], hi[8];  // pair (i, i + 1) at [i & 7]
    auto row = [&](int i) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + i * stride + c)); };
    __m256i prev = row(0);
    #pragma GCC unroll 16
    for (int i = 0; i < 6; ++i) {
      const __m256i next = row(i + 1);
      lo[i] = _mm256_unpacklo_epi8(prev, next);
      hi[i] = _mm256_unpackhi_epi8(prev, next);
      prev = next;
    }
    for (int r = 0; r < h; ++r) {
      const __m256i next = row(r + 7);
      lo[(r + 6) & 7] = _mm256_unpacklo_epi8(prev, next);
      hi[(r + 6) & 7] = _mm256_unpackhi_epi8(prev, next);
      prev = next;
      __m256i ml[4], mh[4];
      #pragma GCC unroll 16
      for (int t = 0; t < 4; ++t) {
        ml[t] = _mm256_maddubs_epi16(lo[(r + 2 * t) & 7], taps[t]);
        mh[t] = _mm256_maddubs_epi16(hi[(r + 2 * t) & 7], taps[t]);
      }
      put32<kAvg>(d + r * d_stride + c,
                  _mm256_packus_epi16(combine(ml[0], ml[1], ml[2], ml[3]), combine(mh[0], mh[1], mh[2], mh[3])));
    }
  }
}

// The same for blocks of 16 columns: pair (i, i + 1) of columns 0-7 in
// the low half of p[i & 7], of columns 8-15 in the high half.
template <bool kAvg>
void vcolumns16(const uint8_t *s, ptrdiff_t stride, uint8_t *d, ptrdiff_t d_stride, int h, const Taps &k) {
  const __m256i taps[4] = {k.k01, k.k23, k.k45, k.k67};
  auto row = [&](int i) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i * stride)); };
  __m256i p[8];
  __m128i prev = row(0);
  auto interleave = [&](int i, __m128i next) {
    p[i & 7] = _mm256_set_m128i(_mm_unpackhi_epi8(prev, next), _mm_unpacklo_epi8(prev, next));
    prev = next;
  };
  #pragma GCC unroll 16
  for (int i = 0; i < 6; ++i) interleave(i, row(i + 1));
  for (int r = 0; r < h; ++r) {
    interleave(r + 6, row(r + 7));
    __m256i m[4];
    #pragma GCC unroll 16
    for (int t = 0; t < 4; ++t) m[t] = _mm256_maddubs_epi16(p[(r + 2 * t) & 7], taps[t]);
    put16<kAvg>(d + r * d_stride, pack16(combine(m[0], m[1], m[2], m[3])));
  }
}

// And of 8 columns, in 128-bit vectors.
template <bool kAvg>
void vcolumns8(const uint8_t *s, ptrdiff_t stride, uint8_t *d, ptrdiff_t d_stride, int h, const Taps &k) {
  const __m128i taps[4] = {_mm256_castsi256_si128(k.k01), _mm256_castsi256_si128(k.k23),
                           _mm256_castsi256_si128(k.k45), _mm256_castsi256_si128(k.k67)};
  auto row = [&](int i) { return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(s + i * stride)); };
  __m128i p[8];
  __m128i prev = row(0);
  auto interleave = [&](int i, __m128i next) {
    p[i & 7] = _mm_unpacklo_epi8(prev, next);
    prev = next;
  };
  #pragma GCC unroll 16
  for (int i = 0; i < 6; ++i) interleave(i, row(i + 1));
  for (int r = 0; r < h; ++r) {
    interleave(r + 6, row(r + 7));
    __m128i m[4];
    #pragma GCC unroll 16
    for (int t = 0; t < 4; ++t) m[t] = _mm_maddubs_epi16(p[(r + 2 * t) & 7], taps[t]);
    put8b<kAvg>(d + r * d_stride, combine8(m[0], m[1], m[2], m[3]));
  }
}

// Blocks of 8, 16, 32 or 64 columns with x_step_q4 == 16.
template <bool kAvg>
void convolve(const uint8_t *src, ptrdiff_t src_stride, uint8_t *dst, ptrdiff_t dst_stride, int filter,
              int x_q4, int y_q4, int y_step_q4, int w, int h) {
  const int16_t(*kernels)[8] = kVp9SubpelFilters[filter];
  const bool y_whole = y_q4 == 0 && y_step_q4 == 16;
  if (x_q4 == 0 && y_whole) {
    for (int r = 0; r < h; ++r) copy_row<kAvg>(src + r * src_stride, dst + r * dst_stride, w);
    return;
  }
  if (y_whole) {
    const Taps k = make_taps(kernels[x_q4]);
    for (int r = 0; r < h; ++r) hrow<kAvg>(src + r * src_stride, dst + r * dst_stride, w, k);
    return;
  }
  const uint8_t *rows_src = src - 3 * src_stride;
  ptrdiff_t rows_stride = src_stride;
  uint8_t tmp[kVp9ConvolveTmpRows * kVp9MaxBlockSide];
  if (x_q4 != 0) {
    const Taps k = make_taps(kernels[x_q4]);
    const int rows = vp9_convolve_rows(y_q4, y_step_q4, h);
    for (int r = 0; r < rows; ++r) hrow<false>(rows_src + r * src_stride, tmp + r * kVp9MaxBlockSide, w, k);
    rows_src = tmp;
    rows_stride = kVp9MaxBlockSide;
  }
  if (y_step_q4 == 16) {
    const uint8_t *s = rows_src + (y_q4 >> 4) * rows_stride;
    const Taps k = make_taps(kernels[y_q4 & 15]);
    if (w == 8) {
      vcolumns8<kAvg>(s, rows_stride, dst, dst_stride, h, k);
      return;
    }
    if (w % 32 != 0) vcolumns16<kAvg>(s + w - 16, rows_stride, dst + w - 16, dst_stride, h, k);
    if (w >= 32) vcolumns<kAvg>(s, rows_stride, dst, dst_stride, w / 32 * 32, h, k);
    return;
  }
  for (int r = 0; r < h; ++r) {
    const int pos = y_q4 + r * y_step_q4;
    const uint8_t *s = rows_src + (pos >> 4) * rows_stride;
    if ((pos & 15) == 0) {
      copy_row<kAvg>(s + 3 * rows_stride, dst + r * dst_stride, w);
    } else {
      vrow<kAvg>(s, rows_stride, dst + r * dst_stride, w, make_taps(kernels[pos & 15]));
    }
  }
}

}  // namespace bytes

// Narrow blocks go to the SSE2 version itself.
template <typename Pixel, bool kAvg>
void convolve_avx2(const Pixel *src, ptrdiff_t src_stride, Pixel *dst, ptrdiff_t dst_stride, int filter,
                   int x_q4, int x_step_q4, int y_q4, int y_step_q4, int w, int h, int bd) {
  if (sizeof(Pixel) == 1 && w == 4 && h % 2 == 0 && x_step_q4 == 16 && (x_q4 != 0 || y_q4 != 0 || y_step_q4 != 16)) {
    bytes::convolve4<kAvg>(reinterpret_cast<const uint8_t *>(src), src_stride, reinterpret_cast<uint8_t *>(dst),
                           dst_stride, filter, x_q4, y_q4, y_step_q4, h);
  } else if (sizeof(Pixel) == 1 && (w == 8 || w % 16 == 0) && x_step_q4 == 16) {
    bytes::convolve<kAvg>(reinterpret_cast<const uint8_t *>(src), src_stride, reinterpret_cast<uint8_t *>(dst),
                          dst_stride, filter, x_q4, y_q4, y_step_q4, w, h);
  } else if (w < 16) {
    vp9_convolve_sse2<Pixel, kAvg>(src, src_stride, dst, dst_stride, filter, x_q4, x_step_q4, y_q4, y_step_q4,
                                   w, h, bd);
  } else {
    convolve_rows<Pixel, kAvg, Avx2Rows>(src, src_stride, dst, dst_stride, filter, x_q4, x_step_q4, y_q4,
                                         y_step_q4, w, h, bd);
  }
}

template <typename Pixel>
void fill(Vp9DspTable<Pixel> &t) {
  t.convolve[kVp9ConvolvePut] = convolve_avx2<Pixel, false>;
  t.convolve[kVp9ConvolveAvg] = convolve_avx2<Pixel, true>;
}

}  // namespace

void vp9_convolve_init_avx2(Vp9Dsp &dsp) {
  fill(dsp.low);
  fill(dsp.high);
}

}  // namespace qel::dsp
