// Intra prediction at the picture's edges (127 above, 129 left, DC from the
// edges inside only), the ten sub-block modes against blocks worked out
// independently for one edge, and the above-right samples of sub-blocks in the
// macroblock's right column.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "libqel6/vp8/common/frame_buffer.h"
#include "libqel6/vp8/common/intra_predict.h"
#include "libqel6/vp8/common/macroblock_info.h"
#include "libqel6/vp8/common/reconstruction.h"

namespace {

using namespace qel::vp8;

uint8_t pattern(int x, int y) { return static_cast<uint8_t>((x * 7 + y * 13 + 40) & 255); }

// A 3x3-macroblock frame whose samples follow pattern(), borders set as
// for intra prediction.
struct test_frame {
  frame_buffer f;
  test_frame() {
    EXPECT_TRUE(allocate_frame(&f, 48, 48));
    fill(&f.y);
    fill(&f.u);
    fill(&f.v);
    prepare_intra_borders(&f);
  }
  static void fill(plane_buffer *p) {
    for (int y = 0; y < p->height; ++y)
      for (int x = 0; x < p->width; ++x) p->row(y)[x] = pattern(x, y);
  }
};

// Expected value of a 16x16 or 8x8 prediction at (x, y) inside the block
// at (bx, by) of a plane that holds pattern() around it.
int expected_block(int mode, int size, int bx, int by, int x, int y) {
  const bool top = by == 0, left = bx == 0;
  auto above = [&](int i) { return top ? 127 : pattern(bx + i, by - 1); };
  auto left_of = [&](int i) { return left ? 129 : pattern(bx - 1, by + i); };
  const int corner = top ? 127 : left ? 129 : pattern(bx - 1, by - 1);
  switch (mode) {
    case dc_pred: {
      if (top && left) return 128;
      int sum = 0, n = 0;
      for (int i = 0; i < size && !top; ++i, ++n) sum += above(i);
      for (int i = 0; i < size && !left; ++i, ++n) sum += left_of(i);
      return (sum + n / 2) / n;
    }
    case v_pred: return above(x);
    case h_pred: return left_of(y);
    default: {
      int v = left_of(y) + above(x) - corner;
      return v < 0 ? 0 : v > 255 ? 255 : v;
    }
  }
}

TEST(IntraPredict, WholeBlockModesUseTheFixedEdgesOutsideThePicture) {
  for (int mb_row = 0; mb_row < 2; ++mb_row)
    for (int mb_col = 0; mb_col < 2; ++mb_col)
      for (int mode = dc_pred; mode <= tm_pred; ++mode) {
        test_frame t;
        const bool have_above = mb_row > 0, have_left = mb_col > 0;
        uint8_t *y = t.f.y.row(mb_row * 16) + mb_col * 16;
        uint8_t *u = t.f.u.row(mb_row * 8) + mb_col * 8;
        predict_luma16(y, t.f.y.stride, mode, have_above, have_left);
        predict_chroma8(u, t.f.u.stride, mode, have_above, have_left);
        for (int r = 0; r < 16; ++r)
          for (int c = 0; c < 16; ++c)
            ASSERT_EQ(y[r * t.f.y.stride + c],
                      expected_block(mode, 16, mb_col * 16, mb_row * 16, c, r))
                << "luma mode " << mode << " mb " << mb_row << "," << mb_col << " at " << r
                << "," << c;
        for (int r = 0; r < 8; ++r)
          for (int c = 0; c < 8; ++c)
            ASSERT_EQ(u[r * t.f.u.stride + c],
                      expected_block(mode, 8, mb_col * 8, mb_row * 8, c, r))
                << "chroma mode " << mode << " mb " << mb_row << "," << mb_col;
      }
}

TEST(IntraPredict, TrueMotionClampsToTheSampleRange) {
  test_frame t;
  uint8_t *y = t.f.y.row(16) + 16;
  const int s = t.f.y.stride;
  for (int i = 0; i < 16; ++i) {
    y[-s + i] = i < 8 ? 250 : 5;  // above
    y[i * s - 1] = 200;           // left
  }
  y[-s - 1] = 100;  // corner
  predict_luma16(y, s, tm_pred, true, true);
  EXPECT_EQ(y[0], 255);       // 200 + 250 - 100
  EXPECT_EQ(y[15 * s + 15], 105);  // 200 + 5 - 100
  y[-s - 1] = 250;
  for (int i = 0; i < 16; ++i) y[i * s - 1] = 10;
  predict_luma16(y, s, tm_pred, true, true);
  EXPECT_EQ(y[8], 0);  // 10 + 5 - 250
}

TEST(IntraPredict, SubBlockModesGiveTheKnownBlocks) {
  // The blocks each mode gives for this edge, worked out apart from this
  // predictor: corner 100, above
  // 10 20 30 40, above right 50 60 250 80, left 110 120 130 140.
  const uint8_t expected[10][16] = {
      {75, 75, 75, 75, 75, 75, 75, 75, 75, 75, 75, 75, 75, 75, 75, 75},
      {20, 30, 40, 50, 30, 40, 50, 60, 40, 50, 60, 70, 50, 60, 70, 80},
      {35, 20, 30, 40, 35, 20, 30, 40, 35, 20, 30, 40, 35, 20, 30, 40},
      {110, 110, 110, 110, 120, 120, 120, 120, 130, 130, 130, 130, 138, 138, 138, 138},
      {20, 30, 40, 50, 30, 40, 50, 105, 40, 50, 105, 160, 50, 105, 160, 123},
      {80, 35, 20, 30, 110, 80, 35, 20, 120, 110, 80, 35, 130, 120, 110, 80},
      {55, 15, 25, 35, 80, 35, 20, 30, 110, 55, 15, 25, 120, 80, 35, 20},
      {15, 25, 35, 45, 20, 30, 40, 50, 25, 35, 45, 105, 30, 40, 50, 160},
      {105, 80, 35, 20, 115, 110, 105, 80, 125, 120, 115, 110, 135, 130, 125, 120},
      {115, 120, 125, 130, 125, 130, 135, 138, 135, 138, 140, 140, 140, 140, 140, 140},
  };
  for (int mode = 0; mode < num_intra_bmodes; ++mode) {
    uint8_t buf[8][16];
    std::memset(buf, 0xee, sizeof(buf));
    const int s = 16;
    uint8_t *dst = &buf[1][1];
    const uint8_t above[5] = {100, 10, 20, 30, 40};
    std::memcpy(dst - s - 1, above, 5);
    const uint8_t above_right[4] = {50, 60, 250, 80};
    for (int i = 0; i < 4; ++i) dst[i * s - 1] = static_cast<uint8_t>(110 + 10 * i);
    predict_sub_block(dst, s, above_right, mode);
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c)
        EXPECT_EQ(dst[r * s + c], expected[mode][r * 4 + c]) << "mode " << mode << " " << r << "," << c;
  }
}

