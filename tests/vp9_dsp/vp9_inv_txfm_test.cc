// The VP9 inverse transforms: the reference against the ideal transforms
// in floating point and hand-computed blocks, then every vector version
// against the reference.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "libqel6/dsp/vp9_dsp.h"
#include "libqel6/vp9/common/tables.h"
#include "tests/support/guarded_block.h"

namespace qel::dsp {
namespace {

using qel::test::GuardedBlock;

const char *const kTypeNames[kVp9TxTypes] = {"DCT_DCT", "ADST_DCT", "DCT_ADST", "ADST_ADST"};

// The 1-D basis functions as the integer transforms scale them: the DCT's
// DC term has weight cos(pi/4), its others cos((2x + 1) k pi / 2n); the
// 4-point ADST is sin((x + 1)(2k + 1) pi / 9) scaled by 2 sqrt(2) / 3, the
// longer ones sin((2x + 1)(2k + 1) pi / 4n).
double basis(bool adst, int n, int k, int x) {
  if (!adst) return k == 0 ? std::sqrt(0.5) : std::cos((2 * x + 1) * k * M_PI / (2 * n));
  if (n == 4) return 2 * std::sqrt(2.0) / 3 * std::sin((x + 1) * (2 * k + 1) * M_PI / 9);
  return std::sin((2 * x + 1) * (2 * k + 1) * M_PI / (4 * n));
}

double ideal_residue(const std::vector<int32_t> &coeffs, int tx_size, int tx_type, int r, int c) {
  const int n = 4 << tx_size;
  const bool row_adst = tx_type == kVp9DctAdst || tx_type == kVp9AdstAdst;
  const bool col_adst = tx_type == kVp9AdstDct || tx_type == kVp9AdstAdst;
  double sum = 0;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      if (coeffs[i * n + j] == 0) continue;
      sum += coeffs[i * n + j] * basis(col_adst, n, i, r) * basis(row_adst, n, j, c);
    }
  }
  const int shift = tx_size == 0 ? 4 : (tx_size == 1 ? 5 : 6);
  return sum / (1 << shift);
}

// Every size and type follows the ideal transform to within the rounding
// of its stages (about half a sample), for coefficients of the size valid
// 8-bit streams have; a wrong angle, sign or order is off by far more.
TEST(Vp9InvTxfmReference, FollowsIdealTransforms) {
  const auto &t = vp9_dsp_reference().low;
  std::mt19937 rng(3);
  for (int tx_size = 0; tx_size < kVp9TxSizes; ++tx_size) {
    const int n = 4 << tx_size;
    for (int tx_type = 0; tx_type < (tx_size == kVp9Tx32x32 ? 1 : kVp9TxTypes); ++tx_type) {
      double worst = 0;
      for (int iter = 0; iter < (tx_size == 3 ? 20 : 200); ++iter) {
        std::vector<int32_t> coeffs(n * n, 0);
        std::uniform_int_distribution<int> value(-600, 600);
        const int nonzero = 1 + iter % 8;
        for (int k = 0; k < nonzero; ++k) coeffs[rng() % (n * n)] = value(rng);
        std::vector<uint8_t> dst(n * n, 128);
        t.inv_txfm_add[tx_size][tx_type](coeffs.data(), dst.data(), n, n * n, 8);
        for (int r = 0; r < n; ++r) {
          for (int c = 0; c < n; ++c) {
            const double ideal = 128 + ideal_residue(coeffs, tx_size, tx_type, r, c);
            if (ideal < 1 || ideal > 254) continue;  // clipped
            worst = std::max(worst, std::abs(dst[r * n + c] - ideal));
          }
        }
      }
      EXPECT_LT(worst, 1.0) << (4 << tx_size) << "x" << n << " " << kTypeNames[tx_type];
    }
  }
}

