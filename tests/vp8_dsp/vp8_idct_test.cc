// The inverse transforms: the reference against formulations written
// independently here, then every vector version against the reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <cstring>
#include <vector>

#include "libqel6/dsp/vp8_dsp.h"
#include "tests/support/guarded_block.h"

namespace qel::dsp {
namespace {

using qel::test::GuardedPlane;

// The inverse DCT written as a separate residue stage: one routine over
// a pitched int16 residue buffer, columns then rows, then a separate
// summation with the prediction.
void model_idct_residue(const int16_t *input, int16_t *output) {
  const int cospi8sqrt2minus1 = 20091;
  const int sinpi8sqrt2 = 35468;
  const int16_t *ip = input;
  int16_t *op = output;
  for (int i = 0; i < 4; i++) {
    int a1 = ip[0] + ip[8];
    int b1 = ip[0] - ip[8];
    int temp1 = (ip[4] * sinpi8sqrt2) >> 16;
    int temp2 = ip[12] + ((ip[12] * cospi8sqrt2minus1) >> 16);
    int c1 = temp1 - temp2;
    temp1 = ip[4] + ((ip[4] * cospi8sqrt2minus1) >> 16);
    temp2 = (ip[12] * sinpi8sqrt2) >> 16;
    int d1 = temp1 + temp2;
    op[4 * 0] = static_cast<int16_t>(a1 + d1);
    op[4 * 3] = static_cast<int16_t>(a1 - d1);
    op[4 * 1] = static_cast<int16_t>(b1 + c1);
    op[4 * 2] = static_cast<int16_t>(b1 - c1);
    ip++;
    op++;
  }
  ip = output;
  op = output;
  for (int i = 0; i < 4; i++) {
    int a1 = ip[0] + ip[2];
    int b1 = ip[0] - ip[2];
    int temp1 = (ip[1] * sinpi8sqrt2) >> 16;
    int temp2 = ip[3] + ((ip[3] * cospi8sqrt2minus1) >> 16);
    int c1 = temp1 - temp2;
    temp1 = ip[1] + ((ip[1] * cospi8sqrt2minus1) >> 16);
    temp2 = (ip[3] * sinpi8sqrt2) >> 16;
    int d1 = temp1 + temp2;
    op[0] = static_cast<int16_t>((a1 + d1 + 4) >> 3);
    op[3] = static_cast<int16_t>((a1 - d1 + 4) >> 3);
    op[1] = static_cast<int16_t>((b1 + c1 + 4) >> 3);
    op[2] = static_cast<int16_t>((b1 - c1 + 4) >> 3);
    ip += 4;
    op += 4;
  }
}

void model_idct_add(const int16_t coeffs[16], uint8_t *dst, int stride) {
  int16_t residue[16];
  model_idct_residue(coeffs, residue);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      const int v = dst[y * stride + x] + residue[y * 4 + x];
      dst[y * stride + x] = static_cast<uint8_t>(std::clamp(v, 0, 255));
    }
  }
}

// The textbook inverse DCT in floating point, scaled as the codec's transform is:
// a 1-D output is X0 + sqrt(2) * sum X[k] cos((2n + 1) k pi / 8), and the
// 2-D result is divided by 8.
double ideal_idct(const int16_t c[16], int x, int y) {
  auto basis = [](int n, int k) {
    return k == 0 ? 1.0 : std::sqrt(2.0) * std::cos((2 * n + 1) * k * M_PI / 8);
  };
  double sum = 0;
  for (int v = 0; v < 4; ++v) {
    for (int u = 0; u < 4; ++u) sum += c[v * 4 + u] * basis(y, v) * basis(x, u);
  }
  return sum / 8;
}

// The inverse WHT as the matrix product it is: out = (H in H^T + 3) >> 3
// with H the 4x4 Hadamard matrix in the output order used here. Exact as
// long as no intermediate leaves int16.
void model_iwalsh(const int16_t in[16], int16_t out[16]) {
  static const int h[4][4] = {{1, 1, 1, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}};
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      long sum = 0;
      for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) sum += h[r][i] * in[i * 4 + j] * h[c][j];
      }
      out[r * 4 + c] = static_cast<int16_t>((sum + 3) >> 3);
    }
  }
}

void random_coeffs(std::mt19937 &rng, int16_t c[16], int lo, int hi, int nonzero_percent) {
  std::uniform_int_distribution<int> value(lo, hi);
  std::uniform_int_distribution<int> percent(0, 99);
  for (int i = 0; i < 16; ++i) c[i] = percent(rng) < nonzero_percent ? value(rng) : 0;
}

