// The vector 4x4 intra predictors against the plain ones: every mode, over
// random and extreme edges, with the above-right samples both in the row
// above (inner sub-blocks) and apart from it (the macroblock's right
// column), in planes stored either way up.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "libqel6/dsp/vp8_dsp.h"
#include "tests/support/guarded_block.h"

namespace qel::dsp {
namespace {

using qel::test::GuardedPlane;

class Vp8IntraVector : public ::testing::TestWithParam<CpuLevel> {
 protected:
  void SetUp() override {
    if (cpu_detected_level() < GetParam()) GTEST_SKIP() << "CPU lacks " << cpu_level_name(GetParam());
    dsp_ = vp8_dsp_for_level(GetParam());
  }
  Vp8Dsp dsp_{};
};

TEST_P(Vp8IntraVector, SubBlockModesMatchTheReference) {
  const Vp8Dsp &ref = vp8_dsp_reference();
  std::mt19937 rng(31);
  for (bool bottom_up : {false, true}) {
    // The block with the corner, the row above and four samples right of
    // it, and the column to the left.
    GuardedPlane want(4, 4, 1, 4, 1, 0, bottom_up), got(4, 4, 1, 4, 1, 0, bottom_up);
    GuardedPlane right(4, 1, 0, 0, 0, 0, bottom_up);
    for (int mode = 0; mode < 10; ++mode) {
      for (int iter = 0; iter < 2000; ++iter) {
        if (iter % 3 == 0) {
          want.fill_extremes(rng);
          right.fill_extremes(rng);
        } else {
          want.fill_random(rng);
          right.fill_random(rng);
        }
        got.copy_from(want);
        const bool apart = iter % 2 != 0;
        const uint8_t *right_want = apart ? right.origin() : want.origin() - want.stride() + 4;
        const uint8_t *right_got = apart ? right.origin() : got.origin() - got.stride() + 4;
        ref.intra4x4(want.origin(), static_cast<int>(want.stride()), right_want, mode);
        dsp_.intra4x4(got.origin(), static_cast<int>(got.stride()), right_got, mode);
        ASSERT_TRUE(got.same_as(want)) << "mode " << mode << " iter " << iter
                                       << (bottom_up ? " bottom-up" : "");
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, Vp8IntraVector, ::testing::Values(kCpuSse2, kCpuAvx2),
                         [](const auto &info) { return std::string(cpu_level_name(info.param)); });

}  // namespace
}  // namespace qel::dsp
