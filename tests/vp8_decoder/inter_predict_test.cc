// Inter prediction: vectors far outside the reference predict from the
// picture repeated without end; chroma vectors of split macroblocks; and
// the motion vector survey of the neighbours.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "libqel6/dsp/vp8_dsp.h"
#include "libqel6/vp8/common/frame_buffer.h"
#include "libqel6/vp8/common/inter_predict.h"
#include "libqel6/vp8/common/mv_prediction.h"

namespace {

using namespace qel::vp8;

// Runs predict_inter_block on a small bordered plane and the reference kernel on a copy so wide
// that it never leaves the buffer. Both must agree on every sample, for both filters, each block
// size and each pair of positions.
TEST(InterPredict, AnyVectorPredictsFromThePictureRepeatedWithoutEnd) {
  frame_buffer ref;
  ASSERT_TRUE(allocate_frame(&ref, 32, 32));
  std::mt19937 rng(5);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) ref.y.row(y)[x] = static_cast<uint8_t>(rng());
  // Has to follow the fill: the borders repeat edge samples, so borders made earlier would not
  // match the picture.
  extend_borders(&ref);

  // The same picture with a margin far wider than any vector reaches,
  // filled by repeating the edge samples.
  const int margin = 320, wide = 32 + 2 * margin;
  std::vector<uint8_t> big(static_cast<size_t>(wide) * wide);
  for (int y = 0; y < wide; ++y)
    for (int x = 0; x < wide; ++x)
      big[y * wide + x] =
          ref.y.row(std::clamp(y - margin, 0, 31))[std::clamp(x - margin, 0, 31)];

  const qel::dsp::Vp8Dsp &d = qel::dsp::vp8_dsp_reference();
  // The index picks the kernel for this block size, in the bilinear and the six-tap table alike.
  struct size_case {
    int w, h, index;
  };
  const size_case sizes[] = {{16, 16, qel::dsp::kVp8Block16x16}, {8, 8, qel::dsp::kVp8Block8x8},
                             {4, 4, qel::dsp::kVp8Block4x4}};
  const int positions[] = {-1100, -300, -60, -49, -47, -20, -3, 0, 5, 17, 30, 45, 51, 70, 290, 1000};
  for (bool bilinear : {false, true})
    for (const size_case &s : sizes)
      for (int py : positions)
        for (int px : positions) {
          // Keep the block inside the wide copy; beyond it nothing changes.
          const int x = std::clamp(px, -margin + 3, 32 + margin - s.w - 4);
          // The six-tap filter reads 2 samples before the block and 3 after it. The lowest
          // position, -317, lands at index 3 of the copy, so reads start at 1. For a 16-high block
          // the highest is 332, index 652, and reads end at 670 of 671.
          const int y = std::clamp(py, -margin + 3, 32 + margin - s.h - 4);
          // Derives varied fractions from the position. The mask keeps them in 0..7 for negative
          // sums too: x = -3, y = 0 gives -9 & 7 = 7 and -3 & 7 = 5.
          const int fx = (x * 3 + y) & 7, fy = (x + y * 5) & 7;
          uint8_t got[16 * 16], want[16 * 16];
          predict_inter_block(ref.y, x, y, fx, fy, s.w, s.h, bilinear, got, 16);
          auto f = bilinear ? d.bilinear[s.index] : d.sixtap[s.index];
          // Picture sample (0, 0) sits at row 320, column 320 of the copy, so adding the margin
          // keeps both indices positive.
          f(&big[(y + margin) * wide + x + margin], wide, fx, fy, want, 16);
          for (int r = 0; r < s.h; ++r)
            for (int c = 0; c < s.w; ++c)
              ASSERT_EQ(got[r * 16 + c], want[r * 16 + c])
                  << (bilinear ? "bilinear " : "six-tap ") << s.w << "x" << s.h << " at " << x
                  << "," << y << " fraction " << fx << "," << fy;
        }
}

