// AVX2 versions of the VP9 loop-filter edges, for 8-bit and 16-bit
// samples: the shared 16-bit-lane kernels on sixteen positions at a time
// (vertical edges transposed in and out eight rows at a time as the SSE2
// versions do), the last eight of an edge through the SSE2 versions.
#include <immintrin.h>

#include "libqel6/dsp/vp9_dsp_init.h"
#include "libqel6/dsp/vp9_loop_filter_simd.h"

namespace qel::dsp {
namespace {

struct Avx2Ops {
  using V = __m256i;
  static V add(V a, V b) { return _mm256_add_epi16(a, b); }
  static V sub(V a, V b) { return _mm256_sub_epi16(a, b); }
  static V max(V a, V b) { return _mm256_max_epi16(a, b); }
  static V min(V a, V b) { return _mm256_min_epi16(a, b); }
  static V gt(V a, V b) { return _mm256_cmpgt_epi16(a, b); }
  static V band(V a, V b) { return _mm256_and_si256(a, b); }
  static V bandnot(V a, V b) { return _mm256_andnot_si256(a, b); }
  static V bor(V a, V b) { return _mm256_or_si256(a, b); }
  static V srai(V a, int k) { return _mm256_srai_epi16(a, k); }
  static V srli(V a, int k) { return _mm256_srli_epi16(a, k); }
  static V slli(V a, int k) { return _mm256_slli_epi16(a, k); }
  static V set1(int16_t v) { return _mm256_set1_epi16(v); }
  static V zero() { return _mm256_setzero_si256(); }
  static bool any(V m) { return _mm256_movemask_epi8(m) != 0; }
  static V blend(V mask, V a, V b) { return _mm256_blendv_epi8(b, a, mask); }
  static V abs(V a) { return _mm256_abs_epi16(a); }
};

inline __m256i load16(const uint8_t *p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
}
inline __m256i load16(const uint16_t *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }
inline void store16(uint8_t *p, __m256i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i *>(p),
                   _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
}
inline void store16(uint16_t *p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v); }

template <typename Pixel, int kWidth>
void loop_filter_h_avx2(Pixel *s, ptrdiff_t stride, int count, const Vp9LoopFilterLimits &lim, int bd) {
  const Params<Avx2Ops> k = make_params<Avx2Ops>(lim, bd);
  constexpr int reach = kWidth == kVp9Lf16 ? 8 : 4;
  constexpr int changed = kWidth == kVp9Lf16 ? 7 : (kWidth == kVp9Lf8 ? 3 : 2);
  int i = 0;
  for (; i + 16 <= count; i += 16, s += 16) {
    __m256i x[16];
    #pragma GCC unroll 16
    for (int t = 8 - reach; t < 8 + reach; ++t) x[t] = load16(s + (t - 8) * stride);
    filter_lanes<Avx2Ops, kWidth>(x, k);
    #pragma GCC unroll 16
    for (int t = 8 - changed; t < 8 + changed; ++t) store16(s + (t - 8) * stride, x[t]);
  }
  if (i < count) loop_filter_h_sse2<Pixel, kWidth>(s, stride, count - i, lim, bd);
}

// Vertical edges sixteen rows at a time: each group of eight rows is
// transposed as the SSE2 version does, the two side by side in one
// register.
template <typename Pixel, int kWidth>
void loop_filter_v_avx2(Pixel *s, ptrdiff_t stride, int count, const Vp9LoopFilterLimits &lim, int bd) {
  const Params<Avx2Ops> k = make_params<Avx2Ops>(lim, bd);
  int i = 0;
  for (; i + 16 <= count; i += 16, s += 16 * stride) {
    constexpr int lo = first_lane<kWidth>, hi = 16 - lo;
    __m128i top[16], bottom[16];
    load_vertical_edge<Pixel, kWidth>(s, stride, top);
    load_vertical_edge<Pixel, kWidth>(s + 8 * stride, stride, bottom);
    __m256i x[16];
    #pragma GCC unroll 16
    for (int t = lo; t < hi; ++t) x[t] = _mm256_set_m128i(bottom[t], top[t]);
    filter_lanes<Avx2Ops, kWidth>(x, k);
    #pragma GCC unroll 16
    for (int t = lo; t < hi; ++t) {
      top[t] = _mm256_castsi256_si128(x[t]);
      bottom[t] = _mm256_extracti128_si256(x[t], 1);
    }
    store_vertical_edge<Pixel, kWidth>(s, stride, top);
    store_vertical_edge<Pixel, kWidth>(s + 8 * stride, stride, bottom);
  }
  if (i < count) loop_filter_v_sse2<Pixel, kWidth>(s, stride, count - i, lim, bd);
}

// 8-bit vertical edges, sixteen rows at a time, transposed as bytes:
// about half the shuffles of two 8x8 transposes of 16-bit lanes.

// The low (hi false) or high halves of a and b interleaved, by 16 or 32
// bits.
inline __m128i unpack16(__m128i a, __m128i b, bool hi) {
  return hi ? _mm_unpackhi_epi16(a, b) : _mm_unpacklo_epi16(a, b);
}
inline __m128i unpack32(__m128i a, __m128i b, bool hi) {
  return hi ? _mm_unpackhi_epi32(a, b) : _mm_unpacklo_epi32(a, b);
}

// Columns 0 .. 4 * quarters - 1 of the sixteen rows r[0..15] (16 bytes
// each; quarters 4 for all of them, 2 for the first eight) into col[].
template <int quarters>
[[gnu::always_inline]] inline void rows_to_columns(const __m128i *r, __m128i *col) {
  __m128i s1[2][8], s2[4][4];
  #pragma GCC unroll 16
  for (int i = 0; i < 8; ++i) {
    s1[0][i] = _mm_unpacklo_epi8(r[2 * i], r[2 * i + 1]);  // columns 0-7 of rows 2i, 2i + 1
    if (quarters > 2) s1[1][i] = _mm_unpackhi_epi8(r[2 * i], r[2 * i + 1]);
  }
  #pragma GCC unroll 16
  for (int q = 0; q < quarters; ++q)  // columns 4q .. 4q + 3 of rows 4j .. 4j + 3
    #pragma GCC unroll 16
    for (int j = 0; j < 4; ++j)
      s2[q][j] = unpack16(s1[q >> 1][2 * j], s1[q >> 1][2 * j + 1], q & 1);
  #pragma GCC unroll 16
  for (int q = 0; q < quarters; ++q)
    #pragma GCC unroll 16
    for (int h = 0; h < 2; ++h) {
      // Columns 4q + 2h, 4q + 2h + 1 of rows 0-7 and of rows 8-15.
      const __m128i top = unpack32(s2[q][0], s2[q][1], h), bottom = unpack32(s2[q][2], s2[q][3], h);
      col[4 * q + 2 * h] = _mm_unpacklo_epi64(top, bottom);
      col[4 * q + 2 * h + 1] = _mm_unpackhi_epi64(top, bottom);
    }
}

// The inverse for eight columns: col[0..7] (sixteen rows each) back into
// rows of eight bytes stored at s, s + stride, ...
[[gnu::always_inline]] inline void store_columns8(const __m128i *col, uint8_t *s, ptrdiff_t stride) {
  __m128i s1[2][4], s2[2][4];
  #pragma GCC unroll 16
  for (int i = 0; i < 4; ++i) {
    s1[0][i] = _mm_unpacklo_epi8(col[2 * i], col[2 * i + 1]);  // rows 0-7 of columns 2i, 2i + 1
    s1[1][i] = _mm_unpackhi_epi8(col[2 * i], col[2 * i + 1]);  // rows 8-15
  }
  #pragma GCC unroll 16
  for (int g = 0; g < 2; ++g)
    #pragma GCC unroll 16
    for (int k = 0; k < 2; ++k) {
      // Rows 8g + 4k' .. of columns 0-3 and 4-7.
      s2[g][k] = unpack16(s1[g][0], s1[g][1], k);
      s2[g][2 + k] = unpack16(s1[g][2], s1[g][3], k);
    }
  #pragma GCC unroll 16
  for (int g = 0; g < 2; ++g)
    #pragma GCC unroll 16
    for (int k = 0; k < 2; ++k)
      #pragma GCC unroll 16
      for (int h = 0; h < 2; ++h) {
        // Rows 8g + 4k + 2h and the next, eight bytes each.
        const __m128i two = unpack32(s2[g][k], s2[g][2 + k], h);
        uint8_t *row = s + (8 * g + 4 * k + 2 * h) * stride;
        _mm_storel_epi64(reinterpret_cast<__m128i *>(row), two);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(row + stride), _mm_srli_si128(two, 8));
      }
}

