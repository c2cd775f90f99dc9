// The sub-pixel predictors: the reference against an always-two-pass
// formulation written out here, then every vector version against the
// reference, each over all block sizes and offsets; likewise the single
// 16-wide passes and the vertical passes measured against a block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "libqel6/dsp/vp8_dsp.h"
#include "tests/support/guarded_block.h"

namespace qel::dsp {
namespace {

using qel::test::GuardedPlane;

const int kSixtap[8][6] = {{0, 0, 128, 0, 0, 0},     {0, -6, 123, 12, -1, 0},
                           {2, -11, 108, 36, -8, 1}, {0, -9, 93, 50, -6, 0},
                           {3, -16, 77, 77, -16, 3}, {0, -6, 50, 93, -9, 0},
                           {1, -8, 36, 108, -11, 2}, {0, -1, 12, 123, -6, 0}};
const int kBilinear[8][6] = {{0, 0, 128, 0, 0, 0}, {0, 0, 112, 16, 0, 0}, {0, 0, 96, 32, 0, 0},
                             {0, 0, 80, 48, 0, 0}, {0, 0, 64, 64, 0, 0},  {0, 0, 48, 80, 0, 0},
                             {0, 0, 32, 96, 0, 0}, {0, 0, 16, 112, 0, 0}};

// One synthesised sample: six taps around p, rounded and clamped.
uint8_t model_interp(const int fil[6], const uint8_t *p, int s) {
  int a = 0;
  p -= s + s;
  for (int i = 0; i < 6; ++i, p += s) a += *p * fil[i];
  return static_cast<uint8_t>(std::clamp((a + 64) >> 7, 0, 255));
}

// Always both passes (the zero offset's filter included): the horizontal
// one over the block's rows plus two above and three below into an 8-bit
// buffer, then the vertical one over that buffer.
void model_predict(const int (*filters)[6], const uint8_t *src, int stride, int mx, int my,
                   uint8_t *dst, int dst_stride, int w, int h) {
  uint8_t temp[21][16];
  for (int r = 0; r < h + 5; ++r) {
    for (int c = 0; c < w; ++c) temp[r][c] = model_interp(filters[mx], src + (r - 2) * stride + c, 1);
  }
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) dst[r * dst_stride + c] = model_interp(filters[my], &temp[r + 2][c], 16);
  }
}

struct Margins {
  int left, right, top, bottom;
};

// The samples the header promises each predictor reads, beyond the block.
Margins sixtap_margins(int mx, int my) {
  return {mx ? 2 : 0, mx ? 3 : 0, my ? 2 : 0, my ? 3 : 0};
}
Margins bilinear_margins(int mx, int my) { return {0, mx ? 1 : 0, 0, my ? 1 : 0}; }

enum class Content { kRandom, kExtremes, kSmooth };
const Content kContents[] = {Content::kRandom, Content::kExtremes, Content::kSmooth};

void fill(GuardedPlane &plane, Content content, std::mt19937 &rng) {
  switch (content) {
    case Content::kRandom:
      plane.fill_random(rng);
      break;
    case Content::kExtremes:
      plane.fill_extremes(rng);
      break;
    case Content::kSmooth: {
      // A gradient with a little noise, like real pictures.
      const int base = rng() % 200, dx = rng() % 5 - 2, dy = rng() % 5 - 2;
      plane.fill_with([&](int x, int y) {
        return std::clamp(base + dx * x + dy * y + static_cast<int>(rng() % 7) - 3, 0, 255);
      });
      break;
    }
  }
}

struct Predictor {
  const char *name;
  const int (*filters)[6];
  Margins (*margins)(int, int);
  bool sixtap;
};
const Predictor kPredictors[] = {{"sixtap", kSixtap, sixtap_margins, true},
                                 {"bilinear", kBilinear, bilinear_margins, false}};

using PredictFn = void (*)(const uint8_t *, int, int, int, uint8_t *, int);
PredictFn entry(const Vp8Dsp &dsp, const Predictor &p, int size) {
  return p.sixtap ? dsp.sixtap[size] : dsp.bilinear[size];
}

std::string where(const Predictor &p, int size, int mx, int my) {
  return std::string(p.name) + " " + std::to_string(kVp8BlockWidth[size]) + "x" +
         std::to_string(kVp8BlockHeight[size]) + " mx " + std::to_string(mx) + " my " +
         std::to_string(my);
}