// Hand-computed: a DC of 64 in a 4x4 DCT block goes through two rotations
// by cos(pi/4) (64 * 11585 -> 45, 45 * 11585 -> 32) and the final
// (32 + 8) >> 4 = 2 on every sample; a 32x32 DC of 1000 gives
// 1000 -> 707 -> 500 and (500 + 32) >> 6 = 8.
TEST(Vp9InvTxfmReference, DcOnlyBlocksAreFlatAndRoundAsComputedByHand) {
  const auto &t = vp9_dsp_reference().low;
  struct Case {
    int tx_size, dc, pred, expected;
  } cases[] = {
      {kVp9Tx4x4, 64, 100, 102},   {kVp9Tx4x4, -64, 100, 98},    {kVp9Tx32x32, 1000, 50, 58},
      {kVp9Tx8x8, 4000, 250, 255}, {kVp9Tx16x16, -4000, 5, 0},
  };
  for (const Case &k : cases) {
    const int n = 4 << k.tx_size;
    std::vector<int32_t> coeffs(n * n, 0);
    coeffs[0] = k.dc;
    std::vector<uint8_t> dst(n * n, static_cast<uint8_t>(k.pred));
    t.inv_txfm_add[k.tx_size][kVp9DctDct](coeffs.data(), dst.data(), n, 1, 8);
    for (int i = 0; i < n * n; ++i) ASSERT_EQ(dst[i], k.expected) << n << "x" << n << " dc " << k.dc;
  }
}

// Hand-computed Walsh-Hadamard blocks: a DC of 16 (4 after the input
// shift) spreads to 1 everywhere; a DC of 8 reaches only the top row.
TEST(Vp9InvTxfmReference, WalshHadamardAsComputedByHand) {
  const auto &t = vp9_dsp_reference().low;
  int32_t coeffs[16] = {16};
  uint8_t dst[16];
  std::fill_n(dst, 16, 100);
  t.iwht4x4_add(coeffs, dst, 4, 1, 8);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(dst[i], 101) << i;

  // Row 0 = (2, 0, 0, 0) after the shift: a = 2, e = 1, b = 1, c = 1 - 0,
  // a = 1, d = 1 -> (1, 1, 1, 1), then each column (1, 0, 0, 0) -> a = 1,
  // e = 0, b = 0, c = 0, a = 1, d = 0 -> (1, 0, 0, 0).
  int32_t c2[16] = {8};
  std::fill_n(dst, 16, 100);
  t.iwht4x4_add(c2, dst, 4, 1, 8);
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) EXPECT_EQ(dst[r * 4 + c], r == 0 ? 101 : 100) << r << "," << c;
  }
}

// The forward Walsh-Hadamard transform, undoing the inverse's lifting steps
// one by one (columns first, then rows, then the input shift), so a
// lossless block is reconstructed exactly.
void forward_wht_1d(int64_t *v) {
  const int64_t a2 = v[0] + v[1], d2 = v[3] - v[2];
  const int64_t e = (a2 - d2) >> 1;
  const int64_t b = e - v[1], c = e - v[2];
  const int64_t a = a2 - c, d = d2 + b;
  v[0] = a;
  v[1] = c;
  v[2] = d;
  v[3] = b;
}

TEST(Vp9InvTxfmReference, WalshHadamardIsLossless) {
  const auto &t = vp9_dsp_reference().high;
  std::mt19937 rng(5);
  for (int bd : {8, 10, 12}) {
    const int max = (1 << bd) - 1;
    for (int iter = 0; iter < 2000; ++iter) {
      uint16_t pred[16], target[16];
      int64_t block[16];
      for (int i = 0; i < 16; ++i) {
        pred[i] = rng() & max;
        target[i] = iter % 2 ? ((rng() & 1) ? max : 0) : (rng() & max);
        block[i] = target[i] - pred[i];
      }
      for (int c = 0; c < 4; ++c) {
        int64_t v[4] = {block[c], block[4 + c], block[8 + c], block[12 + c]};
        forward_wht_1d(v);
        for (int r = 0; r < 4; ++r) block[r * 4 + c] = v[r];
      }
      int32_t coeffs[16];
      for (int r = 0; r < 4; ++r) {
        forward_wht_1d(block + r * 4);
        for (int c = 0; c < 4; ++c) coeffs[r * 4 + c] = static_cast<int32_t>(block[r * 4 + c] * 4);
      }
      t.iwht4x4_add(coeffs, pred, 4, 16, bd);
      for (int i = 0; i < 16; ++i) ASSERT_EQ(pred[i], target[i]) << "bd " << bd << " at " << i;
    }
  }
}

