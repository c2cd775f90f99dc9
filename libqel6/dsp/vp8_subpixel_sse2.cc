// SSE2 versions of the VP8 sub-pixel predictors. Samples are widened to
// 16 bits and multiplied tap by tap. A six-tap sum can exceed int16 (up to
// 160 * 255), so it is accumulated with saturation in an order that keeps
// the result exact: the two negative taps first (their sum cannot
// overflow), then the non-negative ones, so the running sum only rises and
// a saturated sum means the true one is at least 32767, which clamps to
// 255 just the same.
#include <emmintrin.h>

#include <cstring>

#include "libqel6/dsp/vp8_dsp_init.h"
#include "libqel6/dsp/vp8_simd_sse2.h"
#include "libqel6/dsp/vp8_subpixel_filters.h"

namespace qel::dsp {
namespace {

using simd::load16;
using simd::load4;
using simd::load8;
using simd::load_exact;
using simd::store16;
using simd::store4;
using simd::store8;

struct Taps {
  __m128i t[6];
  bool four_tap;  // the odd offsets: outer taps zero
};

Taps make_taps(const int16_t filter[6]) {
  Taps taps;
  for (int k = 0; k < 6; ++k) taps.t[k] = _mm_set1_epi16(filter[k]);
  taps.four_tap = filter[0] == 0 && filter[5] == 0;
  return taps;
}

// Eight outputs from the six 16-bit input vectors sk (sk holds the
// samples at tap k), rounded and shifted but not yet clamped; the pack to
// bytes clamps.
inline __m128i apply_sixtap(__m128i s0, __m128i s1, __m128i s2, __m128i s3, __m128i s4, __m128i s5,
                            const Taps &taps) {
  const __m128i *t = taps.t;
  __m128i sum = _mm_add_epi16(_mm_mullo_epi16(s1, t[1]), _mm_mullo_epi16(s4, t[4]));
  sum = _mm_adds_epi16(sum, _mm_mullo_epi16(s2, t[2]));
  sum = _mm_adds_epi16(sum, _mm_mullo_epi16(s3, t[3]));
  if (!taps.four_tap) {
    sum = _mm_adds_epi16(sum, _mm_mullo_epi16(s0, t[0]));
    sum = _mm_adds_epi16(sum, _mm_mullo_epi16(s5, t[5]));
  }
  sum = _mm_adds_epi16(sum, _mm_set1_epi16(64));
  return _mm_srai_epi16(sum, 7);
}

// Horizontal taps for eight outputs; byte i of v is the sample at i - 2
// from the first output.
inline __m128i sixtap_h8(__m128i v, const Taps &taps) {
  const __m128i z = _mm_setzero_si128();
  return apply_sixtap(_mm_unpacklo_epi8(v, z), _mm_unpacklo_epi8(_mm_srli_si128(v, 1), z),
                      _mm_unpacklo_epi8(_mm_srli_si128(v, 2), z), _mm_unpacklo_epi8(_mm_srli_si128(v, 3), z),
                      _mm_unpacklo_epi8(_mm_srli_si128(v, 4), z), _mm_unpacklo_epi8(_mm_srli_si128(v, 5), z),
                      taps);
}

// Four outputs each of two rows, row a in the low half; byte i of va and
// vb is the sample at i - 2 from the row's first output.
inline __m128i sixtap_h4x2(__m128i va, __m128i vb, const Taps &taps) {
  const __m128i z = _mm_setzero_si128();
#define QEL_PAIR(k) _mm_unpacklo_epi8(_mm_unpacklo_epi32(_mm_srli_si128(va, k), _mm_srli_si128(vb, k)), z)
  const __m128i r = apply_sixtap(QEL_PAIR(0), QEL_PAIR(1), QEL_PAIR(2), QEL_PAIR(3), QEL_PAIR(4), QEL_PAIR(5), taps);
#undef QEL_PAIR
  return r;
}

// Horizontal pass over `rows` rows of W samples; reads columns -2 .. W+2.
// The taps come by value: the stores through dst cannot alias the pass's
// own copy, so they stay in registers rather than being reloaded each row.
template <int W>
void sixtap_h(const uint8_t *src, int src_stride, uint8_t *dst, int dst_stride, int rows,
              const Taps taps) {
  if constexpr (W == 16) {
    for (int y = 0; y < rows; ++y, src += src_stride, dst += dst_stride) {
      const __m128i lo = sixtap_h8(load16(src - 2), taps);                      // columns -2 .. 13
      const __m128i hi = sixtap_h8(_mm_srli_si128(load16(src + 3), 3), taps);   // columns 3 .. 18
      store16(dst, _mm_packus_epi16(lo, hi));
    }
  } else if constexpr (W == 8) {
    for (int y = 0; y < rows; ++y, src += src_stride, dst += dst_stride) {
      const __m128i r = sixtap_h8(load_exact<13>(src - 2), taps);
      store8(dst, _mm_packus_epi16(r, r));
    }
  } else {
    int y = 0;
    for (; y + 1 < rows; y += 2, src += 2 * src_stride, dst += 2 * dst_stride) {
      const __m128i r = sixtap_h4x2(load_exact<9>(src - 2), load_exact<9>(src + src_stride - 2), taps);
      const __m128i p = _mm_packus_epi16(r, r);
      store4(dst, p);
      store4(dst + dst_stride, _mm_srli_si128(p, 4));
    }
    if (y < rows) {
      const __m128i v = load_exact<9>(src - 2);
      const __m128i r = sixtap_h4x2(v, v, taps);
      store4(dst, _mm_packus_epi16(r, r));
    }
  }
}

// A sliding window of six rows of 16 samples for the vertical pass, each
// as two halves of 16-bit samples in named members, which stay in
// registers (an array shifted each row ends up in memory): rows y - 2 ..
// y + 3 of output row y, the last one taken by next().
struct Window16 {
  __m128i l0, l1, l2, l3, l4, l5, h0, h1, h2, h3, h4, h5;
  // Rows -2 .. 2 of src, for output row 0.
  Window16(const uint8_t *src, int stride) {
    const __m128i z = _mm_setzero_si128();
    const __m128i r0 = load16(src - 2 * stride), r1 = load16(src - stride), r2 = load16(src),
                  r3 = load16(src + stride), r4 = load16(src + 2 * stride);
    l0 = _mm_unpacklo_epi8(r0, z), l1 = _mm_unpacklo_epi8(r1, z), l2 = _mm_unpacklo_epi8(r2, z),
    l3 = _mm_unpacklo_epi8(r3, z), l4 = _mm_unpacklo_epi8(r4, z);
    h0 = _mm_unpackhi_epi8(r0, z), h1 = _mm_unpackhi_epi8(r1, z), h2 = _mm_unpackhi_epi8(r2, z),
    h3 = _mm_unpackhi_epi8(r3, z), h4 = _mm_unpackhi_epi8(r4, z);
  }
  // Row y + 3.
  void next(const uint8_t *row) {
    const __m128i z = _mm_setzero_si128(), r5 = load16(row);
    l5 = _mm_unpacklo_epi8(r5, z), h5 = _mm_unpackhi_epi8(r5, z);
  }
  // Output row y, clamped to bytes.
  __m128i filter(const Taps &taps) const {
    return _mm_packus_epi16(apply_sixtap(l0, l1, l2, l3, l4, l5, taps), apply_sixtap(h0, h1, h2, h3, h4, h5, taps));
  }
  // On to output row y + 1.
  void advance() {
    l0 = l1, l1 = l2, l2 = l3, l3 = l4, l4 = l5;
    h0 = h1, h1 = h2, h2 = h3, h3 = h4, h4 = h5;
  }
};

// Vertical pass producing `rows` rows of W samples; reads rows -2 .. rows+2.
// The taps come by value, as for the horizontal pass.
template <int W>
void sixtap_v(const uint8_t *src, int src_stride, uint8_t *dst, int dst_stride, int rows,
              const Taps taps) {
  const __m128i z = _mm_setzero_si128();
  auto row = [&](int r) { return src + r * src_stride; };
  if constexpr (W == 16) {
    Window16 w(src, src_stride);
    for (int y = 0; y < rows; ++y, dst += dst_stride) {
      w.next(row(y + 3));
      store16(dst, w.filter(taps));
      w.advance();
    }
  } else if constexpr (W == 8) {
    __m128i s0 = _mm_unpacklo_epi8(load8(row(-2)), z), s1 = _mm_unpacklo_epi8(load8(row(-1)), z),
            s2 = _mm_unpacklo_epi8(load8(row(0)), z), s3 = _mm_unpacklo_epi8(load8(row(1)), z),
            s4 = _mm_unpacklo_epi8(load8(row(2)), z);
    for (int y = 0; y < rows; ++y, dst += dst_stride) {
      const __m128i s5 = _mm_unpacklo_epi8(load8(row(y + 3)), z);
      const __m128i r = apply_sixtap(s0, s1, s2, s3, s4, s5, taps);
      store8(dst, _mm_packus_epi16(r, r));
      s0 = s1, s1 = s2, s2 = s3, s3 = s4, s4 = s5;
    }
  } else {
    // Two output rows at a time: tap k of rows y and y + 1 reads rows
    // y - 2 + k and y - 1 + k, side by side in one vector.
    auto pair = [&](int r) { return _mm_unpacklo_epi8(_mm_unpacklo_epi32(load4(row(r)), load4(row(r + 1))), z); };
    for (int y = 0; y < rows; y += 2, dst += 2 * dst_stride) {
      const __m128i p = _mm_packus_epi16(
          apply_sixtap(pair(y - 2), pair(y - 1), pair(y), pair(y + 1), pair(y + 2), pair(y + 3), taps), z);
      store4(dst, p);
      store4(dst + dst_stride, _mm_srli_si128(p, 4));
    }
  }
}

template <int W, int H>
void copy_block(const uint8_t *src, int src_stride, uint8_t *dst, int dst_stride) {
  for (int y = 0; y < H; ++y) std::memcpy(dst + y * dst_stride, src + y * src_stride, W);
}

template <int W, int H>
void sixtap_sse2(const uint8_t *src, int src_stride, int mx, int my, uint8_t *dst,
                 int dst_stride) {
  if (mx == 0 && my == 0) {
    copy_block<W, H>(src, src_stride, dst, dst_stride);
  } else if (my == 0) {
    sixtap_h<W>(src, src_stride, dst, dst_stride, H, make_taps(kVp8SixtapFilters[mx]));
  } else if (mx == 0) {
    sixtap_v<W>(src, src_stride, dst, dst_stride, H, make_taps(kVp8SixtapFilters[my]));
  } else {
    alignas(16) uint8_t tmp[(H + 5) * W];
    sixtap_h<W>(src - 2 * src_stride, src_stride, tmp, W, H + 5, make_taps(kVp8SixtapFilters[mx]));
    sixtap_v<W>(tmp + 2 * W, W, dst, dst_stride, H, make_taps(kVp8SixtapFilters[my]));
  }
}

// Bilinear: (a * s0 + b * s1 + 64) >> 7 with a + b = 128 stays below
// 32768, so plain 16-bit arithmetic is exact and needs no clamp.
struct BilinearTaps {
  __m128i a, b;
};

BilinearTaps make_bilinear(int offset) {
  return {_mm_set1_epi16(kVp8BilinearFilters[offset][2]), _mm_set1_epi16(kVp8BilinearFilters[offset][3])};
}

inline __m128i apply_bilinear(__m128i s0, __m128i s1, const BilinearTaps &t) {
  const __m128i sum = _mm_add_epi16(_mm_mullo_epi16(s0, t.a), _mm_mullo_epi16(s1, t.b));
  return _mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(64)), 7);
}

