// Region-of-interest and active maps: what they refuse, and the
// segmentation and macroblock constraints they make of a frame, including
// when a map is sent again and which blocks are kept out of the loop
// filter so that inactive blocks stay exact copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "libqel6/vp8/encoder/block_maps.h"
#include "libqel6/vp8/encoder/probability_update.h"

namespace qel::vp8 {
namespace {

struct roi_values {
  int delta_q[8] = {};
  int delta_lf[8] = {};
  unsigned int static_threshold[4] = {};
  int skip[8] = {};
  roi_request request(const std::vector<uint8_t> &map, unsigned int rows, unsigned int cols) const {
    roi_request r;
    r.map = map.empty() ? nullptr : map.data();
    r.rows = rows;
    r.cols = cols;
    r.delta_q = delta_q;
    r.delta_lf = delta_lf;
    r.static_threshold = static_threshold;
    r.skip = skip;
    return r;
  }
};

TEST(BlockMaps, RefusesMapsThatDoNotFit) {
  block_maps maps;
  block_maps_init(&maps, 3, 4);
  const std::vector<uint8_t> good(12, 1);
  std::vector<uint8_t> bad_id(12, 0);
  bad_id[6] = 4;
  const struct {
    const char *what;
    std::vector<uint8_t> map;
    unsigned int rows, cols;
    void (*change)(roi_values *);
    const char *error;
  } cases[] = {
      {"rows", good, 4, 4, nullptr,
       "the region-of-interest map of 4 rows x 4 columns does not match the frame's 3 x 4 blocks "
       "of 16x16"},
      {"columns", good, 3, 3, nullptr,
       "the region-of-interest map of 3 rows x 3 columns does not match the frame's 3 x 4 blocks "
       "of 16x16"},
      {"segment id", bad_id, 3, 4, nullptr,
       "the region-of-interest map gives block 6 (row 1, column 2) segment 4; VP8 has segments 0 "
       "to 3"},
      {"quantizer", good, 3, 4, [](roi_values *v) { v->delta_q[2] = 64; },
       "segment_delta_q[2] 64 is outside -63 to 63"},
      {"filter", good, 3, 4, [](roi_values *v) { v->delta_lf[0] = -64; },
       "segment_delta_lf[0] -64 is outside -63 to 63"},
      {"segment 5", good, 3, 4, [](roi_values *v) { v->delta_q[5] = 1; },
       "the region-of-interest map sets values for segment 5; VP8 has segments 0 to 3"},
  };
  for (const auto &t : cases) {
    roi_values v;
    v.delta_q[1] = -4;
    if (t.change) t.change(&v);
    std::string error;
    EXPECT_FALSE(set_roi_map(&maps, v.request(t.map, t.rows, t.cols), &error)) << t.what;
    EXPECT_EQ(error, t.error) << t.what;
  }
  std::string error;
  EXPECT_FALSE(set_active_map(&maps, good.data(), 3, 5, &error));
  EXPECT_EQ(error, "the active map of 3 rows x 5 columns does not match the frame's 3 x 4 blocks "
                   "of 16x16");
  EXPECT_TRUE(set_active_map(&maps, nullptr, 0, 0, &error)) << "a null map clears, any size";
}

frame_header inter_header() {
  frame_header h;
  h.key_frame = false;
  h.width = 64;
  h.height = 48;
  return h;
}

TEST(BlockMaps, InactiveBlocksAndTheirFilteringNeighboursGoUnfiltered) {
  block_maps maps;
  block_maps_init(&maps, 3, 4);
  // Inactive: (0,1) and (2,3).
  const std::vector<uint8_t> active = {1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0};
  std::string error;
  ASSERT_TRUE(set_active_map(&maps, active.data(), 3, 4, &error)) << error;

  frame_header h = inter_header();
  frame_block_plan plan;
  plan_block_maps(maps, true, &h, &plan);
  ASSERT_EQ(plan.constraints.size(), 12u);
  EXPECT_FALSE(plan.no_loop_filter);
  const segmentation_params &seg = h.segmentation;
  EXPECT_TRUE(seg.enabled);
  EXPECT_FALSE(seg.absolute_values);
  EXPECT_TRUE(seg.update_map);
  EXPECT_TRUE(seg.update_data);
  EXPECT_EQ(seg.filter_level[1], -63);
  EXPECT_EQ(seg.filter_level[0], 0);
  // The copy, the block right of it and the block below it.
  const std::vector<int> segment = {0, 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 1};
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(plan.constraints[i].segment_id, segment[i]) << i;
    EXPECT_EQ(plan.constraints[i].copy_last, !active[i]) << i;
  }