TEST(Vp8SubpixelReference, MatchesAlwaysTwoPassFormulationForAllSizesAndOffsets) {
  const Vp8Dsp &ref = vp8_dsp_reference();
  std::mt19937 rng(20);
  for (const Predictor &p : kPredictors) {
    for (int size = 0; size < kVp8BlockSizes; ++size) {
      const int w = kVp8BlockWidth[size], h = kVp8BlockHeight[size];
      for (int mx = 0; mx < 8; ++mx) {
        for (int my = 0; my < 8; ++my) {
          const Margins m = p.margins(mx, my);
          // The model reads the full six-tap neighbourhood; the reference
          // gets only what its contract names.
          GuardedPlane full(w, h, 2, 3, 2, 3);
          GuardedPlane tight(w, h, m.left, m.right, m.top, m.bottom);
          GuardedPlane got(w, h, 0, 0, 0, 0);
          for (Content content : kContents) {
            for (int iter = 0; iter < 6; ++iter) {
              fill(full, content, rng);
              tight.fill_with([&](int x, int y) { return full.at(x, y); });
              uint8_t want[16 * 16];
              model_predict(p.filters, full.origin(), full.stride(), mx, my, want, 16, w, h);
              entry(ref, p, size)(tight.origin(), tight.stride(), mx, my, got.origin(), got.stride());
              for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                  ASSERT_EQ(want[y * 16 + x], got.at(x, y))
                      << where(p, size, mx, my) << " at " << x << "," << y;
                }
              }
            }
          }
        }
      }
    }
  }
}

TEST(Vp8SubpixelReference, HandComputedSamples) {
  // A single sample of 255 on black, filtered horizontally: each output is
  // one tap times 255, rounded, and the negative lobes clamp to 0.
  const Vp8Dsp &ref = vp8_dsp_reference();
  struct Case {
    bool sixtap;
    int mx;
    uint8_t want[4];  // outputs at x = -2 .. 1 with the bright sample at x = 0
  };
  const Case cases[] = {
      {true, 2, {0, 72, 215, 0}},     // taps 2 -11 108 36 -8 1: 36*255, 108*255, -11*255
      {true, 4, {0, 153, 153, 0}},    // 77*255 on both sides of the half offset
      {true, 1, {0, 24, 245, 0}},     // 12*255 and 123*255
      {false, 3, {0, 96, 159, 0}},    // 48*255 and 80*255
      {false, 0, {0, 0, 255, 0}},
  };
  for (const Case &tc : cases) {
    GuardedPlane src(4, 4, 4, 3, 2, 3);
    src.fill_with([](int x, int) { return x == 0 ? 255 : 0; });
    uint8_t dst[4 * 4];
    const int size = kVp8Block4x4;
    (tc.sixtap ? ref.sixtap[size] : ref.bilinear[size])(&src.at(-2, 0), src.stride(), tc.mx, 0, dst, 4);
    for (int x = 0; x < 4; ++x) {
      EXPECT_EQ(tc.want[x], dst[x]) << (tc.sixtap ? "sixtap" : "bilinear") << " mx " << tc.mx << " x " << x - 2;
    }
  }
}

// The 16-wide single passes, each over 1 .. 22 rows (the encoder's rings
// take up to 22 horizontally and 17 vertically), read only where their
// contract says.
struct SinglePass {
  const char *name;
  bool vertical;
};
const SinglePass kSinglePasses[] = {{"sixtap_h16", false}, {"sixtap_v16", true}};

using PassFn = void (*)(const uint8_t *, int, int, uint8_t *, int, int);
PassFn pass_entry(const Vp8Dsp &dsp, const SinglePass &p) { return p.vertical ? dsp.sixtap_v16 : dsp.sixtap_h16; }

GuardedPlane pass_source(const SinglePass &p, int rows, bool bottom_up = false) {
  return p.vertical ? GuardedPlane(16, rows, 0, 0, 2, 3, bottom_up) : GuardedPlane(16, rows, 2, 3, 0, 0, bottom_up);
}

TEST(Vp8SubpixelReference, SinglePassesFilterEveryRowAsTheModelDoes) {
  const Vp8Dsp &ref = vp8_dsp_reference();
  std::mt19937 rng(23);
  for (const SinglePass &p : kSinglePasses) {
    for (int rows = 1; rows <= 22; ++rows) {
      for (int offset = 1; offset < 8; ++offset) {
        GuardedPlane src = pass_source(p, rows);
        GuardedPlane got(16, rows, 0, 0, 0, 0);
        for (Content content : kContents) {
          fill(src, content, rng);
          pass_entry(ref, p)(src.origin(), src.stride(), offset, got.origin(), got.stride(), rows);
          for (int y = 0; y < rows; ++y) {
            for (int x = 0; x < 16; ++x) {
              const uint8_t want = model_interp(kSixtap[offset], &src.at(x, y), p.vertical ? src.stride() : 1);
              ASSERT_EQ(want, got.at(x, y)) << p.name << " rows " << rows << " offset " << offset << " at " << x
                                            << "," << y;
            }
          }
        }
      }
    }
  }
}