// High bit depth uses the same arithmetic: with 10- and 12-bit samples and
// coefficients scaled by 4 and 16 the residue scales too, within rounding.
TEST(Vp9InvTxfmReference, HighBitDepthFollowsIdealTransforms) {
  const auto &t = vp9_dsp_reference().high;
  std::mt19937 rng(4);
  for (int bd : {10, 12}) {
    const int scale = 1 << (bd - 8);
    for (int tx_size = 0; tx_size < kVp9TxSizes; ++tx_size) {
      const int n = 4 << tx_size;
      for (int tx_type = 0; tx_type < (tx_size == 3 ? 1 : kVp9TxTypes); ++tx_type) {
        std::vector<int32_t> coeffs(n * n, 0);
        std::uniform_int_distribution<int> value(-600 * scale, 600 * scale);
        for (int k = 0; k < 6; ++k) coeffs[rng() % (n * n)] = value(rng);
        const int mid = 1 << (bd - 1);
        std::vector<uint16_t> dst(n * n, static_cast<uint16_t>(mid));
        t.inv_txfm_add[tx_size][tx_type](coeffs.data(), dst.data(), n, n * n, bd);
        for (int r = 0; r < n; ++r) {
          for (int c = 0; c < n; ++c) {
            const double ideal = mid + ideal_residue(coeffs, tx_size, tx_type, r, c);
            if (ideal < 1 || ideal > (1 << bd) - 2) continue;
            ASSERT_NEAR(dst[r * n + c], ideal, 1.0) << bd << "-bit " << n << "x" << n << " "
                                                    << kTypeNames[tx_type];
          }
        }
      }
    }
  }
}

// Coefficients far outside what valid streams carry give defined results
// (no overflow: the sanitizer build checks) and stay within the sample range.
TEST(Vp9InvTxfmReference, ExtremeCoefficientsStayDefined) {
  const auto &ref = vp9_dsp_reference();
  std::mt19937 rng(6);
  const int32_t extremes[] = {std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min(),
                              32767, -32768, 1 << 20, -(1 << 20)};
  for (int tx_size = 0; tx_size < kVp9TxSizes; ++tx_size) {
    const int n = 4 << tx_size;
    for (int tx_type = 0; tx_type < kVp9TxTypes; ++tx_type) {
      std::vector<int32_t> coeffs(n * n);
      for (auto &v : coeffs) v = extremes[rng() % 6];
      std::vector<uint8_t> d8(n * n, 128);
      std::vector<uint16_t> d16(n * n, 2048);
      ref.low.inv_txfm_add[tx_size][tx_type](coeffs.data(), d8.data(), n, n * n, 8);
      ref.high.inv_txfm_add[tx_size][tx_type](coeffs.data(), d16.data(), n, n * n, 12);
      for (uint16_t v : d16) ASSERT_LE(v, 4095);
    }
  }
}

// --- Vector versions against the reference. ---

template <typename Pixel>
void random_coeffs(std::mt19937 &rng, std::vector<int32_t> &coeffs, int n, int mode, int bd) {
  std::fill(coeffs.begin(), coeffs.end(), 0);
  const int big = 1 << (7 + bd);  // the 8 + bd bits valid streams stay within
  switch (mode) {
    case 0:  // DC only
      coeffs[0] = static_cast<int32_t>(rng() % (2 * big)) - big;
      break;
    case 1:  // a few low frequencies
      for (int k = 0; k < 6; ++k) {
        coeffs[(rng() % 4) * n + rng() % 4] = static_cast<int32_t>(rng() % 2001) - 1000;
      }
      break;
    case 2:  // dense, moderate
      for (auto &v : coeffs) v = static_cast<int32_t>(rng() % 513) - 256;
      break;
    case 3:  // dense, anything representable in 8 + bd bits
      for (auto &v : coeffs) v = static_cast<int32_t>(rng() % (2 * big)) - big;
      break;
    case 4: {  // the edges of that range and of the 16- and 32-bit wraps, and zeros
      const int32_t edges[] = {big - 1, -big, 32767, -32768, 65535, -65536,
                               std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min(), 0};
      for (auto &v : coeffs) v = edges[rng() % 9];
      break;
    }
    default:  // anything at all: the wraps must agree too
      for (auto &v : coeffs) v = static_cast<int32_t>(rng());
      break;
  }
}

