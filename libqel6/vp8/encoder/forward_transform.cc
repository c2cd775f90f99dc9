#include "libqel6/vp8/encoder/forward_transform.h"

#include <cstdint>

namespace qel::vp8 {

namespace {

// The orthonormal 4-point DCT-II basis times sqrt(2), in units of 2^-14:
// applied once per direction this gives the factor of 2 over the
// orthonormal 2-D transform that the decoder's inverse expects.
constexpr int32_t kHalfSqrt2 = 11585;  // 0.70711 = cos(pi/4)
constexpr int32_t kCos1 = 15137;       // cos(pi/8)
constexpr int32_t kCos3 = 6270;        // cos(3pi/8)

// The first pass keeps 4 fractional bits; the second removes them with the
// basis scale. Residuals of -255..255 keep every product within 32 bits.
constexpr int kFirstShift = 10;
constexpr int kSecondShift = 18;

inline int32_t round_shift(int32_t v, int shift) { return (v + (1 << (shift - 1))) >> shift; }

int16_t saturate(int32_t v) {
  return static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
}

}  // namespace

void forward_dct4x4(const int16_t *residual, int stride, int16_t out[16]) {
  // Rows first: even and odd halves of the butterfly.
  int32_t rows[4][4];
  for (int r = 0; r < 4; ++r) {
    const int16_t *x = residual + r * stride;
    const int32_t a = x[0] + x[3], b = x[1] + x[2], c = x[1] - x[2], d = x[0] - x[3];
    rows[r][0] = round_shift(kHalfSqrt2 * (a + b), kFirstShift);
    rows[r][2] = round_shift(kHalfSqrt2 * (a - b), kFirstShift);
    rows[r][1] = round_shift(kCos1 * d + kCos3 * c, kFirstShift);
    rows[r][3] = round_shift(kCos3 * d - kCos1 * c, kFirstShift);
  }
  for (int col = 0; col < 4; ++col) {
    const int32_t a = rows[0][col] + rows[3][col], b = rows[1][col] + rows[2][col];
    const int32_t c = rows[1][col] - rows[2][col], d = rows[0][col] - rows[3][col];
    out[0 * 4 + col] = saturate(round_shift(kHalfSqrt2 * (a + b), kSecondShift));
    out[2 * 4 + col] = saturate(round_shift(kHalfSqrt2 * (a - b), kSecondShift));
    out[1 * 4 + col] = saturate(round_shift(kCos1 * d + kCos3 * c, kSecondShift));
    out[3 * 4 + col] = saturate(round_shift(kCos3 * d - kCos1 * c, kSecondShift));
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
      // Halved, rounding half away from zero.
      out[i * 4 + j] = saturate(static_cast<int32_t>(v >= 0 ? (v + 1) >> 1 : -((-v + 1) >> 1)));
    }
}

}  // namespace qel::vp8
