// The picture analysis both encoders share: a picture that is the one
// before it moved by one sample in any of the eight directions is matched
// exactly (every block's whole-sample search finds the move, so no inter
// error is left), and a picture unlike the one before predicts much worse
// from it. The padded copies it reads repeat the picture's edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "libqel6/ratecontrol/picture_analysis.h"

namespace qel::rc {
namespace {

// Smooth random texture (a random lattice interpolated bilinearly), so the
// nearest vectors to the true one leave clearly more error than it does.
std::vector<uint8_t> texture(int w, int h, uint32_t seed) {
  std::vector<uint8_t> f(static_cast<size_t>(w) * h);
  std::mt19937 rng(seed);
  constexpr int cell = 5;
  const int gw = w / cell + 2, gh = h / cell + 2;
  std::vector<int> grid(static_cast<size_t>(gw) * gh);
  for (int &g : grid) g = static_cast<int>(rng() % 200) + 28;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int gx = x / cell, gy = y / cell, fx = x % cell, fy = y % cell;
      const int top = grid[gy * gw + gx] * (cell - fx) + grid[gy * gw + gx + 1] * fx;
      const int bottom = grid[(gy + 1) * gw + gx] * (cell - fx) + grid[(gy + 1) * gw + gx + 1] * fx;
      f[static_cast<size_t>(y) * w + x] =
          static_cast<uint8_t>(std::clamp((top * (cell - fy) + bottom * fy) / (cell * cell), 0, 255));
    }
  return f;
}

uint8_t at(const luma_plane &p, int x, int y) { return p.origin[y * p.stride + x]; }

TEST(PictureAnalysis, MovesInEveryDirectionAreMatchedExactly) {
  constexpr int w = 128, h = 96;
  padded_luma previous, picture;
  ASSERT_TRUE(copy_padded_luma(texture(w, h, 7).data(), w, w, h, &previous));
  std::vector<uint8_t> moved(static_cast<size_t>(w) * h);
  // One-sample moves in all eight directions, and farther ones that the
  // starting vectors do not reach, in the full and the quick analysis.
  const int moves[][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {0, 0}, {1, 0},
                          {-1, 1},  {0, 1},  {1, 1},  {6, -4}, {-13, 9}};
  for (bool quick : {false, true})
    for (const auto &move : moves) {
      const int dx = move[0], dy = move[1];
      SCOPED_TRACE(testing::Message() << "move (" << dx << ", " << dy << ")" << (quick ? " quick" : ""));
      // Each sample is the previous picture's at (x + dx, y + dy), its
      // extended border included, so vector (dx, dy) matches every block.
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) moved[static_cast<size_t>(y) * w + x] = at(previous.plane, x + dx, y + dy);
      ASSERT_TRUE(copy_padded_luma(moved.data(), w, w, h, &picture));
      frame_analysis a;
      analyse_picture(picture.plane, &previous.plane, quick, &a);
      EXPECT_EQ(a.inter_error, 0.0);
      EXPECT_EQ(a.motion_fraction, dx || dy ? 1.0 : 0.0);
      EXPECT_GT(a.intra_error, 1.0);
    }
}

// A quick look at a picture of 16 or more block rows and columns measures
// a checkerboard of every other row's blocks; its means, shares and bit
// estimates are those of the whole picture (the bits scaled up), close to
// what the full analysis finds on texture that looks alike everywhere.
TEST(PictureAnalysis, QuickLookAtALargePictureStandsForTheWhole) {
  constexpr int w = 320, h = 256;
  padded_luma previous, picture;
  ASSERT_TRUE(copy_padded_luma(texture(w, h, 9).data(), w, w, h, &previous));
  std::vector<uint8_t> moved(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) moved[static_cast<size_t>(y) * w + x] = at(previous.plane, x + 3, y - 2);
  ASSERT_TRUE(copy_padded_luma(moved.data(), w, w, h, &picture));
  frame_analysis full, quick;
  analyse_picture(picture.plane, &previous.plane, false, &full);
  analyse_picture(picture.plane, &previous.plane, true, &quick);
  EXPECT_EQ(quick.inter_error, 0.0);
  EXPECT_EQ(quick.motion_fraction, 1.0);
  EXPECT_NEAR(quick.mean_motion, full.mean_motion, 1e-9);
  EXPECT_NEAR(quick.intra_error, full.intra_error, 0.1 * full.intra_error);
  EXPECT_NEAR(quick.intra_bits, full.intra_bits, 0.1 * full.intra_bits);
  EXPECT_NEAR(quick.coded_bits, full.coded_bits, 0.1 * full.coded_bits);
  EXPECT_NEAR(quick.intra_fraction, full.intra_fraction, 0.1);
}

TEST(PictureAnalysis, UnrelatedPicturePredictsBadlyFromTheOneBefore) {
  constexpr int w = 128, h = 96;
  padded_luma previous, picture;
  ASSERT_TRUE(copy_padded_luma(texture(w, h, 7).data(), w, w, h, &previous));
  ASSERT_TRUE(copy_padded_luma(texture(w, h, 8).data(), w, w, h, &picture));
  frame_analysis a;
  analyse_picture(picture.plane, &previous.plane, false, &a);
  EXPECT_GT(a.inter_error, 10.0);
  EXPECT_GE(a.zero_motion_error, a.inter_error);
}

// A picture of any size is padded to whole blocks: each sample outside it
// (to the right, below, and over the border) repeats the nearest one inside.
TEST(PictureAnalysis, PaddedCopyRepeatsTheEdges) {
  constexpr int w = 37, h = 21, stride = 40;
  std::vector<uint8_t> source(static_cast<size_t>(stride) * h, 0);
  const std::vector<uint8_t> t = texture(w, h, 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) source[static_cast<size_t>(y) * stride + x] = t[static_cast<size_t>(y) * w + x];
  padded_luma p;
  ASSERT_TRUE(copy_padded_luma(source.data(), stride, w, h, &p));
  EXPECT_EQ(p.plane.width, 48);
  EXPECT_EQ(p.plane.height, 32);
  ASSERT_GE(p.plane.border, 32);
  const int b = p.plane.border;
  for (int y = -b; y < p.plane.height + b; ++y)
    for (int x = -b; x < p.plane.width + b; ++x) {
      const int sx = std::clamp(x, 0, w - 1), sy = std::clamp(y, 0, h - 1);
      ASSERT_EQ(at(p.plane, x, y), t[static_cast<size_t>(sy) * w + sx]) << x << ", " << y;
    }
}

}  // namespace
}  // namespace qel::rc
