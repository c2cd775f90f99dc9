// Temporal smoothing must blend only static blocks with the previous
// picture, never leave a ghost of something that moved, settle on a still
// picture exactly, and forget the previous picture when it no longer
// belongs to the next one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <random>
#include <string>

#include "libqel6/postproc/post_filters.h"
#include "tests/postproc/test_pictures.h"

namespace qel::postproc::test {
namespace {

test_picture textured_picture(int w, int h, uint32_t seed) {
  std::mt19937 rng(seed);
  test_picture p(w, h);
  p.fill_with([&](int, int, int) { return 50 + static_cast<int>(rng() % 150); });
  return p;
}

// The samples of plane `plane` that belong to macroblock (bx, by).
bool in_macroblock(int plane, int x, int y, int bx, int by) {
  const int size = plane == 0 ? 16 : 8;
  return x / size == bx && y / size == by;
}

void smooth(test_picture &cur, const test_picture &kept, int level, const block_side_info *info) {
  const plane_view c[3] = {cur.planes[0].view(), cur.planes[1].view(), cur.planes[2].view()};
  const const_plane_view k[3] = {kept.planes[0].const_view(), kept.planes[1].const_view(),
                                 kept.planes[2].const_view()};
  smooth_static_blocks(c, k, level, info);
}

TEST(TemporalSmoothing, BlendsStaticBlocksAndLeavesMovingOnesAlone) {
  // 3x2 macroblocks. Every block but (1, 0) is the kept picture with a
  // flicker of -2..2; block (1, 0) shows something else entirely.
  const test_picture kept = textured_picture(48, 32, 1);
  const test_picture moved = textured_picture(48, 32, 2);
  std::mt19937 rng(3);
  test_picture in = kept;
  for (int i = 0; i < 3; ++i) {
    in.planes[i].fill_with([&](int x, int y) {
      if (in_macroblock(i, x, y, 1, 0)) return static_cast<int>(moved.planes[i].at(x, y));
      return kept.planes[i].at(x, y) + static_cast<int>(rng() % 5) - 2;
    });
  }
  test_picture out = in;
  smooth(out, kept, 4, nullptr);
  for (int i = 0; i < 3; ++i) {
    for (int y = 0; y < in.planes[i].height; ++y) {
      for (int x = 0; x < in.planes[i].width; ++x) {
        const int now = in.planes[i].at(x, y), before = kept.planes[i].at(x, y);
        const int got = out.planes[i].at(x, y);
        if (in_macroblock(i, x, y, 1, 0)) {
          EXPECT_EQ(now, got) << "moving block changed in plane " << i << " at " << x << "," << y;
        } else {
          // Half-way towards the kept sample, rounded towards the new one.
          EXPECT_EQ(now + (before - now) / 2, got) << "plane " << i << " at " << x << "," << y;
        }
      }
    }
  }
}

TEST(TemporalSmoothing, UnchangedFlagMakesABlockStaticButLeavesNoGhost) {
  // Every sample 4 above the kept one (the per-sample limit at level 4, but
  // a mean above half of it), and one sample that changed a lot.
  const test_picture kept = textured_picture(16, 16, 4);
  test_picture in = kept;
  for (int i = 0; i < 3; ++i)
    in.planes[i].fill_with([&](int x, int y) { return kept.planes[i].at(x, y) + 4; });
  in.planes[0].at(5, 5) = static_cast<uint8_t>(kept.planes[0].at(5, 5) + 90);

  test_picture unflagged = in;
  smooth(unflagged, kept, 4, nullptr);
  EXPECT_EQ(in, unflagged) << "a block that changed this much is not static by itself";

  const uint8_t unchanged = 1;
  const block_side_info info{nullptr, &unchanged, 1, 1, 1};
  test_picture flagged = in;
  smooth(flagged, kept, 4, &info);
  for (int i = 0; i < 3; ++i) {
    for (int y = 0; y < in.planes[i].height; ++y) {
      for (int x = 0; x < in.planes[i].width; ++x) {
        const int want =
            (i == 0 && x == 5 && y == 5) ? in.planes[0].at(5, 5) : kept.planes[i].at(x, y) + 2;
        EXPECT_EQ(want, flagged.planes[i].at(x, y)) << "plane " << i << " at " << x << "," << y;
      }
    }
  }
}

TEST(TemporalSmoothing, SettlesExactlyOnAStillPicture) {
  // After a change that every block takes for flicker (a mean of 2 at level
  // 4), repeating the new picture must reach it exactly instead of lingering
  // a step away from it, whichever the direction of the change.
  for (const int change : {2, -2}) {
    SCOPED_TRACE(change);
    const test_picture first = textured_picture(40, 24, 5);
    test_picture second = first;
    for (int i = 0; i < 3; ++i)
      second.planes[i].fill_with([&](int x, int y) { return first.planes[i].at(x, y) + change; });
    post_processor pp;
    configure(pp, QEL_PP_TEMPORAL, 4);
    run(pp, first);
    const test_picture blended = run(pp, second);
    EXPECT_NE(second, blended);
    run(pp, second);
    EXPECT_EQ(second, run(pp, second));
  }
}

TEST(TemporalSmoothing, ForgetsThePreviousPictureWhenItNoLongerApplies) {
  // The second picture is the first one 2 brighter: static everywhere, so
  // it is blended exactly when the first one is still kept.
  const test_picture first = textured_picture(32, 32, 6);
  test_picture second = first;
  for (int i = 0; i < 3; ++i)
    second.planes[i].fill_with([&](int x, int y) { return first.planes[i].at(x, y) + 2; });
  const int flags = QEL_PP_TEMPORAL | QEL_PP_DEBLOCK;

  struct Case {
    const char *between;
    std::function<void(post_processor &)> act;
    bool blended;
    bool first_of_another_size;
  };
  const Case cases[] = {
      {"nothing", [](post_processor &) {}, true, false},
      {"other stages switched on", [](post_processor &pp) { configure(pp, 0xf, 4, 0); }, true,
       false},
      {"temporal smoothing switched off and on",
       [&](post_processor &pp) {
         configure(pp, QEL_PP_DEBLOCK, 4);
         configure(pp, flags, 4);
       },
       false, false},
      {"all post-processing switched off and on",
       [&](post_processor &pp) {
         configure(pp, 0, 0);
         configure(pp, flags, 4);
       },
       false, false},
      {"a failed settings change",
       [](post_processor &pp) {
         std::string detail;
         EXPECT_NE(QEL_CODEC_OK, pp.set_config(0x10, 4, 0, &detail));
       },
       true, false},
      {"reset", [](post_processor &pp) { pp.reset(); }, false, false},
      {"nothing, but the first picture had another size", [](post_processor &) {}, false, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.between);
    post_processor pp;
    configure(pp, flags, 4);
    run(pp, c.first_of_another_size ? textured_picture(48, 32, 6) : first);
    c.act(pp);
    const test_picture out = run(pp, second);

    post_processor fresh;
    configure(fresh, pp.flags(), 4);
    EXPECT_EQ(!c.blended, out == run(fresh, second));
  }
}

}  // namespace
}  // namespace qel::postproc::test