// Vertical passes measured against a block without being stored: up to
// three offsets over one source, each wanted at its own row, the row below
// or both. The sources hold exactly the rows the contract names (rows
// -2..18, and row 19 when a prediction one row lower is asked for).
struct PassSadCase {
  int count;
  int my[3];
  int which[3];
};

std::vector<PassSadCase> pass_sad_cases(std::mt19937 &rng) {
  std::vector<PassSadCase> cases;
  for (int my = 1; my < 8; ++my)
    for (int which = 1; which <= 3; ++which) cases.push_back({1, {my}, {which}});
  for (int iter = 0; iter < 60; ++iter) {
    PassSadCase c{2 + iter % 2, {}, {}};
    int offsets[7] = {1, 2, 3, 4, 5, 6, 7};
    std::shuffle(offsets, offsets + 7, rng);
    for (int k = 0; k < c.count; ++k) {
      c.my[k] = offsets[k];
      c.which[k] = 1 + static_cast<int>(rng() % 3);
    }
    cases.push_back(c);
  }
  return cases;
}

std::string describe(const PassSadCase &c) {
  std::string text;
  for (int k = 0; k < c.count; ++k)
    text += " my " + std::to_string(c.my[k]) + " which " + std::to_string(c.which[k]);
  return text;
}

bool wants_lower(const PassSadCase &c) {
  for (int k = 0; k < c.count; ++k)
    if (c.which[k] & 2) return true;
  return false;
}

constexpr uint32_t kUntouched = 0xdeadbeef;

TEST(Vp8SubpixelReference, PassSadsMeasureTheModelPredictionAtEachAskedRow) {
  const Vp8Dsp &ref = vp8_dsp_reference();
  std::mt19937 rng(25);
  for (const PassSadCase &c : pass_sad_cases(rng)) {
    GuardedPlane src(16, 16, 0, 0, 2, wants_lower(c) ? 4 : 3);
    GuardedPlane block(16, 16, 0, 0, 0, 0);
    for (Content content : kContents) {
      fill(src, content, rng);
      fill(block, content, rng);
      uint32_t sads[6];
      std::fill(sads, sads + 6, kUntouched);
      ref.sixtap_v16_sads(src.origin(), src.stride(), c.my, c.which, c.count, block.origin(), block.stride(), sads);
      for (int k = 0; k < 3; ++k) {
        for (int s = 0; s < 2; ++s) {
          if (k >= c.count || !(c.which[k] >> s & 1)) {
            EXPECT_EQ(kUntouched, sads[2 * k + s]) << describe(c) << " wrote sads[" << 2 * k + s << "]";
            continue;
          }
          uint32_t want = 0;
          for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
              want += static_cast<uint32_t>(
                  std::abs(block.at(x, y) - model_interp(kSixtap[c.my[k]], &src.at(x, y + s), src.stride())));
          ASSERT_EQ(want, sads[2 * k + s]) << describe(c) << " k " << k << " row " << s;
        }
      }
    }
  }
}

class Vp8SubpixelVector : public ::testing::TestWithParam<CpuLevel> {
 protected:
  void SetUp() override {
    if (cpu_detected_level() < GetParam()) GTEST_SKIP() << "CPU lacks " << cpu_level_name(GetParam());
    dsp_ = vp8_dsp_for_level(GetParam());
  }
  Vp8Dsp dsp_{};
};

TEST_P(Vp8SubpixelVector, MatchesReferenceForAllSizesAndOffsets) {
  const Vp8Dsp &ref = vp8_dsp_reference();
  std::mt19937 rng(21);
  for (const Predictor &p : kPredictors) {
    for (int size = 0; size < kVp8BlockSizes; ++size) {
      const int w = kVp8BlockWidth[size], h = kVp8BlockHeight[size];
      for (int mx = 0; mx < 8; ++mx) {
        for (int my = 0; my < 8; ++my) {
          const Margins m = p.margins(mx, my);
          for (bool bottom_up : {false, true}) {
            GuardedPlane src(w, h, m.left, m.right, m.top, m.bottom, bottom_up);
            GuardedPlane want(w, h, 0, 0, 0, 0, bottom_up), got(w, h, 0, 0, 0, 0, bottom_up);
            for (Content content : kContents) {
              for (int iter = 0; iter < 8; ++iter) {
                fill(src, content, rng);
                entry(ref, p, size)(src.origin(), src.stride(), mx, my, want.origin(), want.stride());
                entry(dsp_, p, size)(src.origin(), src.stride(), mx, my, got.origin(), got.stride());
                ASSERT_TRUE(got.same_as(want)) << where(p, size, mx, my) << (bottom_up ? " bottom-up" : "");
              }
            }
          }
        }
      }
    }
  }
}

