// SSE2 versions of the VP9 inverse transforms on 32-bit lanes: the DCTs and
// ADSTs of 10- and 12-bit pictures (the 16-bit table at any depth), four
// transforms side by side with the shared butterflies, and the lossless
// Walsh-Hadamard of both sample types.
//
// Deeper pictures keep 32-bit values whose products with the 14-bit
// constants need up to 46 bits, and SSE2 has no signed 32x32-bit multiply.
// So each value a is split into its high and low 16 bits, a = ah * 2^16 +
// al, and pmaddwd forms H = ah * ka + bh * kb and L = al * ka + bl * kb
// (al read as signed; a carry term C = ka * [al >= 2^15] + kb * [bl >= 2^15]
// restores the unsigned al). The rounded rotation is then
//   (H * 2^16 + C * 2^16 + L + 2^13) >> 14 = (H + C) * 4 + ((L + 2^13) >> 14)
// exactly, and wrapping to 32 bits is the reference's wrap. L of up to four
// products stays inside 32 bits because no constant reaches 2^14 (bar
// cos(0), which no butterfly uses). So every input, valid or not, gives
// the reference's result.
#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "libqel6/dsp/vp9_dsp_init.h"
#include "libqel6/dsp/vp9_inv_txfm_simd.h"

namespace qel::dsp {
namespace {

struct Sse2HighOps {
  using V = __m128i;  // four int32 lanes
  struct W {
    __m128i lh01, lh23;  // L and H of lanes 0, 1 and of lanes 2, 3, interleaved
    __m128i carry;       // C per lane
  };
  static V add(V a, V b) { return _mm_add_epi32(a, b); }
  static V sub(V a, V b) { return _mm_sub_epi32(a, b); }
  static V neg(V a) { return _mm_sub_epi32(_mm_setzero_si128(), a); }
  static W mul(V a, V b, int ka, int kb) {
    const __m128i k = _mm_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(ka) |
                                                          (static_cast<uint32_t>(static_cast<uint16_t>(kb)) << 16)));
    const __m128i top_a = _mm_srai_epi32(_mm_slli_epi32(a, 16), 31);
    const __m128i top_b = _mm_srai_epi32(_mm_slli_epi32(b, 16), 31);
    const __m128i carry = _mm_add_epi32(_mm_and_si128(top_a, _mm_set1_epi32(ka)),
                                        _mm_and_si128(top_b, _mm_set1_epi32(kb)));
    return {_mm_madd_epi16(_mm_unpacklo_epi16(a, b), k), _mm_madd_epi16(_mm_unpackhi_epi16(a, b), k), carry};
  }
  static W wadd(W x, W y) {
    return {_mm_add_epi32(x.lh01, y.lh01), _mm_add_epi32(x.lh23, y.lh23), _mm_add_epi32(x.carry, y.carry)};
  }
  static W wsub(W x, W y) {
    return {_mm_sub_epi32(x.lh01, y.lh01), _mm_sub_epi32(x.lh23, y.lh23), _mm_sub_epi32(x.carry, y.carry)};
  }
  static V round(W x) {
    const __m128 a = _mm_castsi128_ps(x.lh01), b = _mm_castsi128_ps(x.lh23);
    const __m128i low = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i high = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    return _mm_add_epi32(_mm_slli_epi32(_mm_add_epi32(high, x.carry), 2),
                         _mm_srai_epi32(_mm_add_epi32(low, _mm_set1_epi32(1 << 13)), 14));
  }
};

using Tx = Vp9Txfm<Sse2HighOps>;
using Transform = void (*)(const __m128i *in, __m128i *out);

// Transposes the 4x4 block of 32-bit lanes r[0..3] in place.
inline void transpose4x4(__m128i *r) {
  const __m128i t0 = _mm_unpacklo_epi32(r[0], r[1]), t1 = _mm_unpackhi_epi32(r[0], r[1]);
  const __m128i t2 = _mm_unpacklo_epi32(r[2], r[3]), t3 = _mm_unpackhi_epi32(r[2], r[3]);
  r[0] = _mm_unpacklo_epi64(t0, t2);
  r[1] = _mm_unpackhi_epi64(t0, t2);
  r[2] = _mm_unpacklo_epi64(t1, t3);
  r[3] = _mm_unpackhi_epi64(t1, t3);
}