// `next` is the distance to the second tap's sample: 1 horizontally, the
// stride vertically. Reads the W x rows block and the samples one `next`
// beyond each.
template <int W>
void bilinear_pass(const uint8_t *src, int src_stride, int next, uint8_t *dst, int dst_stride,
                   int rows, const BilinearTaps &t) {
  const __m128i z = _mm_setzero_si128();
  if constexpr (W == 16) {
    for (int y = 0; y < rows; ++y, src += src_stride, dst += dst_stride) {
      const __m128i a = load16(src), b = load16(src + next);
      const __m128i lo = apply_bilinear(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z), t);
      const __m128i hi = apply_bilinear(_mm_unpackhi_epi8(a, z), _mm_unpackhi_epi8(b, z), t);
      store16(dst, _mm_packus_epi16(lo, hi));
    }
  } else if constexpr (W == 8) {
    for (int y = 0; y < rows; ++y, src += src_stride, dst += dst_stride) {
      const __m128i r = apply_bilinear(_mm_unpacklo_epi8(load8(src), z), _mm_unpacklo_epi8(load8(src + next), z), t);
      store8(dst, _mm_packus_epi16(r, r));
    }
  } else {
    int y = 0;
    for (; y + 1 < rows; y += 2, src += 2 * src_stride, dst += 2 * dst_stride) {
      const __m128i a = _mm_unpacklo_epi32(load4(src), load4(src + src_stride));
      const __m128i b = _mm_unpacklo_epi32(load4(src + next), load4(src + src_stride + next));
      const __m128i p = _mm_packus_epi16(apply_bilinear(_mm_unpacklo_epi8(a, z), _mm_unpacklo_epi8(b, z), t), z);
      store4(dst, p);
      store4(dst + dst_stride, _mm_srli_si128(p, 4));
    }
    if (y < rows) {
      const __m128i r = apply_bilinear(_mm_unpacklo_epi8(load4(src), z), _mm_unpacklo_epi8(load4(src + next), z), t);
      store4(dst, _mm_packus_epi16(r, r));
    }
  }
}

