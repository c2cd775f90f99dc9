// VP9 loop filters: limits from level and sharpness, hand-computed
// segments for each filter and branch, horizontal and vertical edges as
// transposes of each other, the samples read, and every vector version
// against the reference.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "libqel6/dsp/vp9_dsp.h"
#include "tests/support/guarded_block.h"

namespace qel::dsp {
namespace {

using qel::test::GuardedBlock;

TEST(Vp9LoopFilterLimits, FromLevelAndSharpness) {
  struct Case {
    int level, sharpness, limit, blimit, thresh;
  } cases[] = {
      {0, 0, 1, 5, 0},      // the interior limit never drops below 1
      {32, 0, 32, 100, 2},  // sharpness 0: limit = level
      {40, 1, 8, 92, 2},    // level >> 1 = 20, capped at 9 - 1
      {10, 3, 5, 29, 0},    // level >> 1 = 5, under the cap of 6
      {40, 5, 4, 88, 2},    // level >> 2 = 10, capped at 9 - 5
      {63, 7, 2, 132, 3},   // level >> 2 = 15, capped at 2
      {3, 7, 1, 11, 0},     // level >> 2 = 0, raised to 1
  };
  for (const Case &k : cases) {
    const Vp9LoopFilterLimits lim = vp9_loop_filter_limits(k.level, k.sharpness);
    EXPECT_EQ(lim.limit, k.limit) << k.level << "/" << k.sharpness;
    EXPECT_EQ(lim.blimit, k.blimit) << k.level << "/" << k.sharpness;
    EXPECT_EQ(lim.thresh, k.thresh) << k.level << "/" << k.sharpness;
  }
}

// One segment p7 .. p0 | q0 .. q7 across a horizontal edge, filtered at
// level 32 (limit 32, blimit 100, thresh 2) and compared with hand-computed
// results.
TEST(Vp9LoopFilterReference, SegmentsAsComputedByHand) {
  const auto &t = vp9_dsp_reference().high;
  struct Case {
    const char *what;
    int width, bd;
    int in[16], out[16];
  } cases[] = {
      {"flat step, filter8 smooths p2..q2",
       kVp9Lf8, 8,
       {10, 10, 10, 10, 10, 10, 10, 10, 20, 20, 20, 20, 20, 20, 20, 20},
       {10, 10, 10, 10, 10, 11, 13, 14, 16, 18, 19, 20, 20, 20, 20, 20}},
      {"flat step, filter4 moves p1..q1",
       kVp9Lf4, 8,
       {10, 10, 10, 10, 10, 10, 10, 10, 20, 20, 20, 20, 20, 20, 20, 20},
       {10, 10, 10, 10, 10, 10, 12, 14, 16, 18, 20, 20, 20, 20, 20, 20}},
      {"very flat step, filter16 smooths p6..q6",
       kVp9Lf16, 8,
       {10, 10, 10, 10, 10, 10, 10, 10, 20, 20, 20, 20, 20, 20, 20, 20},
       {10, 11, 11, 12, 13, 13, 14, 14, 16, 16, 17, 18, 18, 19, 19, 20}},
      {"flat but not flat beyond p3, filter16 falls back to filter8",
       kVp9Lf16, 8,
       {0, 10, 10, 10, 10, 10, 10, 10, 20, 20, 20, 20, 20, 20, 20, 20},
       {0, 10, 10, 10, 10, 11, 13, 14, 16, 18, 19, 20, 20, 20, 20, 20}},
      {"step over blimit, unchanged",
       kVp9Lf16, 8,
       {10, 10, 10, 10, 10, 10, 10, 10, 70, 70, 70, 70, 70, 70, 70, 70},
       {10, 10, 10, 10, 10, 10, 10, 10, 70, 70, 70, 70, 70, 70, 70, 70}},
      {"interior step over limit, unchanged",
       kVp9Lf8, 8,
       {10, 10, 10, 10, 50, 10, 10, 10, 20, 20, 20, 20, 20, 20, 20, 20},
       {10, 10, 10, 10, 50, 10, 10, 10, 20, 20, 20, 20, 20, 20, 20, 20}},
      {"high edge variance: only p0 and q0 move, with the outer taps",
       kVp9Lf8, 8,
       {0, 0, 0, 0, 0, 0, 0, 10, 20, 20, 20, 20, 20, 20, 20, 20},
       {0, 0, 0, 0, 0, 0, 0, 11, 19, 20, 20, 20, 20, 20, 20, 20}},
      {"10-bit flat step, thresholds and flatness scaled by 4",
       kVp9Lf8, 10,
       {40, 40, 40, 40, 43, 40, 40, 40, 80, 80, 80, 80, 80, 80, 80, 80},
       {40, 40, 40, 40, 43, 46, 51, 55, 65, 70, 75, 80, 80, 80, 80, 80}},
  };
  const Vp9LoopFilterLimits lim = vp9_loop_filter_limits(32, 0);
  for (const Case &k : cases) {
    GuardedBlock<uint16_t> block(8, 8, 0, 0, 8, 0);
    block.fill_with([&](int, int y) { return k.in[y + 8]; });
    t.loop_filter[k.width][kVp9EdgeHorizontal](block.origin(), block.stride(), 8, lim, k.bd);
    for (int x = 0; x < 8; ++x) {
      for (int y = -8; y < 8; ++y) {
        ASSERT_EQ(block.at(x, y), k.out[y + 8]) << k.what << " at " << (y < 0 ? "p" : "q")
                                                << (y < 0 ? -y - 1 : y);
      }
    }
  }
}

// A vertical edge is a horizontal one transposed, for every width, bit
// depth and random content; and each position is filtered on its own.
TEST(Vp9LoopFilterReference, VerticalEdgeIsTransposedHorizontalEdge) {
  const auto &t = vp9_dsp_reference().high;
  std::mt19937 rng(31);
  for (int width = 0; width < kVp9LfWidths; ++width) {
    for (int bd : {8, 10, 12}) {
      for (int iter = 0; iter < 200; ++iter) {
        const int count = 8 * (1 + iter % 4);
        const Vp9LoopFilterLimits lim = vp9_loop_filter_limits(rng() % 64, rng() % 8);
        // Smooth random content with occasional jumps, so every branch runs.
        std::vector<int> col(16 * count);
        for (int x = 0; x < count; ++x) {
          int v = rng() % (1 << bd);
          for (int y = 0; y < 16; ++y) {
            if (rng() % 4 == 0) v = std::clamp(v + static_cast<int>(rng() % 9) - 4, 0, (1 << bd) - 1);
            if (rng() % 20 == 0) v = rng() % (1 << bd);
            col[x * 16 + y] = v;
          }
        }
        GuardedBlock<uint16_t> h(count, 8, 0, 0, 8, 0), v(8, count, 8, 0, 0, 0);
        h.fill_with([&](int x, int y) { return col[x * 16 + y + 8]; });
        v.fill_with([&](int x, int y) { return col[y * 16 + x + 8]; });
        t.loop_filter[width][kVp9EdgeHorizontal](h.origin(), h.stride(), count, lim, bd);
        t.loop_filter[width][kVp9EdgeVertical](v.origin(), v.stride(), count, lim, bd);
        for (int x = 0; x < count; ++x) {
          for (int y = -8; y < 8; ++y) ASSERT_EQ(h.at(x, y), v.at(y, x)) << width << " " << bd;
        }
      }
    }
  }
}

// --- Vector versions against the reference. ---

template <typename Pixel>
void fill_edge_content(GuardedBlock<Pixel> &b, std::mt19937 &rng, int bd, int style) {
  const int max = (1 << bd) - 1;
  const int base = rng() % (max + 1);
  switch (style) {
    case 0:  // anything
      b.fill_random(rng, bd);
      break;
    case 1:  // extremes
      b.fill_extremes(rng, bd);
      break;
    default: {
      // Nearly flat with small noise and a step at the edge, so every
      // branch runs; with `rough_far`, flat only within p3..q3 and
      // rougher beyond, so that the 7-tap smoothing is all that applies.
      const bool across_rows = style == 2 || style == 4;
      const bool rough_far = style >= 4;
      const int step = static_cast<int>(rng() % (16 << (bd - 8))) - (8 << (bd - 8));
      const int noise = 1 + (rng() % 3) * (1 << (bd - 8));
      const int far = (2 + static_cast<int>(rng() % 6)) << (bd - 8);
      b.fill_with([&](int x, int y) {
        const int pos = across_rows ? y : x;
        int v = base + (pos >= 0 ? step : 0) + static_cast<int>(rng() % (noise + 1));
        if (rough_far && (pos < -4 || pos > 3)) v += static_cast<int>(rng() % (2 * far + 1)) - far;
        return std::clamp(v, 0, max);
      });
      break;
    }
  }
}

template <typename Pixel>
void check_level(CpuLevel level, int bd) {
  const Vp9Dsp simd = vp9_dsp_for_level(level);
  const auto &ref = vp9_table<Pixel>(vp9_dsp_reference());
  const auto &vec = vp9_table<Pixel>(simd);
  std::mt19937 rng(32 + bd);
  for (int width = 0; width < kVp9LfWidths; ++width) {
    const int reach = width == kVp9Lf16 ? 8 : 4;
    for (int dir = 0; dir < kVp9EdgeDirs; ++dir) {
      if (ref.loop_filter[width][dir] == vec.loop_filter[width][dir]) continue;
      for (int iter = 0; iter < 600; ++iter) {
        const int count = 8 * (1 + iter % 8);
        const bool horizontal = dir == kVp9EdgeHorizontal;
        const int w = horizontal ? count : reach, h = horizontal ? reach : count;
        GuardedBlock<Pixel> a(w, h, horizontal ? 0 : reach, 0, horizontal ? reach : 0, 0, iter & 1);
        GuardedBlock<Pixel> b(w, h, horizontal ? 0 : reach, 0, horizontal ? reach : 0, 0, iter & 1);
        const int style = iter % 5;
        fill_edge_content(a, rng, bd, style < 2 ? style : (horizontal ? 2 : 3) + (style == 4 ? 2 : 0));
        b.copy_from(a);
        const Vp9LoopFilterLimits lim = vp9_loop_filter_limits(rng() % 64, rng() % 8);
        ref.loop_filter[width][dir](a.origin(), a.stride(), count, lim, bd);
        vec.loop_filter[width][dir](b.origin(), b.stride(), count, lim, bd);
        ASSERT_TRUE(a.same_as(b)) << cpu_level_name(level) << " " << bd << "-bit width " << width
                                  << " dir " << dir << " count " << count << " iter " << iter;
      }
    }
  }
}

TEST(Vp9LoopFilterVector, Sse2MatchesReference) {
  if (cpu_detected_level() < kCpuSse2) GTEST_SKIP() << "no SSE2";
  check_level<uint8_t>(kCpuSse2, 8);
  for (int bd : {10, 12}) check_level<uint16_t>(kCpuSse2, bd);
}

TEST(Vp9LoopFilterVector, Avx2MatchesReference) {
  if (cpu_detected_level() < kCpuAvx2) GTEST_SKIP() << "no AVX2";
  check_level<uint8_t>(kCpuAvx2, 8);
  for (int bd : {10, 12}) check_level<uint16_t>(kCpuAvx2, bd);
}

}  // namespace
}  // namespace qel::dsp
