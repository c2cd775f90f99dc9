// AVX2 versions of the 16x16 and 32x32 VP9 inverse transforms for 8-bit
// pictures: the SSE2 scheme with sixteen transforms side by side (the
// smaller sizes keep their SSE2 versions). The row pass loads and
// transposes two 8-row tiles and puts them in the two 128-bit halves; the
// in-lane unpacks and packs of AVX2 keep every lane in place, so the
// butterflies are the shared 16-bit-lane ones.
#include <immintrin.h>

#include "libqel6/dsp/vp9_dsp_init.h"
#include "libqel6/dsp/vp9_inv_txfm_sse2.h"

namespace qel::dsp {
namespace {

struct Avx2Ops {
  using V = __m256i;
  struct W {
    __m256i lo, hi;
  };
  static V add(V a, V b) { return _mm256_add_epi16(a, b); }
  static V sub(V a, V b) { return _mm256_sub_epi16(a, b); }
  static V neg(V a) { return _mm256_sub_epi16(_mm256_setzero_si256(), a); }
  static W mul(V a, V b, int ka, int kb) {
    const __m256i k = _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(ka) |
                                                             (static_cast<uint32_t>(static_cast<uint16_t>(kb)) << 16)));
    return {_mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), k), _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), k)};
  }
  // a * k rounded as round(mul(a, 0, k, 0)) rounds it: (a * 2k + 2^14) >> 15
  // is (a * k + 2^13) >> 14, and 2k fits 16 bits for every k below 2^14.
  static V mulr(V a, int k) { return _mm256_mulhrs_epi16(a, _mm256_set1_epi16(static_cast<int16_t>(2 * k))); }
  static W wadd(W x, W y) { return {_mm256_add_epi32(x.lo, y.lo), _mm256_add_epi32(x.hi, y.hi)}; }
  static W wsub(W x, W y) { return {_mm256_sub_epi32(x.lo, y.lo), _mm256_sub_epi32(x.hi, y.hi)}; }
  static V round(W x) {
    const __m256i r = _mm256_set1_epi32(1 << 13);
    __m256i lo = _mm256_srai_epi32(_mm256_add_epi32(x.lo, r), 14);
    __m256i hi = _mm256_srai_epi32(_mm256_add_epi32(x.hi, r), 14);
    lo = _mm256_srai_epi32(_mm256_slli_epi32(lo, 16), 16);
    hi = _mm256_srai_epi32(_mm256_slli_epi32(hi, 16), 16);
    return _mm256_packs_epi32(lo, hi);
  }
};

using Tx = Vp9Txfm<Avx2Ops>;
using Transform = void (*)(const __m256i *in, __m256i *out);

template <int kShift>
inline __m256i final_round16(__m256i x) {
  return _mm256_srai_epi16(_mm256_add_epi16(_mm256_srai_epi16(x, kShift - 1), _mm256_set1_epi16(1)), 1);
}

inline void add16(uint8_t *d, __m256i residue) {
  const __m256i p = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(d)));
  const __m256i v = _mm256_adds_epi16(p, residue);
  _mm_storeu_si128(reinterpret_cast<__m128i *>(d),
                   _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
}