// Reconstructs macroblock (mb_row, mb_col) of t as B_PRED with every
// sub-block in `mode` and no residual.
void predict_b_pred_mb(test_frame *t, int mb_row, int mb_col, int mode) {
  macroblock_info mb;
  mb.y_mode = b_pred;
  mb.uv_mode = dc_pred;
  std::memset(mb.b_modes, mode, sizeof(mb.b_modes));
  recon_frame_context context{};
  context.frame = &t->f;
  reconstruct_mb(context, mb, mb_row, mb_col, nullptr);
}

TEST(IntraPredict, RightColumnSubBlocksTakeTheSamplesRightOfTheMacroblocksAboveRow) {
  // Sub-blocks 7, 11 and 15 use what sub-block 3 uses, the four samples
  // at (-1, 16..19) from the macroblock: never the undecoded samples to
  // their own right.
  test_frame a, b;
  for (int y = 16; y < 32; ++y)
    for (int x = 32; x < 48; ++x) b.f.y.row(y)[x] = static_cast<uint8_t>(~pattern(x, y));
  predict_b_pred_mb(&a, 1, 1, b_ld_pred);
  predict_b_pred_mb(&b, 1, 1, b_ld_pred);
  for (int y = 16; y < 32; ++y)
    ASSERT_EQ(std::memcmp(a.f.y.row(y) + 16, b.f.y.row(y) + 16, 16), 0) << "row " << y;
  // The bottom-right sample of a down-left block is avg3(A6, A7, A7) of its
  // above-right samples.
  const int a6 = pattern(34, 15), a7 = pattern(35, 15);
  const int corner = (a6 + 3 * a7 + 2) >> 2;
  for (int b_row = 0; b_row < 4; ++b_row)
    EXPECT_EQ(a.f.y.row(16 + b_row * 4 + 3)[31], corner) << "sub-block " << b_row * 4 + 3;

  // Changing those four samples changes the right column's predictions.
  test_frame c;
  for (int x = 32; x < 36; ++x) c.f.y.row(15)[x] = static_cast<uint8_t>(pattern(x, 15) + 100);
  predict_b_pred_mb(&c, 1, 1, b_ld_pred);
  EXPECT_NE(c.f.y.row(31)[31], a.f.y.row(31)[31]);
}

TEST(IntraPredict, AboveRightAtTheRightAndTopEdges) {
  // The rightmost macroblock repeats the last sample of the row above it.
  test_frame t;
  predict_b_pred_mb(&t, 1, 2, b_ld_pred);
  const int last = pattern(47, 15);
  EXPECT_EQ(t.f.y.row(31)[47], last);  // avg3(last, last, last)
  EXPECT_EQ(t.f.y.row(19)[47], last);
  // On the top row everything above, above right included, is 127.
  test_frame top;
  predict_b_pred_mb(&top, 0, 1, b_ld_pred);
  for (int x = 28; x < 32; ++x) EXPECT_EQ(top.f.y.row(0)[x], 127) << x;
  predict_b_pred_mb(&top, 0, 2, b_ve_pred);
  EXPECT_EQ(top.f.y.row(0)[44], 127);
  // Left of the picture is 129, its corner below the top row 129 too, so
  // horizontal-down prediction of the first sub-block is flat.
  test_frame left;
  predict_b_pred_mb(&left, 1, 0, b_hd_pred);
  EXPECT_EQ(left.f.y.row(16)[0], 129);
  EXPECT_EQ(left.f.y.row(19)[0], 129);
}

}  // namespace
