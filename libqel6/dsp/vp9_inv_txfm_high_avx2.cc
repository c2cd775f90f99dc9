// AVX2 versions of the VP9 inverse transforms for 10- and 12-bit pictures
// (and the 16-bit table at any depth): eight transforms side by side, one
// per 32-bit lane, with the shared butterflies.
//
// Deeper pictures keep 32-bit values, and their products with the 14-bit
// constants need more than 32 bits, so products and sums are 64-bit
// (pmuldq on the even and the odd lanes separately). The rounding shift of
// a 64-bit sum keeps only its low 32 bits, which the logical shift gives
// as well as the arithmetic one; that is the reference's wrap to 32 bits.
// So every input, valid or not, gives the reference's result.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "libqel6/dsp/vp9_dsp_init.h"
#include "libqel6/dsp/vp9_inv_txfm_simd.h"

namespace qel::dsp {
namespace {

struct Avx2HighOps {
  using V = __m256i;  // eight int32 lanes
  struct W {
    __m256i even, odd;  // 64-bit values of lanes 0, 2, 4, 6 and of 1, 3, 5, 7
  };
  static V add(V a, V b) { return _mm256_add_epi32(a, b); }
  static V sub(V a, V b) { return _mm256_sub_epi32(a, b); }
  static V neg(V a) { return _mm256_sub_epi32(_mm256_setzero_si256(), a); }
  static W mul(V a, V b, int ka, int kb) {
    const __m256i k1 = _mm256_set1_epi64x(ka), k2 = _mm256_set1_epi64x(kb);
    const __m256i even = _mm256_add_epi64(_mm256_mul_epi32(a, k1), _mm256_mul_epi32(b, k2));
    const __m256i odd = _mm256_add_epi64(_mm256_mul_epi32(_mm256_srli_epi64(a, 32), k1),
                                         _mm256_mul_epi32(_mm256_srli_epi64(b, 32), k2));
    return {even, odd};
  }
  static W wadd(W x, W y) { return {_mm256_add_epi64(x.even, y.even), _mm256_add_epi64(x.odd, y.odd)}; }
  static W wsub(W x, W y) { return {_mm256_sub_epi64(x.even, y.even), _mm256_sub_epi64(x.odd, y.odd)}; }
  static V round(W x) {
    const __m256i r = _mm256_set1_epi64x(1 << 13);
    const __m256i even = _mm256_srli_epi64(_mm256_add_epi64(x.even, r), 14);
    const __m256i odd = _mm256_srli_epi64(_mm256_add_epi64(x.odd, r), 14);
    return _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xaa);
  }
};

using Tx = Vp9Txfm<Avx2HighOps>;
using Transform = void (*)(const __m256i *in, __m256i *out);

// Transposes the 8x8 block of 32-bit lanes r[0..7] in place.
inline void transpose8x8(__m256i *r) {
  __m256i t[8], u[8];
  #pragma GCC unroll 16
  for (int i = 0; i < 4; ++i) {
    t[2 * i] = _mm256_unpacklo_epi32(r[2 * i], r[2 * i + 1]);
    t[2 * i + 1] = _mm256_unpackhi_epi32(r[2 * i], r[2 * i + 1]);
  }
  #pragma GCC unroll 16
  for (int i = 0; i < 2; ++i) {
    u[4 * i] = _mm256_unpacklo_epi64(t[4 * i], t[4 * i + 2]);
    u[4 * i + 1] = _mm256_unpackhi_epi64(t[4 * i], t[4 * i + 2]);
    u[4 * i + 2] = _mm256_unpacklo_epi64(t[4 * i + 1], t[4 * i + 3]);
    u[4 * i + 3] = _mm256_unpackhi_epi64(t[4 * i + 1], t[4 * i + 3]);
  }
  #pragma GCC unroll 16
  for (int i = 0; i < 4; ++i) {
    r[i] = _mm256_permute2x128_si256(u[i], u[4 + i], 0x20);
    r[4 + i] = _mm256_permute2x128_si256(u[i], u[4 + i], 0x31);
  }
}

inline __m256i load_row(const int32_t *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }
inline void store_row(int32_t *p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v); }

// Adds eight residues to the samples at d, clipped to 0..max.
inline void add_row(uint16_t *d, __m256i residue, __m256i max) {
  const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i *>(d));
  __m256i v = _mm256_add_epi32(_mm256_cvtepu16_epi32(pixels), residue);
  v = _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()), max);
  const __m128i packed = _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi32(v, v), 0x08));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(d), packed);
}

