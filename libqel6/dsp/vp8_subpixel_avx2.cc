// AVX2 versions of the VP8 sub-pixel predictors. Samples are paired with
// byte shuffles or interleaves and multiplied by taps with pmaddubsw, two
// taps per 16-bit result.
//
// The six taps are paired so that no pair can saturate: (t1, t2) and
// (t3, t4) each hold one negative and one positive tap (at most 123 * 255
// either way), (t0, t5) are small and non-negative. The two mixed pairs are
// added first with saturation; any later addition is non-negative, so a
// saturated sum means a true sum of at least 32767, which clamps to 255
// exactly as the reference does. (x + 64) >> 7 is pmulhrsw by 256.
#include <immintrin.h>

#include <cstddef>
#include <cstring>

#include "libqel6/dsp/vp8_dsp_init.h"
#include "libqel6/dsp/vp8_simd_sse2.h"
#include "libqel6/dsp/vp8_subpixel_filters.h"

namespace qel::dsp {
namespace {

using simd::load16;
using simd::load4;
using simd::load8;
using simd::store16;
using simd::store4;
using simd::store8;

inline __m256i pair_taps(int first, int second) {
  return _mm256_set1_epi16(static_cast<short>((first & 0xff) | (second << 8)));
}

struct Taps {
  __m256i t12, t34, t05;
  bool four_tap;  // the odd offsets: outer taps zero
};

// The byte pairs of each offset's taps, worked out when compiling: each
// becomes one broadcast.
struct PairedTaps {
  int16_t t12[8], t34[8], t05[8];
};

constexpr int16_t pair_bytes(int first, int second) {
  return static_cast<int16_t>((first & 0xff) | ((second & 0xff) << 8));
}

constexpr PairedTaps make_paired_taps() {
  PairedTaps p{};
  for (int k = 0; k < 8; ++k) {
    const int16_t *f = kVp8SixtapFilters[k];
    p.t12[k] = pair_bytes(f[1], f[2]);
    p.t34[k] = pair_bytes(f[3], f[4]);
    p.t05[k] = pair_bytes(f[0], f[5]);
  }
  return p;
}

constexpr PairedTaps kPairedTaps = make_paired_taps();

Taps make_taps(int offset) {
  return {_mm256_set1_epi16(kPairedTaps.t12[offset]), _mm256_set1_epi16(kPairedTaps.t34[offset]),
          _mm256_set1_epi16(kPairedTaps.t05[offset]), (offset & 1) != 0};
}

// The sum over the three byte-pair vectors, rounded; not yet clamped.
inline __m256i apply(__m256i p12, __m256i p34, __m256i p05, const Taps &t) {
  __m256i sum = _mm256_adds_epi16(_mm256_maddubs_epi16(p12, t.t12), _mm256_maddubs_epi16(p34, t.t34));
  if (!t.four_tap) sum = _mm256_adds_epi16(sum, _mm256_maddubs_epi16(p05, t.t05));
  return _mm256_mulhrs_epi16(sum, _mm256_set1_epi16(256));
}

inline __m256i two_lanes(__m128i lo, __m128i hi) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

// Shuffles that gather, for eight outputs whose window byte i is the sample
// at i - 2 from the first output, the pairs (x-1, x), (x+1, x+2) and
// (x-2, x+3). The upper lane's window may start `shift_hi` bytes later.
struct MaskTable {
  alignas(32) int8_t m[3][32];
};

// The window's byte j may instead sit at position j + gap when j >= 8
// (the window read as two 8-byte halves, see load_halves).
constexpr MaskTable make_mask_table(int shift_hi, int gap = 0) {
  const int pairs[3][2] = {{1, 2}, {3, 4}, {0, 5}};
  MaskTable table{};
  for (int k = 0; k < 3; ++k) {
    for (int lane = 0; lane < 2; ++lane) {
      for (int x = 0; x < 8; ++x) {
        for (int half = 0; half < 2; ++half) {
          const int j = x + pairs[k][half] + lane * shift_hi;
          table.m[k][lane * 16 + 2 * x + half] = static_cast<int8_t>(j < 8 ? j : j + gap);
        }
      }
    }
  }
  return table;
}

constexpr MaskTable kMasksShiftedWindow = make_mask_table(3);

// The N-byte window of 8 outputs (13 bytes) or of 4 (9 bytes) at p, as
// bytes 0..7 and then N-8..N-1: one load and one load into the high half,
// where gathering the exact window takes four instructions.
template <int N>
inline __m128i load_halves(const uint8_t *p) {
  static_assert(N > 8 && N <= 16, "two 8-byte halves");
  return _mm_castpd_si128(
      _mm_loadh_pd(_mm_castsi128_pd(load8(p)), reinterpret_cast<const double *>(p + N - 8)));
}
template <int N>
constexpr MaskTable kMasksHalves = make_mask_table(0, 16 - N);

struct Masks {
  __m256i m12, m34, m05;
};

Masks load_masks(const MaskTable &table) {
  auto load = [&](int k) { return _mm256_load_si256(reinterpret_cast<const __m256i *>(table.m[k])); };
  return {load(0), load(1), load(2)};
}

inline __m256i filter_window(__m256i w, const Masks &m, const Taps &t) {
  return apply(_mm256_shuffle_epi8(w, m.m12), _mm256_shuffle_epi8(w, m.m34), _mm256_shuffle_epi8(w, m.m05), t);
}

// Horizontal pass over `rows` rows of W samples; reads columns -2 .. W+2.
template <int W>
void sixtap_h(const uint8_t *src, int src_stride, uint8_t *dst, int dst_stride, int rows, const Taps &taps) {
  // A local copy, which the stores through dst cannot alias, so the taps
  // stay in registers rather than being reloaded for every row.
  const Taps t = taps;
  if constexpr (W == 16) {
    // One row per vector: outputs 0..7 from columns -2..13, 8..15 from 3..18.
    const Masks m = load_masks(kMasksShiftedWindow);
    auto row = [&](const uint8_t *s) { return filter_window(two_lanes(load16(s - 2), load16(s + 3)), m, t); };
    int y = 0;
    for (; y + 1 < rows; y += 2, src += 2 * src_stride, dst += 2 * dst_stride) {
      const __m256i p = _mm256_permute4x64_epi64(_mm256_packus_epi16(row(src), row(src + src_stride)), 0xd8);
      store16(dst, _mm256_castsi256_si128(p));
      store16(dst + dst_stride, _mm256_extracti128_si256(p, 1));
    }
    if (y < rows) {
      const __m256i r = row(src);
      store16(dst, _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(r, r), 0xd8)));
    }
  } else {
    // Two rows per vector, one per lane (of eight outputs, W are kept).
    constexpr int kWindow = W + 5;
    const Masks m = load_masks(kMasksHalves<kWindow>);
    auto window = [](const uint8_t *s) { return load_halves<kWindow>(s - 2); };
    auto store = [&](uint8_t *d, __m128i v) {
      if constexpr (W == 8) {
        store8(d, v);
      } else {
        store4(d, v);
      }
    };
    int y = 0;
    for (; y + 1 < rows; y += 2, src += 2 * src_stride, dst += 2 * dst_stride) {
      const __m256i r = filter_window(two_lanes(window(src), window(src + src_stride)), m, t);
      const __m256i p = _mm256_packus_epi16(r, r);
      store(dst, _mm256_castsi256_si128(p));
      store(dst + dst_stride, _mm256_extracti128_si256(p, 1));
    }
    if (y < rows) {
      const __m128i w = window(src);
      const __m256i r = filter_window(two_lanes(w, w), m, t);
      store(dst, _mm256_castsi256_si128(_mm256_packus_epi16(r, r)));
    }
  }
}