template <int n, int kShift, Transform kRow, Transform kCol, bool kDctDct>
void inv_txfm_add_avx2(const int32_t *coeffs, uint8_t *dst, ptrdiff_t stride, int eob, int) {
  static_assert(n >= 16, "16 lanes");
  if (kDctDct && eob == 1) {
    dc_only<n, kShift>(coeffs[0], dst, stride);
    return;
  }
  alignas(32) int16_t mid[n * n];
  // The 32x32 scan leaves the top-left 8x8 coefficients only after 34
  // positions and the top-left 16x16 only after 135: with a smaller eob
  // the coefficients outside are zero, and are neither loaded nor
  // transposed.
  const int extent = n == 32 ? (eob <= 34 ? 8 : eob <= 135 ? 16 : 32) : n;

  // Row pass, sixteen rows at a time: rows r0 .. r0 + 7 in the low halves.
  for (int r0 = 0; r0 < n; r0 += 16) {
    if (r0 >= extent) {
      std::memset(mid + r0 * n, 0, sizeof(int16_t) * 16 * n);
      continue;
    }
    __m256i v[n];
    __m128i any = _mm_setzero_si128();
    for (int c0 = 0; c0 < n; c0 += 8) {
      if (c0 >= extent) {
        #pragma GCC unroll 16
        for (int j = 0; j < 8; ++j) v[c0 + j] = _mm256_setzero_si256();
        continue;
      }
      __m128i lo[8], hi[8];
      #pragma GCC unroll 16
      for (int k = 0; k < 8; ++k) {
        lo[k] = load_coeffs8(coeffs + (r0 + k) * n + c0);
        hi[k] = load_coeffs8(coeffs + (r0 + 8 + k) * n + c0);
        any = _mm_or_si128(any, _mm_or_si128(lo[k], hi[k]));
      }
      transpose8x8(lo);
      transpose8x8(hi);
      #pragma GCC unroll 16
      for (int j = 0; j < 8; ++j) v[c0 + j] = _mm256_set_m128i(hi[j], lo[j]);
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(any, _mm_setzero_si128())) == 0xffff) {
      std::memset(mid + r0 * n, 0, sizeof(int16_t) * 16 * n);
      continue;
    }
    __m256i out[n];
    // (Rows of 32x32 blocks within 16 columns: the upper inputs are zero.)
    if constexpr (n == 32) {
      if (extent <= 16)
        Tx::idct32_half(v, out);
      else
        kRow(v, out);
    } else {
      kRow(v, out);
    }
    for (int c0 = 0; c0 < n; c0 += 8) {
      __m128i lo[8], hi[8];
      #pragma GCC unroll 16
      for (int j = 0; j < 8; ++j) {
        lo[j] = _mm256_castsi256_si128(out[c0 + j]);
        hi[j] = _mm256_extracti128_si256(out[c0 + j], 1);
      }
      transpose8x8(lo);
      transpose8x8(hi);
      #pragma GCC unroll 16
      for (int k = 0; k < 8; ++k) {
        _mm_store_si128(reinterpret_cast<__m128i *>(mid + (r0 + k) * n + c0), lo[k]);
        _mm_store_si128(reinterpret_cast<__m128i *>(mid + (r0 + 8 + k) * n + c0), hi[k]);
      }
    }
  }

  // Column pass, sixteen columns at a time.
  for (int c0 = 0; c0 < n; c0 += 16) {
    __m256i v[n], out[n];
    #pragma GCC unroll 16
    for (int i = 0; i < n; ++i) v[i] = _mm256_load_si256(reinterpret_cast<const __m256i *>(mid + i * n + c0));
    // (Within 16 rows: the lower half of the column is zero.)
    if constexpr (n == 32) {
      if (extent <= 16)
        Tx::idct32_half(v, out);
      else
        kCol(v, out);
    } else {
      kCol(v, out);
    }
    #pragma GCC unroll 16
    for (int i = 0; i < n; ++i) add16(dst + i * stride + c0, final_round16<kShift>(out[i]));
  }
}

}  // namespace

void vp9_inv_txfm_init_avx2(Vp9Dsp &dsp) {
  auto &t = dsp.low;
  // The first word names the column transform, the second the row one.
  t.inv_txfm_add[kVp9Tx16x16][kVp9DctDct] = inv_txfm_add_avx2<16, 6, Tx::idct16, Tx::idct16, true>;
  t.inv_txfm_add[kVp9Tx16x16][kVp9AdstDct] = inv_txfm_add_avx2<16, 6, Tx::idct16, Tx::iadst16, false>;
  t.inv_txfm_add[kVp9Tx16x16][kVp9DctAdst] = inv_txfm_add_avx2<16, 6, Tx::iadst16, Tx::idct16, false>;
  t.inv_txfm_add[kVp9Tx16x16][kVp9AdstAdst] = inv_txfm_add_avx2<16, 6, Tx::iadst16, Tx::iadst16, false>;
  for (int type = 0; type < kVp9TxTypes; ++type) {
    t.inv_txfm_add[kVp9Tx32x32][type] = type == kVp9DctDct ? inv_txfm_add_avx2<32, 6, Tx::idct32, Tx::idct32, true>
                                                           : inv_txfm_add_avx2<32, 6, Tx::idct32, Tx::idct32, false>;
  }
}

}  // namespace qel::dsp