  // The decoder now holds the map: the next frame with the same map sends
  // neither map nor values; a frame without segmentation in between, or a
  // key frame, makes them go out again.
  std::vector<macroblock_info> mbs(12);
  for (int i = 0; i < 12; ++i) mbs[i].segment_id = plan.constraints[i].segment_id;
  block_maps_sent(&maps, h, mbs.data());
  frame_header next = inter_header();
  plan_block_maps(maps, true, &next, &plan);
  EXPECT_TRUE(next.segmentation.enabled);
  EXPECT_FALSE(next.segmentation.update_map);
  EXPECT_FALSE(next.segmentation.update_data);

  frame_header no_last = inter_header();
  plan_block_maps(maps, false, &no_last, &plan);
  EXPECT_FALSE(no_last.segmentation.enabled) << "no copies without a last frame to copy";
  EXPECT_TRUE(plan.constraints.empty());
  block_maps_sent(&maps, no_last, mbs.data());
  frame_header again = inter_header();
  plan_block_maps(maps, true, &again, &plan);
  EXPECT_TRUE(again.segmentation.update_map);
  EXPECT_TRUE(again.segmentation.update_data);

  frame_header key = inter_header();
  key.key_frame = true;
  plan_block_maps(maps, true, &key, &plan);
  EXPECT_FALSE(key.segmentation.enabled) << "a key frame copies nothing";

  ASSERT_TRUE(set_active_map(&maps, nullptr, 3, 4, &error));
  frame_header cleared = inter_header();
  plan_block_maps(maps, true, &cleared, &plan);
  EXPECT_FALSE(cleared.segmentation.enabled);
  EXPECT_TRUE(plan.constraints.empty());
}

TEST(BlockMaps, RegionsOfInterestTakeTheSegments) {
  block_maps maps;
  block_maps_init(&maps, 2, 3);
  std::vector<uint8_t> map = {0, 1, 2, 3, 0, 1};
  roi_values v;
  const int dq[4] = {0, -2, -4, -6}, dlf[4] = {0, 1, 2, 3};
  const unsigned int thresholds[4] = {1500, 1000, 500, 0};
  for (int s = 0; s < 4; ++s) {
    v.delta_q[s] = dq[s];
    v.delta_lf[s] = dlf[s];
    v.static_threshold[s] = thresholds[s];
  }
  std::string error;
  ASSERT_TRUE(set_roi_map(&maps, v.request(map, 2, 3), &error)) << error;
  maps.static_threshold = 700;

  frame_header h = inter_header();
  frame_block_plan plan;
  plan_block_maps(maps, true, &h, &plan);
  const segmentation_params &seg = h.segmentation;
  ASSERT_TRUE(seg.enabled);
  EXPECT_TRUE(seg.update_map && seg.update_data);
  // Quantizer steps of the 0..63 scale become index steps of 0..127.
  const int qindex[4] = {0, -4, -8, -12};
  for (int s = 0; s < 4; ++s) {
    EXPECT_EQ(seg.quantizer[s], qindex[s]) << s;
    EXPECT_EQ(seg.filter_level[s], dlf[s]) << s;
  }
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(plan.constraints[i].segment_id, map[i]);
    // The larger of the block's segment threshold and the frame's.
    EXPECT_EQ(plan.constraints[i].static_threshold, std::max(700u, thresholds[map[i]])) << i;
    EXPECT_FALSE(plan.constraints[i].copy_last);
  }
  // Segment 0 and 1 blocks: 2 + 2 of 6, then 1 of 2 and 1 of 2.
  EXPECT_EQ(seg.tree_probs[0], best_probability(4, 2, 255));
  EXPECT_EQ(seg.tree_probs[1], 128);
  EXPECT_EQ(seg.tree_probs[2], 128);

  // With inactive blocks as well, the segments stay the caller's and the
  // frame goes unfiltered.
  const std::vector<uint8_t> active = {0, 1, 1, 1, 1, 1};
  ASSERT_TRUE(set_active_map(&maps, active.data(), 2, 3, &error));
  plan_block_maps(maps, true, &h, &plan);
  EXPECT_TRUE(plan.no_loop_filter);
  EXPECT_TRUE(plan.constraints[0].copy_last);
  EXPECT_EQ(plan.constraints[1].segment_id, 1);

  // A map whose segments all code alike turns segmentation off.
  ASSERT_TRUE(set_active_map(&maps, nullptr, 0, 0, &error));
  maps.static_threshold = 0;
  ASSERT_TRUE(set_roi_map(&maps, roi_values{}.request(map, 2, 3), &error));
  plan_block_maps(maps, true, &h, &plan);
  EXPECT_FALSE(h.segmentation.enabled);
  EXPECT_TRUE(plan.constraints.empty());
}

}  // namespace
}  // namespace qel::vp8