// Vertical pass producing `rows` rows of W samples; reads rows -2 .. rows+2.
// kRows, when not 0, is the number of rows known when compiling (the block
// predictors'), which leaves out the odd-row test.
template <int W, int kRows = 0>
void sixtap_v(const uint8_t *src, int src_stride, uint8_t *dst, int dst_stride, int rows_in, const Taps &taps) {
  const int rows = kRows ? kRows : rows_in;
  // A local copy, which the stores through dst cannot alias, so the taps
  // stay in registers rather than being reloaded for every row.
  const Taps t = taps;
  auto row_ptr = [&](int r) { return src + r * src_stride; };
  if constexpr (W == 16) {
    // Each row spread as [bytes 0..7, - | bytes 8..15, -] so that one
    // interleave pairs two rows for all 16 columns. Two rows per step; an
    // odd last row on its own, so no row beyond the pass's is read.
    auto spread = [&](int r) {
      return _mm256_permute4x64_epi64(_mm256_castsi128_si256(load16(row_ptr(r))), 0x50);
    };
    __m256i w0 = spread(-2), w1 = spread(-1), w2 = spread(0), w3 = spread(1), w4 = spread(2);
    int y = 0;
    for (; y + 1 < rows; y += 2, dst += 2 * dst_stride) {
      const __m256i w5 = spread(y + 3), w6 = spread(y + 4);
      const __m256i a = apply(_mm256_unpacklo_epi8(w1, w2), _mm256_unpacklo_epi8(w3, w4),
                              _mm256_unpacklo_epi8(w0, w5), t);
      const __m256i b = apply(_mm256_unpacklo_epi8(w2, w3), _mm256_unpacklo_epi8(w4, w5),
                              _mm256_unpacklo_epi8(w1, w6), t);
      const __m256i p = _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xd8);
      store16(dst, _mm256_castsi256_si128(p));
      store16(dst + dst_stride, _mm256_extracti128_si256(p, 1));
      w0 = w2, w1 = w3, w2 = w4, w3 = w5, w4 = w6;
    }
    if (y < rows) {
      const __m256i a = apply(_mm256_unpacklo_epi8(w1, w2), _mm256_unpacklo_epi8(w3, w4),
                              _mm256_unpacklo_epi8(w0, spread(y + 3)), t);
      store16(dst, _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(a, a), 0xd8)));
    }
  } else if constexpr (W == 8) {
    // Two output rows per vector, one per lane; lane pairs of rows r, r+1
    // and r+1, r+2 share their interleaves with the next step.
    __m128i a0 = load8(row_ptr(-2)), a1 = load8(row_ptr(-1)), a2 = load8(row_ptr(0)), a3 = load8(row_ptr(1)),
            a4 = load8(row_ptr(2));
    for (int y = 0; y < rows; y += 2, dst += 2 * dst_stride) {
      const __m128i a5 = load8(row_ptr(y + 3)), a6 = load8(row_ptr(y + 4));
      const __m256i p12 = two_lanes(_mm_unpacklo_epi8(a1, a2), _mm_unpacklo_epi8(a2, a3));
      const __m256i p34 = two_lanes(_mm_unpacklo_epi8(a3, a4), _mm_unpacklo_epi8(a4, a5));
      const __m256i p05 = two_lanes(_mm_unpacklo_epi8(a0, a5), _mm_unpacklo_epi8(a1, a6));
      const __m256i p = _mm256_packus_epi16(apply(p12, p34, p05, t), _mm256_setzero_si256());
      store8(dst, _mm256_castsi256_si128(p));
      store8(dst + dst_stride, _mm256_extracti128_si256(p, 1));
      a0 = a2, a1 = a3, a2 = a4, a3 = a5, a4 = a6;
    }
  } else {
    // All four output rows in one vector, a quarter each. rK is row K - 2.
    const __m128i r0 = load4(row_ptr(-2)), r1 = load4(row_ptr(-1)), r2 = load4(row_ptr(0)),
                  r3 = load4(row_ptr(1)), r4 = load4(row_ptr(2)), r5 = load4(row_ptr(3)),
                  r6 = load4(row_ptr(4)), r7 = load4(row_ptr(5)), r8 = load4(row_ptr(6));
    auto il = [](__m128i a, __m128i b) { return _mm_unpacklo_epi8(a, b); };
    auto quad = [&](__m128i a, __m128i b, __m128i c, __m128i d) {
      return two_lanes(_mm_unpacklo_epi64(a, b), _mm_unpacklo_epi64(c, d));
    };
    const __m128i d1 = il(r1, r2), d2 = il(r2, r3), d3 = il(r3, r4), d4 = il(r4, r5), d5 = il(r5, r6),
                  d6 = il(r6, r7);
    const __m256i p12 = quad(d1, d2, d3, d4);
    const __m256i p34 = quad(d3, d4, d5, d6);
    const __m256i p05 = quad(il(r0, r5), il(r1, r6), il(r2, r7), il(r3, r8));
    const __m256i p = _mm256_packus_epi16(apply(p12, p34, p05, t), _mm256_setzero_si256());
    const __m128i lo = _mm256_castsi256_si128(p), hi = _mm256_extracti128_si256(p, 1);
    store4(dst, lo);
    store4(dst + dst_stride, _mm_srli_si128(lo, 4));
    store4(dst + 2 * dst_stride, hi);
    store4(dst + 3 * dst_stride, _mm_srli_si128(hi, 4));
  }
}

