// VP9 inter prediction: the reference against a per-sample formulation
// and hand-computed cases, the exact extent of the samples it reads, and
// every vector version against the reference (unscaled and scaled steps,
// every block size, all bit depths).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "libqel6/dsp/vp9_dsp.h"
#include "tests/support/guarded_block.h"

namespace qel::dsp {
namespace {

using qel::test::GuardedBlock;

// The sample a sixteenth-sample position falls on and the rows and columns
// read around it, for a block of `size` outputs starting at phase q4.
int last_read(int q4, int step, int size) { return ((q4 + (size - 1) * step) >> 4) + 4; }

// Each output computed on its own: the eight horizontally filtered
// samples its vertical taps need, each rounded and clipped, then the
// vertical taps. Only the centre tap of the phase-0 kernel is non-zero,
// and it is 128: along a pass that copies (x_copy, y_copy) only the
// samples the centre tap meets are read.
template <typename Pixel>
int model_sample(const Pixel *src, ptrdiff_t stride, int filter, int x_q4, int x_step, int y_q4,
                 int y_step, int r, int c, int bd, bool x_copy = false, bool y_copy = false) {
  const int max = (1 << bd) - 1;
  const int x = x_q4 + c * x_step, y = y_q4 + r * y_step;
  const int16_t *kx = kVp9SubpelFilters[filter][x & 15];
  const int16_t *ky = kVp9SubpelFilters[filter][y & 15];
  int vsum = 0;
  for (int i = y_copy ? 3 : 0; i < (y_copy ? 4 : 8); ++i) {
    const Pixel *row = src + static_cast<ptrdiff_t>((y >> 4) + i - 3) * stride + (x >> 4) - 3;
    int hsum = 0;
    for (int j = x_copy ? 3 : 0; j < (x_copy ? 4 : 8); ++j) hsum += kx[j] * row[j];
    vsum += ky[i] * std::clamp((hsum + 64) >> 7, 0, max);
  }
  return std::clamp((vsum + 64) >> 7, 0, max);
}

struct Geometry {
  int w, h, x_q4, x_step, y_q4, y_step;
};

// A guarded source of exactly the samples a call may read: 3 before and up
// to 4 after the positions each way, but only the block itself along a
// whole-sample pass when both steps are 16.
template <typename Pixel>
struct Window {
  explicit Window(const Geometry &g, bool bottom_up)
      : x_copy(g.x_step == 16 && g.y_step == 16 && g.x_q4 == 0),
        y_copy(g.x_step == 16 && g.y_step == 16 && g.y_q4 == 0),
        block(g.w, g.h, x_copy ? 0 : 3, x_copy ? 0 : last_read(g.x_q4, g.x_step, g.w) - g.w + 1,
              y_copy ? 0 : 3, y_copy ? 0 : last_read(g.y_q4, g.y_step, g.h) - g.h + 1, bottom_up) {}
  bool x_copy, y_copy;
  GuardedBlock<Pixel> block;
};

template <typename Pixel>
void check_against_model(const Vp9DspTable<Pixel> &t, int bd, std::mt19937 &rng) {
  const int sizes[] = {1, 2, 4, 8, 16, 32, 64};
  const int steps[] = {16, 16, 32, 24, 20, 10, 8, 1, 80};
  for (int filter = 0; filter < kVp9Filters; ++filter) {
    for (int iter = 0; iter < 60; ++iter) {
      Geometry g{sizes[rng() % 7], sizes[rng() % 7], static_cast<int>(rng() % 16),
                 steps[rng() % 9], static_cast<int>(rng() % 16), steps[rng() % 9]};
      // Whole-sample passes of an unscaled reference, which read no edge.
      if (iter % 6 >= 3) g.x_step = g.y_step = 16;
      if (iter % 6 == 3 || iter % 6 == 5) g.x_q4 = 0;
      if (iter % 6 == 4 || iter % 6 == 5) g.y_q4 = 0;
      Window<Pixel> window(g, iter & 1);
      GuardedBlock<Pixel> &src = window.block;
      if (iter % 4 == 0) {
        src.fill_extremes(rng, bd);
      } else {
        src.fill_random(rng, bd);
      }
      for (int kind = 0; kind < kVp9ConvolveKinds; ++kind) {
        GuardedBlock<Pixel> dst(g.w, g.h, 0, 0, 0, 0);
        dst.fill_random(rng, bd);
        std::vector<int> before(g.w * g.h);
        for (int r = 0; r < g.h; ++r) {
          for (int c = 0; c < g.w; ++c) before[r * g.w + c] = dst.at(c, r);
        }
        t.convolve[kind](src.origin(), src.stride(), dst.origin(), dst.stride(), filter, g.x_q4,
                         g.x_step, g.y_q4, g.y_step, g.w, g.h, bd);
        for (int r = 0; r < g.h; ++r) {
          for (int c = 0; c < g.w; ++c) {
            int expected = model_sample(src.origin(), src.stride(), filter, g.x_q4, g.x_step,
                                        g.y_q4, g.y_step, r, c, bd, window.x_copy, window.y_copy);
            if (kind == kVp9ConvolveAvg) expected = (expected + before[r * g.w + c] + 1) >> 1;
            ASSERT_EQ(dst.at(c, r), expected)
                << bd << "-bit filter " << filter << " kind " << kind << " " << g.w << "x" << g.h
                << " x " << g.x_q4 << "+" << g.x_step << " y " << g.y_q4 << "+" << g.y_step
                << " at " << r << "," << c;
          }
        }
      }
    }
  }
}

// The reference equals the per-sample model, reading exactly the window
// its contract names (the source is a guarded block of that extent).
TEST(Vp9ConvolveReference, MatchesPerSampleModelAndReadsOnlyItsWindow) {
  std::mt19937 rng(21);
  check_against_model(vp9_dsp_reference().low, 8, rng);
  for (int bd : {8, 10, 12}) check_against_model(vp9_dsp_reference().high, bd, rng);
}

// Hand-computed on a step from 0 to 100: whole-sample positions copy; the
// bilinear half-sample position averages neighbours with rounding; the
// regular filter rings past the step.
TEST(Vp9ConvolveReference, HandComputedCases) {
  const auto &t = vp9_dsp_reference().low;
  GuardedBlock<uint8_t> src(8, 1, 3, 5, 3, 4);
  src.fill_with([](int x, int) { return x < 1 ? 0 : 100; });
  uint8_t dst[8];
  t.convolve[kVp9ConvolvePut](src.origin(), src.stride(), dst, 8, kVp9FilterRegular, 0, 16, 0, 16,
                              4, 1, 8);
  EXPECT_EQ(std::vector<uint8_t>(dst, dst + 4), (std::vector<uint8_t>{0, 100, 100, 100}));
  t.convolve[kVp9ConvolvePut](src.origin(), src.stride(), dst, 8, kVp9FilterBilinear, 8, 16, 0, 16,
                              4, 1, 8);
  EXPECT_EQ(std::vector<uint8_t>(dst, dst + 4), (std::vector<uint8_t>{50, 100, 100, 100}));
  // Regular, half position, between x = 0 (value 0) and x = 1 (100): taps
  // -1 6 -19 78 | 78 -19 6 -1 over x = -3 .. 4: (78 - 19 + 6 - 1) * 100 = 6400,
  // +64 >> 7 = 50. Between x = 1 and 2 the 100s meet taps 3..7:
  // (78 + 78 - 19 + 6 - 1) * 100 = 14200 -> 111 (clipped only above 255);
  // between 2 and 3 taps 2..7: 12300 -> 96.
  t.convolve[kVp9ConvolvePut](src.origin(), src.stride(), dst, 8, kVp9FilterRegular, 8, 16, 0, 16,
                              3, 1, 8);
  EXPECT_EQ(std::vector<uint8_t>(dst, dst + 3), (std::vector<uint8_t>{50, 111, 96}));
  // Averaging rounds half up: (50 + 51 + 1) >> 1 = 51.
  std::fill_n(dst, 8, 51);
  t.convolve[kVp9ConvolveAvg](src.origin(), src.stride(), dst, 8, kVp9FilterBilinear, 8, 16, 0, 16,
                              1, 1, 8);
  EXPECT_EQ(dst[0], 51);
  // A scaled step of 32 takes every other sample: positions 0, 2, 4 -> 0, 100, 100.
  src.fill_with([](int x, int) { return x * 10 + 30; });
  t.convolve[kVp9ConvolvePut](src.origin(), src.stride(), dst, 8, kVp9FilterSharp, 0, 32, 0, 16, 3,
                              1, 8);
  EXPECT_EQ(std::vector<uint8_t>(dst, dst + 3), (std::vector<uint8_t>{30, 50, 70}));
}

// Every kernel of the table sums to 128, the unity gain the rounding by 7
// bits assumes, and phase 0 is the identity.
TEST(Vp9ConvolveReference, KernelsHaveUnityGain) {
  for (int f = 0; f < kVp9Filters; ++f) {
    for (int phase = 0; phase < 16; ++phase) {
      int sum = 0;
      for (int k : kVp9SubpelFilters[f][phase]) sum += k;
      EXPECT_EQ(sum, 128) << f << " " << phase;
    }
    EXPECT_EQ(kVp9SubpelFilters[f][0][3], 128);
  }
}

template <typename Pixel>
void check_level(CpuLevel level, int bd) {
  const Vp9Dsp simd = vp9_dsp_for_level(level);
  const auto &ref = vp9_table<Pixel>(vp9_dsp_reference());
  const auto &vec = vp9_table<Pixel>(simd);
  if (ref.convolve[0] == vec.convolve[0] && ref.convolve[1] == vec.convolve[1]) return;
  std::mt19937 rng(22 + bd);
  // Odd heights too: four-column blocks are filtered two rows at a time.
  const int widths[] = {2, 4, 8, 16, 32, 64, 12, 24};
  const int heights[] = {1, 2, 3, 4, 8, 16, 32, 64};
  for (int kind = 0; kind < kVp9ConvolveKinds; ++kind) {
    for (int filter = 0; filter < kVp9Filters; ++filter) {
      for (int wi = 0; wi < 8; ++wi) {
        for (int hi = 0; hi < 8; ++hi) {
          for (int iter = 0; iter < 6; ++iter) {
            const bool scaled = iter >= 4;
            const int steps[] = {32, 24, 20, 12, 8, 80, 5, 1};
            Geometry g{widths[wi], heights[hi], static_cast<int>(rng() % 16), 16,
                       static_cast<int>(rng() % 16), 16};
            if (iter == 0) g.x_q4 = 0;
            if (iter == 1) g.y_q4 = 0;
            if (iter == 2) g.x_q4 = g.y_q4 = 0;
            if (scaled) {
              // Iteration 4 scales only vertically (columns share one phase).
              if (iter == 5) g.x_step = steps[rng() % 8];
              g.y_step = steps[rng() % 8];
            }
            // The last iteration of the tallest blocks needs the most
            // intermediate rows there are (an odd number, 323): the
            // steepest vertical step from the last phase.
            if (iter == 5 && g.h == 64) {
              g.x_step = 16;
              g.x_q4 = 5;
              g.y_q4 = 15;
              g.y_step = kVp9MaxConvolveStep;
            }
            Window<Pixel> window(g, iter & 1);
            GuardedBlock<Pixel> &src = window.block;
            if (iter % 3 == 0) {
              src.fill_extremes(rng, bd);
            } else {
              src.fill_random(rng, bd);
            }
            GuardedBlock<Pixel> a(g.w, g.h, 0, 0, 0, 0), b(g.w, g.h, 0, 0, 0, 0);
            a.fill_random(rng, bd);
            b.copy_from(a);
            ref.convolve[kind](src.origin(), src.stride(), a.origin(), a.stride(), filter, g.x_q4,
                               g.x_step, g.y_q4, g.y_step, g.w, g.h, bd);
            vec.convolve[kind](src.origin(), src.stride(), b.origin(), b.stride(), filter, g.x_q4,
                               g.x_step, g.y_q4, g.y_step, g.w, g.h, bd);
            ASSERT_TRUE(a.same_as(b))
                << cpu_level_name(level) << " " << bd << "-bit kind " << kind << " filter "
                << filter << " " << g.w << "x" << g.h << " x " << g.x_q4 << "+" << g.x_step
                << " y " << g.y_q4 << "+" << g.y_step;
          }
        }
      }
    }
  }
}

TEST(Vp9ConvolveVector, Sse2MatchesReference) {
  if (cpu_detected_level() < kCpuSse2) GTEST_SKIP() << "no SSE2";
  check_level<uint8_t>(kCpuSse2, 8);
  for (int bd : {10, 12}) check_level<uint16_t>(kCpuSse2, bd);
}

TEST(Vp9ConvolveVector, Avx2MatchesReference) {
  if (cpu_detected_level() < kCpuAvx2) GTEST_SKIP() << "no AVX2";
  check_level<uint8_t>(kCpuAvx2, 8);
  for (int bd : {10, 12}) check_level<uint16_t>(kCpuAvx2, bd);
}

}  // namespace
}  // namespace qel::dsp