// The wide filter's sixteen rows of sixteen bytes in 256-bit vectors,
// rows i and i + 8 side by side, so that each shuffle works on two rows:
// into x[0..15] (16-bit lanes, lane = row) and back.
[[gnu::always_inline]] inline void load_wide_rows(const uint8_t *s, ptrdiff_t stride, __m256i x[16]) {
  __m256i r[8], a[8], b[8], c[8];
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i)
    r[i] = _mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(s + (i + 8) * stride),
                               reinterpret_cast<const __m128i *>(s + i * stride));
#pragma GCC unroll 4
  for (int j = 0; j < 4; ++j) {
    a[j] = _mm256_unpacklo_epi8(r[2 * j], r[2 * j + 1]);      // columns 0-7 of rows 2j, 2j + 1
    a[4 + j] = _mm256_unpackhi_epi8(r[2 * j], r[2 * j + 1]);  // columns 8-15
  }
#pragma GCC unroll 2
  for (int h = 0; h < 2; ++h) {
    // Columns 8h .. 8h + 3 and 8h + 4 .. 8h + 7, of rows 0-3 and of rows 4-7.
    b[4 * h] = _mm256_unpacklo_epi16(a[4 * h], a[4 * h + 1]);
    b[4 * h + 1] = _mm256_unpackhi_epi16(a[4 * h], a[4 * h + 1]);
    b[4 * h + 2] = _mm256_unpacklo_epi16(a[4 * h + 2], a[4 * h + 3]);
    b[4 * h + 3] = _mm256_unpackhi_epi16(a[4 * h + 2], a[4 * h + 3]);
  }