template <int W, int H>
void copy_block(const uint8_t *src, int src_stride, uint8_t *dst, int dst_stride) {
  for (int y = 0; y < H; ++y) std::memcpy(dst + y * dst_stride, src + y * src_stride, W);
}

template <int W, int H>
void sixtap_avx2(const uint8_t *src, int src_stride, int mx, int my, uint8_t *dst, int dst_stride) {
  if (mx == 0 && my == 0) {
    copy_block<W, H>(src, src_stride, dst, dst_stride);
  } else if (my == 0) {
    sixtap_h<W>(src, src_stride, dst, dst_stride, H, make_taps(mx));
  } else if (mx == 0) {
    sixtap_v<W, H>(src, src_stride, dst, dst_stride, H, make_taps(my));
  } else {
    alignas(32) uint8_t tmp[(H + 5) * W];
    sixtap_h<W>(src - 2 * src_stride, src_stride, tmp, W, H + 5, make_taps(mx));
    sixtap_v<W, H>(tmp + 2 * W, W, dst, dst_stride, H, make_taps(my));
  }
}

// Both chroma blocks at once, each row of both planes in one vector: U's
// eight samples in the low half of the low lane, V's in the low half of
// the high lane. That is the form the horizontal pass leaves its results
// in and the form whose byte interleaves pair two rows for the vertical
// pass, so the rows go from one pass to the other in registers.
void sixtap_uv8x8_avx2(const uint8_t *src_u, const uint8_t *src_v, int src_stride, int mx, int my,
                       uint8_t *dst_u, uint8_t *dst_v, int dst_stride) {
  if (mx == 0 && my == 0) {
    copy_block<8, 8>(src_u, src_stride, dst_u, dst_stride);
    copy_block<8, 8>(src_v, src_stride, dst_v, dst_stride);
    return;
  }
  __m256i rows[13];
  const int first = my ? -2 : 0, count = my ? 13 : 8;
  if (mx) {
    const Taps t = make_taps(mx);
    const Masks m = load_masks(kMasksHalves<13>);
    for (int r = 0; r < count; ++r) {
      const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(first + r) * src_stride - 2;
      const __m256i f = filter_window(two_lanes(load_halves<13>(src_u + at), load_halves<13>(src_v + at)), m, t);
      rows[r] = _mm256_packus_epi16(f, f);
    }
  } else {
    for (int r = 0; r < count; ++r) {
      const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(first + r) * src_stride;
      rows[r] = two_lanes(load8(src_u + at), load8(src_v + at));
    }
  }
  if (!my) {
    for (int r = 0; r < 8; ++r) {
      store8(dst_u + r * dst_stride, _mm256_castsi256_si128(rows[r]));
      store8(dst_v + r * dst_stride, _mm256_extracti128_si256(rows[r], 1));
    }
    return;
  }
  // rows[k] is row k - 2; two output rows per step, the first in the low
  // half of each lane after packing, the second in the high half.
  const Taps t = make_taps(my);
  auto il = [&](int a, int b) { return _mm256_unpacklo_epi8(rows[a], rows[b]); };
  for (int y = 0; y < 8; y += 2) {
    const __m256i a = apply(il(y + 1, y + 2), il(y + 3, y + 4), il(y, y + 5), t);
    const __m256i b = apply(il(y + 2, y + 3), il(y + 4, y + 5), il(y + 1, y + 6), t);
    const __m256i p = _mm256_packus_epi16(a, b);
    const __m128i u = _mm256_castsi256_si128(p), v = _mm256_extracti128_si256(p, 1);
    store8(dst_u + y * dst_stride, u);
    store8(dst_u + (y + 1) * dst_stride, _mm_unpackhi_epi64(u, u));
    store8(dst_v + y * dst_stride, v);
    store8(dst_v + (y + 1) * dst_stride, _mm_unpackhi_epi64(v, v));
  }
}

