#include "libqel6/dsp/sad.h"

#include <cstdlib>

#include "libqel6/dsp/sad_init.h"

namespace qel::dsp {

namespace {

template <int W, int H>
uint32_t sad_reference(const uint8_t *a, int a_stride, const uint8_t *b, int b_stride) {
  uint32_t total = 0;
  for (int r = 0; r < H; ++r, a += a_stride, b += b_stride)
    for (int c = 0; c < W; ++c) total += static_cast<uint32_t>(std::abs(a[c] - b[c]));
  return total;
}

template <int W, int H>
uint32_t sse_reference(const uint8_t *a, int a_stride, const uint8_t *b, int b_stride) {
  uint32_t total = 0;
  for (int r = 0; r < H; ++r, a += a_stride, b += b_stride)
    for (int c = 0; c < W; ++c) {
      const int d = a[c] - b[c];
      total += static_cast<uint32_t>(d * d);
    }
  return total;
}

template <int W, int H>
uint32_t variance_reference(const uint8_t *a, int a_stride, const uint8_t *b, int b_stride,
                            uint32_t *sse) {
  int32_t sum = 0;
  uint32_t squares = 0;
  for (int r = 0; r < H; ++r, a += a_stride, b += b_stride)
    for (int c = 0; c < W; ++c) {
      const int d = a[c] - b[c];
      sum += d;
      squares += static_cast<uint32_t>(d * d);
    }
  *sse = squares;
  // |sum| <= 255 * 256, so its square fits in 32 unsigned bits.
  const uint32_t mean_part = static_cast<uint32_t>(
      (static_cast<uint64_t>(static_cast<int64_t>(sum) * sum)) / (W * H));
  return squares - mean_part;
}

block_metrics build_reference() {
  block_metrics t{};
  t.sad[metric_16x16] = sad_reference<16, 16>;
  t.sad[metric_16x8] = sad_reference<16, 8>;
  t.sad[metric_8x16] = sad_reference<8, 16>;
  t.sad[metric_8x8] = sad_reference<8, 8>;
  t.sad[metric_4x4] = sad_reference<4, 4>;
  t.sse[metric_16x16] = sse_reference<16, 16>;
  t.sse[metric_16x8] = sse_reference<16, 8>;
  t.sse[metric_8x16] = sse_reference<8, 16>;
  t.sse[metric_8x8] = sse_reference<8, 8>;
  t.sse[metric_4x4] = sse_reference<4, 4>;
  t.variance[metric_16x16] = variance_reference<16, 16>;
  t.variance[metric_16x8] = variance_reference<16, 8>;
  t.variance[metric_8x16] = variance_reference<8, 16>;
  t.variance[metric_8x8] = variance_reference<8, 8>;
  t.variance[metric_4x4] = variance_reference<4, 4>;
  return t;
}

}  // namespace

const block_metrics &block_metrics_reference() {
  static const block_metrics table = build_reference();
  return table;
}

block_metrics block_metrics_for_level(CpuLevel level) {
  block_metrics table = block_metrics_reference();
  if (level > cpu_detected_level()) level = cpu_detected_level();
  if (level >= kCpuSse2) block_metrics_init_sse2(table);
  if (level >= kCpuAvx2) block_metrics_init_avx2(table);
  return table;
}

const block_metrics &block_metrics_for_cpu() {
  static const block_metrics table = block_metrics_for_level(cpu_level());
  return table;
}

}  // namespace qel::dsp
