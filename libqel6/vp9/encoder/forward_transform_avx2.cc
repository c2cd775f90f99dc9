// The forward transform's matrix products eight outputs at a time (four
// for 4-point transforms, through the SSE2 version): each lane does the
// reference's multiplications and additions in its order, without fused
// multiply-adds, so the coefficients are the same.
#include <immintrin.h>

#include "libqel6/vp9/encoder/forward_transform.h"

namespace qel::vp9 {

void transform_products_avx2(const int16_t *residual, int stride, int n, const float *row,
                             const float *col, int32_t *coeffs) {
  if (n < 8) {
    transform_products_sse2(residual, stride, n, row, col, coeffs);
    return;
  }
  alignas(32) float t[32 * 32];
  for (int y = 0; y < n; ++y)
    for (int k = 0; k < n; k += 8) {
      __m256 acc = _mm256_setzero_ps();
      for (int x = 0; x < n; ++x)
        acc = _mm256_add_ps(acc, _mm256_mul_ps(_mm256_set1_ps(static_cast<float>(residual[y * stride + x])),
                                               _mm256_loadu_ps(row + x * n + k)));
      _mm256_store_ps(t + y * n + k, acc);
    }
  const __m256 zero = _mm256_setzero_ps(), half = _mm256_set1_ps(0.5f), minus_half = _mm256_set1_ps(-0.5f);
  for (int j = 0; j < n; ++j)
    for (int k = 0; k < n; k += 8) {
      __m256 acc = _mm256_setzero_ps();
      for (int y = 0; y < n; ++y)
        acc = _mm256_add_ps(acc, _mm256_mul_ps(_mm256_set1_ps(8.0f * col[y * n + j]), _mm256_load_ps(t + y * n + k)));
      const __m256 offset = _mm256_blendv_ps(minus_half, half, _mm256_cmp_ps(acc, zero, _CMP_GE_OQ));
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(coeffs + j * n + k),
                          _mm256_cvttps_epi32(_mm256_add_ps(acc, offset)));
    }
}

}  // namespace qel::vp9