// An offset's two bilinear taps paired as bytes, and byte pairs filtered
// with them and rounded (16-bit results, 0..255).
inline __m128i bilinear_taps(int offset) {
  return _mm_set1_epi16(pair_bytes(kVp8BilinearFilters[offset][2], kVp8BilinearFilters[offset][3]));
}
inline __m128i bilinear_filter(__m128i pairs, __m128i taps) {
  return _mm_mulhrs_epi16(_mm_maddubs_epi16(pairs, taps), _mm_set1_epi16(256));
}

// Bilinear: pairs (sample, next) times (128 - 16k, 16k); both taps fit a
// signed byte for every non-zero offset and the sum stays below 32768.
// `next` is 1 horizontally, the stride vertically; reads the W x rows block
// and the samples one `next` beyond each.
template <int W>
void bilinear_pass(const uint8_t *src, int src_stride, int next, uint8_t *dst, int dst_stride, int rows,
                   int offset) {
  const __m256i taps = pair_taps(kVp8BilinearFilters[offset][2], kVp8BilinearFilters[offset][3]);
  const __m256i round = _mm256_set1_epi16(256);
  auto filter = [&](__m256i pairs) { return _mm256_mulhrs_epi16(_mm256_maddubs_epi16(pairs, taps), round); };
  if constexpr (W == 16) {
    for (int y = 0; y < rows; ++y, src += src_stride, dst += dst_stride) {
      const __m128i a = load16(src), b = load16(src + next);
      const __m256i r = filter(two_lanes(_mm_unpacklo_epi8(a, b), _mm_unpackhi_epi8(a, b)));
      const __m256i p = _mm256_packus_epi16(r, r);
      store16(dst, _mm_unpacklo_epi64(_mm256_castsi256_si128(p), _mm256_extracti128_si256(p, 1)));
    }
  } else {
    // Narrow rows: one row per 128-bit vector, which beats gathering rows
    // into a 256-bit one.
    const __m128i taps128 = bilinear_taps(offset);
    for (int y = 0; y < rows; ++y, src += src_stride, dst += dst_stride) {
      if constexpr (W == 8) {
        const __m128i r = bilinear_filter(_mm_unpacklo_epi8(load8(src), load8(src + next)), taps128);
        store8(dst, _mm_packus_epi16(r, r));
      } else {
        const __m128i r = bilinear_filter(_mm_unpacklo_epi8(load4(src), load4(src + next)), taps128);
        store4(dst, _mm_packus_epi16(r, r));
      }
    }
  }
}