TEST(Vp8IdctReference, MatchesSeparateResidueFormulationOverAllRanges) {
  const Vp8Dsp &ref = vp8_dsp_reference();
  std::mt19937 rng(1);
  // Small values, the range coefficient tokens reach, and every int16 value
  // (the product of a large token and a large factor wraps in 16 bits).
  const int ranges[][2] = {{-64, 64}, {-2048, 2047}, {-32768, 32767}};
  for (const auto &range : ranges) {
    for (int iter = 0; iter < 20000; ++iter) {
      int16_t c[16];
      random_coeffs(rng, c, range[0], range[1], iter % 2 ? 100 : 30);
      uint8_t got[4 * 8], want[4 * 8];
      for (int i = 0; i < 32; ++i) got[i] = want[i] = static_cast<uint8_t>(rng());
      ref.idct4x4_add(c, got, 8);
      model_idct_add(c, want, 8);
      ASSERT_EQ(0, std::memcmp(got, want, sizeof(got))) << "range " << range[1] << " iter " << iter;
    }
  }
}

TEST(Vp8IdctReference, ApproximatesTheTrueInverseDct) {
  // Catches wrong constants, signs or pass order that a transcription
  // could share with the code it checks.
  const Vp8Dsp &ref = vp8_dsp_reference();
  std::mt19937 rng(2);
  for (int iter = 0; iter < 5000; ++iter) {
    int16_t c[16];
    random_coeffs(rng, c, -600, 600, 60);
    uint8_t block[16];
    for (int i = 0; i < 16; ++i) block[i] = 128;
    ref.idct4x4_add(c, block, 4);
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 4; ++x) {
        const double want = std::clamp(128 + ideal_idct(c, x, y), 0.0, 255.0);
        ASSERT_NEAR(want, block[y * 4 + x], 1.5) << "iter " << iter << " at " << x << "," << y;
      }
    }
  }
}

TEST(Vp8IdctReference, AddsToPredictionAndClamps) {
  const Vp8Dsp &ref = vp8_dsp_reference();
  struct Case {
    int16_t dc;
    uint8_t pred;
    uint8_t want;
  };
  // A DC of 8 * n adds n to every sample; the sum saturates at both ends.
  const Case cases[] = {{0, 77, 77},     {8, 77, 78},      {-8, 77, 76},    {3, 77, 77},
                        {4, 77, 78},     {-4, 77, 77},     {-5, 77, 76},    {800, 200, 255},
                        {-800, 50, 0},   {32767, 0, 255},  {-32768, 255, 0}};
  for (const Case &tc : cases) {
    int16_t c[16] = {tc.dc};
    uint8_t full[16], dc_only[16];
    std::memset(full, tc.pred, 16);
    std::memset(dc_only, tc.pred, 16);
    ref.idct4x4_add(c, full, 4);
    ref.idct4x4_dc_add(tc.dc, dc_only, 4);
    for (int i = 0; i < 16; ++i) {
      EXPECT_EQ(tc.want, full[i]) << "dc " << tc.dc;
      EXPECT_EQ(tc.want, dc_only[i]) << "dc " << tc.dc;
    }
  }
}

TEST(Vp8IdctReference, DcShortcutEqualsFullTransformForEveryDc) {
  const Vp8Dsp &ref = vp8_dsp_reference();
  std::mt19937 rng(3);
  for (int dc = -32768; dc <= 32767; ++dc) {
    uint8_t full[16], shortcut[16];
    for (int i = 0; i < 16; ++i) full[i] = shortcut[i] = static_cast<uint8_t>(rng());
    int16_t c[16] = {static_cast<int16_t>(dc)};
    ref.idct4x4_add(c, full, 4);
    ref.idct4x4_dc_add(static_cast<int16_t>(dc), shortcut, 4);
    ASSERT_EQ(0, std::memcmp(full, shortcut, 16)) << "dc " << dc;
  }
}

TEST(Vp8IwalshReference, MatchesHadamardProductWithRounding) {
  const Vp8Dsp &ref = vp8_dsp_reference();
  std::mt19937 rng(4);
  for (int iter = 0; iter < 20000; ++iter) {
    int16_t in[16], got[16], want[16];
    // Up to 2^13 in magnitude nothing wraps, so the exact product applies.
    random_coeffs(rng, in, -8192, 8191, iter % 2 ? 100 : 25);
    ref.iwalsh4x4(in, got);
    model_iwalsh(in, want);
    ASSERT_EQ(0, std::memcmp(got, want, sizeof(got))) << "iter " << iter;
  }
  // A lone DC spreads (dc + 3) >> 3 over all 16 outputs.
  for (int dc : {-32768, -11, -4, -3, 0, 4, 5, 13, 32767}) {
    int16_t in[16] = {static_cast<int16_t>(dc)}, out[16];
    ref.iwalsh4x4(in, out);
    for (int i = 0; i < 16; ++i) EXPECT_EQ((dc + 3) >> 3, out[i]) << "dc " << dc;
  }
}

