// AVX2 version of the VP8 inverse DCT with prediction add: the SSE2
// column pass (16-bit lanes, which match the int16 intermediate exactly),
// and a row pass whose 32-bit arithmetic runs on all four rows of two
// outputs at once in 256-bit vectors. See vp8_idct_sse2.cc for why each
// pass is exact.
#include <immintrin.h>

#include "libqel6/dsp/vp8_dsp_init.h"
#include "libqel6/dsp/vp8_idct_constants.h"
#include "libqel6/dsp/vp8_simd_sse2.h"

namespace qel::dsp {
namespace {

using simd::load4;
using simd::store4;

inline __m128i mul_sin16(__m128i x) {
  return _mm_add_epi16(_mm_mulhi_epi16(x, _mm_set1_epi16(kVp8SinPi8Sqrt2 - 65536)), x);
}
inline __m128i mul_cos_part16(__m128i x) {
  return _mm_mulhi_epi16(x, _mm_set1_epi16(kVp8CosPi8Sqrt2Minus1));
}

// [row0 | row1], [row2 | row3] of a 4x4 int16 block into [col0 | col1], [col2 | col3].
inline void transpose4x4(__m128i &r01, __m128i &r23) {
  const __m128i a = _mm_unpacklo_epi16(r01, r23);
  const __m128i b = _mm_unpackhi_epi16(r01, r23);
  r01 = _mm_unpacklo_epi16(a, b);
  r23 = _mm_unpackhi_epi16(a, b);
}

void idct4x4_add_avx2(const int16_t coeffs[16], uint8_t *dst, int stride) {
  const __m128i in01 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(coeffs));
  const __m128i in23 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(coeffs + 8));

  // Column pass, lanes are columns.
  const __m128i ab = _mm_unpacklo_epi64(_mm_add_epi16(in01, in23), _mm_sub_epi16(in01, in23));  // [a1 | b1]
  const __m128i odd = _mm_unpackhi_epi64(in01, in23);                                            // [x1 | x3]
  const __m128i s = mul_sin16(odd);
  const __m128i c = _mm_add_epi16(odd, mul_cos_part16(odd));
  const __m128i plus_minus16 = _mm_set_epi16(-1, -1, -1, -1, 1, 1, 1, 1);
  // [cos x1 | sin x1] + [sin x3 | -cos x3] = [d1 | c1]
  const __m128i dc = _mm_add_epi16(_mm_unpacklo_epi64(c, s), _mm_sign_epi16(_mm_unpackhi_epi64(s, c), plus_minus16));
  __m128i r01 = _mm_add_epi16(ab, dc);                           // [row0 | row1]
  __m128i r23 = _mm_shuffle_epi32(_mm_sub_epi16(ab, dc), 0x4e);  // [row2 | row3]

  // Row pass, lanes are rows: [y0 | y1], [y2 | y3].
  transpose4x4(r01, r23);
  const __m256i x = _mm256_cvtepi16_epi32(r01);  // [y0 | y1] in 32 bits
  const __m256i y = _mm256_cvtepi16_epi32(r23);  // [y2 | y3]
  const __m256i sum = _mm256_add_epi32(x, y), dif = _mm256_sub_epi32(x, y);
  const __m256i a1b1 = _mm256_permute2x128_si256(sum, dif, 0x20);  // [y0 + y2 | y0 - y2]
  const __m128i odd2 = _mm_unpackhi_epi64(r01, r23);                // [y1 | y3]
  const __m256i s2 = _mm256_cvtepi16_epi32(_mm_shuffle_epi32(mul_sin16(odd2), 0x4e));  // [sin y3 | sin y1]
  const __m256i m2 = _mm256_cvtepi16_epi32(mul_cos_part16(odd2));
  const __m256i odd_wide = _mm256_permute2x128_si256(x, y, 0x31);  // [y1 | y3]
  const __m256i plus_minus32 = _mm256_set_epi32(-1, -1, -1, -1, 1, 1, 1, 1);
  // [y1 + m(y1) | -(y3 + m(y3))] + [sin y3 | sin y1] = [d1 | c1]
  const __m256i d1c1 = _mm256_add_epi32(_mm256_sign_epi32(_mm256_add_epi32(odd_wide, m2), plus_minus32), s2);
  const __m256i four = _mm256_set1_epi32(4);
  const __m256i o01 = _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(a1b1, d1c1), four), 3);  // [o0 | o1]
  const __m256i o32 = _mm256_srai_epi32(_mm256_add_epi32(_mm256_sub_epi32(a1b1, d1c1), four), 3);  // [o3 | o2]
  // The residues fit in int16, so the saturating pack is exact.
  const __m256i packed = _mm256_packs_epi32(o01, o32);  // [o0, o3 | o1, o2]
  const __m128i lo = _mm256_castsi256_si128(packed), hi = _mm256_extracti128_si256(packed, 1);
  __m128i res01 = _mm_unpacklo_epi64(lo, hi);  // [col0 | col1]
  __m128i res23 = _mm_unpackhi_epi64(hi, lo);  // [col2 | col3]
  transpose4x4(res01, res23);                  // [row0 | row1], [row2 | row3]

  const __m128i p01 = _mm_cvtepu8_epi16(_mm_unpacklo_epi32(load4(dst), load4(dst + stride)));
  const __m128i p23 = _mm_cvtepu8_epi16(_mm_unpacklo_epi32(load4(dst + 2 * stride), load4(dst + 3 * stride)));
  const __m128i out = _mm_packus_epi16(_mm_add_epi16(p01, res01), _mm_add_epi16(p23, res23));
  store4(dst, out);
  store4(dst + stride, _mm_srli_si128(out, 4));
  store4(dst + 2 * stride, _mm_srli_si128(out, 8));
  store4(dst + 3 * stride, _mm_srli_si128(out, 12));
}

}  // namespace

void vp8_idct_init_avx2(Vp8Dsp &dsp) { dsp.idct4x4_add = idct4x4_add_avx2; }

}  // namespace qel::dsp
