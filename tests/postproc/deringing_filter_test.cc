// De-ringing must calm small ripples beside a strong edge without blurring
// the edge, and leave blocks without a strong edge (texture) alone.
#include <gtest/gtest.h>

#include <cstdlib>

#include "libqel6/postproc/post_filters.h"
#include "tests/postproc/test_pictures.h"

namespace qel::postproc::test {
namespace {

// A 16x16 plane of four 8x8 blocks. The top-left block holds a ripple of
// +-amplitude around 60 in its left half and `bright` in its right half;
// the other blocks are flat 140, so the bright half also borders a flat
// block that must stay untouched.
test_plane ringing_plane(int amplitude, int bright) {
  test_plane p(16, 16);
  p.fill_with([&](int x, int y) {
    if (x >= 8 || y >= 8) return 140;
    if (x >= 4) return bright;
    return 60 + ((x + y) % 2 ? amplitude : -amplitude);
  });
  return p;
}

int ripple_energy(const test_plane &p) {
  int sum = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 4; ++x) sum += std::abs(p.at(x, y) - 60);
  return sum;
}

TEST(Deringing, SmoothsRipplesBesideStrongEdgesOnly) {
  struct Case {
    int amplitude, bright, level;
    bool smoothed;
  };
  // The threshold is the level without quantizers; a block counts as holding
  // a strong edge from a range of 4 * threshold + 32.
  const Case cases[] = {
      {3, 200, 8, true},                       // ripple steps of 6 within the threshold of 8
      {3, 200, 16, true}, {3, 200, 4, false},  // steps of 6 beyond the threshold of 4: detail
      {6, 200, 8, false},                      // steps of 12: detail at this level ...
      {6, 200, 16, true},                      // ... ringing at a stronger one
      {3, 100, 8, false},                      // a range of 43 is no strong edge: texture
      {3, 200, 0, false},                      // level 0 is idle
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "ripple " << c.amplitude << " edge to " << c.bright << " level " << c.level);
    const test_plane in = ringing_plane(c.amplitude, c.bright);
    test_plane out(16, 16);
    dering_plane(in.const_view(), out.view(), c.level, {nullptr, 4});
    if (!c.smoothed) {
      EXPECT_EQ(in, out);
      continue;
    }
    EXPECT_LE(3 * ripple_energy(out), 2 * ripple_energy(in)) << "ripple not calmed";
    // The edge and everything outside the ringing block stay as they were.
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) {
        if (x >= 4 || y >= 8) {
          EXPECT_EQ(in.at(x, y), out.at(x, y)) << x << "," << y;
        }
      }
    }
  }
}

TEST(Deringing, QuantizerRaisesTheThreshold) {
  // Ripple steps of 12 are detail at level 8 with a middling quantizer, but
  // ringing when the macroblock was coded coarsely.
  const test_plane in = ringing_plane(6, 200);
  for (const int q : {20, 127}) {
    const uint8_t quantizer = static_cast<uint8_t>(q);
    const block_side_info info{&quantizer, nullptr, 1, 1, 1};
    test_plane out(16, 16);
    dering_plane(in.const_view(), out.view(), 8, {&info, 4});
    if (q == 127) {
      EXPECT_LE(3 * ripple_energy(out), 2 * ripple_energy(in));
    } else {
      EXPECT_EQ(in, out);
    }
  }
}

}  // namespace
}  // namespace qel::postproc::test
