// Inverse transforms of VP8 residue blocks: the 4x4 inverse DCT (added to
// the prediction) and the inverse Walsh-Hadamard transform of the
// second-order luma DC block.
#include "libqel6/dsp/vp8_dsp.h"
#include "libqel6/dsp/vp8_dsp_init.h"
#include "libqel6/dsp/vp8_idct_constants.h"

namespace qel::dsp {

static inline uint8_t clamp_pixel(int v) {
  return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Multiplications by sqrt(2)cos(pi/8) and sqrt(2)sin(pi/8) in 16-bit fixed
// point; the first is above 1, so it is applied as x + x * (constant - 1).
static inline int mul_cos(int x) { return x + ((x * kVp8CosPi8Sqrt2Minus1) >> 16); }
static inline int mul_sin(int x) { return (x * kVp8SinPi8Sqrt2) >> 16; }

static void idct4x4_add_reference(const int16_t coeffs[16], uint8_t *dst, int stride) {
  // Columns first, into an int16 block: a sum that does not fit wraps.
  // Only absurd coefficients get there, but every decoder of the stream
  // must give the same pictures for them too.
  int16_t tmp[16];
  for (int i = 0; i < 4; ++i) {
    const int16_t *ip = coeffs + i;
    const int a1 = ip[0] + ip[8];
    const int b1 = ip[0] - ip[8];
    const int c1 = mul_sin(ip[4]) - mul_cos(ip[12]);
    const int d1 = mul_cos(ip[4]) + mul_sin(ip[12]);
    tmp[0 + i] = static_cast<int16_t>(a1 + d1);
    tmp[4 + i] = static_cast<int16_t>(b1 + c1);
    tmp[8 + i] = static_cast<int16_t>(b1 - c1);
    tmp[12 + i] = static_cast<int16_t>(a1 - d1);
  }
  // Then rows, each result rounded and added to its prediction sample.
  for (int i = 0; i < 4; ++i) {
    const int16_t *ip = tmp + 4 * i;
    const int a1 = ip[0] + ip[2];
    const int b1 = ip[0] - ip[2];
    const int c1 = mul_sin(ip[1]) - mul_cos(ip[3]);
    const int d1 = mul_cos(ip[1]) + mul_sin(ip[3]);
    // The rounded residue always fits in int16, so storing it there (as
    // the residue buffer does) changes nothing.
    const int16_t r[4] = {static_cast<int16_t>((a1 + d1 + 4) >> 3),
                          static_cast<int16_t>((b1 + c1 + 4) >> 3),
                          static_cast<int16_t>((b1 - c1 + 4) >> 3),
                          static_cast<int16_t>((a1 - d1 + 4) >> 3)};
    uint8_t *row = dst + i * stride;
    for (int j = 0; j < 4; ++j) row[j] = clamp_pixel(row[j] + r[j]);
  }
}

static void idct4x4_dc_add_reference(int16_t dc, uint8_t *dst, int stride) {
  const int r = (dc + 4) >> 3;
  for (int i = 0; i < 4; ++i) {
    uint8_t *row = dst + i * stride;
    for (int j = 0; j < 4; ++j) row[j] = clamp_pixel(row[j] + r);
  }
}

static void idct4x4_dc_add4_reference(const int16_t dc[4], uint8_t *dst, int stride) {
  for (int k = 0; k < 4; ++k) idct4x4_dc_add_reference(dc[k], dst + 4 * k, stride);
}

static void iwalsh4x4_reference(const int16_t in[16], int16_t out[16]) {
  int16_t tmp[16];
  for (int i = 0; i < 4; ++i) {
    const int16_t *ip = in + i;
    const int a1 = ip[0] + ip[12];
    const int b1 = ip[4] + ip[8];
    const int c1 = ip[4] - ip[8];
    const int d1 = ip[0] - ip[12];
    tmp[0 + i] = static_cast<int16_t>(a1 + b1);
    tmp[4 + i] = static_cast<int16_t>(c1 + d1);
    tmp[8 + i] = static_cast<int16_t>(a1 - b1);
    tmp[12 + i] = static_cast<int16_t>(d1 - c1);
  }
  for (int i = 0; i < 4; ++i) {
    const int16_t *ip = tmp + 4 * i;
    const int a1 = ip[0] + ip[3];
    const int b1 = ip[1] + ip[2];
    const int c1 = ip[1] - ip[2];
    const int d1 = ip[0] - ip[3];
    out[4 * i + 0] = static_cast<int16_t>((a1 + b1 + 3) >> 3);
    out[4 * i + 1] = static_cast<int16_t>((c1 + d1 + 3) >> 3);
    out[4 * i + 2] = static_cast<int16_t>((a1 - b1 + 3) >> 3);
    out[4 * i + 3] = static_cast<int16_t>((d1 - c1 + 3) >> 3);
  }
}

void vp8_idct_init_reference(Vp8Dsp &dsp) {
  dsp.idct4x4_add = idct4x4_add_reference;
  dsp.idct4x4_dc_add = idct4x4_dc_add_reference;
  dsp.idct4x4_dc_add4 = idct4x4_dc_add4_reference;
  dsp.iwalsh4x4 = iwalsh4x4_reference;
}

}  // namespace qel::dsp
