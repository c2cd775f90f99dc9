// The VP9 encoder's active map: which segment each 8x8 unit takes
// (inactive blocks copied, the blocks that filter their edges unfiltered),
// the features and filter deltas that make the copies exact, and how the
// segment map is coded from frame to frame: sent whole at first, kept when
// the decoder holds it already, predicted from the previous map when it
// changes a little, and gone with the map or on a key frame.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libqel6/vp9/encoder/block_maps.h"

namespace qel::vp9 {
namespace {

constexpr int kWidth = 96, kHeight = 64;  // 6 x 4 blocks of 16x16, 12 x 8 units of 8x8

frame_header inter_header(const frame_header *previous) {
  frame_header h = previous ? start_next_header(*previous) : frame_header{};
  if (!previous) reset_kept_fields(&h);
  h.key_frame = false;
  h.width = kWidth;
  h.height = kHeight;
  h.loop_filter.level = 20;
  return h;
}

// A frame of 8x8 blocks, each in the segment the plan gives its unit.
struct frame_blocks {
  std::vector<block_info> blocks;
  std::vector<const block_info *> mi;
  explicit frame_blocks(const std::vector<uint8_t> &segments) : blocks(segments.size()) {
    for (size_t i = 0; i < segments.size(); ++i) {
      blocks[i].size = block_8x8;
      blocks[i].segment_id = segments[i];
      mi.push_back(&blocks[i]);
    }
  }
};

// Plans and codes one frame's map as the encoder does; returns the plan.
std::vector<uint8_t> code_frame(block_maps *maps, const frame_header *previous, frame_header *h,
                                const uint8_t **kept_or_predicted) {
  std::vector<uint8_t> segments;
  plan_segments(*maps, previous, h, &segments);
  *kept_or_predicted = nullptr;
  if (!segments.empty()) {
    frame_blocks f(segments);
    choose_map_coding(*maps, f.mi.data(), h, kept_or_predicted);
  }
  block_maps_sent(maps, *h, segments);
  return segments;
}

TEST(Vp9BlockMaps, InactiveBlocksAndTheirRightAndLowerNeighboursAreSegmented) {
  block_maps maps;
  block_maps_init(&maps, kWidth, kHeight);
  std::string error;
  std::vector<uint8_t> active(24, 1);
  EXPECT_FALSE(set_active_map(&maps, active.data(), 6, 4, &error));
  EXPECT_EQ(error, "the active map of 6 rows x 4 columns does not match the frame's 4 x 6 blocks of 16x16");
  active[1 * 6 + 2] = 0;  // block row 1, column 2
  ASSERT_TRUE(set_active_map(&maps, active.data(), 4, 6, &error));

  frame_header h = inter_header(nullptr);
  std::vector<uint8_t> segments;
  plan_segments(maps, nullptr, &h, &segments);
  ASSERT_EQ(segments.size(), 8u * 12);
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 12; ++c) {
      const int br = r / 2, bc = c / 2;
      const int expected = br == 1 && bc == 2   ? copied_segment
                           : (br == 1 && bc == 3) || (br == 2 && bc == 2) ? unfiltered_segment
                                                                          : active_segment;
      EXPECT_EQ(segments[r * 12 + c], expected) << r << ", " << c;
    }
  const segmentation_params &seg = h.segmentation;
  EXPECT_TRUE(seg.enabled && seg.update_map && seg.update_data);
  EXPECT_TRUE(seg.feature_enabled[copied_segment][seg_lvl_skip]);
  EXPECT_TRUE(seg.feature_enabled[copied_segment][seg_lvl_ref_frame]);
  EXPECT_EQ(seg.feature_data[copied_segment][seg_lvl_ref_frame], last_frame);
  // Both segments filter nothing, intra blocks included.
  for (uint8_t s : {copied_segment, unfiltered_segment})
    EXPECT_EQ(h.loop_filter.level + seg.feature_data[s][seg_lvl_alt_l], 20 - max_loop_filter);
  EXPECT_EQ(h.loop_filter.ref_deltas[intra_frame], 0);
  EXPECT_TRUE(h.loop_filter.mode_ref_delta_update && h.loop_filter.update_ref_delta[intra_frame]);
  EXPECT_FALSE(seg.feature_enabled[active_segment][seg_lvl_alt_l]);
}

TEST(Vp9BlockMaps, TheMapIsSentThenKeptThenPredictedThenDropped) {
  block_maps maps;
  block_maps_init(&maps, kWidth, kHeight);
  std::string error;
  std::vector<uint8_t> active(24, 1);
  for (int i = 0; i < 24; i += 2) active[i] = 0;
  ASSERT_TRUE(set_active_map(&maps, active.data(), 4, 6, &error));
  const uint8_t *reference = nullptr;

  // First: the whole map, no previous one to lean on.
  frame_header first = inter_header(nullptr);
  code_frame(&maps, nullptr, &first, &reference);
  EXPECT_TRUE(first.segmentation.update_map);
  EXPECT_FALSE(first.segmentation.temporal_update);
  EXPECT_EQ(reference, nullptr);

  // The same map again: kept, and the features with it.
  frame_header second = inter_header(&first);
  code_frame(&maps, &first, &second, &reference);
  EXPECT_TRUE(second.segmentation.enabled);
  EXPECT_FALSE(second.segmentation.update_map);
  EXPECT_FALSE(second.segmentation.update_data);
  EXPECT_FALSE(second.loop_filter.mode_ref_delta_update);
  EXPECT_NE(reference, nullptr);

  // One block changes: the map is predicted from the one before.
  active[23] = 0;
  ASSERT_TRUE(set_active_map(&maps, active.data(), 4, 6, &error));
  frame_header third = inter_header(&second);
  code_frame(&maps, &second, &third, &reference);
  EXPECT_TRUE(third.segmentation.update_map);
  EXPECT_TRUE(third.segmentation.temporal_update);
  EXPECT_NE(reference, nullptr);

  // A key frame codes every block; the frame after it sends map and
  // features anew.
  frame_header key = inter_header(&third);
  key.key_frame = true;
  reset_kept_fields(&key);
  code_frame(&maps, &third, &key, &reference);
  EXPECT_FALSE(key.segmentation.enabled);
  frame_header after_key = inter_header(&key);
  code_frame(&maps, &key, &after_key, &reference);
  EXPECT_TRUE(after_key.segmentation.update_map && after_key.segmentation.update_data);
  EXPECT_FALSE(after_key.segmentation.temporal_update);

  // Every block active again: no segmentation, and intra blocks filtered
  // as before.
  ASSERT_TRUE(set_active_map(&maps, nullptr, 0, 0, &error));
  frame_header cleared = inter_header(&after_key);
  code_frame(&maps, &after_key, &cleared, &reference);
  EXPECT_FALSE(cleared.segmentation.enabled);
  EXPECT_EQ(cleared.loop_filter.ref_deltas[intra_frame], 1);
  EXPECT_TRUE(cleared.loop_filter.update_ref_delta[intra_frame]);
}

}  // namespace
}  // namespace qel::vp9