#pragma GCC unroll 4
  for (int q = 0; q < 4; ++q) {
    // Columns 4q, 4q + 1 and 4q + 2, 4q + 3 of rows 0-7 (low lane) and 8-15
    // (high lane).
    const int h = q >> 1, half = q & 1;
    c[2 * q] = _mm256_unpacklo_epi32(b[4 * h + half], b[4 * h + 2 + half]);
    c[2 * q + 1] = _mm256_unpackhi_epi32(b[4 * h + half], b[4 * h + 2 + half]);
  }
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k) {
    // Both halves of each of the two columns together.
    const __m256i two = _mm256_permute4x64_epi64(c[k], 0xd8);
    x[2 * k] = _mm256_cvtepu8_epi16(_mm256_castsi256_si128(two));
    x[2 * k + 1] = _mm256_cvtepu8_epi16(_mm256_extracti128_si256(two, 1));
  }
}

[[gnu::always_inline]] inline void store_wide_rows(uint8_t *s, ptrdiff_t stride, const __m256i x[16]) {
  // Packing columns 2k, 2k + 1 gives the layout the load had before its
  // last step; the rest undoes the load's steps.
  const __m256i pair_bytes = _mm256_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15,
                                              0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
  __m256i f[8], g[8], h[8];
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k)  // rows 0-7 (and 8-15) of columns 2k, 2k + 1, byte-interleaved
    f[k] = _mm256_shuffle_epi8(_mm256_packus_epi16(x[2 * k], x[2 * k + 1]), pair_bytes);
#pragma GCC unroll 4
  for (int q = 0; q < 4; ++q) {
    // Columns 4q .. 4q + 3 of rows 0-3 and of rows 4-7.
    g[2 * q] = _mm256_unpacklo_epi16(f[2 * q], f[2 * q + 1]);
    g[2 * q + 1] = _mm256_unpackhi_epi16(f[2 * q], f[2 * q + 1]);
  }
#pragma GCC unroll 2
  for (int m = 0; m < 2; ++m)
#pragma GCC unroll 2
    for (int half = 0; half < 2; ++half) {
      // Columns 8m .. 8m + 7 of rows 4 half, 4 half + 1 and of rows 4 half
      // + 2, 4 half + 3.
      h[4 * m + 2 * half] = _mm256_unpacklo_epi32(g[4 * m + half], g[4 * m + 2 + half]);
      h[4 * m + 2 * half + 1] = _mm256_unpackhi_epi32(g[4 * m + half], g[4 * m + 2 + half]);
    }
