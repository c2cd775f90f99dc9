// Quantisation: the reciprocal division must equal exact floor division
// over the whole coefficient range for every step the format has, the dead
// zone must sit where the rounding puts it, and the end of block and the
// skipped DC must follow the zigzag scan.
#include <gtest/gtest.h>

#include <cstdlib>

#include "libqel6/vp8/common/tables.h"
#include "libqel6/vp8/encoder/quantizer.h"

namespace qel::vp8 {
namespace {

TEST(Quantizer, MatchesExactDivisionForEveryStep) {
  const int16_t steps[] = {4, 5, 7, 8, 37, 132, 157, 284, 314};
  const quantizer_rounding roundings[] = {{0, 0}, {44, 40}, {64, 63}};
  for (int16_t step : steps) {
    for (quantizer_rounding r : roundings) {
      const block_quantizer q = make_block_quantizer(step, step, r);
      for (int c = -32768; c <= 32767; c += (std::abs(c) < 4096 ? 1 : 97)) {
        int16_t coeffs[16] = {}, levels[16], dq[16];
        coeffs[0] = static_cast<int16_t>(c);
        quantize_block(coeffs, q, 0, levels, dq);
        int expected = (std::abs(c) + (step * r.dc >> 7)) / step;
        if (expected > max_quantized_magnitude) expected = max_quantized_magnitude;
        if (c < 0) expected = -expected;
        ASSERT_EQ(levels[0], expected) << "step " << step << " c " << c;
        ASSERT_EQ(dq[0], static_cast<int16_t>(expected * step));
      }
    }
  }
}

TEST(Quantizer, DeadZoneAndSeparateDcAndAcSteps) {
  // DC step 10 with rounding 64/128 (5), AC step 20 with rounding 32/128 (5).
  const block_quantizer q = make_block_quantizer(10, 20, {64, 32});
  struct {
    int coeff;
    int position;  // raster
    int level;
  } cases[] = {
      {4, 0, 0},   {5, 0, 1},   {-5, 0, -1}, {14, 0, 1},  {15, 0, 2},
      {14, 1, 0},  {15, 1, 1},  {-15, 5, -1}, {34, 15, 1}, {35, 15, 2},
  };
  for (const auto &t : cases) {
    int16_t coeffs[16] = {}, levels[16], dq[16];
    coeffs[t.position] = static_cast<int16_t>(t.coeff);
    quantize_block(coeffs, q, 0, levels, dq);
    EXPECT_EQ(levels[t.position], t.level) << t.coeff << " at " << t.position;
    EXPECT_EQ(dq[t.position], t.level * (t.position ? 20 : 10));
  }
}

TEST(Quantizer, EndOfBlockFollowsTheScan) {
  const block_quantizer q = make_block_quantizer(4, 4, {0, 0});
  int16_t levels[16], dq[16];
  int16_t empty[16] = {};
  EXPECT_EQ(quantize_block(empty, q, 0, levels, dq), 0);
  // Raster 4 is scan position 2, raster 3 scan position 6, raster 15 the last.
  const struct {
    int raster;
    int eob;
  } cases[] = {{0, 1}, {1, 2}, {4, 3}, {3, 7}, {12, 10}, {15, 16}};
  for (const auto &t : cases) {
    int16_t coeffs[16] = {};
    coeffs[t.raster] = 40;
    EXPECT_EQ(quantize_block(coeffs, q, 0, levels, dq), t.eob) << "raster " << t.raster;
  }
  // Starting at 1 drops the DC even when it is large, and an AC-free block
  // is empty.
  int16_t dc_only[16] = {};
  dc_only[0] = 1000;
  EXPECT_EQ(quantize_block(dc_only, q, 1, levels, dq), 0);
  EXPECT_EQ(levels[0], 0);
  EXPECT_EQ(dq[0], 0);
}

TEST(Quantizer, DequantizeMatchesTheFactorsOfTheFrame) {
  frame_header header;
  header.y_ac_qi = 60;
  header.y2_dc_delta = 3;
  header.uv_ac_delta = -2;
  const dequant_factors f = dequant_factors_for(header, header.y_ac_qi);
  const mb_quantizer q = make_mb_quantizer(f, intra_rounding, intra_rounding, intra_rounding);
  int16_t levels[16];
  for (int i = 0; i < 16; ++i) levels[i] = static_cast<int16_t>(i - 7);
  int16_t out[16];
  dequantize_block(levels, q.y2, out);
  EXPECT_EQ(out[0], -7 * f.y2_dc);
  EXPECT_EQ(out[9], 2 * f.y2_ac);
  dequantize_block(levels, q.uv, out);
  EXPECT_EQ(out[0], -7 * f.uv_dc);
  EXPECT_EQ(out[15], 8 * f.uv_ac);
}

}  // namespace
}  // namespace qel::vp8