template <int W, int H>
void bilinear_sse2(const uint8_t *src, int src_stride, int mx, int my, uint8_t *dst,
                   int dst_stride) {
  if (mx == 0 && my == 0) {
    copy_block<W, H>(src, src_stride, dst, dst_stride);
  } else if (my == 0) {
    bilinear_pass<W>(src, src_stride, 1, dst, dst_stride, H, make_bilinear(mx));
  } else if (mx == 0) {
    bilinear_pass<W>(src, src_stride, src_stride, dst, dst_stride, H, make_bilinear(my));
  } else {
    alignas(16) uint8_t tmp[(H + 1) * W];
    bilinear_pass<W>(src, src_stride, 1, tmp, W, H + 1, make_bilinear(mx));
    bilinear_pass<W>(tmp, W, W, dst, dst_stride, H, make_bilinear(my));
  }
}

void sixtap_uv8x8_sse2(const uint8_t *src_u, const uint8_t *src_v, int src_stride, int mx, int my,
                       uint8_t *dst_u, uint8_t *dst_v, int dst_stride) {
  sixtap_sse2<8, 8>(src_u, src_stride, mx, my, dst_u, dst_stride);
  sixtap_sse2<8, 8>(src_v, src_stride, mx, my, dst_v, dst_stride);
}

