// SSE2 versions of the VP9 inverse transforms for 8-bit pictures.
//
// From 8x8 up, eight transforms run side by side, one per 16-bit lane
// (4x4 blocks have their own version below): the row pass takes eight rows
// at a time (their coefficients transposed so that a
// vector holds one coefficient index of eight rows), the column pass eight
// columns at a time straight from the row pass's row-major results. A
// group of eight rows whose coefficients are all zero gives zeros without
// a transform, and a block with only a DC coefficient (eob 1, DCT both
// ways) is one constant added to every sample.
//
// The final rounding is done as ((x >> (shift - 1)) + 1) >> 1, equal to
// (x + half) >> shift without leaving 16 bits, and the residue is added to
// the prediction with saturation, which the clip to 0..255 makes exact.
#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "libqel6/dsp/vp9_dsp_init.h"
#include "libqel6/dsp/vp9_inv_txfm_sse2.h"

namespace qel::dsp {
namespace {

struct Sse2Ops {
  using V = __m128i;
  struct W {
    __m128i lo, hi;
  };
  static V add(V a, V b) { return _mm_add_epi16(a, b); }
  static V sub(V a, V b) { return _mm_sub_epi16(a, b); }
  static V neg(V a) { return _mm_sub_epi16(_mm_setzero_si128(), a); }
  static W mul(V a, V b, int ka, int kb) {
    const __m128i k = _mm_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(ka) |
                                                          (static_cast<uint32_t>(static_cast<uint16_t>(kb)) << 16)));
    return {_mm_madd_epi16(_mm_unpacklo_epi16(a, b), k), _mm_madd_epi16(_mm_unpackhi_epi16(a, b), k)};
  }
  static W wadd(W x, W y) { return {_mm_add_epi32(x.lo, y.lo), _mm_add_epi32(x.hi, y.hi)}; }
  static W wsub(W x, W y) { return {_mm_sub_epi32(x.lo, y.lo), _mm_sub_epi32(x.hi, y.hi)}; }
  static V round(W x) {
    const __m128i r = _mm_set1_epi32(1 << 13);
    // Shift, then keep the low 16 bits of each lane (sign-extended, so the
    // saturating pack cannot change them).
    __m128i lo = _mm_srai_epi32(_mm_add_epi32(x.lo, r), 14);
    __m128i hi = _mm_srai_epi32(_mm_add_epi32(x.hi, r), 14);
    lo = _mm_srai_epi32(_mm_slli_epi32(lo, 16), 16);
    hi = _mm_srai_epi32(_mm_slli_epi32(hi, 16), 16);
    return _mm_packs_epi32(lo, hi);
  }
};

using Tx = Vp9Txfm<Sse2Ops>;
using Transform = void (*)(const __m128i *in, __m128i *out);

// 8x8 and larger.
template <int n, int kShift, Transform kRow, Transform kCol, bool kDctDct>
void inv_txfm_add_sse2(const int32_t *coeffs, uint8_t *dst, ptrdiff_t stride, int eob, int) {
  static_assert(n >= 8, "eight lanes");
  if (kDctDct && eob == 1) {
    dc_only<n, kShift>(coeffs[0], dst, stride);
    return;
  }
  alignas(16) int16_t mid[n * n];

  // Row pass, eight rows at a time.
  for (int r0 = 0; r0 < n; r0 += 8) {
    __m128i v[n];
    __m128i any = _mm_setzero_si128();
    for (int c0 = 0; c0 < n; c0 += 8) {
      __m128i t[8];
      #pragma GCC unroll 16
      for (int k = 0; k < 8; ++k) {
        t[k] = load_coeffs8(coeffs + (r0 + k) * n + c0);
        any = _mm_or_si128(any, t[k]);
      }
      transpose8x8(t);
      #pragma GCC unroll 16
      for (int j = 0; j < 8; ++j) v[c0 + j] = t[j];
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(any, _mm_setzero_si128())) == 0xffff) {
      std::memset(mid + r0 * n, 0, sizeof(int16_t) * 8 * n);
      continue;
    }
    __m128i out[n];
    kRow(v, out);
    for (int c0 = 0; c0 < n; c0 += 8) {
      __m128i t[8];
      #pragma GCC unroll 16
      for (int j = 0; j < 8; ++j) t[j] = out[c0 + j];
      transpose8x8(t);
      #pragma GCC unroll 16
      for (int k = 0; k < 8; ++k) _mm_store_si128(reinterpret_cast<__m128i *>(mid + (r0 + k) * n + c0), t[k]);
    }
  }

  // Column pass, eight columns at a time.
  for (int c0 = 0; c0 < n; c0 += 8) {
    __m128i v[n], out[n];
    #pragma GCC unroll 16
    for (int i = 0; i < n; ++i) v[i] = _mm_load_si128(reinterpret_cast<const __m128i *>(mid + i * n + c0));
    kCol(v, out);
    #pragma GCC unroll 16
    for (int i = 0; i < n; ++i) add8(dst + i * stride + c0, final_round<kShift>(out[i]));
  }
}

