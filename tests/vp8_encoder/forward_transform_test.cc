// The forward transforms must be undone by the decoder's inverse transforms:
// a residual passed through the forward DCT and the inverse DCT (no
// quantisation) comes back within rounding, and the Walsh-Hadamard pair
// returns the DC coefficients exactly for values the inverse rounds cleanly.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "libqel6/dsp/vp8_dsp.h"
#include "libqel6/vp8/encoder/forward_transform.h"

namespace {

TEST(ForwardDct, InverseRestoresResidual) {
  std::mt19937 rng(7);
  const auto &dsp = qel::dsp::vp8_dsp_reference();
  int worst = 0;
  for (int trial = 0; trial < 20000; ++trial) {
    const int range = (trial % 4 == 0) ? 255 : (trial % 4 == 1) ? 16 : (trial % 4 == 2) ? 64 : 2;
    int16_t residual[16];
    uint8_t pred[16], recon[16];
    for (int i = 0; i < 16; ++i) {
      pred[i] = static_cast<uint8_t>(rng() & 255);
      int r = static_cast<int>(rng() % (2 * range + 1)) - range;
      int v = pred[i] + r;
      v = v < 0 ? 0 : v > 255 ? 255 : v;
      residual[i] = static_cast<int16_t>(v - pred[i]);
      recon[i] = pred[i];
    }
    int16_t coeffs[16];
    qel::vp8::forward_dct4x4(residual, 4, coeffs);
    dsp.idct4x4_add(coeffs, recon, 4);
    for (int i = 0; i < 16; ++i) worst = std::max(worst, std::abs(recon[i] - (pred[i] + residual[i])));
  }
  EXPECT_LE(worst, 1);
}

TEST(ForwardDct, FlatBlockHasOnlyDc) {
  int16_t residual[16];
  for (auto &r : residual) r = 10;
  int16_t coeffs[16];
  qel::vp8::forward_dct4x4(residual, 4, coeffs);
  EXPECT_EQ(coeffs[0], 80);  // the inverse adds (80 + 4) >> 3 = 10 to each sample
  for (int i = 1; i < 16; ++i) EXPECT_EQ(coeffs[i], 0) << i;
}

TEST(ForwardWalsh, InverseRestoresDcs) {
  std::mt19937 rng(11);
  const auto &dsp = qel::dsp::vp8_dsp_reference();
  for (int trial = 0; trial < 5000; ++trial) {
    int16_t dcs[16], second[16], back[16];
    for (auto &d : dcs) d = static_cast<int16_t>(static_cast<int>(rng() % 4001) - 2000);
    qel::vp8::forward_walsh4x4(dcs, second);
    dsp.iwalsh4x4(second, back);
    for (int i = 0; i < 16; ++i) ASSERT_NEAR(back[i], dcs[i], 1) << "trial " << trial << " i " << i;
  }
}

}  // namespace