// 8x8 and larger.
template <int n, int kShift, Transform kRow, Transform kCol, bool kDctDct>
void inv_txfm_add_high(const int32_t *coeffs, uint16_t *dst, ptrdiff_t stride, int eob, int bd) {
  const __m256i max = _mm256_set1_epi32((1 << bd) - 1);
  if (kDctDct && eob == 1) {
    // Two rotations by cos(pi/4) with the 32-bit wrap, then the rounding.
    const int64_t c16 = kVp9Cos64[16];
    const int64_t a = static_cast<int32_t>((coeffs[0] * c16 + (1 << 13)) >> 14);
    const int64_t b = static_cast<int32_t>((a * c16 + (1 << 13)) >> 14);
    const __m256i r = _mm256_set1_epi32(static_cast<int32_t>((b + (1 << (kShift - 1))) >> kShift));
    for (int i = 0; i < n; ++i) {
      #pragma GCC unroll 16
      for (int c = 0; c < n; c += 8) add_row(dst + i * stride + c, r, max);
    }
    return;
  }
  alignas(32) int32_t mid[n * n];

  for (int r0 = 0; r0 < n; r0 += 8) {
    __m256i v[n];
    __m256i any = _mm256_setzero_si256();
    for (int c0 = 0; c0 < n; c0 += 8) {
      __m256i t[8];
      #pragma GCC unroll 16
      for (int k = 0; k < 8; ++k) {
        t[k] = load_row(coeffs + (r0 + k) * n + c0);
        any = _mm256_or_si256(any, t[k]);
      }
      transpose8x8(t);
      #pragma GCC unroll 16
      for (int j = 0; j < 8; ++j) v[c0 + j] = t[j];
    }
    if (_mm256_testz_si256(any, any)) {
      std::memset(mid + r0 * n, 0, sizeof(int32_t) * 8 * n);
      continue;
    }
    __m256i out[n];
    kRow(v, out);
    for (int c0 = 0; c0 < n; c0 += 8) {
      __m256i t[8];
      #pragma GCC unroll 16
      for (int j = 0; j < 8; ++j) t[j] = out[c0 + j];
      transpose8x8(t);
      #pragma GCC unroll 16
      for (int k = 0; k < 8; ++k) store_row(mid + (r0 + k) * n + c0, t[k]);
    }
  }

  const __m256i one = _mm256_set1_epi32(1);
  for (int c0 = 0; c0 < n; c0 += 8) {
    __m256i v[n], out[n];
    #pragma GCC unroll 16
    for (int i = 0; i < n; ++i) v[i] = load_row(mid + i * n + c0);
    kCol(v, out);
    for (int i = 0; i < n; ++i) {
      // (x + half) >> shift without leaving 32 bits.
      const __m256i residue = _mm256_srai_epi32(_mm256_add_epi32(_mm256_srai_epi32(out[i], kShift - 1), one), 1);
      add_row(dst + i * stride + c0, residue, max);
    }
  }
}

template <int kTxSize>
void fill_size(Vp9DspTable<uint16_t> &t) {
  constexpr int n = 4 << kTxSize;
  constexpr int shift = kTxSize == 1 ? 5 : 6;
  constexpr Transform dct = kTxSize == 1 ? Tx::idct8 : kTxSize == 2 ? Tx::idct16 : Tx::idct32;
  constexpr Transform adst = kTxSize == 1 ? Tx::iadst8 : kTxSize == 2 ? Tx::iadst16 : Tx::idct32;
  t.inv_txfm_add[kTxSize][kVp9DctDct] = inv_txfm_add_high<n, shift, dct, dct, true>;
  // The first word names the column transform, the second the row one.
  t.inv_txfm_add[kTxSize][kVp9AdstDct] = inv_txfm_add_high<n, shift, dct, adst, false>;
  t.inv_txfm_add[kTxSize][kVp9DctAdst] = inv_txfm_add_high<n, shift, adst, dct, false>;
  t.inv_txfm_add[kTxSize][kVp9AdstAdst] = inv_txfm_add_high<n, shift, adst, adst, false>;
}

}  // namespace

void vp9_inv_txfm_high_init_avx2(Vp9Dsp &dsp) {
  // 4x4 blocks keep the SSE2 version: four lanes are all they have, and
  // half-empty AVX2 vectors run at half its speed.
  fill_size<kVp9Tx8x8>(dsp.high);
  fill_size<kVp9Tx16x16>(dsp.high);
  fill_size<kVp9Tx32x32>(dsp.high);
}

}  // namespace qel::dsp