TEST_P(Vp8SubpixelVector, SinglePassesMatchTheReferenceForEveryRowCountAndOffset) {
  const Vp8Dsp &ref = vp8_dsp_reference();
  std::mt19937 rng(24);
  for (const SinglePass &p : kSinglePasses) {
    for (int rows = 1; rows <= 22; ++rows) {
      for (int offset = 1; offset < 8; ++offset) {
        for (bool bottom_up : {false, true}) {
          GuardedPlane src = pass_source(p, rows, bottom_up);
          GuardedPlane want(16, rows, 0, 0, 0, 0, bottom_up), got(16, rows, 0, 0, 0, 0, bottom_up);
          for (Content content : kContents) {
            for (int iter = 0; iter < 4; ++iter) {
              fill(src, content, rng);
              pass_entry(ref, p)(src.origin(), src.stride(), offset, want.origin(), want.stride(), rows);
              pass_entry(dsp_, p)(src.origin(), src.stride(), offset, got.origin(), got.stride(), rows);
              ASSERT_TRUE(got.same_as(want)) << p.name << " rows " << rows << " offset " << offset
                                             << (bottom_up ? " bottom-up" : "");
            }
          }
        }
      }
    }
  }
}

TEST_P(Vp8SubpixelVector, PassSadsMatchTheReference) {
  const Vp8Dsp &ref = vp8_dsp_reference();
  std::mt19937 rng(26);
  for (const PassSadCase &c : pass_sad_cases(rng)) {
    for (bool bottom_up : {false, true}) {
      GuardedPlane src(16, 16, 0, 0, 2, wants_lower(c) ? 4 : 3, bottom_up);
      GuardedPlane block(16, 16, 0, 0, 0, 0, bottom_up);
      for (Content content : kContents) {
        for (int iter = 0; iter < 4; ++iter) {
          fill(src, content, rng);
          fill(block, content, rng);
          uint32_t want[6], got[6];
          std::fill(want, want + 6, kUntouched);
          std::fill(got, got + 6, kUntouched);
          ref.sixtap_v16_sads(src.origin(), src.stride(), c.my, c.which, c.count, block.origin(), block.stride(),
                              want);
          dsp_.sixtap_v16_sads(src.origin(), src.stride(), c.my, c.which, c.count, block.origin(), block.stride(),
                               got);
          for (int i = 0; i < 6; ++i)
            ASSERT_EQ(want[i], got[i]) << describe(c) << " sads[" << i << "]" << (bottom_up ? " bottom-up" : "");
        }
      }
    }
  }
}

// Both chroma blocks at once: the 8x8 reference at each plane, every plane
// read and written only where that entry reads and writes.
TEST_P(Vp8SubpixelVector, BothChromaBlocksMatchTheReferenceForAllOffsets) {
  const Vp8Dsp &ref = vp8_dsp_reference();
  std::mt19937 rng(22);
  for (int mx = 0; mx < 8; ++mx) {
    for (int my = 0; my < 8; ++my) {
      const Margins m = sixtap_margins(mx, my);
      for (bool bottom_up : {false, true}) {
        GuardedPlane src_u(8, 8, m.left, m.right, m.top, m.bottom, bottom_up);
        GuardedPlane src_v(8, 8, m.left, m.right, m.top, m.bottom, bottom_up);
        GuardedPlane want_u(8, 8, 0, 0, 0, 0, bottom_up), want_v(8, 8, 0, 0, 0, 0, bottom_up);
        GuardedPlane got_u(8, 8, 0, 0, 0, 0, bottom_up), got_v(8, 8, 0, 0, 0, 0, bottom_up);
        // The planes are apart in memory; their strides are the same.
        ASSERT_EQ(src_u.stride(), src_v.stride());
        for (Content content : kContents) {
          for (int iter = 0; iter < 8; ++iter) {
            fill(src_u, content, rng);
            fill(src_v, content, rng);
            ref.sixtap[kVp8Block8x8](src_u.origin(), src_u.stride(), mx, my, want_u.origin(), want_u.stride());
            ref.sixtap[kVp8Block8x8](src_v.origin(), src_v.stride(), mx, my, want_v.origin(), want_v.stride());
            dsp_.sixtap_uv8x8(src_u.origin(), src_v.origin(), src_u.stride(), mx, my, got_u.origin(),
                              got_v.origin(), got_u.stride());
            ASSERT_TRUE(got_u.same_as(want_u) && got_v.same_as(want_v))
                << "mx " << mx << " my " << my << (bottom_up ? " bottom-up" : "");
          }
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, Vp8SubpixelVector, ::testing::Values(kCpuSse2, kCpuAvx2),
                         [](const auto &info) { return std::string(cpu_level_name(info.param)); });

}  // namespace
}  // namespace qel::dsp
