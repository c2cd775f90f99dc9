// The forward transform's matrix products four outputs at a time: each
// lane does the reference's multiplications and additions in its order,
// so the coefficients are the same.
#include <emmintrin.h>

#include "libqel6/vp9/encoder/forward_transform.h"

namespace qel::vp9 {

void transform_products_sse2(const int16_t *residual, int stride, int n, const float *row,
                             const float *col, int32_t *coeffs) {
  alignas(16) float t[32 * 32];
  for (int y = 0; y < n; ++y)
    for (int k = 0; k < n; k += 4) {
      __m128 acc = _mm_setzero_ps();
      for (int x = 0; x < n; ++x)
        acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(static_cast<float>(residual[y * stride + x])),
                                         _mm_loadu_ps(row + x * n + k)));
      _mm_store_ps(t + y * n + k, acc);
    }
  const __m128 zero = _mm_setzero_ps(), half = _mm_set1_ps(0.5f), minus_half = _mm_set1_ps(-0.5f);
  for (int j = 0; j < n; ++j)
    for (int k = 0; k < n; k += 4) {
      __m128 acc = _mm_setzero_ps();
      for (int y = 0; y < n; ++y)
        acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(8.0f * col[y * n + j]), _mm_load_ps(t + y * n + k)));
      const __m128 non_negative = _mm_cmpge_ps(acc, zero);
      const __m128 offset = _mm_or_ps(_mm_and_ps(non_negative, half), _mm_andnot_ps(non_negative, minus_half));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(coeffs + j * n + k), _mm_cvttps_epi32(_mm_add_ps(acc, offset)));
    }
}

}  // namespace qel::vp9
