// Deblocking must smooth the small steps blocking leaves on the block grid
// and keep real edges and detail, with a strength set by the level and the
// macroblock quantizers.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "libqel6/postproc/post_filters.h"
#include "tests/postproc/test_pictures.h"

namespace qel::postproc::test {
namespace {

// A plane with one block edge across it: `before` up to the edge at
// sample `edge` (along x, or along y when `horizontal_edge`), `after` from it on.
test_plane step_plane(int grid, bool horizontal_edge, int before, int after) {
  const int along = 2 * grid, across = 8;
  test_plane p(horizontal_edge ? across : along, horizontal_edge ? along : across);
  p.fill_with([&](int x, int y) { return (horizontal_edge ? y : x) < grid ? before : after; });
  return p;
}

TEST(Deblocking, SmoothsSmallStepsAndKeepsRealEdges) {
  struct Case {
    int before, after, level, quantizer, grid;
    bool smoothed;
  };
  // Without quantizers the step limit is twice the level; with one it is
  // (level * (q + 8) + 16) / 32.
  const Case cases[] = {
      {100, 104, 4, -1, 8, true},   // well below the limit
      {100, 108, 4, -1, 8, true},   // exactly at the limit
      {100, 109, 4, -1, 8, false},  // just above: a real edge
      {120, 112, 4, -1, 8, true},   // falling steps alike
      {120, 111, 4, -1, 8, false},
      {60, 92, 16, -1, 8, true},  // the strongest level
      {60, 100, 16, -1, 8, false},
      {100, 112, 4, 0, 8, false},    // a fine quantizer leaves steps alone
      {100, 112, 4, 127, 8, true},   // a coarse one treats them as artefacts
      {100, 104, 0, 127, 8, false},  // level 0 is idle
      {100, 106, 4, -1, 4, true},    // on a 4-sample grid
      {100, 110, 4, -1, 4, false},
      {250, 255, 4, -1, 8, true},  // at the top of the range
      {0, 5, 4, -1, 4, true},      // and at the bottom
  };
  for (const Case &c : cases) {
    for (const bool horizontal : {false, true}) {
      SCOPED_TRACE(testing::Message()
                   << c.before << " -> " << c.after << " level " << c.level << " q " << c.quantizer
                   << " grid " << c.grid << (horizontal ? " horizontal" : " vertical"));
      const test_plane in = step_plane(c.grid, horizontal, c.before, c.after);
      test_plane out = in;
      std::vector<uint8_t> q(4, static_cast<uint8_t>(std::max(c.quantizer, 0)));
      const block_side_info info{q.data(), nullptr, 2, 2, 2};
      deblock_plane(out.view(), c.level, c.grid, {c.quantizer < 0 ? nullptr : &info, 4});
      if (!c.smoothed) {
        EXPECT_EQ(in, out);
        continue;
      }
      const int reach = c.grid == 8 ? 3 : 2;
      const int step = std::abs(c.after - c.before);
      for (int across = 0; across < 8; ++across) {
        int previous = -1;
        for (int t = 0; t < 2 * c.grid; ++t) {
          const int x = horizontal ? across : t, y = horizontal ? t : across;
          const int v = out.at(x, y);
          if (t < c.grid - reach || t >= c.grid + reach) {
            EXPECT_EQ(in.at(x, y), v) << "changed beyond the ramp at " << t;
          }
          if (previous >= 0) {
            // A ramp in the step's direction, no sample step above an
            // even share of the original one.
            const int delta = (c.after > c.before) ? v - previous : previous - v;
            EXPECT_GE(delta, 0) << "not monotone at " << t;
            EXPECT_LE(delta, (step + 2 * reach) / (2 * reach + 1) + 1) << "at " << t;
          }
          previous = v;
        }
      }
    }
  }
}

TEST(Deblocking, LeavesDetailBesideTheEdgeAlone) {
  // A step within the limit, but next to texture steeper than the step:
  // neither the ramp nor the edge-only filter may blur it.
  test_plane in(16, 4);
  in.fill_with([](int x, int) { return x < 8 ? (x % 2 ? 112 : 100) : 106; });
  test_plane out = in;
  deblock_plane(out.view(), 4, 8, {nullptr, 4});
  EXPECT_EQ(in, out);

  // Texture that is gentle but not flat still lets the two edge samples
  // move, halving the step, and nothing else.
  in.fill_with([](int x, int) { return x < 8 ? (x % 2 ? 102 : 99) : 108; });
  out = in;
  deblock_plane(out.view(), 4, 8, {nullptr, 4});
  for (int x = 0; x < 16; ++x) {
    if (x == 7 || x == 8) continue;
    EXPECT_EQ(in.at(x, 0), out.at(x, 0)) << x;
  }
  EXPECT_EQ(104, out.at(7, 0));
  EXPECT_EQ(106, out.at(8, 0));
}

TEST(Deblocking, TreatsMirroredAndInvertedPicturesAlike) {
  // Blocky content: a random level per 8x8 block plus a little noise. The
  // filter must not favour one side of an edge or one direction of a step.
  std::mt19937 rng(7);
  const int size = 40;
  std::vector<int> levels(25);
  for (int &l : levels) l = 100 + static_cast<int>(rng() % 20);
  test_plane in(size, size);
  in.fill_with(
      [&](int x, int y) { return levels[(y / 8) * 5 + x / 8] + static_cast<int>(rng() % 3); });

  auto deblocked = [](test_plane p) {
    deblock_plane(p.view(), 8, 8, {nullptr, 4});
    return p;
  };
  auto mirrored = [&](const test_plane &p, bool horizontally) {
    test_plane m(size, size);
    m.fill_with(
        [&](int x, int y) { return horizontally ? p.at(size - 1 - x, y) : p.at(x, size - 1 - y); });
    return m;
  };
  auto inverted = [&](const test_plane &p) {
    test_plane m(size, size);
    m.fill_with([&](int x, int y) { return 255 - p.at(x, y); });
    return m;
  };
  const test_plane out = deblocked(in);
  ASSERT_NE(in, out) << "the content should have been filtered";
  EXPECT_EQ(mirrored(out, true), deblocked(mirrored(in, true)));
  EXPECT_EQ(mirrored(out, false), deblocked(mirrored(in, false)));
  EXPECT_EQ(inverted(out), deblocked(inverted(in)));
}

TEST(Deblocking, EachEdgeUsesTheQuantizersOfItsOwnMacroblocks) {
  // Two macroblocks side by side, coarse then fine. Every step is 12, which
  // the coarse quantizer treats as an artefact at level 4 and the fine one
  // as an edge. Luma steps sit inside each macroblock (x = 8 and 24), chroma
  // steps too (x = 4 and 12 on a 4-sample grid), so a wrong macroblock
  // lookup in either plane shows.
  test_picture in(32, 16);
  in.fill_with([](int plane, int x, int) {
    const int half = plane == 0 ? 16 : 8, quarter = half / 2;
    return 100 + 12 * (x >= quarter) + 12 * (x >= half + quarter);
  });
  const uint8_t quantizers[2] = {127, 0};
  const block_side_info info{quantizers, nullptr, 2, 1, 2};
  post_processor pp;
  configure(pp, QEL_PP_DEBLOCK, 4);
  const test_picture out = run(pp, in, &info, 0, 4);
  for (int plane = 0; plane < 3; ++plane) {
    SCOPED_TRACE(plane);
    const int half = plane == 0 ? 16 : 8, quarter = half / 2;
    const test_plane &a = in.planes[plane], &b = out.planes[plane];
    EXPECT_NE(a.at(quarter - 1, 0), b.at(quarter - 1, 0)) << "coarse macroblock's edge kept";
    EXPECT_NE(a.at(quarter, 0), b.at(quarter, 0)) << "coarse macroblock's edge kept";
    for (int x = half; x < 2 * half; ++x)
      EXPECT_EQ(a.at(x, 0), b.at(x, 0)) << "fine macroblock changed at " << x;
  }

  // A step of 8 on the seam between the two: the mean of a coarse and a
  // fine quantizer makes it an artefact, whichever side is the coarse one;
  // two fine ones make it an edge.
  test_plane seam(32, 4);
  seam.fill_with([](int x, int) { return x < 16 ? 100 : 108; });
  struct Case {
    uint8_t left, right;
    bool smoothed;
  };
  for (const Case &c : {Case{127, 0, true}, Case{0, 127, true}, Case{0, 0, false}}) {
    SCOPED_TRACE(testing::Message() << int{c.left} << " | " << int{c.right});
    const uint8_t q[2] = {c.left, c.right};
    const block_side_info seam_info{q, nullptr, 2, 1, 2};
    test_plane out = seam;
    deblock_plane(out.view(), 4, 8, {&seam_info, 4});
    EXPECT_EQ(c.smoothed, out != seam);
  }
}

}  // namespace
}  // namespace qel::postproc::test