// The chroma component is the sum of four luma components divided by 4, halves going away from
// zero: 1+2+1+2 = 6 gives 1.5, so 2, while -5 gives -1.25, so -1. Full pixel then clears the low
// three bits, which rounds downwards: 11 becomes 8, but -11 becomes -16.
TEST(InterPredict, SplitChromaVectorsAverageRoundingHalfAwayFromZero) {
  struct vector_case {
    int16_t luma[4];  // the four luma vectors' column components
    int16_t chroma;
    int16_t full_pixel;
  };
  const vector_case cases[] = {
      {{0, 0, 0, 1}, 0, 0},      {{0, 0, 1, 1}, 1, 0},      {{0, 0, -1, -1}, -1, -8},
      {{0, 0, 0, -1}, 0, 0},     {{1, 2, 1, 2}, 2, 0},      {{-1, -2, -1, -2}, -2, -8},
      {{-1, -1, -1, -2}, -1, -8}, {{11, 11, 11, 11}, 11, 8}, {{-11, -11, -11, -11}, -11, -16},
      {{1023, 1023, 1023, 1022}, 1023, 1016},
  };
  for (const vector_case &c : cases) {
    macroblock_info mb;
    mb.y_mode = split_mv;
    // Chroma sub-block 3 averages luma sub-blocks 10, 11, 14 and 15.
    const int blocks[4] = {10, 11, 14, 15};
    // Rows carry the negated columns, so a swap of the two components shows up. Rounding is
    // symmetric about zero, hence the expected row is simply -chroma.
    for (int k = 0; k < 4; ++k) mb.sub_mvs[blocks[k]] = {static_cast<int16_t>(-c.luma[k]), c.luma[k]};
    motion_vector v = split_chroma_mv(mb, 3, false);
    EXPECT_EQ(v.col, c.chroma) << c.luma[0] << " " << c.luma[1] << " " << c.luma[2] << " " << c.luma[3];
    EXPECT_EQ(v.row, -c.chroma);
    // Only the column is compared here, because clearing low bits is not symmetric and the negated
    // row would need its own expected value.
    EXPECT_EQ(split_chroma_mv(mb, 3, true).col, c.full_pixel);
  }
}

// Gives all sixteen sub-blocks the macroblock's own vector, so a sub-block lookup in this
// neighbour finds the same vector unless a test overwrites an entry.
macroblock_info inter_mb(int ref, int row, int col, int mode = new_mv) {
  macroblock_info mb;
  mb.ref_frame = static_cast<uint8_t>(ref);
  mb.y_mode = static_cast<uint8_t>(mode);
  mb.mv = {static_cast<int16_t>(row), static_cast<int16_t>(col)};
  for (motion_vector &v : mb.sub_mvs) v = mb.mv;
  return mb;
}

// Above and left weigh 2 each, above-left 1. counts[0] collects zero vectors, [1] nearest, [2]
// near and [3] split neighbours; intra neighbours add nothing. With (1,1) above, (2,2) left and
// (2,2) above-left, near reaches 3 against 2 and the two swap. Nearest becomes the best vector
// even on a tie with the zero count, as in the 2, 2, 1 case; at 4 against 1 the zero vector stays
// best.
TEST(MvPrediction, NeighbourSurveyFollowsTheWeightingRules) {
  const macroblock_info intra;  // intra, zero vector
  struct survey_case {
    const char *name;
    macroblock_info above, left, above_left;
    bool present;  // the neighbours lie inside the picture
    int ref;
    bool golden_bias;
    motion_vector best, nearest, near;
    uint8_t counts[4];
  };
  const survey_case cases[] = {
      {"outside the picture", intra, intra, intra, false, last_frame, false, {}, {}, {}, {0, 0, 0, 0}},
      {"intra neighbours", intra, intra, intra, true, last_frame, false, {}, {}, {}, {0, 0, 0, 0}},
      {"above and left agree", inter_mb(last_frame, 4, 8), inter_mb(last_frame, 4, 8), intra, true,
       last_frame, false, {4, 8}, {4, 8}, {}, {0, 4, 0, 0}},
      {"zero above, two others", inter_mb(last_frame, 0, 0), inter_mb(last_frame, 4, 8),
       inter_mb(golden_frame, -4, 2), true, last_frame, false, {4, 8}, {4, 8}, {-4, 2},
       {2, 2, 1, 0}},
      {"zero wins the best vector", inter_mb(last_frame, 0, 0), inter_mb(last_frame, 0, 0),
       inter_mb(last_frame, 6, 6), true, last_frame, false, {}, {6, 6}, {}, {4, 1, 0, 0}},
      {"sign bias flips a golden neighbour", inter_mb(golden_frame, 4, 8), intra, intra, true,
       last_frame, true, {-4, -8}, {-4, -8}, {}, {0, 2, 0, 0}},
      {"same bias keeps it", inter_mb(golden_frame, 4, 8), intra, intra, true, altref_frame,
       false, {4, 8}, {4, 8}, {}, {0, 2, 0, 0}},
      {"third vector merges into nearest", inter_mb(last_frame, 1, 1), inter_mb(last_frame, 2, 2),
       inter_mb(last_frame, 1, 1), true, last_frame, false, {1, 1}, {1, 1}, {2, 2}, {0, 3, 2, 0}},
      {"near outweighs nearest and swaps", inter_mb(last_frame, 1, 1), inter_mb(last_frame, 2, 2),
       inter_mb(last_frame, 2, 2), true, last_frame, false, {2, 2}, {2, 2}, {1, 1}, {0, 3, 2, 0}},
      {"split neighbours", inter_mb(last_frame, 0, 0, split_mv), inter_mb(last_frame, 0, 0, split_mv),
       inter_mb(last_frame, 0, 0, split_mv), true, last_frame, false, {}, {}, {}, {5, 0, 0, 5}},
      {"far vectors are clamped", inter_mb(last_frame, -1000, 900), intra, intra, true, last_frame,
       false, {-128, 64}, {-128, 64}, {}, {0, 2, 0, 0}},
  };
  for (const survey_case &c : cases) {
    // Indexed by reference frame. A neighbour's vector is negated when its frame's bias differs
    // from that of c.ref, so (4, 8) from golden turns into (-4, -8).
    const bool bias[4] = {false, false, c.golden_bias, false};
    // Macroblock (1, 1) of a 2x2 frame: bounds -128..64 both ways.
    const mv_bounds bounds = mv_bounds_for_mb(1, 1, 2, 2);
    // Null pointers stand for neighbours outside the picture and must count like intra ones,
    // leaving every vector and count zero.
    near_mvs n = c.present ? find_near_mvs(&c.above, &c.left, &c.above_left, c.ref, bias, bounds)
                           : find_near_mvs(nullptr, nullptr, nullptr, c.ref, bias, bounds);
    EXPECT_EQ(n.best, c.best) << c.name;
    EXPECT_EQ(n.nearest, c.nearest) << c.name;
    EXPECT_EQ(n.near, c.near) << c.name;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(n.counts[i], c.counts[i]) << c.name << " count " << i;
  }
}