// 4x4 blocks: a whole block is two vectors, [a | b] and [c | d] holding
// four 4-lane vectors, so both passes work on all eight lanes. Coefficient
// pairs (0, 2) and (1, 3) of every row meet their constants in one pmaddwd
// each.
inline __m128i pair(int a, int b) {
  return _mm_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(a) | (static_cast<uint32_t>(static_cast<uint16_t>(b)) << 16)));
}
inline __m128i round14(__m128i x) {
  const __m128i r = _mm_srai_epi32(_mm_add_epi32(x, _mm_set1_epi32(1 << 13)), 14);
  return _mm_srai_epi32(_mm_slli_epi32(r, 16), 16);
}
// [x0 | x1], [x2 | x3] -> the same layout of the transposed 4x4 block.
inline void transpose4x4(__m128i &v01, __m128i &v23) {
  const __m128i a = _mm_unpacklo_epi16(v01, v23), b = _mm_unpackhi_epi16(v01, v23);
  v01 = _mm_unpacklo_epi16(a, b);
  v23 = _mm_unpackhi_epi16(a, b);
}
// The 1-D transform of four vectors in[0..3] held as [in0 | in1], [in2 | in3].
template <bool kAdst>
inline void transform4(__m128i &v01, __m128i &v23) {
  const __m128i lo = _mm_unpacklo_epi16(v01, v23);  // (in0, in2) per lane
  const __m128i hi = _mm_unpackhi_epi16(v01, v23);  // (in1, in3) per lane
  if (kAdst) {
    const int s1 = kVp9SinPi1_9, s2 = kVp9SinPi2_9, s3 = kVp9SinPi3_9, s4 = kVp9SinPi4_9;
    auto out = [&](int a, int b, int c, int d) {
      return round14(_mm_add_epi32(_mm_madd_epi16(lo, pair(a, b)), _mm_madd_epi16(hi, pair(c, d))));
    };
    v01 = _mm_packs_epi32(out(s1, s4, s3, s2), out(s2, -s1, s3, -s4));
    v23 = _mm_packs_epi32(out(s3, -s3, 0, s3), out(s1 + s2, s4 - s1, -s3, s2 - s4));
  } else {
    const int c8 = kVp9Cos64[8], c16 = kVp9Cos64[16], c24 = kVp9Cos64[24];
    const __m128i s01 = _mm_packs_epi32(round14(_mm_madd_epi16(lo, pair(c16, c16))),
                                        round14(_mm_madd_epi16(lo, pair(c16, -c16))));
    const __m128i s32 = _mm_packs_epi32(round14(_mm_madd_epi16(hi, pair(c8, c24))),
                                        round14(_mm_madd_epi16(hi, pair(c24, -c8))));
    v01 = _mm_add_epi16(s01, s32);                          // [s0 + s3 | s1 + s2]
    v23 = _mm_shuffle_epi32(_mm_sub_epi16(s01, s32), 0x4e);  // [s1 - s2 | s0 - s3]
  }
}

