// Added noise must stay within its level, be reproducible for a frame index
// and seed, change from picture to picture, and never feed back into the
// temporal smoothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "tests/postproc/test_pictures.h"

namespace qel::postproc::test {
namespace {

test_picture gradient_picture(int w, int h) {
  test_picture p(w, h);
  p.fill_with([](int plane, int x, int y) { return 40 + plane * 30 + (x + 2 * y) % 150; });
  return p;
}

TEST(AddedNoise, StaysWithinTheLevelAndIsCentred) {
  const test_picture in = gradient_picture(64, 64);
  for (const int level : {1, 5, 16}) {
    SCOPED_TRACE(level);
    post_processor pp;
    configure(pp, QEL_PP_ADD_NOISE, 0, level);
    const test_picture out = run(pp, in, nullptr, 3);
    int lowest = 0, highest = 0, nonzero = 0;
    long sum = 0;
    for (int y = 0; y < 64; ++y) {
      for (int x = 0; x < 64; ++x) {
        const int d = out.planes[0].at(x, y) - in.planes[0].at(x, y);
        lowest = std::min(lowest, d);
        highest = std::max(highest, d);
        nonzero += d != 0;
        sum += d;
      }
    }
    EXPECT_EQ(-level, lowest);
    EXPECT_EQ(level, highest);
    EXPECT_GT(nonzero, 64 * 64 / 3);
    // Within five standard deviations of a zero mean; the difference of two
    // uniform numbers 0..level has variance level * (level + 2) / 6.
    EXPECT_LT(std::labs(sum), 5 * 64 * std::sqrt(level * (level + 2) / 6.0));
    EXPECT_EQ(in.planes[1], out.planes[1]) << "chroma must stay clean";
    EXPECT_EQ(in.planes[2], out.planes[2]) << "chroma must stay clean";
  }
}

TEST(AddedNoise, ClampsAtTheEndsOfTheRange) {
  for (const int value : {0, 255}) {
    SCOPED_TRACE(value);
    const test_picture in(32, 16, static_cast<uint8_t>(value));
    post_processor pp;
    configure(pp, QEL_PP_ADD_NOISE, 0, 16);
    const test_picture out = run(pp, in);
    bool moved = false;
    for (const uint8_t v : out.planes[0].samples) {
      EXPECT_LE(std::abs(v - value), 16) << "noise wrapped around";
      moved |= v != value;
    }
    EXPECT_TRUE(moved);
  }
}

TEST(AddedNoise, DependsOnlyOnSeedFrameIndexAndPosition) {
  const test_picture in = gradient_picture(40, 24);
  auto noisy = [&](uint32_t seed, uint32_t frame_index) {
    post_processor pp;
    pp.set_noise_seed(seed);
    configure(pp, QEL_PP_ADD_NOISE, 0, 8);
    return run(pp, in, nullptr, frame_index);
  };
  const test_picture first = noisy(1, 10);
  EXPECT_EQ(first, noisy(1, 10));
  EXPECT_NE(first, noisy(1, 11));
  EXPECT_NE(first, noisy(2, 10));

  // The same processor gives the same noise for the same index however
  // many pictures came between.
  post_processor pp;
  pp.set_noise_seed(1);
  configure(pp, QEL_PP_ADD_NOISE, 0, 8);
  run(pp, in, nullptr, 4);
  EXPECT_EQ(first, run(pp, in, nullptr, 10));

  // Level 0 adds nothing.
  post_processor quiet;
  configure(quiet, QEL_PP_ADD_NOISE, 4, 0);
  EXPECT_EQ(in, run(quiet, in, nullptr, 10));
}

TEST(AddedNoise, NeverEntersTheKeptPicture) {
  // A still picture with temporal smoothing and noise: the second picture
  // must get just its own noise, not a blend with the first one's.
  const test_picture in = gradient_picture(48, 32);
  post_processor both;
  configure(both, QEL_PP_ADD_NOISE | QEL_PP_TEMPORAL, 8, 6);
  run(both, in, nullptr, 1);
  const test_picture second = run(both, in, nullptr, 2);

  post_processor noise_only;
  configure(noise_only, QEL_PP_ADD_NOISE, 8, 6);
  EXPECT_EQ(run(noise_only, in, nullptr, 2), second);
}

}  // namespace
}  // namespace qel::postproc::test
