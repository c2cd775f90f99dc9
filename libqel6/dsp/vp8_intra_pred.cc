// The plain 4x4 intra predictors.
#include <cstring>

#include "libqel6/dsp/vp8_dsp_init.h"

namespace qel::dsp {

namespace {

// These values are the `mode` argument of `intra4x4`. The AVX2 file repeats the list in the same
// order and indexes its shuffle tables by it, so both must change together.
enum { kDc, kTm, kVe, kHe, kLd, kRd, kVr, kVl, kHd, kHu };

inline uint8_t clamp255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }
inline uint8_t avg2(int x, int y) { return static_cast<uint8_t>((x + y + 1) >> 1); }
// Rounds to nearest with the middle sample counted twice: 10, 20, 31 give (10 + 40 + 31 + 2) >> 2
// = 20. The result cannot exceed 255, so no clamp is needed.
inline uint8_t avg3(int x, int y, int z) { return static_cast<uint8_t>((x + y + y + z + 2) >> 2); }

// Predicts in place from the samples around `dst`, so the row above (from one sample to the left)
// and the column to the left must be readable. The above-right four come through their own pointer
// and need not follow the above row in memory.
void intra4x4_reference(uint8_t *dst, int stride, const uint8_t *above_right, int mode) {
  const uint8_t *a = dst - stride;
  // A[-1..7]: the corner, the four above, the four above and to the right.
  int A[9];
  A[0] = a[-1];
  for (int i = 0; i < 4; ++i) A[1 + i] = a[i];
  for (int i = 0; i < 4; ++i) A[5 + i] = above_right[i];
  const int *above = A + 1;  // above[-1] is the corner
  int L[4];
  for (int i = 0; i < 4; ++i) L[i] = dst[i * stride - 1];
  // The edge from the bottom of the left column round the corner to the
  // end of the above row: E[0] = L[3] ... E[4] = corner ... E[8] = above[3].
  const int E[9] = {L[3], L[2], L[1], L[0], above[-1], above[0], above[1], above[2], above[3]};

  uint8_t B[4][4];
  switch (mode) {
    case kDc: {
      // Starts at 4 to round the division by eight: above all 10 and left all 13 give (4 + 40 +
      // 52) >> 3 = 12.
      int v = 4;
      for (int i = 0; i < 4; ++i) v += above[i] + L[i];
      v >>= 3;
      std::memset(B, v, sizeof(B));
      break;
    }
    case kTm:
      // The gradient can leave the byte range: left 200, above 100 and corner 30 make 270, stored
      // as 255.
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) B[r][c] = clamp255(L[r] + above[c] - above[-1]);
      break;
    case kVe:
      // Column 0 reads the corner and column 3 reads the first above-right sample.
      for (int c = 0; c < 4; ++c)
        B[0][c] = B[1][c] = B[2][c] = B[3][c] = avg3(above[c - 1], above[c], above[c + 1]);
      break;
    case kHe: {
      // The rows average around each left sample, the corner above the
      // first, the last sample twice below the last.
      uint8_t v[4] = {avg3(above[-1], L[0], L[1]), avg3(L[0], L[1], L[2]), avg3(L[1], L[2], L[3]),
                      avg3(L[2], L[3], L[3])};
      for (int r = 0; r < 4; ++r) std::memset(B[r], v[r], 4);
      break;
    }
    case kLd:
      // Samples with equal r + c match, centred on above[r + c + 1]; the last one repeats
      // above[7].
      B[0][0] = avg3(above[0], above[1], above[2]);
      B[0][1] = B[1][0] = avg3(above[1], above[2], above[3]);
      B[0][2] = B[1][1] = B[2][0] = avg3(above[2], above[3], above[4]);
      B[0][3] = B[1][2] = B[2][1] = B[3][0] = avg3(above[3], above[4], above[5]);
      B[1][3] = B[2][2] = B[3][1] = avg3(above[4], above[5], above[6]);
      B[2][3] = B[3][2] = avg3(above[5], above[6], above[7]);
      B[3][3] = avg3(above[6], above[7], above[7]);
      break;
    case kRd:
      // Each sample is centred on E[4 - r + c], so it is constant along down-right diagonals.
      B[3][0] = avg3(E[0], E[1], E[2]);
      B[3][1] = B[2][0] = avg3(E[1], E[2], E[3]);
      B[3][2] = B[2][1] = B[1][0] = avg3(E[2], E[3], E[4]);
      B[3][3] = B[2][2] = B[1][1] = B[0][0] = avg3(E[3], E[4], E[5]);
      B[2][3] = B[1][2] = B[0][1] = avg3(E[4], E[5], E[6]);
      B[1][3] = B[0][2] = avg3(E[5], E[6], E[7]);
      B[0][3] = avg3(E[6], E[7], E[8]);
      break;
    case kVr:
      // Rows 2 and 3 repeat rows 0 and 1 one column to the right; their first samples come from
      // the left column.
      B[3][0] = avg3(E[1], E[2], E[3]);
      B[2][0] = avg3(E[2], E[3], E[4]);
      B[3][1] = B[1][0] = avg3(E[3], E[4], E[5]);
      B[2][1] = B[0][0] = avg2(E[4], E[5]);
      B[3][2] = B[1][1] = avg3(E[4], E[5], E[6]);
      B[2][2] = B[0][1] = avg2(E[5], E[6]);
      B[3][3] = B[1][2] = avg3(E[5], E[6], E[7]);
      B[2][3] = B[0][2] = avg2(E[6], E[7]);
      B[1][3] = avg3(E[6], E[7], E[8]);
      B[0][3] = avg2(E[7], E[8]);
      break;
    case kVl:
      B[0][0] = avg2(above[0], above[1]);
      B[1][0] = avg3(above[0], above[1], above[2]);
      B[2][0] = B[0][1] = avg2(above[1], above[2]);
      B[1][1] = B[3][0] = avg3(above[1], above[2], above[3]);
      B[2][1] = B[0][2] = avg2(above[2], above[3]);
      B[3][1] = B[1][2] = avg3(above[2], above[3], above[4]);
      B[2][2] = B[0][3] = avg2(above[3], above[4]);
      B[3][2] = B[1][3] = avg3(above[3], above[4], above[5]);
      // The last column breaks the pattern here: stepping on from B[2][2] would give
      // avg2(above[4], above[5]), and B[3][3] likewise sits one sample further along.
      B[2][3] = avg3(above[4], above[5], above[6]);
      B[3][3] = avg3(above[5], above[6], above[7]);
      break;
    case kHd:
      // Each row repeats the one above it two columns to the right.
      B[3][0] = avg2(E[0], E[1]);
      B[3][1] = avg3(E[0], E[1], E[2]);
      B[2][0] = B[3][2] = avg2(E[1], E[2]);
      B[2][1] = B[3][3] = avg3(E[1], E[2], E[3]);
      B[2][2] = B[1][0] = avg2(E[2], E[3]);
      B[2][3] = B[1][1] = avg3(E[2], E[3], E[4]);
      B[1][2] = B[0][0] = avg2(E[3], E[4]);
      B[1][3] = B[0][1] = avg3(E[3], E[4], E[5]);
      B[0][2] = avg3(E[4], E[5], E[6]);
      B[0][3] = avg3(E[5], E[6], E[7]);
      break;
    // Also takes any value not listed above. The output depends on 2r + c, and from 6 on it is
    // plain L[3].
    default:  // kHu
      B[0][0] = avg2(L[0], L[1]);
      B[0][1] = avg3(L[0], L[1], L[2]);
      B[0][2] = B[1][0] = avg2(L[1], L[2]);
      B[0][3] = B[1][1] = avg3(L[1], L[2], L[3]);
      B[1][2] = B[2][0] = avg2(L[2], L[3]);
      B[1][3] = B[2][1] = avg3(L[2], L[3], L[3]);
      B[2][2] = B[2][3] = B[3][0] = B[3][1] = B[3][2] = B[3][3] = static_cast<uint8_t>(L[3]);
      break;
  }
  for (int r = 0; r < 4; ++r) std::memcpy(dst + r * stride, B[r], 4);
}

}  // namespace

// No SSE2 counterpart is declared, so this entry stays unless the AVX2 init runs afterwards.
void vp8_intra_init_reference(Vp8Dsp &dsp) { dsp.intra4x4 = intra4x4_reference; }

}  // namespace qel::dsp