template <bool kColAdst, bool kRowAdst>
void inv_txfm4x4_add_sse2(const int32_t *coeffs, uint8_t *dst, ptrdiff_t stride, int eob, int) {
  if (!kColAdst && !kRowAdst && eob == 1) {
    dc_only<4, 4>(coeffs[0], dst, stride);
    return;
  }
  __m128i v01 = _mm_packs_epi32(wrap16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(coeffs))),
                                wrap16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(coeffs + 4))));
  __m128i v23 = _mm_packs_epi32(wrap16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(coeffs + 8))),
                                wrap16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(coeffs + 12))));
  transpose4x4(v01, v23);  // lanes are rows: [coefficient 0 | 1], [2 | 3]
  transform4<kRowAdst>(v01, v23);
  transpose4x4(v01, v23);  // lanes are columns: [row 0 | 1], [2 | 3]
  transform4<kColAdst>(v01, v23);
  const __m128i r01 = final_round<4>(v01), r23 = final_round<4>(v23);
  const __m128i zero = _mm_setzero_si128();
  auto rows = [&](uint8_t *d, __m128i residue) {
    int32_t a, b;
    std::memcpy(&a, d, 4);
    std::memcpy(&b, d + stride, 4);
    const __m128i p = _mm_unpacklo_epi8(_mm_unpacklo_epi32(_mm_cvtsi32_si128(a), _mm_cvtsi32_si128(b)), zero);
    const __m128i v = _mm_packus_epi16(_mm_adds_epi16(p, residue), zero);
    a = _mm_cvtsi128_si32(v);
    b = _mm_cvtsi128_si32(_mm_srli_si128(v, 4));
    std::memcpy(d, &a, 4);
    std::memcpy(d + stride, &b, 4);
  };
  rows(dst, r01);
  rows(dst + 2 * stride, r23);
}

template <int kTxSize>
void fill_size(Vp9DspTable<uint8_t> &t) {
  constexpr int n = 4 << kTxSize;
  constexpr int shift = kTxSize == 1 ? 5 : 6;
  constexpr Transform dct = kTxSize == 1 ? Tx::idct8 : kTxSize == 2 ? Tx::idct16 : Tx::idct32;
  constexpr Transform adst = kTxSize == 1 ? Tx::iadst8 : kTxSize == 2 ? Tx::iadst16 : Tx::idct32;
  t.inv_txfm_add[kTxSize][kVp9DctDct] = inv_txfm_add_sse2<n, shift, dct, dct, true>;
  // The first word names the column transform, the second the row one.
  t.inv_txfm_add[kTxSize][kVp9AdstDct] = inv_txfm_add_sse2<n, shift, dct, adst, false>;
  t.inv_txfm_add[kTxSize][kVp9DctAdst] = inv_txfm_add_sse2<n, shift, adst, dct, false>;
  t.inv_txfm_add[kTxSize][kVp9AdstAdst] = inv_txfm_add_sse2<n, shift, adst, adst, false>;
}

}  // namespace

void vp9_inv_txfm_init_sse2(Vp9Dsp &dsp) {
  auto &t4 = dsp.low.inv_txfm_add[kVp9Tx4x4];
  t4[kVp9DctDct] = inv_txfm4x4_add_sse2<false, false>;
  t4[kVp9AdstDct] = inv_txfm4x4_add_sse2<true, false>;
  t4[kVp9DctAdst] = inv_txfm4x4_add_sse2<false, true>;
  t4[kVp9AdstAdst] = inv_txfm4x4_add_sse2<true, true>;
  fill_size<kVp9Tx8x8>(dsp.low);
  fill_size<kVp9Tx16x16>(dsp.low);
  fill_size<kVp9Tx32x32>(dsp.low);
}

}  // namespace qel::dsp