// Both bilinear passes of an 8-wide block with the horizontal pass's rows
// kept in registers, each read once by the vertical pass's two rows.
template <int H>
void bilinear_8_both(const uint8_t *src, int src_stride, int mx, int my, uint8_t *dst, int dst_stride) {
  const __m128i taps_h = bilinear_taps(mx), taps_v = bilinear_taps(my);
  auto filter = [](__m128i pairs, __m128i taps) {
    const __m128i r = bilinear_filter(pairs, taps);
    return _mm_packus_epi16(r, r);
  };
  __m128i above = filter(_mm_unpacklo_epi8(load8(src), load8(src + 1)), taps_h);
  for (int y = 0; y < H; ++y) {
    src += src_stride;
    const __m128i below = filter(_mm_unpacklo_epi8(load8(src), load8(src + 1)), taps_h);
    store8(dst + y * dst_stride, filter(_mm_unpacklo_epi8(above, below), taps_v));
    above = below;
  }
}

// Both bilinear passes of a 4x4 block: the horizontal pass gives rows 0..3
// in one vector and row 4 in another; rows 1..4 are those shifted by a
// row, and interleaving the two pairs every output row with the row below
// it, so two multiplies give the whole block.
void bilinear_4x4_both(const uint8_t *src, int src_stride, int mx, int my, uint8_t *dst, int dst_stride) {
  const __m128i taps_h = bilinear_taps(mx), taps_v = bilinear_taps(my);
  auto filter = bilinear_filter;
  auto pairs = [&](int r) {
    const uint8_t *s = src + static_cast<std::ptrdiff_t>(r) * src_stride;
    return _mm_unpacklo_epi8(load4(s), load4(s + 1));
  };
  const __m128i rows03 = _mm_packus_epi16(filter(_mm_unpacklo_epi64(pairs(0), pairs(1)), taps_h),
                                          filter(_mm_unpacklo_epi64(pairs(2), pairs(3)), taps_h));
  const __m128i row4 = _mm_packus_epi16(filter(pairs(4), taps_h), _mm_setzero_si128());
  const __m128i rows14 = _mm_alignr_epi8(row4, rows03, 4);
  const __m128i out = _mm_packus_epi16(filter(_mm_unpacklo_epi8(rows03, rows14), taps_v),
                                       filter(_mm_unpackhi_epi8(rows03, rows14), taps_v));
  store4(dst, out);
  store4(dst + dst_stride, _mm_srli_si128(out, 4));
  store4(dst + 2 * dst_stride, _mm_srli_si128(out, 8));
  store4(dst + 3 * dst_stride, _mm_srli_si128(out, 12));
}

