/*
 * Measures how far apart two blocks of 8-bit samples are, in plain C++, and builds the tables of
 * function pointers through which callers reach these measures. The reference table is filled once
 * and then copied; the vector initialisers overwrite entries of the copy, so an entry they leave
 * alone still works. SSE2 is applied before AVX2, which lets the wider version win where both set
 * an entry. The table for the running CPU is built on first use and shared from then on.
 */
#include "libqel6/dsp/sad.h"

#include <cstddef>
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

// Differences that are all 3 over 16x16 give squares = 2304 and sum = 768; 768 * 768 / 256 = 2304,
// so the variance is 0: a constant offset does not count.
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
  // The square needs 64 bits: for a 64x64 block the sum can reach 4096 * 255 = 1044480. The
  // division truncates, and vector versions must do the same to match bit for bit.
  const uint32_t mean_part = static_cast<uint32_t>(
      (static_cast<uint64_t>(static_cast<int64_t>(sum) * sum)) / (W * H));
  return squares - mean_part;
}

inline int average(int a, int b) { return (a + b + 1) >> 1; }

// The quick prediction between a and the next sample b at quarter offset f.
inline int between(int a, int b, int f) {
  // With a = 10 and b = 20, half is 15; f = 1 gives (10 + 15 + 1) >> 1 = 13 and f = 3 gives (15 +
  // 20 + 1) >> 1 = 18.
  const int half = average(a, b);
  return f == 0 ? a : f == 1 ? average(a, half) : f == 2 ? half : average(half, b);
}

uint32_t quick_subpel_sad16x16_reference(const uint8_t *a, int a_stride, const uint8_t *b,
                                         int b_stride, int fx, int fy) {
  uint8_t rows[17][16];
  // The seventeenth row is the lower neighbour of the last one and is read only when fy needs it.
  const int count = fy ? 17 : 16;
  for (int r = 0; r < count; ++r) {
    const uint8_t *in = b + static_cast<std::ptrdiff_t>(r) * b_stride;
    // The test on fx also keeps in[c + 1] from being read at offset 0, where column 16 may lie
    // outside the buffer.
    for (int c = 0; c < 16; ++c)
      rows[r][c] = static_cast<uint8_t>(fx ? between(in[c], in[c + 1], fx) : in[c]);
  }
  uint32_t total = 0;
  for (int r = 0; r < 16; ++r, a += a_stride)
    for (int c = 0; c < 16; ++c) {
      const int p = fy ? between(rows[r][c], rows[r + 1][c], fy) : rows[r][c];
      total += static_cast<uint32_t>(std::abs(a[c] - p));
    }
  return total;
}

void sad16x16_x4_reference(const uint8_t *a, int a_stride, const uint8_t *const b[4], int b_stride,
                           uint32_t sads[4]) {
  for (int k = 0; k < 4; ++k) sads[k] = sad_reference<16, 16>(a, a_stride, b[k], b_stride);
}

template <int W, int H>
uint32_t bilinear_sad_reference(const uint8_t *a, int a_stride, const uint8_t *b, int b_stride, int fx,
                                int fy) {
  // Sized for the largest block, 64x64, plus the extra row that vertical filtering needs.
  uint16_t rows[65][64];
  const int count = fy ? H + 1 : H;
  for (int r = 0; r < count; ++r) {
    const uint8_t *in = b + static_cast<std::ptrdiff_t>(r) * b_stride;
    // The weights add up to 16 and the 8 rounds: samples 10 and 20 at fx = 4 give (120 + 80 + 8)
    // >> 4 = 13. This is rounded before the vertical step, so a vector version has to round twice
    // as well.
    for (int c = 0; c < W; ++c)
      rows[r][c] = static_cast<uint16_t>(fx ? ((16 - fx) * in[c] + fx * in[c + 1] + 8) >> 4 : in[c]);
  }
  uint32_t total = 0;
  for (int r = 0; r < H; ++r, a += a_stride)
    for (int c = 0; c < W; ++c) {
      const int p = fy ? ((16 - fy) * rows[r][c] + fy * rows[r + 1][c] + 8) >> 4 : rows[r][c];
      total += static_cast<uint32_t>(std::abs(a[c] - p));
    }
  return total;
}

// These wrappers exist because a function template cannot itself be a template argument, while a
// class template can; fill_vp9_sizes receives all three that way.
template <int W, int H>
struct sad_for {
  static constexpr block_sad_fn fn = sad_reference<W, H>;
};
template <int W, int H>
struct bilinear_for {
  static constexpr bilinear_sad_fn fn = bilinear_sad_reference<W, H>;
};
template <int W, int H>
struct variance_for {
  static constexpr block_variance_fn fn = variance_reference<W, H>;
};

block_metrics build_reference() {
  block_metrics t{};
  t.sad[metric_16x16] = sad_reference<16, 16>;
  t.sad16x16_x4 = sad16x16_x4_reference;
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
  t.quick_subpel_sad16x16 = quick_subpel_sad16x16_reference;
  fill_vp9_sizes<sad_for, variance_for, bilinear_for>(t);
  return t;
}

}  // namespace

const block_metrics &block_metrics_reference() {
  static const block_metrics table = build_reference();
  return table;
}

block_metrics block_metrics_for_level(CpuLevel level) {
  block_metrics table = block_metrics_reference();
  // Entries above the detected level would point at instructions the CPU cannot execute, so a
  // higher request is lowered rather than refused.
  if (level > cpu_detected_level()) level = cpu_detected_level();
  if (level >= kCpuSse2) block_metrics_init_sse2(table);
  if (level >= kCpuAvx2) block_metrics_init_avx2(table);
  return table;
}

const block_metrics &block_metrics_for_cpu() {
  // The level is read once, at the first call; a later change to it has no effect on this table.
  static const block_metrics table = block_metrics_for_level(cpu_level());
  return table;
}

}  // namespace qel::dsp
