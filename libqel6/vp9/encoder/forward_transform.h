// Forward transforms of the VP9 encoder: the DCT and ADST of 4 to 32
// points, as the inverses the decoder applies expect them. Each 1-D basis is
// measured once from the shared inverse transform itself and made
// orthonormal, so the forward transform is its inverse's transpose whatever
// the inverse's sign and order conventions; it only needs to be good, not
// an exact inverse of the integer butterflies.
#ifndef QEL_VP9_ENCODER_FORWARD_TRANSFORM_H
#define QEL_VP9_ENCODER_FORWARD_TRANSFORM_H

#include <cstdint>

#include "libqel6/util/cpu.h"

namespace qel::vp9 {

// Transforms the n x n residual block (n = 4 << tx_size; rows `stride`
// apart) with `tx_type` (the column transform first in its name, as the
// decoder's) into coeffs (raster order), scaled so that coefficients times
// their dequantisation factor are what the decoder's inverse turns back
// into the residual: eight times the orthonormal transform at every size
// (32x32 blocks halve their dequantised values before the inverse).
// The work runs on the running CPU's vector unit where it has one; every
// level gives the same coefficients.
void forward_transform(const int16_t *residual, int stride, int tx_size, int tx_type,
                       int32_t *coeffs);

// The forward Walsh-Hadamard transform of a 4x4 residual block (rows
// `stride` apart) into coeffs (raster order), for lossless frames: the exact
// inverse of the decoder's lifting steps, each coefficient four times the
// value the decoder's inverse takes (so that the step 4 of quantizer index
// 0 quantises it exactly). Residuals within +-255 come back sample for
// sample.
void forward_wht4x4(const int16_t *residual, int stride, int32_t *coeffs);

// The two matrix products behind it: with t = residual x row (n x n,
// t[y][k] the sum over x of r[y][x] * row[x][k] in order of x) and c[j][k]
// the sum over y, in order, of (8 * col[y][j]) * t[y][k], each product and
// sum rounded to float; coeffs (raster order) are c rounded half away from
// zero. The plain version, and those of the vector levels (bit-identical to
// it), for tests and benchmarks.
using transform_products_fn = void (*)(const int16_t *residual, int stride, int n, const float *row,
                                       const float *col, int32_t *coeffs);
transform_products_fn transform_products_for_level(CpuLevel level);
void transform_products_reference(const int16_t *residual, int stride, int n, const float *row,
                                  const float *col, int32_t *coeffs);
void transform_products_sse2(const int16_t *residual, int stride, int n, const float *row,
                             const float *col, int32_t *coeffs);
void transform_products_avx2(const int16_t *residual, int stride, int n, const float *row,
                             const float *col, int32_t *coeffs);

}  // namespace qel::vp9

#endif  // QEL_VP9_ENCODER_FORWARD_TRANSFORM_H
