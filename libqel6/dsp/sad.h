// Block difference measures for motion search and mode decisions: sum of
// absolute differences, sum of squared differences and variance of the
// difference, between two blocks of 8-bit samples. The plain C++ reference
// fills the table first; SSE2 and AVX2 versions replace entries when the
// running CPU has them and give bit-identical results.
//
// Every function reads exactly the W x H samples of each block, no more
// (vector versions load only whole rows of the block), so blocks may sit at
// the very end of a buffer. Strides are in bytes and may be negative.
#ifndef QEL_DSP_SAD_H
#define QEL_DSP_SAD_H

#include <cstdint>

#include "libqel6/util/cpu.h"

namespace qel::dsp {

// Block sizes, in this index order.
enum block_metric_size : int {
  metric_16x16 = 0, metric_16x8 = 1, metric_8x16 = 2, metric_8x8 = 3, metric_4x4 = 4,
  metric_sizes = 5
};
inline constexpr int metric_block_width[metric_sizes] = {16, 16, 8, 8, 4};
inline constexpr int metric_block_height[metric_sizes] = {16, 8, 16, 8, 4};

// Every VP9 block size, in VP9's block-size order: 4x4, 4x8, 8x4, 8x8,
// 8x16, 16x8, 16x16, 16x32, 32x16, 32x32, 32x64, 64x32, 64x64.
inline constexpr int vp9_metric_sizes = 13;
inline constexpr int vp9_metric_width[vp9_metric_sizes] = {4, 4, 8, 8, 8, 16, 16, 16, 32, 32, 32, 64, 64};
inline constexpr int vp9_metric_height[vp9_metric_sizes] = {4, 8, 4, 8, 16, 8, 16, 32, 16, 32, 64, 32, 64};
// The index of a w x h block, or -1 when no VP9 block has that size.
constexpr int vp9_metric_index(int w, int h) {
  for (int i = 0; i < vp9_metric_sizes; ++i)
    if (vp9_metric_width[i] == w && vp9_metric_height[i] == h) return i;
  return -1;
}

using block_sad_fn = uint32_t (*)(const uint8_t *a, int a_stride, const uint8_t *b, int b_stride);
// Returns the variance of the difference a - b times the sample count
// (sse - sum * sum / count, the division truncating), and stores the sum of
// squared differences in *sse. Even 64x64 blocks of the largest
// differences fit the 32 bits.
using block_variance_fn = uint32_t (*)(const uint8_t *a, int a_stride, const uint8_t *b,
                                       int b_stride, uint32_t *sse);

// SAD of the 16x16 block a against a quick sub-sample prediction from b at
// quarter-sample offsets fx, fy (0..3; a vector's fraction): along each
// direction, a sample and the next one give the first, their average
// (rounding up) half-way, and the average of that with the nearer one at
// the quarters; rows first, then columns. It ranks sub-sample vectors
// nearly as the format's filters do at a fraction of their cost. Reads the
// column after the block when fx is not 0, the row after it when fy is not 0.
using quick_subpel_sad_fn = uint32_t (*)(const uint8_t *a, int a_stride, const uint8_t *b,
                                         int b_stride, int fx, int fy);

// SADs of the 16x16 block a against the four 16x16 blocks b[0..3] (one
// stride for all four), into sads[0..3]: each what sad[metric_16x16]
// gives, for less than four calls cost (a's rows are loaded once).
using block_sad_x4_fn = void (*)(const uint8_t *a, int a_stride, const uint8_t *const b[4],
                                 int b_stride, uint32_t sads[4]);

// SAD of the block a against a bilinear prediction from b at sixteenth
// offsets fx, fy (0..15): along each row ((16 - fx) * b0 + fx * b1 + 8) >>
// 4 of a sample and the next, then the same down the columns with fy. It
// ranks sub-sample vectors much as the format's filters do at a fraction
// of their cost. Reads the column after the block when fx is not 0, the
// row after it when fy is not 0.
using bilinear_sad_fn = uint32_t (*)(const uint8_t *a, int a_stride, const uint8_t *b, int b_stride,
                                     int fx, int fy);

struct block_metrics {
  block_sad_fn sad[metric_sizes];
  block_sad_x4_fn sad16x16_x4;
  block_sad_fn sse[metric_sizes];  // sum of squared differences
  block_variance_fn variance[metric_sizes];
  quick_subpel_sad_fn quick_subpel_sad16x16;
  // The SAD and variance at every VP9 block size (vp9_metric_width and
  // _height give the size of each index).
  block_sad_fn vp9_sad[vp9_metric_sizes];
  block_variance_fn vp9_variance[vp9_metric_sizes];
  bilinear_sad_fn vp9_bilinear_sad[vp9_metric_sizes];
};

// The plain reference, always available.
const block_metrics &block_metrics_reference();
// The table for the running CPU (as lowered by QEL_CPU); filled once.
const block_metrics &block_metrics_for_cpu();
// Vector versions up to `level`, never above what the CPU has; for tests
// and benchmarks that compare the levels.
block_metrics block_metrics_for_level(CpuLevel level);

}  // namespace qel::dsp

#endif  // QEL_DSP_SAD_H
