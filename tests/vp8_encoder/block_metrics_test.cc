// Block metrics: the reference against sums written out here on blocks
// whose answer is known, then every vector level against the reference on
// random, extreme and bottom-up blocks held in guarded planes, so that a
// vector version reading one sample too far is caught by the sanitizer build.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "libqel6/dsp/sad.h"
#include "tests/support/guarded_block.h"

namespace qel::dsp {
namespace {

using qel::test::fill_pair;
using qel::test::GuardedPlane;

TEST(BlockMetricsReference, KnownBlocks) {
  const block_metrics &ref = block_metrics_reference();
  for (int size = 0; size < metric_sizes; ++size) {
    const int w = metric_block_width[size], h = metric_block_height[size], n = w * h;
    SCOPED_TRACE("size " + std::to_string(w) + "x" + std::to_string(h));
    // a - b alternates +3 and -5 along each row: the mean is -1 per sample.
    uint8_t a[16 * 16], b[16 * 16];
    for (int i = 0; i < n; ++i) {
      b[i] = 100;
      a[i] = (i % 2) ? 95 : 103;
    }
    EXPECT_EQ(ref.sad[size](a, w, b, w), uint32_t(4 * n));
    EXPECT_EQ(ref.sse[size](a, w, b, w), uint32_t(17 * n));
    uint32_t sse = 0;
    EXPECT_EQ(ref.variance[size](a, w, b, w, &sse), uint32_t(17 * n - n));
    EXPECT_EQ(sse, uint32_t(17 * n));
    // The largest difference everywhere: no overflow, zero variance.
    for (int i = 0; i < n; ++i) a[i] = 255, b[i] = 0;
    EXPECT_EQ(ref.sad[size](a, w, b, w), uint32_t(255 * n));
    EXPECT_EQ(ref.sse[size](a, w, b, w), uint32_t(255 * 255 * n));
    EXPECT_EQ(ref.variance[size](b, w, a, w, &sse), 0u);
    EXPECT_EQ(sse, uint32_t(255 * 255 * n));
  }
}

TEST(BlockMetricsReference, KnownBlocksAtEveryVp9Size) {
  const block_metrics &ref = block_metrics_reference();
  for (int size = 0; size < vp9_metric_sizes; ++size) {
    const int w = vp9_metric_width[size], h = vp9_metric_height[size], n = w * h;
    SCOPED_TRACE("size " + std::to_string(w) + "x" + std::to_string(h));
    std::vector<uint8_t> a(n), b(n, 100);
    for (int i = 0; i < n; ++i) a[i] = (i % 2) ? 95 : 103;
    EXPECT_EQ(ref.vp9_sad[size](a.data(), w, b.data(), w), uint32_t(4 * n));
    uint32_t sse = 0;
    EXPECT_EQ(ref.vp9_variance[size](a.data(), w, b.data(), w, &sse), uint32_t(17 * n - n));
    EXPECT_EQ(sse, uint32_t(17 * n));
    // The largest difference everywhere: no overflow, zero variance.
    for (int i = 0; i < n; ++i) a[i] = 255, b[i] = 0;
    EXPECT_EQ(ref.vp9_sad[size](a.data(), w, b.data(), w), uint32_t(255 * n));
    EXPECT_EQ(ref.vp9_variance[size](b.data(), w, a.data(), w, &sse), 0u);
    EXPECT_EQ(sse, uint32_t(255 * 255 * n));
  }
}

TEST(BlockMetricsReference, BilinearPredictionWeighsNeighboursBySixteenths) {
  const block_metrics &ref = block_metrics_reference();
  // b: columns step by 16, rows by 32; the prediction at (fx, fy) of sample
  // (0, 0) is fx + 2 * fy, and the ramps continue from it.
  uint8_t b[9 * 9];
  for (int r = 0; r < 9; ++r)
    for (int c = 0; c < 9; ++c) b[r * 9 + c] = static_cast<uint8_t>(16 * c + 32 * r % 256);
  const int index = vp9_metric_index(4, 4);
  for (int fy = 0; fy < 16; fy += 5)
    for (int fx = 0; fx < 16; fx += 3) {
      uint8_t a[16];
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) a[r * 4 + c] = static_cast<uint8_t>(fx + 2 * fy + 16 * c + 32 * r);
      EXPECT_EQ(ref.vp9_bilinear_sad[index](a, 4, b, 9, fx, fy), 0u) << fx << ", " << fy;
      for (uint8_t &v : a) v = static_cast<uint8_t>(v + 2);
      EXPECT_EQ(ref.vp9_bilinear_sad[index](a, 4, b, 9, fx, fy), 32u) << fx << ", " << fy;
    }
}

TEST(BlockMetricsReference, VarianceTruncatesTheMeanPart) {
  // One sample differs by 1 in a 4x4 block: sse 1, sum^2 / 16 truncates to 0.
  uint8_t a[16] = {}, b[16] = {};
  a[5] = 1;
  uint32_t sse = 0;
  EXPECT_EQ(block_metrics_reference().variance[metric_4x4](a, 4, b, 4, &sse), 1u);
  // Four samples differ by 1: sum^2 / 16 = 1.
  a[0] = a[1] = a[2] = 1;
  EXPECT_EQ(block_metrics_reference().variance[metric_4x4](a, 4, b, 4, &sse), 3u);
}

TEST(BlockMetricsReference, QuickSubpelPredictionAveragesNeighbours) {
  const block_metrics &ref = block_metrics_reference();
  // b: columns step by 8 (0, 8, 16, ...), rows by 4; a: what each quarter
  // offset predicts at the block's first sample, everywhere.
  uint8_t b[17 * 17];
  for (int r = 0; r < 17; ++r)
    for (int c = 0; c < 17; ++c) b[r * 17 + c] = static_cast<uint8_t>(8 * c + 4 * r);
  // Along a row: 0, then (0 + 4 + 1) >> 1 = 2 at a quarter, 4 half-way,
  // (4 + 8 + 1) >> 1 = 6 at three quarters; down a column by halves of that.
  const struct {
    int fx, fy;
    int first;  // the prediction of sample (0, 0); the rest follow the ramps
  } cases[] = {{0, 0, 0}, {1, 0, 2}, {2, 0, 4}, {3, 0, 6}, {0, 1, 1}, {0, 2, 2}, {0, 3, 3},
               {2, 2, 6}, {3, 1, 7}};
  for (const auto &t : cases) {
    SCOPED_TRACE(testing::Message() << "offsets " << t.fx << ", " << t.fy);
    uint8_t a[16 * 16];
    for (int r = 0; r < 16; ++r)
      for (int c = 0; c < 16; ++c) a[r * 16 + c] = static_cast<uint8_t>(t.first + 8 * c + 4 * r);
    EXPECT_EQ(ref.quick_subpel_sad16x16(a, 16, b, 17, t.fx, t.fy), 0u);
    // One level off everywhere: a SAD of one a sample.
    for (uint8_t &v : a) ++v;
    EXPECT_EQ(ref.quick_subpel_sad16x16(a, 16, b, 17, t.fx, t.fy), 256u);
  }
}

struct level_case {
  CpuLevel level;
  const char *name;
};

class BlockMetricsLevels : public ::testing::TestWithParam<level_case> {};

TEST_P(BlockMetricsLevels, MatchReferenceExactly) {
  if (GetParam().level > cpu_detected_level()) GTEST_SKIP() << "CPU lacks " << GetParam().name;
  const block_metrics &ref = block_metrics_reference();
  const block_metrics vec = block_metrics_for_level(GetParam().level);
  std::mt19937 rng(1234);
  for (int size = 0; size < metric_sizes; ++size) {
    const int w = metric_block_width[size], h = metric_block_height[size];
    for (int trial = 0; trial < 300; ++trial) {
      const bool bottom_up = trial % 3 == 2;
      GuardedPlane pa(w, h, 0, 0, 0, 0, bottom_up), pb(w, h, 0, 0, 0, 0, !bottom_up);
      fill_pair(pa, pb, rng, trial % 4 == 1);
      const uint8_t *a = pa.origin(), *b = pb.origin();
      ASSERT_EQ(vec.sad[size](a, pa.stride(), b, pb.stride()),
                ref.sad[size](a, pa.stride(), b, pb.stride()))
          << w << "x" << h << " trial " << trial;
      ASSERT_EQ(vec.sse[size](a, pa.stride(), b, pb.stride()),
                ref.sse[size](a, pa.stride(), b, pb.stride()))
          << w << "x" << h << " trial " << trial;
      uint32_t sse_vec = 0, sse_ref = 0;
      ASSERT_EQ(vec.variance[size](a, pa.stride(), b, pb.stride(), &sse_vec),
                ref.variance[size](a, pa.stride(), b, pb.stride(), &sse_ref))
          << w << "x" << h << " trial " << trial;
      ASSERT_EQ(sse_vec, sse_ref);
    }
  }
}

TEST_P(BlockMetricsLevels, Vp9SizesMatchReferenceExactly) {
  if (GetParam().level > cpu_detected_level()) GTEST_SKIP() << "CPU lacks " << GetParam().name;
  const block_metrics &ref = block_metrics_reference();
  const block_metrics vec = block_metrics_for_level(GetParam().level);
  std::mt19937 rng(4321);
  for (int size = 0; size < vp9_metric_sizes; ++size) {
    const int w = vp9_metric_width[size], h = vp9_metric_height[size];
    for (int trial = 0; trial < 100; ++trial) {
      const bool bottom_up = trial % 3 == 2;
      GuardedPlane pa(w, h, 0, 0, 0, 0, bottom_up), pb(w, h, 0, 0, 0, 0, !bottom_up);
      fill_pair(pa, pb, rng, trial % 4 == 1);
      if (trial == 0) {
        // The largest sums the wide blocks' lanes must hold.
        pa.fill_with([](int, int) { return 255; });
        pb.fill_with([](int, int) { return 0; });
      }
      const uint8_t *a = pa.origin(), *b = pb.origin();
      ASSERT_EQ(vec.vp9_sad[size](a, pa.stride(), b, pb.stride()),
                ref.vp9_sad[size](a, pa.stride(), b, pb.stride()))
          << w << "x" << h << " trial " << trial;
      uint32_t sse_vec = 0, sse_ref = 0;
      ASSERT_EQ(vec.vp9_variance[size](a, pa.stride(), b, pb.stride(), &sse_vec),
                ref.vp9_variance[size](a, pa.stride(), b, pb.stride(), &sse_ref))
          << w << "x" << h << " trial " << trial;
      ASSERT_EQ(sse_vec, sse_ref);
    }
  }
}

TEST_P(BlockMetricsLevels, BilinearSadsMatchReferenceExactly) {
  if (GetParam().level > cpu_detected_level()) GTEST_SKIP() << "CPU lacks " << GetParam().name;
  const block_metrics &ref = block_metrics_reference();
  const block_metrics vec = block_metrics_for_level(GetParam().level);
  std::mt19937 rng(555);
  for (int size = 0; size < vp9_metric_sizes; ++size) {
    const int w = vp9_metric_width[size], h = vp9_metric_height[size];
    for (int trial = 0; trial < 24; ++trial) {
      // Exactly the samples the offsets name are accessible: the column
      // after the block only with fx, the row after it only with fy.
      const int fx = trial % 4 == 0 ? 0 : static_cast<int>(rng() % 16);
      const int fy = trial % 3 == 0 ? 0 : static_cast<int>(rng() % 16);
      const bool bottom_up = trial % 2 == 1;
      GuardedPlane pa(w, h, 0, 0, 0, 0, bottom_up), pb(w, h, 0, fx ? 1 : 0, 0, fy ? 1 : 0, !bottom_up);
      fill_pair(pa, pb, rng, trial % 5 == 1);
      ASSERT_EQ(vec.vp9_bilinear_sad[size](pa.origin(), pa.stride(), pb.origin(), pb.stride(), fx, fy),
                ref.vp9_bilinear_sad[size](pa.origin(), pa.stride(), pb.origin(), pb.stride(), fx, fy))
          << w << "x" << h << " offsets " << fx << ", " << fy << " trial " << trial;
    }
  }
}

TEST_P(BlockMetricsLevels, FourSadsAtOnceMatchTheSingleSad) {
  if (GetParam().level > cpu_detected_level()) GTEST_SKIP() << "CPU lacks " << GetParam().name;
  const block_metrics &ref = block_metrics_reference();
  const block_metrics vec = block_metrics_for_level(GetParam().level);
  std::mt19937 rng(77);
  for (int trial = 0; trial < 300; ++trial) {
    // Four blocks in one guarded plane (one stride), side by side and
    // overlapping as a search's neighbours do, each exactly reachable.
    const bool bottom_up = trial % 3 == 2;
    GuardedPlane pa(16, 16, 0, 0, 0, 0, bottom_up), pb(19, 18, 0, 0, 0, 0, !bottom_up);
    fill_pair(pa, pb, rng, trial % 4 == 1);
    const uint8_t *b[4];
    for (auto &p : b) p = &pb.at(static_cast<int>(rng() % 4), static_cast<int>(rng() % 3));
    uint32_t sads[4];
    vec.sad16x16_x4(pa.origin(), pa.stride(), b, pb.stride(), sads);
    for (int k = 0; k < 4; ++k)
      ASSERT_EQ(sads[k], ref.sad[metric_16x16](pa.origin(), pa.stride(), b[k], pb.stride()))
          << "trial " << trial << " block " << k;
  }
}

TEST_P(BlockMetricsLevels, QuickSubpelSadMatchesReferenceExactly) {
  if (GetParam().level > cpu_detected_level()) GTEST_SKIP() << "CPU lacks " << GetParam().name;
  const block_metrics &ref = block_metrics_reference();
  const block_metrics vec = block_metrics_for_level(GetParam().level);
  std::mt19937 rng(99);
  for (int trial = 0; trial < 40; ++trial)
    for (int fy = 0; fy < 4; ++fy)
      for (int fx = 0; fx < 4; ++fx) {
        // Exactly the samples the offsets name are accessible: the column
        // after the block only with fx, the row after it only with fy.
        const bool bottom_up = trial % 2 == 1;
        GuardedPlane pa(16, 16, 0, 0, 0, 0, bottom_up);
        GuardedPlane pb(16, 16, 0, fx ? 1 : 0, 0, fy ? 1 : 0, !bottom_up);
        fill_pair(pa, pb, rng, trial % 4 == 2);
        ASSERT_EQ(vec.quick_subpel_sad16x16(pa.origin(), pa.stride(), pb.origin(), pb.stride(), fx, fy),
                  ref.quick_subpel_sad16x16(pa.origin(), pa.stride(), pb.origin(), pb.stride(), fx, fy))
            << "offsets " << fx << ", " << fy << " trial " << trial;
      }
}

INSTANTIATE_TEST_SUITE_P(Levels, BlockMetricsLevels,
                         ::testing::Values(level_case{kCpuSse2, "sse2"},
                                           level_case{kCpuAvx2, "avx2"}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qel::dsp
