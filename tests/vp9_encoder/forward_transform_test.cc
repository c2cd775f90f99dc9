// The encoder's forward transforms against the decoder's inverses: at every
// size and type, a residual transformed forward and back through the
// shared inverse transform comes back within a sample, so the bases match
// the inverses in order, sign and scale. The vector levels of the matrix
// products behind them give exactly the plain version's coefficients.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "libqel6/dsp/vp9_dsp.h"
#include "libqel6/vp9/encoder/forward_transform.h"

namespace {

TEST(Vp9ForwardTransform, InverseOfTheDecodersTransforms) {
  const qel::dsp::Vp9DspTable<uint16_t> &t = qel::dsp::vp9_table<uint16_t>(qel::dsp::vp9_dsp());
  uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<int>(seed >> 8);
  };
  for (int size = 0; size < 4; ++size) {
    const int n = 4 << size;
    for (int type = 0; type < (size == 3 ? 1 : 4); ++type) {
      SCOPED_TRACE("size " + std::to_string(n) + ", type " + std::to_string(type));
      for (int trial = 0; trial < 4; ++trial) {
        // Smooth and rough residuals up to the 8-bit extremes.
        std::vector<int16_t> residual(static_cast<size_t>(n) * n);
        for (int y = 0; y < n; ++y)
          for (int x = 0; x < n; ++x)
            residual[y * n + x] = static_cast<int16_t>(trial < 2 ? (next() % 511) - 255 : ((x * 37 + y * 11 + trial * 50) % 300) - 150);
        std::vector<int32_t> coeffs(static_cast<size_t>(n) * n);
        qel::vp9::forward_transform(residual.data(), n, size, type, coeffs.data());
        // 32x32 blocks take half their dequantised values.
        if (size == 3)
          for (int32_t &c : coeffs) c /= 2;
        std::vector<uint16_t> block(static_cast<size_t>(n) * n, 2048);
        t.inv_txfm_add[size][type](coeffs.data(), block.data(), n, n * n, 12);
        int worst = 0;
        for (int i = 0; i < n * n; ++i) worst = std::max(worst, std::abs(block[i] - 2048 - residual[i]));
        EXPECT_LE(worst, 1) << "trial " << trial;
      }
    }
  }
}

// The lossless transform is exact: every 8-bit source over every 8-bit
// prediction comes back sample for sample through the decoder's inverse,
// at the 8-bit extremes too.
TEST(Vp9ForwardTransform, WalshHadamardIsExactlyUndoneByTheDecoders) {
  const qel::dsp::Vp9DspTable<uint8_t> &t = qel::dsp::vp9_table<uint8_t>(qel::dsp::vp9_dsp());
  std::mt19937 rng(77);
  for (int trial = 0; trial < 2000; ++trial) {
    uint8_t source[16], picture[16];
    for (int i = 0; i < 16; ++i) {
      // Extremes, random samples, and flat blocks with one step.
      source[i] = static_cast<uint8_t>(trial < 2 ? (trial ^ (i & 1)) * 255 : trial < 1000 ? rng() % 256 : 100 + (i == trial % 16));
      picture[i] = static_cast<uint8_t>(trial < 2 ? (1 - (trial ^ (i & 1))) * 255 : trial < 1000 ? rng() % 256 : 100);
    }
    int16_t residual[16];
    for (int i = 0; i < 16; ++i) residual[i] = static_cast<int16_t>(source[i] - picture[i]);
    int32_t coeffs[16];
    qel::vp9::forward_wht4x4(residual, 4, coeffs);
    for (int32_t c : coeffs) ASSERT_EQ(c % 4, 0);
    t.iwht4x4_add(coeffs, picture, 4, 16, 8);
    for (int i = 0; i < 16; ++i) ASSERT_EQ(picture[i], source[i]) << "trial " << trial << ", sample " << i;
  }
}

TEST(Vp9ForwardTransform, VectorLevelsMatchThePlainProducts) {
  using qel::CpuLevel;
  std::mt19937 rng(2024);
  std::uniform_real_distribution<float> basis_value(-1.0f, 1.0f);
  for (CpuLevel level : {qel::kCpuSse2, qel::kCpuAvx2}) {
    if (level > qel::cpu_detected_level()) continue;
    const qel::vp9::transform_products_fn vec = qel::vp9::transform_products_for_level(level);
    for (int n = 4; n <= 32; n *= 2) {
      SCOPED_TRACE("level " + std::to_string(level) + ", " + std::to_string(n) + " points");
      for (int trial = 0; trial < 20; ++trial) {
        std::vector<float> row(static_cast<size_t>(n) * n), col(row.size());
        for (float &v : row) v = basis_value(rng);
        for (float &v : col) v = basis_value(rng);
        // Residuals in a wider block (the stride), random or at the extremes.
        const int stride = n + 3;
        std::vector<int16_t> residual(static_cast<size_t>(stride) * n);
        for (int16_t &r : residual)
          r = static_cast<int16_t>(trial % 3 == 2 ? (rng() % 2 ? 255 : -255) : static_cast<int>(rng() % 511) - 255);
        std::vector<int32_t> expected(static_cast<size_t>(n) * n), got(expected.size(), -1);
        qel::vp9::transform_products_reference(residual.data(), stride, n, row.data(), col.data(), expected.data());
        vec(residual.data(), stride, n, row.data(), col.data(), got.data());
        ASSERT_EQ(got, expected) << "trial " << trial;
      }
    }
  }
}

}  // namespace