#pragma GCC unroll 4
  for (int j = 0; j < 4; ++j) {
    // Rows 2j and 2j + 1 (and 8 more), all sixteen columns.
    const __m256i even = _mm256_unpacklo_epi64(h[j], h[4 + j]);
    const __m256i odd = _mm256_unpackhi_epi64(h[j], h[4 + j]);
    _mm256_storeu2_m128i(reinterpret_cast<__m128i *>(s + (2 * j + 8) * stride),
                         reinterpret_cast<__m128i *>(s + 2 * j * stride), even);
    _mm256_storeu2_m128i(reinterpret_cast<__m128i *>(s + (2 * j + 9) * stride),
                         reinterpret_cast<__m128i *>(s + (2 * j + 1) * stride), odd);
  }
}

inline __m128i pack_bytes(__m256i v) {
  return _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

template <int kWidth>
void loop_filter_v_avx2_bytes(uint8_t *s, ptrdiff_t stride, int count, const Vp9LoopFilterLimits &lim, int bd) {
  const Params<Avx2Ops> k = make_params<Avx2Ops>(lim, bd);
  constexpr bool kWide = kWidth == kVp9Lf16;
  int i = 0;
  for (; i + 16 <= count; i += 16, s += 16 * stride) {
    if constexpr (kWide) {
      __m256i x[16];
      load_wide_rows(s - 8, stride, x);
      filter_lanes<Avx2Ops, kWidth>(x, k);
      store_wide_rows(s - 8, stride, x);
      continue;
    }
    __m128i r[16], col[16];
    #pragma GCC unroll 16
    for (int t = 0; t < 16; ++t) {
      const uint8_t *row = s + t * stride;
      r[t] = kWide ? _mm_loadu_si128(reinterpret_cast<const __m128i *>(row - 8))
                   : _mm_loadl_epi64(reinterpret_cast<const __m128i *>(row - 4));
    }
    rows_to_columns<kWide ? 4 : 2>(r, col);
    __m256i x[16];
    constexpr int first = kWide ? 0 : 4, n = kWide ? 16 : 8;
    #pragma GCC unroll 16
    for (int t = 0; t < n; ++t) x[first + t] = _mm256_cvtepu8_epi16(col[t]);
    filter_lanes<Avx2Ops, kWidth>(x, k);
    #pragma GCC unroll 16
    for (int t = 0; t < n; ++t) col[t] = pack_bytes(x[first + t]);
    if (kWide) {
      // Square: the same transpose turns the columns back into rows.
      rows_to_columns<4>(col, r);
      #pragma GCC unroll 16
      for (int t = 0; t < 16; ++t) _mm_storeu_si128(reinterpret_cast<__m128i *>(s + t * stride - 8), r[t]);
    } else {
      store_columns8(col, s - 4, stride);
    }
  }
  if (i < count) loop_filter_v_sse2<uint8_t, kWidth>(s, stride, count - i, lim, bd);
}

template <typename Pixel>
void fill(Vp9DspTable<Pixel> &t) {
  if constexpr (sizeof(Pixel) == 1) {
    t.loop_filter[kVp9Lf4][kVp9EdgeVertical] = loop_filter_v_avx2_bytes<kVp9Lf4>;
    t.loop_filter[kVp9Lf8][kVp9EdgeVertical] = loop_filter_v_avx2_bytes<kVp9Lf8>;
    t.loop_filter[kVp9Lf16][kVp9EdgeVertical] = loop_filter_v_avx2_bytes<kVp9Lf16>;
  } else {
    t.loop_filter[kVp9Lf4][kVp9EdgeVertical] = loop_filter_v_avx2<Pixel, kVp9Lf4>;
    t.loop_filter[kVp9Lf8][kVp9EdgeVertical] = loop_filter_v_avx2<Pixel, kVp9Lf8>;
    t.loop_filter[kVp9Lf16][kVp9EdgeVertical] = loop_filter_v_avx2<Pixel, kVp9Lf16>;
  }
  t.loop_filter[kVp9Lf4][kVp9EdgeHorizontal] = loop_filter_h_avx2<Pixel, kVp9Lf4>;
  t.loop_filter[kVp9Lf8][kVp9EdgeHorizontal] = loop_filter_h_avx2<Pixel, kVp9Lf8>;
  t.loop_filter[kVp9Lf16][kVp9EdgeHorizontal] = loop_filter_h_avx2<Pixel, kVp9Lf16>;
}

}  // namespace

void vp9_loop_filter_init_avx2(Vp9Dsp &dsp) {
  fill(dsp.low);
  fill(dsp.high);
}

}  // namespace qel::dsp
