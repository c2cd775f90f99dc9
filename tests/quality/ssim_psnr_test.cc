// The quality measures: the vector versions against the reference, bit for
// bit, and the figures whose values are fixed (identical planes, window
// counts, planes without windows, the PSNR cap, sample counts, constants).
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "quality/ssim_psnr.h"
#include "quality/ssim_psnr_kernels.h"

namespace {

uint64_t bits_of(double value) {
  uint64_t bits;
  memcpy(&bits, &value, sizeof bits);
  return bits;
}

// The vector versions this CPU can run, by name.
std::vector<const ssim_psnr_kernels *> vector_versions() {
  std::vector<const ssim_psnr_kernels *> versions;
  if (cpu_has_sse2()) versions.push_back(sse2_ssim_psnr_kernels());
  if (cpu_has_avx2()) versions.push_back(avx2_ssim_psnr_kernels());
  return versions;
}

std::vector<const ssim_psnr_kernels *> all_versions() {
  std::vector<const ssim_psnr_kernels *> versions = vector_versions();
  versions.insert(versions.begin(), reference_ssim_psnr_kernels());
  return versions;
}

// A plane held in a buffer of exactly the size its stride and height need,
// so that a read past its last sample is caught by the sanitizer build.
template <typename sample>
struct test_plane {
  int width = 0, height = 0, stride = 0;
  std::vector<sample> samples;
  sample &at(int x, int y) { return samples[static_cast<size_t>(y) * stride + x]; }
  const sample *data() const { return samples.data(); }
};

template <typename sample>
test_plane<sample> make_plane(int width, int height, int stride, sample fill = 0) {
  test_plane<sample> plane;
  plane.width = width;
  plane.height = height;
  plane.stride = stride;
  const size_t size = height == 0 ? 0 : static_cast<size_t>(height - 1) * stride + width;
  plane.samples.assign(size, fill);
  return plane;
}

// A random plane, and a second one near it (the first plus small noise,
// clamped to `max_value`), so that SSIM lands in a meaningful range; with
// `unrelated` the second plane is random too.
template <typename sample>
void random_pair(std::mt19937 *rng, int max_value, bool unrelated, test_plane<sample> *a,
                 test_plane<sample> *b) {
  std::uniform_int_distribution<int> value(0, max_value);
  std::uniform_int_distribution<int> noise(-6, 6);
  for (int y = 0; y < a->height; ++y) {
    for (int x = 0; x < a->width; ++x) {
      const int v = value(*rng);
      a->at(x, y) = static_cast<sample>(v);
      const int w = unrelated ? value(*rng) : std::min(max_value, std::max(0, v + noise(*rng)));
      b->at(x, y) = static_cast<sample>(w);
    }
  }
}

struct plane_shape {
  int width;
  int height;
  int extra_a;  // stride of the first plane beyond its width
  int extra_b;
};

// Sizes around the 8-sample window and the 4-sample grid, tiny planes,
// sizes that leave block and window tails for every vector width, and
// strides that differ between the planes.
const plane_shape kShapes[] = {
    {1, 1, 0, 0},    {7, 7, 0, 1},    {8, 8, 0, 0},     {9, 8, 3, 0},     {8, 9, 0, 5},
    {11, 13, 1, 2},  {12, 12, 0, 0},  {15, 15, 4, 0},   {16, 16, 0, 0},   {17, 17, 1, 1},
    {19, 8, 0, 0},   {20, 20, 7, 3},  {23, 11, 0, 9},   {24, 9, 0, 0},    {31, 12, 2, 0},
    {32, 32, 0, 0},  {33, 17, 5, 5},  {36, 36, 0, 1},   {47, 9, 1, 0},    {63, 21, 0, 33},
    {64, 64, 0, 0},  {65, 19, 3, 0},  {100, 7, 0, 0},   {7, 100, 0, 0},   {127, 33, 1, 2},
    {130, 8, 0, 0},  {201, 13, 17, 0}, {257, 16, 0, 3}, {960, 12, 0, 0},  {1921, 9, 5, 0},
};

std::string shape_name(const plane_shape &shape) {
  return std::to_string(shape.width) + "x" + std::to_string(shape.height) + " strides +" +
         std::to_string(shape.extra_a) + "/+" + std::to_string(shape.extra_b);
}

template <typename sample, typename ssim_fn, typename sse_fn>
void expect_versions_agree(const plane_shape &shape, int max_value, bool unrelated, double c1,
                           double c2, ssim_fn ssim_of, sse_fn sse_of, uint32_t seed) {
  std::mt19937 rng(seed);
  test_plane<sample> a = make_plane<sample>(shape.width, shape.height, shape.width + shape.extra_a);
  test_plane<sample> b = make_plane<sample>(shape.width, shape.height, shape.width + shape.extra_b);
  random_pair(&rng, max_value, unrelated, &a, &b);
  const ssim_psnr_kernels *reference = reference_ssim_psnr_kernels();
  const double want_ssim = ssim_of(reference, a, b, c1, c2);
  const uint64_t want_sse = sse_of(reference, a, b);
  for (const ssim_psnr_kernels *version : vector_versions()) {
    const double got = ssim_of(version, a, b, c1, c2);
    EXPECT_EQ(bits_of(got), bits_of(want_ssim))
        << version->name << " ssim " << got << " vs " << want_ssim << ", " << shape_name(shape)
        << ", max " << max_value;
    EXPECT_EQ(sse_of(version, a, b), want_sse)
        << version->name << " sse, " << shape_name(shape) << ", max " << max_value;
  }
}

double ssim_8(const ssim_psnr_kernels *k, const test_plane<uint8_t> &a,
              const test_plane<uint8_t> &b, double c1, double c2) {
  return k->ssim_8(a.data(), a.stride, b.data(), b.stride, a.width, a.height, c1, c2);
}
uint64_t sse_8(const ssim_psnr_kernels *k, const test_plane<uint8_t> &a,
               const test_plane<uint8_t> &b) {
  return k->sse_8(a.data(), a.stride, b.data(), b.stride, a.width, a.height);
}
double ssim_16(const ssim_psnr_kernels *k, const test_plane<uint16_t> &a,
               const test_plane<uint16_t> &b, double c1, double c2) {
  return k->ssim_16(a.data(), a.stride, b.data(), b.stride, a.width, a.height, c1, c2);
}
uint64_t sse_16(const ssim_psnr_kernels *k, const test_plane<uint16_t> &a,
                const test_plane<uint16_t> &b) {
  return k->sse_16(a.data(), a.stride, b.data(), b.stride, a.width, a.height);
}

TEST(SsimPsnrVersions, EightBitPlanesMatchTheReferenceBitForBit) {
  if (vector_versions().empty()) GTEST_SKIP() << "no vector version runs on this CPU";
  const ssim_constants k = ssim_constants_8bit();
  uint32_t seed = 1;
  for (const plane_shape &shape : kShapes) {
    for (bool unrelated : {false, true}) {
      expect_versions_agree<uint8_t>(shape, 255, unrelated, k.c1, k.c2, ssim_8, sse_8, seed++);
    }
  }
}

TEST(SsimPsnrVersions, SixteenBitPlanesMatchTheReferenceAtEveryDepth) {
  if (vector_versions().empty()) GTEST_SKIP() << "no vector version runs on this CPU";
  uint32_t seed = 1000;
  for (int depth = 8; depth <= 12; ++depth) {
    const ssim_constants k = ssim_constants_for_depth(depth);
    for (const plane_shape &shape : kShapes) {
      for (bool unrelated : {false, true}) {
        expect_versions_agree<uint16_t>(shape, (1 << depth) - 1, unrelated, k.c1, k.c2, ssim_16,
                                        sse_16, seed++);
      }
    }
  }
}

// Samples beyond 12 bits (a raw file says nothing about its range) push
// the 32-bit window sums past 2^32 and the squared differences to nearly
// 2^32; every version must wrap the sums and keep the errors exactly as
// the reference does.
TEST(SsimPsnrVersions, FullRangeSixteenBitSamplesMatchTheReference) {
  if (vector_versions().empty()) GTEST_SKIP() << "no vector version runs on this CPU";
  const ssim_constants k = ssim_constants_for_depth(12);
  uint32_t seed = 5000;
  for (const plane_shape &shape : kShapes) {
    expect_versions_agree<uint16_t>(shape, 65535, true, k.c1, k.c2, ssim_16, sse_16, seed++);
  }
}

TEST(SsimPsnrVersions, ErrorSumsAreExactForExtremeDifferences) {
  // Every sample differs by the largest amount; long rows make a 32-bit
  // partial sum wrap if it is not widened in time.
  for (const int width : {5, 17, 33, 70001}) {
    test_plane<uint8_t> a8 = make_plane<uint8_t>(width, 2, width, 255);
    test_plane<uint8_t> b8 = make_plane<uint8_t>(width, 2, width, 0);
    test_plane<uint16_t> a16 = make_plane<uint16_t>(width, 2, width, 65535);
    test_plane<uint16_t> b16 = make_plane<uint16_t>(width, 2, width, 0);
    for (const ssim_psnr_kernels *version : all_versions()) {
      EXPECT_EQ(sse_8(version, a8, b8), 2ull * width * 255 * 255) << version->name << " " << width;
      // |a - b| = 65535 in either order: a signed 16-bit difference fails here.
      EXPECT_EQ(sse_16(version, a16, b16), 2ull * width * 65535 * 65535)
          << version->name << " " << width;
      EXPECT_EQ(sse_16(version, b16, a16), 2ull * width * 65535 * 65535)
          << version->name << " " << width;
    }
  }
}

// ---- Fixed figures ----------------------------------------------------------

TEST(SsimPsnrFigures, IdenticalPlanesGiveOneAndNoError) {
  std::mt19937 rng(7);
  for (const ssim_psnr_kernels *version : all_versions()) {
    test_plane<uint8_t> a8 = make_plane<uint8_t>(37, 29, 40);
    test_plane<uint8_t> unused8 = make_plane<uint8_t>(37, 29, 40);
    random_pair(&rng, 255, true, &a8, &unused8);
    const ssim_constants k8 = ssim_constants_8bit();
    EXPECT_EQ(ssim_8(version, a8, a8, k8.c1, k8.c2), 1.0) << version->name;
    EXPECT_EQ(sse_8(version, a8, a8), 0u) << version->name;

    for (int depth : {10, 12}) {
      test_plane<uint16_t> a16 = make_plane<uint16_t>(37, 29, 37);
      test_plane<uint16_t> unused16 = make_plane<uint16_t>(37, 29, 37);
      random_pair(&rng, (1 << depth) - 1, true, &a16, &unused16);
      const ssim_constants k = ssim_constants_for_depth(depth);
      EXPECT_EQ(ssim_16(version, a16, a16, k.c1, k.c2), 1.0) << version->name << " " << depth;
      EXPECT_EQ(sse_16(version, a16, a16), 0u) << version->name << " " << depth;
    }
  }
  const psnr_figures psnr = frame_psnr(37, 29, 255.0, 0, 0, 0);
  EXPECT_EQ(psnr.all, PSNR_CAP);
  EXPECT_EQ(psnr.y, PSNR_CAP);
  EXPECT_EQ(psnr.u, PSNR_CAP);
  EXPECT_EQ(psnr.v, PSNR_CAP);
}

// One sample that differs only in the top-left window: the plane SSIM is
// the mean of that window's similarity and (windows - 1) ones, which tells
// how many windows the plane has.
TEST(SsimPsnrFigures, WindowsLieOnAFourSampleGridAndFitInsideThePlane) {
  struct case_t {
    int width, height, windows;
  };
  const case_t cases[] = {{16, 16, 9}, {15, 15, 4}, {8, 8, 1}, {11, 8, 1}, {12, 8, 2}, {20, 9, 4}};
  // The window at the origin: 64 samples of 100 against 63 of 100 and a 101.
  const ssim_constants k = ssim_constants_8bit();
  const double corner = block_similarity(6400, 6401, 640000, 640201, 640100, k.c1, k.c2);
  ASSERT_LT(corner, 1.0);
  for (const case_t &c : cases) {
    test_plane<uint8_t> a = make_plane<uint8_t>(c.width, c.height, c.width, 100);
    test_plane<uint8_t> b = make_plane<uint8_t>(c.width, c.height, c.width, 100);
    b.at(0, 0) = 101;
    for (const ssim_psnr_kernels *version : all_versions()) {
      EXPECT_DOUBLE_EQ(ssim_8(version, a, b, k.c1, k.c2), (corner + (c.windows - 1)) / c.windows)
          << version->name << " " << c.width << "x" << c.height;
    }
  }
}

TEST(SsimPsnrFigures, PlanesWithoutWindowsOrFlatWithoutConstantsGiveNan) {
  for (const ssim_psnr_kernels *version : all_versions()) {
    const ssim_constants k8 = ssim_constants_8bit();
    for (const auto &[w, h] : {std::pair{7, 100}, std::pair{100, 7}, std::pair{0, 0}}) {
      test_plane<uint8_t> a = make_plane<uint8_t>(w, h, w, 9);
      EXPECT_TRUE(isnan(ssim_8(version, a, a, k8.c1, k8.c2))) << version->name << " " << w;
    }
    // Depth 9 has no constants: a flat window is 0/0. At depth 10 the same
    // planes are simply identical.
    test_plane<uint16_t> flat = make_plane<uint16_t>(24, 16, 24, 300);
    const ssim_constants k9 = ssim_constants_for_depth(9);
    const ssim_constants k10 = ssim_constants_for_depth(10);
    EXPECT_TRUE(isnan(ssim_16(version, flat, flat, k9.c1, k9.c2))) << version->name;
    EXPECT_EQ(ssim_16(version, flat, flat, k10.c1, k10.c2), 1.0) << version->name;
  }
  // The public entry points pick the constants from the depth.
  std::vector<uint16_t> flat(16 * 16, 200);
  EXPECT_TRUE(isnan(plane_ssim_high(flat.data(), 16, flat.data(), 16, 16, 16, 9)));
  EXPECT_EQ(plane_ssim_high(flat.data(), 16, flat.data(), 16, 16, 16, 12), 1.0);
}

TEST(SsimPsnrFigures, ConstantsAndPeaksFollowTheirDefinition) {
  // (0.01 peak)^2 * 4096 and (0.03 peak)^2 * 4096, rounded.
  const auto rounded = [](double factor, double peak) {
    return floor((factor * peak) * (factor * peak) * 4096.0 + 0.5);
  };
  const ssim_constants k8 = ssim_constants_8bit();
  EXPECT_EQ(k8.c1, rounded(0.01, 255));
  EXPECT_EQ(k8.c2, rounded(0.03, 255));
  for (int depth : {10, 12}) {
    const ssim_constants k = ssim_constants_for_depth(depth);
    const double peak = (1 << depth) - 1;
    EXPECT_EQ(k.c1, rounded(0.01, peak)) << depth;
    EXPECT_EQ(k.c2, rounded(0.03, peak)) << depth;
    EXPECT_EQ(psnr_peak_for_depth(depth), peak);
  }
  for (int depth : {0, 8, 9, 11, 16}) {
    EXPECT_EQ(ssim_constants_for_depth(depth).c1, 0.0) << depth;
    EXPECT_EQ(ssim_constants_for_depth(depth).c2, 0.0) << depth;
    EXPECT_EQ(psnr_peak_for_depth(depth), 255.0) << depth;
  }
}

TEST(SsimPsnrFigures, PsnrIsCappedAndZeroErrorIsTheCap) {
  EXPECT_EQ(sse_to_psnr(100, 255, 0), PSNR_CAP);
  EXPECT_EQ(sse_to_psnr(0, 255, 0), PSNR_CAP);
  EXPECT_EQ(sse_to_psnr(4, 255, 4 * 255.0 * 255.0), 0.0);
  EXPECT_DOUBLE_EQ(sse_to_psnr(100, 1023, 1023.0 * 1023.0), 20.0);
  // One luma sample off by one in 640x480: 10 log10(255^2 * 307200) is
  // about 103, reported as the cap.
  const psnr_figures one_off = frame_psnr(640, 480, 255.0, 1, 0, 0);
  EXPECT_EQ(one_off.y, PSNR_CAP);
  EXPECT_EQ(one_off.all, PSNR_CAP);
  // Just below the cap stays as it is.
  EXPECT_NEAR(sse_to_psnr(1, 255, 255.0 * 255.0 / 1e9), 90.0, 1e-9);
}

TEST(SsimPsnrFigures, SampleCountsTruncateQuartersOfTheLumaArea) {
  EXPECT_EQ(luma_sample_count(3, 3), 9);
  EXPECT_EQ(chroma_sample_count(3, 3), 2);
  EXPECT_EQ(frame_sample_count(3, 3), 13);
  EXPECT_EQ(chroma_sample_count(5, 5), 6);
  EXPECT_EQ(frame_sample_count(5, 5), 37);
  // Large pictures do not overflow the counts.
  EXPECT_EQ(frame_sample_count(40000, 40000), 2400000000ll);

  // The counts weigh the PSNR: with every error sum equal to its count
  // times 255^2, every figure is 0 dB.
  const double p2 = 255.0 * 255.0;
  const psnr_figures f = frame_psnr(3, 3, 255.0, static_cast<uint64_t>(5 * p2),
                                    static_cast<uint64_t>(4 * p2), static_cast<uint64_t>(4 * p2));
  EXPECT_DOUBLE_EQ(f.all, 0.0);  // 13 samples, 13 * 255^2 of error
  EXPECT_DOUBLE_EQ(f.y, 10 * log10(9.0 / 5.0));
  EXPECT_DOUBLE_EQ(f.u, 10 * log10(2.0 / 4.0));

  // Over a run the counts are not truncated per frame: 3 frames of 3x3
  // weigh 3 * 9 / 4 samples per chroma plane.
  const psnr_figures g = global_psnr(3, 3, 3, 255.0, 27 * p2, 6.75 * p2, 6.75 * p2);
  EXPECT_DOUBLE_EQ(g.y, 0.0);
  EXPECT_DOUBLE_EQ(g.u, 0.0);
  EXPECT_DOUBLE_EQ(g.all, 0.0);
  const psnr_figures none = global_psnr(0, 3, 3, 255.0, 0, 0, 0);
  EXPECT_EQ(none.all, PSNR_CAP);
  EXPECT_EQ(none.v, PSNR_CAP);
}

TEST(SsimPsnrFigures, FrameSsimWeighsLumaEightTenthsAndScoreIsTheEighthPower) {
  EXPECT_DOUBLE_EQ(frame_ssim(1.0, 0.0, 0.0), 0.8);
  EXPECT_DOUBLE_EQ(frame_ssim(0.0, 1.0, 0.5), 0.15);
  EXPECT_DOUBLE_EQ(similarity_score(1.0), 100.0);
  EXPECT_DOUBLE_EQ(similarity_score(0.5), 100.0 / 256.0);
}

}  // namespace