// The context takes the left vector first, then the above one. Two zero vectors are also equal,
// and the both-zero context must win over the same-vector one.
TEST(MvPrediction, SubMvContextsAndNeighbourSubBlocks) {
  const motion_vector z{}, a{1, 2}, b{3, 4};
  EXPECT_EQ(sub_mv_context(z, z), sub_mv_left_above_zero);
  EXPECT_EQ(sub_mv_context(a, a), sub_mv_left_above_same);
  EXPECT_EQ(sub_mv_context(a, z), sub_mv_above_zero);
  EXPECT_EQ(sub_mv_context(z, a), sub_mv_left_zero);
  EXPECT_EQ(sub_mv_context(a, b), sub_mv_normal);

  // Sub-blocks are numbered row by row, four to a row. The left neighbour of a first-column block
  // b is b + 3 in the left macroblock, and the above neighbour of a top-row block is b + 12 in the
  // macroblock above. The overwritten entries differ from the fill, so a wrong index gives a wrong
  // vector.
  macroblock_info left = inter_mb(last_frame, 5, 5), above = inter_mb(last_frame, 7, 7), cur;
  left.sub_mvs[7] = {9, 9};
  above.sub_mvs[13] = {8, 8};
  // Entry 4 is both left of sub-block 5 and above sub-block 8, so it serves both lookups that stay
  // inside the macroblock.
  cur.sub_mvs[4] = {6, 6};
  EXPECT_EQ(left_sub_mv(cur, &left, 8), (motion_vector{5, 5}));   // left's sub-block 11
  EXPECT_EQ(left_sub_mv(cur, &left, 4), (motion_vector{9, 9}));   // left's sub-block 7
  EXPECT_EQ(left_sub_mv(cur, &left, 5), (motion_vector{6, 6}));   // inside
  EXPECT_EQ(above_sub_mv(cur, &above, 1), (motion_vector{8, 8})); // above's sub-block 13
  EXPECT_EQ(above_sub_mv(cur, &above, 8), (motion_vector{6, 6})); // inside
  // Without a neighbouring macroblock the lookup yields the zero vector.
  EXPECT_EQ(left_sub_mv(cur, nullptr, 0), motion_vector{});
  EXPECT_EQ(above_sub_mv(cur, nullptr, 3), motion_vector{});
}

}  // namespace