void sixtap_h16_sse2(const uint8_t *src, int src_stride, int mx, uint8_t *dst, int dst_stride, int rows) {
  sixtap_h<16>(src, src_stride, dst, dst_stride, rows, make_taps(kVp8SixtapFilters[mx]));
}

void sixtap_v16_sse2(const uint8_t *src, int src_stride, int my, uint8_t *dst, int dst_stride, int rows) {
  sixtap_v<16>(src, src_stride, dst, dst_stride, rows, make_taps(kVp8SixtapFilters[my]));
}

// The vertical pass of sixtap_v<16> at N offsets over one window of rows,
// each output row measured against the block rows it is asked against.
template <int N>
void sixtap_v16_sads_n(const uint8_t *src, int src_stride, const int *my, const int *which,
                       const uint8_t *block, int block_stride, uint32_t *sads) {
  Taps taps[N];
  __m128i here[N], lower[N];  // the SADs at rows 0..15 and at rows 1..16
  bool want_lower = false;
  for (int k = 0; k < N; ++k) {
    taps[k] = make_taps(kVp8SixtapFilters[my[k]]);
    here[k] = lower[k] = _mm_setzero_si128();
    want_lower |= (which[k] & 2) != 0;
  }
  const __m128i z = _mm_setzero_si128();
  Window16 w(src, src_stride);
  const int rows = want_lower ? 17 : 16;
  __m128i above = z;  // block row y - 1
  for (int y = 0; y < rows; ++y) {
    w.next(src + (y + 3) * src_stride);
    const __m128i at = y < 16 ? load16(block + y * block_stride) : z;
    for (int k = 0; k < N; ++k) {
      const __m128i p = w.filter(taps[k]);
      if ((which[k] & 1) && y < 16) here[k] = _mm_add_epi64(here[k], _mm_sad_epu8(p, at));
      if ((which[k] & 2) && y > 0) lower[k] = _mm_add_epi64(lower[k], _mm_sad_epu8(p, above));
    }
    above = at;
    w.advance();
  }
  auto total = [](__m128i v) {
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_add_epi64(v, _mm_unpackhi_epi64(v, v))));
  };
  for (int k = 0; k < N; ++k) {
    if (which[k] & 1) sads[2 * k] = total(here[k]);
    if (which[k] & 2) sads[2 * k + 1] = total(lower[k]);
  }
}

void sixtap_v16_sads_sse2(const uint8_t *src, int src_stride, const int *my, const int *which, int count,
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

void vp8_subpixel_init_sse2(Vp8Dsp &dsp) {
  dsp.sixtap_h16 = sixtap_h16_sse2;
  dsp.sixtap_v16 = sixtap_v16_sse2;
  dsp.sixtap_v16_sads = sixtap_v16_sads_sse2;
  dsp.sixtap_uv8x8 = sixtap_uv8x8_sse2;
  dsp.sixtap[kVp8Block16x16] = sixtap_sse2<16, 16>;
  dsp.sixtap[kVp8Block8x8] = sixtap_sse2<8, 8>;
  dsp.sixtap[kVp8Block8x4] = sixtap_sse2<8, 4>;
  dsp.sixtap[kVp8Block4x4] = sixtap_sse2<4, 4>;
  dsp.bilinear[kVp8Block16x16] = bilinear_sse2<16, 16>;
  dsp.bilinear[kVp8Block8x8] = bilinear_sse2<8, 8>;
  dsp.bilinear[kVp8Block8x4] = bilinear_sse2<8, 4>;
  dsp.bilinear[kVp8Block4x4] = bilinear_sse2<4, 4>;
}

}  // namespace qel::dsp