inline __m128i load4(const int32_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
inline void store4(int32_t *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }

// Adds four residues to the samples at d, clipped to 0..max. Residues
// saturated to 16 bits give the same clipped sums (samples are below 2^12).
inline void add4_high(uint16_t *d, __m128i residue, __m128i max) {
  const __m128i r = _mm_packs_epi32(residue, residue);
  __m128i v = _mm_adds_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(d)), r);
  v = _mm_min_epi16(_mm_max_epi16(v, _mm_setzero_si128()), max);
  _mm_storel_epi64(reinterpret_cast<__m128i *>(d), v);
}

template <int n, int kShift, Transform kRow, Transform kCol, bool kDctDct>
void inv_txfm_add_high_sse2(const int32_t *coeffs, uint16_t *dst, ptrdiff_t stride, int eob, int bd) {
  const __m128i max = _mm_set1_epi16(static_cast<int16_t>((1 << bd) - 1));
  if (kDctDct && eob == 1) {
    // Two rotations by cos(pi/4) with the 32-bit wrap, then the rounding.
    const int64_t c16 = kVp9Cos64[16];
    const int64_t a = static_cast<int32_t>((coeffs[0] * c16 + (1 << 13)) >> 14);
    const int64_t b = static_cast<int32_t>((a * c16 + (1 << 13)) >> 14);
    const __m128i r = _mm_set1_epi32(static_cast<int32_t>((b + (1 << (kShift - 1))) >> kShift));
    for (int i = 0; i < n; ++i)
      #pragma GCC unroll 16
      for (int c = 0; c < n; c += 4) add4_high(dst + i * stride + c, r, max);
    return;
  }
  alignas(16) int32_t mid[n * n];

  // Row pass, four rows at a time: 4x4 tiles transposed so that a vector
  // holds one coefficient index of the four rows.
  for (int r0 = 0; r0 < n; r0 += 4) {
    __m128i v[n];
    __m128i any = _mm_setzero_si128();
    for (int c0 = 0; c0 < n; c0 += 4) {
      __m128i *t = v + c0;
      #pragma GCC unroll 16
      for (int k = 0; k < 4; ++k) {
        t[k] = load4(coeffs + (r0 + k) * n + c0);
        any = _mm_or_si128(any, t[k]);
      }
      transpose4x4(t);
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(any, _mm_setzero_si128())) == 0xffff) {
      std::memset(mid + r0 * n, 0, sizeof(int32_t) * 4 * n);
      continue;
    }
    __m128i out[n];
    kRow(v, out);
    for (int c0 = 0; c0 < n; c0 += 4) {
      transpose4x4(out + c0);
      #pragma GCC unroll 16
      for (int k = 0; k < 4; ++k) store4(mid + (r0 + k) * n + c0, out[c0 + k]);
    }
  }

  // Column pass, four columns at a time.
  const __m128i one = _mm_set1_epi32(1);
  for (int c0 = 0; c0 < n; c0 += 4) {
    __m128i v[n], out[n];
    #pragma GCC unroll 16
    for (int i = 0; i < n; ++i) v[i] = load4(mid + i * n + c0);
    kCol(v, out);
    for (int i = 0; i < n; ++i) {
      // (x + half) >> shift without leaving 32 bits.
      const __m128i residue = _mm_srai_epi32(_mm_add_epi32(_mm_srai_epi32(out[i], kShift - 1), one), 1);
      add4_high(dst + i * stride + c0, residue, max);
    }
  }
}

template <int kTxSize>
void fill_size(Vp9DspTable<uint16_t> &t) {
  constexpr int n = 4 << kTxSize;
  constexpr int shift = kTxSize == 0 ? 4 : (kTxSize == 1 ? 5 : 6);
  constexpr Transform dct = kTxSize == 0 ? Tx::idct4 : kTxSize == 1 ? Tx::idct8 : kTxSize == 2 ? Tx::idct16 : Tx::idct32;
  constexpr Transform adst = kTxSize == 0 ? Tx::iadst4 : kTxSize == 1 ? Tx::iadst8 : kTxSize == 2 ? Tx::iadst16 : Tx::idct32;
  t.inv_txfm_add[kTxSize][kVp9DctDct] = inv_txfm_add_high_sse2<n, shift, dct, dct, true>;
  // The first word names the column transform, the second the row one.
  t.inv_txfm_add[kTxSize][kVp9AdstDct] = inv_txfm_add_high_sse2<n, shift, dct, adst, false>;
  t.inv_txfm_add[kTxSize][kVp9DctAdst] = inv_txfm_add_high_sse2<n, shift, adst, dct, false>;
  t.inv_txfm_add[kTxSize][kVp9AdstAdst] = inv_txfm_add_high_sse2<n, shift, adst, adst, false>;
}

// ---- Walsh-Hadamard -----------------------------------------------------------