template <typename Pixel>
void check_level_against_reference(CpuLevel level, int bd) {
  const Vp9Dsp simd = vp9_dsp_for_level(level);
  const auto &ref = vp9_table<Pixel>(vp9_dsp_reference());
  const auto &vec = vp9_table<Pixel>(simd);
  std::mt19937 rng(7 + bd);
  for (int tx_size = 0; tx_size < kVp9TxSizes; ++tx_size) {
    const int n = 4 << tx_size;
    std::vector<int32_t> coeffs(n * n);
    for (int tx_type = 0; tx_type <= kVp9TxTypes; ++tx_type) {
      if (tx_type == kVp9TxTypes && tx_size != 0) continue;  // the WHT is 4x4 only
      const auto ref_fn = tx_type == kVp9TxTypes ? ref.iwht4x4_add : ref.inv_txfm_add[tx_size][tx_type];
      const auto vec_fn = tx_type == kVp9TxTypes ? vec.iwht4x4_add : vec.inv_txfm_add[tx_size][tx_type];
      if (ref_fn == vec_fn) continue;
      for (int iter = 0; iter < (tx_size == 3 ? 100 : 400); ++iter) {
        const int mode = iter % 6;
        random_coeffs<Pixel>(rng, coeffs, n, mode, bd);
        GuardedBlock<Pixel> a(n, n, 0, 0, 0, 0, iter & 1), b(n, n, 0, 0, 0, 0, iter & 1);
        if (iter % 3 == 0) {
          a.fill_extremes(rng, bd);
        } else {
          a.fill_random(rng, bd);
        }
        b.copy_from(a);
        const int eob = mode == 0 ? 1 : n * n;
        ref_fn(coeffs.data(), a.origin(), a.stride(), eob, bd);
        vec_fn(coeffs.data(), b.origin(), b.stride(), eob, bd);
        ASSERT_TRUE(a.same_as(b)) << cpu_level_name(level) << " " << bd << "-bit " << n << "x" << n
                                  << " type " << tx_type << " mode " << mode << " iter " << iter;
      }
    }
  }
}

// 32x32 blocks whose coefficients end early in the scan, the last one at
// position eob - 1, as the decoder hands them over: vector versions may
// skip the coefficients the scan has not reached (around the extents of
// the top-left 8x8 and 16x16 especially).
template <typename Pixel>
void check_short_scans(CpuLevel level, int bd) {
  const Vp9Dsp simd = vp9_dsp_for_level(level);
  const auto ref = vp9_table<Pixel>(vp9_dsp_reference()).inv_txfm_add[kVp9Tx32x32][kVp9DctDct];
  const auto vec = vp9_table<Pixel>(simd).inv_txfm_add[kVp9Tx32x32][kVp9DctDct];
  std::mt19937 rng(17 + bd);
  const int eobs[] = {2, 3, 10, 33, 34, 35, 36, 100, 134, 135, 136, 137, 300, 1024};
  const int big = 1 << (bd + 3);
  for (int eob : eobs) {
    for (int iter = 0; iter < 8; ++iter) {
      std::vector<int32_t> coeffs(32 * 32, 0);
      for (int i = 0; i < eob; ++i) {
        int v = static_cast<int>(rng() % (2 * big)) - big;
        if (i == eob - 1 && v == 0) v = 1;
        if (iter % 2 && i + 1 < eob && rng() % 2) v = 0;
        coeffs[qel::vp9::default_scan_32x32[i]] = v;
      }
      GuardedBlock<Pixel> a(32, 32, 0, 0, 0, 0, iter & 1), b(32, 32, 0, 0, 0, 0, iter & 1);
      a.fill_random(rng, bd);
      b.copy_from(a);
      ref(coeffs.data(), a.origin(), a.stride(), eob, bd);
      vec(coeffs.data(), b.origin(), b.stride(), eob, bd);
      ASSERT_TRUE(a.same_as(b)) << cpu_level_name(level) << " " << bd << "-bit eob " << eob << " iter " << iter;
    }
  }
}

TEST(Vp9InvTxfmVector, ShortScansMatchReference) {
  for (CpuLevel level : {kCpuSse2, kCpuAvx2}) {
    if (cpu_detected_level() < level) continue;
    check_short_scans<uint8_t>(level, 8);
    for (int bd : {8, 10, 12}) check_short_scans<uint16_t>(level, bd);
  }
}

TEST(Vp9InvTxfmVector, Sse2MatchesReference) {
  if (cpu_detected_level() < kCpuSse2) GTEST_SKIP() << "no SSE2";
  check_level_against_reference<uint8_t>(kCpuSse2, 8);
  for (int bd : {8, 10, 12}) check_level_against_reference<uint16_t>(kCpuSse2, bd);
}

TEST(Vp9InvTxfmVector, Avx2MatchesReference) {
  if (cpu_detected_level() < kCpuAvx2) GTEST_SKIP() << "no AVX2";
  check_level_against_reference<uint8_t>(kCpuAvx2, 8);
  for (int bd : {8, 10, 12}) check_level_against_reference<uint16_t>(kCpuAvx2, bd);
}

}  // namespace
}  // namespace qel::dsp
