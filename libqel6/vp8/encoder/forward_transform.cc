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
  // (1 1 1 1), (1 1 -1 -1), (1 -1 -1 1), (1 -1 1 -1). A is symmetric and
  // A * A = 4I, so X = A * in * A / 2 undoes it; each product with A is
  // the butterfly below (exact: 16-bit inputs stay within 20 bits).
  auto butterfly = [](int32_t x0, int32_t x1, int32_t x2, int32_t x3, int32_t y[4]) {
    const int32_t s01 = x0 + x1, d01 = x0 - x1, s23 = x2 + x3, d23 = x2 - x3;
    y[0] = s01 + s23;
    y[1] = s01 - s23;
    y[2] = d01 - d23;
    y[3] = d01 + d23;
  };
  int32_t tmp[4][4];  // A * in, column by column
  for (int j = 0; j < 4; ++j) {
    int32_t y[4];
    butterfly(in[j], in[4 + j], in[8 + j], in[12 + j], y);
    for (int i = 0; i < 4; ++i) tmp[i][j] = y[i];
  }
  for (int i = 0; i < 4; ++i) {  // tmp * A / 2, row by row
    int32_t y[4];
    butterfly(tmp[i][0], tmp[i][1], tmp[i][2], tmp[i][3], y);
    // Halved, rounding half away from zero: (y + 1) >> 1 for y >= 0, and
    // y >> 1 (flooring) for y < 0, which is -((-y + 1) >> 1). Without a
    // branch: the coefficients' signs are as good as random.
    for (int j = 0; j < 4; ++j) out[i * 4 + j] = saturate((y[j] + 1 + (y[j] >> 31)) >> 1);
  }
}

}  // namespace qel::vp8
