// The look-ahead's picture analysis: a picture that is the one before it
// moved by one sample in any of the eight directions is matched exactly
// (every block's whole-sample search finds the move, so no inter error is
// left), and a picture unlike the one before predicts much worse from it.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "libqel6/vp8/common/frame_buffer.h"
#include "libqel6/vp8/encoder/first_pass.h"

namespace qel::vp8 {
namespace {

// Smooth random texture (a random lattice interpolated bilinearly), so the
// nearest vectors to the true one leave clearly more error than it does.
void fill_texture(frame_buffer *f, uint32_t seed) {
  std::mt19937 rng(seed);
  constexpr int cell = 5;
  const int gw = f->y.width / cell + 2, gh = f->y.height / cell + 2;
  std::vector<int> grid(static_cast<size_t>(gw) * gh);
  for (int &g : grid) g = static_cast<int>(rng() % 200) + 28;
  for (int y = 0; y < f->y.height; ++y)
    for (int x = 0; x < f->y.width; ++x) {
      const int gx = x / cell, gy = y / cell, fx = x % cell, fy = y % cell;
      const int top = grid[gy * gw + gx] * (cell - fx) + grid[gy * gw + gx + 1] * fx;
      const int bottom = grid[(gy + 1) * gw + gx] * (cell - fx) + grid[(gy + 1) * gw + gx + 1] * fx;
      f->y.row(y)[x] = static_cast<uint8_t>(std::clamp((top * (cell - fy) + bottom * fy) / (cell * cell), 0, 255));
    }
  extend_borders(f);
}

TEST(Vp8PictureAnalysis, MovesInEveryDirectionAreMatchedExactly) {
  constexpr int w = 128, h = 96;
  frame_buffer previous, picture;
  ASSERT_TRUE(allocate_frame(&previous, w, h));
  ASSERT_TRUE(allocate_frame(&picture, w, h));
  fill_texture(&previous, 7);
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
      for (int y = 0; y < picture.y.height; ++y)
        for (int x = 0; x < picture.y.width; ++x) picture.y.row(y)[x] = previous.y.row(y + dy)[x + dx];
      extend_borders(&picture);
      frame_analysis a;
      analyse_picture(picture, &previous, quick, &a);
      EXPECT_EQ(a.inter_error, 0.0);
      EXPECT_EQ(a.motion_fraction, dx || dy ? 1.0 : 0.0);
      EXPECT_GT(a.intra_error, 1.0);
    }
}

TEST(Vp8PictureAnalysis, UnrelatedPicturePredictsBadlyFromTheOneBefore) {
  constexpr int w = 128, h = 96;
  frame_buffer previous, picture;
  ASSERT_TRUE(allocate_frame(&previous, w, h));
  ASSERT_TRUE(allocate_frame(&picture, w, h));
  fill_texture(&previous, 7);
  fill_texture(&picture, 8);
  frame_analysis a;
  analyse_picture(picture, &previous, false, &a);
  EXPECT_GT(a.inter_error, 10.0);
  EXPECT_GE(a.zero_motion_error, a.inter_error);
}

}  // namespace
}  // namespace qel::vp8