// What a stage stores: the low 16 bits (sign-extended) for 8-bit pictures,
// all 32 for deeper ones.
template <bool kWide>
inline __m128i wrap(__m128i x) {
  return kWide ? x : _mm_srai_epi32(_mm_slli_epi32(x, 16), 16);
}

// The 1-D Walsh-Hadamard of four vectors (lane by lane), inputs shifted
// right by `shift` first:
//   a += c, d -= b, e = (a - d) >> 1, b = e - b, c = e - c, a -= b, d += c.
// Everything but the halving is exact modulo 2^32. With 16-bit inputs
// (8-bit pictures, or the shifted rows) a - d fits 32 bits; 32-bit inputs
// may need 34, so there the halving adds the halves of the four terms and
// then half of the sum of their low bits, which is the same value.
template <bool kWide>
inline void iwht4(__m128i *v, int shift) {
  __m128i a = _mm_srai_epi32(v[0], shift), c = _mm_srai_epi32(v[1], shift);
  __m128i d = _mm_srai_epi32(v[2], shift), b = _mm_srai_epi32(v[3], shift);
  __m128i e;
  if (kWide && shift == 0) {
    const __m128i one = _mm_set1_epi32(1);
    const __m128i halves = _mm_add_epi32(_mm_add_epi32(_mm_srai_epi32(a, 1), _mm_srai_epi32(c, 1)),
                                         _mm_sub_epi32(_mm_srai_epi32(b, 1), _mm_srai_epi32(d, 1)));
    const __m128i bits = _mm_add_epi32(_mm_add_epi32(_mm_and_si128(a, one), _mm_and_si128(c, one)),
                                       _mm_sub_epi32(_mm_and_si128(b, one), _mm_and_si128(d, one)));
    e = _mm_add_epi32(halves, _mm_srai_epi32(bits, 1));
    a = _mm_add_epi32(a, c);
    d = _mm_sub_epi32(d, b);
  } else {
    a = _mm_add_epi32(a, c);
    d = _mm_sub_epi32(d, b);
    e = _mm_srai_epi32(_mm_sub_epi32(a, d), 1);
  }
  b = _mm_sub_epi32(e, b);
  c = _mm_sub_epi32(e, c);
  a = _mm_sub_epi32(a, b);
  d = _mm_add_epi32(d, c);
  v[0] = wrap<kWide>(a);
  v[1] = wrap<kWide>(b);
  v[2] = wrap<kWide>(c);
  v[3] = wrap<kWide>(d);
}

// Four residues (32-bit lanes) added to four 8-bit samples, clipped.
inline void add4_low(uint8_t *d, __m128i residue) {
  const __m128i zero = _mm_setzero_si128();
  int32_t x;
  std::memcpy(&x, d, 4);
  const __m128i pixels = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(x), zero), zero);
  const __m128i v = _mm_packs_epi32(_mm_add_epi32(pixels, residue), zero);
  x = _mm_cvtsi128_si32(_mm_packus_epi16(v, v));
  std::memcpy(d, &x, 4);
}

// Rows (with the input shift), then columns; the residue is added with no
// final rounding.
template <typename Pixel>
void iwht4x4_add_sse2(const int32_t *coeffs, Pixel *dst, ptrdiff_t stride, int, int bd) {
  constexpr bool kWide = sizeof(Pixel) == 2;
  __m128i v[4];
  #pragma GCC unroll 16
  for (int i = 0; i < 4; ++i) v[i] = wrap<kWide>(load4(coeffs + 4 * i));
  transpose4x4(v);  // lanes are rows
  iwht4<kWide>(v, 2);
  transpose4x4(v);  // lanes are columns
  iwht4<kWide>(v, 0);
  #pragma GCC unroll 16
  for (int i = 0; i < 4; ++i) {
    if constexpr (kWide) {
      add4_high(dst + i * stride, v[i], _mm_set1_epi16(static_cast<int16_t>((1 << bd) - 1)));
    } else {
      add4_low(dst + i * stride, v[i]);
    }
  }
}

}  // namespace

void vp9_inv_txfm_high_init_sse2(Vp9Dsp &dsp) {
  fill_size<kVp9Tx4x4>(dsp.high);
  fill_size<kVp9Tx8x8>(dsp.high);
  fill_size<kVp9Tx16x16>(dsp.high);
  fill_size<kVp9Tx32x32>(dsp.high);
  dsp.low.iwht4x4_add = iwht4x4_add_sse2<uint8_t>;
  dsp.high.iwht4x4_add = iwht4x4_add_sse2<uint16_t>;
}

}  // namespace qel::dsp