template <int W, int H>
void bilinear_avx2(const uint8_t *src, int src_stride, int mx, int my, uint8_t *dst, int dst_stride) {
  if (mx == 0 && my == 0) {
    copy_block<W, H>(src, src_stride, dst, dst_stride);
  } else if (my == 0) {
    bilinear_pass<W>(src, src_stride, 1, dst, dst_stride, H, mx);
  } else if (mx == 0) {
    bilinear_pass<W>(src, src_stride, src_stride, dst, dst_stride, H, my);
  } else if constexpr (W == 8) {
    bilinear_8_both<H>(src, src_stride, mx, my, dst, dst_stride);
  } else if constexpr (W == 4) {
    bilinear_4x4_both(src, src_stride, mx, my, dst, dst_stride);
  } else {
    alignas(32) uint8_t tmp[(H + 1) * W];
    bilinear_pass<W>(src, src_stride, 1, tmp, W, H + 1, mx);
    bilinear_pass<W>(tmp, W, W, dst, dst_stride, H, my);
  }
}

void sixtap_h16_avx2(const uint8_t *src, int src_stride, int mx, uint8_t *dst, int dst_stride, int rows) {
  sixtap_h<16>(src, src_stride, dst, dst_stride, rows, make_taps(mx));
}

void sixtap_v16_avx2(const uint8_t *src, int src_stride, int my, uint8_t *dst, int dst_stride, int rows) {
  sixtap_v<16>(src, src_stride, dst, dst_stride, rows, make_taps(my));
}

