// Forward transforms of the VP8 encoder: the 4x4 DCT of a residual block and
// the Walsh-Hadamard transform of the 16 luma DC coefficients. They are
// scaled so that the decoder's inverse transforms bring the residual back:
// a DCT coefficient is twice the orthonormal 2-D DCT coefficient, and the
// Walsh-Hadamard output is half the unnormalised 2-D Hadamard transform.
#ifndef QEL_VP8_ENCODER_FORWARD_TRANSFORM_H
#define QEL_VP8_ENCODER_FORWARD_TRANSFORM_H

#include <cstdint>

namespace qel::vp8 {

// residual: 4x4 differences (source - prediction), row pitch `stride`
// samples. out: 16 coefficients in raster order.
void forward_dct4x4(const int16_t *residual, int stride, int16_t out[16]);

// in: the DC coefficients of the 16 luma blocks in raster order.
// out: the second-order coefficients in raster order.
void forward_walsh4x4(const int16_t in[16], int16_t out[16]);

}  // namespace qel::vp8

#endif
