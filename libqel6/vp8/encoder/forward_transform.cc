#include "libqel6/vp8/encoder/forward_transform.h"

#include <cstdlib>

namespace qel::vp8 {

namespace {

// Rows of the orthonormal 4-point DCT-II basis times sqrt(2), in units of
// 2^-14: applied once per direction this gives the factor of 2 over the
// orthonormal 2-D transform that the decoder's inverse expects. Row 0 is
// 0.5 * sqrt(2); row k > 0 is cos(k(2n+1)pi/8).
constexpr int64_t kBasis[4][4] = {
    {11585, 11585, 11585, 11585},    // 0.70711
    {15137, 6270, -6270, -15137},    // cos(pi/8) = 0.92388, cos(3pi/8) = 0.38268
    {11585, -11585, -11585, 11585},
    {6270, -15137, 15137, -6270},
};

int16_t round_shift(int64_t v, int shift) {
  const int64_t half = int64_t{1} << (shift - 1);
  v = v >= 0 ? (v + half) >> shift : -((-v + half) >> shift);
  if (v > 32767) v = 32767;
  if (v < -32768) v = -32768;
  return static_cast<int16_t>(v);
}

}  // namespace

void forward_dct4x4(const int16_t *residual, int stride, int16_t out[16]) {
  int64_t rows[4][4];
  for (int r = 0; r < 4; ++r) {
    const int16_t *x = residual + r * stride;
    for (int k = 0; k < 4; ++k)
      rows[r][k] = kBasis[k][0] * x[0] + kBasis[k][1] * x[1] + kBasis[k][2] * x[2] +
                   kBasis[k][3] * x[3];
  }
  for (int c = 0; c < 4; ++c) {
    for (int k = 0; k < 4; ++k) {
      const int64_t v = kBasis[k][0] * rows[0][c] + kBasis[k][1] * rows[1][c] +
                        kBasis[k][2] * rows[2][c] + kBasis[k][3] * rows[3][c];
      out[k * 4 + c] = round_shift(v, 28);
    }
  }
}

void forward_walsh4x4(const int16_t in[16], int16_t out[16]) {
  // The decoder's inverse computes A * X * A^T / 8 with the rows of A
  // below. A^T * A = 4I, so X = A^T * in * A / 2 undoes it.
  static constexpr int kA[4][4] = {
      {1, 1, 1, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}};
  int32_t tmp[4][4];
  for (int i = 0; i < 4; ++i)      // tmp = A^T * in
    for (int j = 0; j < 4; ++j)
      tmp[i][j] = kA[0][i] * in[0 * 4 + j] + kA[1][i] * in[1 * 4 + j] +
                  kA[2][i] * in[2 * 4 + j] + kA[3][i] * in[3 * 4 + j];
  for (int i = 0; i < 4; ++i)      // out = tmp * A / 2
    for (int j = 0; j < 4; ++j) {
      const int64_t v = int64_t{tmp[i][0]} * kA[0][j] + int64_t{tmp[i][1]} * kA[1][j] +
                        int64_t{tmp[i][2]} * kA[2][j] + int64_t{tmp[i][3]} * kA[3][j];
      out[i * 4 + j] = round_shift(v, 1);
    }
}

}  // namespace qel::vp8