class Vp8IdctVector : public ::testing::TestWithParam<CpuLevel> {
 protected:
  void SetUp() override {
    if (cpu_detected_level() < GetParam()) GTEST_SKIP() << "CPU lacks " << cpu_level_name(GetParam());
    dsp_ = vp8_dsp_for_level(GetParam());
  }
  Vp8Dsp dsp_{};
};

TEST_P(Vp8IdctVector, IdctAddMatchesReference) {
  const Vp8Dsp &ref = vp8_dsp_reference();
  std::mt19937 rng(10);
  const int ranges[][2] = {{-64, 64}, {-2048, 2047}, {-32768, 32767}};
  for (bool bottom_up : {false, true}) {
    GuardedPlane want(4, 4, 0, 0, 0, 0, bottom_up), got(4, 4, 0, 0, 0, 0, bottom_up);
    for (const auto &range : ranges) {
      for (int iter = 0; iter < 20000; ++iter) {
        int16_t c[16];
        random_coeffs(rng, c, range[0], range[1], iter % 3 == 0 ? 100 : 40);
        // Every third block takes its extreme coefficients only.
        if (iter % 3 == 1) {
          for (int16_t &v : c) v = v < 0 ? range[0] : (v > 0 ? range[1] : 0);
        }
        if (iter & 4) {
          want.fill_extremes(rng);
        } else {
          want.fill_random(rng);
        }
        got.copy_from(want);
        ref.idct4x4_add(c, want.origin(), want.stride());
        dsp_.idct4x4_add(c, got.origin(), got.stride());
        ASSERT_TRUE(got.same_as(want)) << "range " << range[1] << " iter " << iter;
      }
    }
  }
}

TEST_P(Vp8IdctVector, DcAddsAndIwalshMatchReference) {
  const Vp8Dsp &ref = vp8_dsp_reference();
  std::mt19937 rng(11);
  GuardedPlane want(4, 4, 0, 0, 0, 0), got(4, 4, 0, 0, 0, 0);
  for (int dc = -32768; dc <= 32767; dc += 7) {
    want.fill_random(rng);
    got.copy_from(want);
    ref.idct4x4_dc_add(static_cast<int16_t>(dc), want.origin(), want.stride());
    dsp_.idct4x4_dc_add(static_cast<int16_t>(dc), got.origin(), got.stride());
    ASSERT_TRUE(got.same_as(want)) << "dc " << dc;
  }
  // Four blocks side by side, each DC from anywhere in the range (the
  // extremes and zero often), over random and extreme samples.
  GuardedPlane want4(16, 4, 0, 0, 0, 0), got4(16, 4, 0, 0, 0, 0);
  const int16_t special[] = {-32768, -32764, -4, -3, 0, 3, 4, 32763, 32764, 32767};
  for (int iter = 0; iter < 20000; ++iter) {
    int16_t dc[4];
    for (int16_t &v : dc)
      v = rng() % 3 == 0 ? special[rng() % std::size(special)] : static_cast<int16_t>(rng());
    if (iter & 1) {
      want4.fill_extremes(rng);
    } else {
      want4.fill_random(rng);
    }
    got4.copy_from(want4);
    ref.idct4x4_dc_add4(dc, want4.origin(), want4.stride());
    dsp_.idct4x4_dc_add4(dc, got4.origin(), got4.stride());
    ASSERT_TRUE(got4.same_as(want4)) << "dc " << dc[0] << " " << dc[1] << " " << dc[2] << " " << dc[3];
  }
  for (int iter = 0; iter < 20000; ++iter) {
    int16_t in[16], got_out[16], want_out[16];
    random_coeffs(rng, in, -32768, 32767, 100);
    ref.iwalsh4x4(in, want_out);
    dsp_.iwalsh4x4(in, got_out);
    ASSERT_EQ(0, std::memcmp(got_out, want_out, sizeof(got_out))) << "iter " << iter;
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, Vp8IdctVector, ::testing::Values(kCpuSse2, kCpuAvx2),
                         [](const auto &info) { return std::string(cpu_level_name(info.param)); });

}  // namespace
}  // namespace qel::dsp