// The vertical pass of sixtap_v<16> at N offsets over one window of rows,
// measured as it is made. Two output rows a step, left in packus order
// ([row y 0..7, row y+1 0..7 | row y 8..15, row y+1 8..15]); the block rows
// are laid out the same way, so one psadbw measures both rows. For the
// prediction one row lower, output rows y, y+1 meet block rows y-1, y; at
// y = 0 the output row 0 is set against itself (adding nothing), and the
// last output row 16 is measured on its own against block row 15.
template <int N>
void sixtap_v16_sads_n(const uint8_t *src, int src_stride, const int *my, const int *which,
                       const uint8_t *block, int block_stride, uint32_t *sads) {
  // Named per-offset state, unrolled over k, so that all of it stays in
  // registers. The outer taps are applied even when zero (adding nothing).
  __m256i t12[N], t34[N], t05[N], here[N], lower[N];
  bool at_here[N], at_lower[N];
  bool want_lower = false;
#pragma GCC unroll 3
  for (int k = 0; k < N; ++k) {
    const int16_t *f = kVp8SixtapFilters[my[k]];
    t12[k] = pair_taps(f[1], f[2]);
    t34[k] = pair_taps(f[3], f[4]);
    t05[k] = pair_taps(f[0], f[5]);
    here[k] = lower[k] = _mm256_setzero_si256();
    at_here[k] = (which[k] & 1) != 0;
    at_lower[k] = (which[k] & 2) != 0;
    want_lower |= at_lower[k];
  }
  const __m256i round = _mm256_set1_epi16(256);
  auto six = [&](__m256i p12, __m256i p34, __m256i p05, int k) {
    const __m256i sum = _mm256_adds_epi16(_mm256_maddubs_epi16(p12, t12[k]), _mm256_maddubs_epi16(p34, t34[k]));
    return _mm256_mulhrs_epi16(_mm256_adds_epi16(sum, _mm256_maddubs_epi16(p05, t05[k])), round);
  };
  auto spread = [](const uint8_t *p) {
    return _mm256_permute4x64_epi64(_mm256_castsi128_si256(load16(p)), 0x50);
  };
  auto row = [&](int r) { return spread(src + r * src_stride); };
  __m256i w0 = row(-2), w1 = row(-1), w2 = row(0), w3 = row(1), w4 = row(2);
  __m256i above = _mm256_setzero_si256();  // block row y - 1, spread
  for (int y = 0; y < 16; y += 2) {
    const __m256i w5 = row(y + 3), w6 = row(y + 4);
    const __m256i b0 = spread(block + y * block_stride), b1 = spread(block + (y + 1) * block_stride);
    const __m256i at = _mm256_unpacklo_epi64(b0, b1), one_up = _mm256_unpacklo_epi64(above, b0);
    const __m256i p12a = _mm256_unpacklo_epi8(w1, w2), p34a = _mm256_unpacklo_epi8(w3, w4),
                  p05a = _mm256_unpacklo_epi8(w0, w5);
    const __m256i p12b = _mm256_unpacklo_epi8(w2, w3), p34b = _mm256_unpacklo_epi8(w4, w5),
                  p05b = _mm256_unpacklo_epi8(w1, w6);
#pragma GCC unroll 3
    for (int k = 0; k < N; ++k) {
      const __m256i p = _mm256_packus_epi16(six(p12a, p34a, p05a, k), six(p12b, p34b, p05b, k));
      if (at_here[k]) here[k] = _mm256_add_epi64(here[k], _mm256_sad_epu8(p, at));
      if (at_lower[k])
        lower[k] = _mm256_add_epi64(
            lower[k], _mm256_sad_epu8(p, y == 0 ? _mm256_blend_epi32(one_up, p, 0x33) : one_up));
    }
    above = b1;
    w0 = w2, w1 = w3, w2 = w4, w3 = w5, w4 = w6;
  }
  if (want_lower) {
    const __m256i p12 = _mm256_unpacklo_epi8(w1, w2), p34 = _mm256_unpacklo_epi8(w3, w4),
                  p05 = _mm256_unpacklo_epi8(w0, row(19));
#pragma GCC unroll 3
    for (int k = 0; k < N; ++k) {
      if (!at_lower[k]) continue;
      const __m256i a = six(p12, p34, p05, k);
      const __m256i p = _mm256_packus_epi16(a, a);
      lower[k] = _mm256_add_epi64(lower[k], _mm256_sad_epu8(p, _mm256_blend_epi32(p, above, 0x33)));
    }
  }
  auto total = [](__m256i v) {
    const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi64(s, _mm_unpackhi_epi64(s, s))));
  };
#pragma GCC unroll 3
  for (int k = 0; k < N; ++k) {
    if (at_here[k]) sads[2 * k] = total(here[k]);
    if (at_lower[k]) sads[2 * k + 1] = total(lower[k]);
  }
}

void sixtap_v16_sads_avx2(const uint8_t *src, int src_stride, const int *my, const int *which, int count,
                          const uint8_t *block, int block_stride, uint32_t *sads) {
  if (count == 1) {
    sixtap_v16_sads_n<1>(src, src_stride, my, which, block, block_stride, sads);
  } else if (count == 2) {
    sixtap_v16_sads_n<2>(src, src_stride, my, which, block, block_stride, sads);
  } else {
    sixtap_v16_sads_n<3>(src, src_stride, my, which, block, block_stride, sads);
  }
}

}  // namespace

void vp8_subpixel_init_avx2(Vp8Dsp &dsp) {
  dsp.sixtap_h16 = sixtap_h16_avx2;
  dsp.sixtap_v16 = sixtap_v16_avx2;
  dsp.sixtap_v16_sads = sixtap_v16_sads_avx2;
  dsp.sixtap_uv8x8 = sixtap_uv8x8_avx2;
  dsp.sixtap[kVp8Block16x16] = sixtap_avx2<16, 16>;
  dsp.sixtap[kVp8Block8x8] = sixtap_avx2<8, 8>;
  dsp.sixtap[kVp8Block8x4] = sixtap_avx2<8, 4>;
  dsp.sixtap[kVp8Block4x4] = sixtap_avx2<4, 4>;
  dsp.bilinear[kVp8Block16x16] = bilinear_avx2<16, 16>;
  dsp.bilinear[kVp8Block8x8] = bilinear_avx2<8, 8>;
  dsp.bilinear[kVp8Block8x4] = bilinear_avx2<8, 4>;
  dsp.bilinear[kVp8Block4x4] = bilinear_avx2<4, 4>;
}

}  // namespace qel::dsp
