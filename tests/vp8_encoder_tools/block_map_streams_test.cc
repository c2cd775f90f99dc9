// Block maps and the static threshold through the public interface: what
// the controls refuse, the segments a region-of-interest map puts into the
// stream, inactive blocks that a decoder shows as exact copies until the
// map is cleared, and blocks skipped below the static threshold.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/vp8_encoder_tools/stream_check.h"

namespace vp8_tools_test {
namespace {

using qel_clipgen::pattern_kind;
namespace vp8 = qel::vp8;

// 176x144: 11 columns and 9 rows of blocks.
constexpr int kWidth = 176, kHeight = 144, kCols = 11, kRows = 9;

TEST(Vp8EncoderBlockMaps, RefusedMaps) {
  stream_check s(vp8_config(kWidth, kHeight));
  std::vector<uint8_t> bytes(kRows * kCols, 1);
  qel_roi_map roi{};
  roi.segment_map = bytes.data();
  roi.map_rows = kRows;
  roi.map_cols = kCols + 1;
  roi.segment_delta_q[1] = -4;
  EXPECT_EQ(s.control(CTRL_SET_ROI_MAP, &roi), QEL_CODEC_INVALID_PARAM);
  EXPECT_EQ(s.detail(), "the region-of-interest map of 9 rows x 12 columns does not match the "
                        "frame's 9 x 11 blocks of 16x16");
  roi.map_cols = kCols;
  roi.ref_frame[2] = 1;
  EXPECT_EQ(s.control(CTRL_SET_ROI_MAP, &roi), QEL_CODEC_INCAPABLE);
  EXPECT_EQ(s.detail(), "a reference frame for segment 2 (VP8 segments carry no reference) is "
                        "not supported by the VP8 encoder yet");
  roi.ref_frame[2] = 0;
  EXPECT_EQ(s.control(CTRL_SET_ROI_MAP, &roi), QEL_CODEC_OK);

  qel_active_map active{bytes.data(), kRows - 1, kCols};
  EXPECT_EQ(s.control(CTRL_SET_ACTIVE_MAP, &active), QEL_CODEC_INVALID_PARAM);
  EXPECT_EQ(s.detail(), "the active map of 8 rows x 11 columns does not match the frame's 9 x 11 "
                        "blocks of 16x16");
}

// The maps of the region hint program: segments 0, 1, 2, 3, 0, ... with
// finer quantizers and stronger filtering up the segments, then every
// other block inactive, then the active map cleared.
TEST(Vp8EncoderBlockMaps, RegionsThenInactiveBlocksThenAllActive) {
  qel_enc_config config = vp8_config(kWidth, kHeight, 200);
  config.keyframe_mode = QEL_KF_AUTO;
  stream_check s(config);
  picture pan(kWidth, kHeight);
  const int count = kRows * kCols;
  std::vector<uint8_t> segments(count), alternate(count);
  for (int i = 0; i < count; ++i) {
    segments[i] = static_cast<uint8_t>(i % 4);
    alternate[i] = static_cast<uint8_t>(i % 2);
  }
  qel_roi_map roi{};
  roi.segment_map = segments.data();
  roi.map_rows = kRows;
  roi.map_cols = kCols;
  const int dq[4] = {0, -2, -4, -6}, dlf[4] = {0, 1, 2, 3};
  const unsigned int thresholds[4] = {1500, 1000, 500, 0};
  for (int i = 0; i < 4; ++i) {
    roi.segment_delta_q[i] = dq[i];
    roi.segment_delta_lf[i] = dlf[i];
    roi.static_threshold[i] = thresholds[i];
  }
  qel_active_map active{alternate.data(), kRows, kCols};
  qel_active_map cleared{nullptr, kRows, kCols};

  for (int n = 0; n < 14; ++n) {
    if (n == 2) {
      ASSERT_EQ(s.control(CTRL_SET_ROI_MAP, &roi), QEL_CODEC_OK) << s.detail();
    }
    if (n == 5) {
      ASSERT_EQ(s.control(CTRL_SET_ACTIVE_MAP, &active), QEL_CODEC_OK) << s.detail();
    }
    if (n == 10) {
      ASSERT_EQ(s.control(CTRL_SET_ACTIVE_MAP, &cleared), QEL_CODEC_OK) << s.detail();
    }
    pan.fill(pattern_kind::pan, n);
    ASSERT_EQ(s.encode(pan.image, n).size(), 1u);
    const decoded_frame &f = s.last();
    const vp8::segmentation_params &seg = f.header.segmentation;
    EXPECT_EQ(seg.enabled, n >= 2) << n;
    if (n < 2) continue;
    // The map's segments, each with its quantizer index change (steps of
    // the 0..63 scale, two index steps each here) and its filter change.
    for (int i = 0; i < count; ++i) ASSERT_EQ(f.mbs[i].segment_id, segments[i]) << n << " block " << i;
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(seg.quantizer[i], 2 * dq[i]) << n;
      EXPECT_EQ(seg.filter_level[i], dlf[i]) << n;
    }
    // Sent once; the decoder keeps it.
    EXPECT_EQ(seg.update_map, n == 2) << n;
    const bool inactive = n >= 5 && n < 10;
    if (inactive) {
      EXPECT_EQ(f.header.filter_level, 0) << "frame " << n << " keeps the copies unfiltered";
      const std::vector<uint8_t> &before = s.frames[s.frames.size() - 2].picture;
      for (int i = 0; i < count; i += 2) {
        EXPECT_EQ(f.mbs[i].ref_frame, vp8::last_frame);
        EXPECT_EQ(f.mbs[i].y_mode, vp8::zero_mv);
        EXPECT_TRUE(f.mbs[i].skip);
        const int bx = (i % kCols) * 16, by = (i / kCols) * 16;
        for (int y = by; y < by + 16; ++y)
          ASSERT_EQ(std::memcmp(&f.picture[y * kWidth + bx], &before[y * kWidth + bx], 16), 0)
              << "frame " << n << " block " << i << " row " << y;
      }
    } else if (n >= 10) {
      // The pan moves the former copies again.
      int copies = 0;
      for (int i = 0; i < count; i += 2)
        copies += f.mbs[i].skip && f.mbs[i].y_mode == vp8::zero_mv && f.mbs[i].ref_frame == vp8::last_frame;
      EXPECT_LT(copies, count / 4) << n;
    }
  }
}

TEST(Vp8EncoderBlockMaps, InactiveBlocksAloneKeepTheirNeighboursFiltered) {
  stream_check s(vp8_config(kWidth, kHeight, 200));
  picture pan(kWidth, kHeight);
  // The left third inactive.
  std::vector<uint8_t> map(kRows * kCols, 1);
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < 4; ++c) map[r * kCols + c] = 0;
  qel_active_map active{map.data(), kRows, kCols};
  for (int n = 0; n < 6; ++n) {
    if (n == 2) {
      ASSERT_EQ(s.control(CTRL_SET_ACTIVE_MAP, &active), QEL_CODEC_OK);
    }
    pan.fill(pattern_kind::pan, n);
    s.encode(pan.image, n);
    if (n < 2) continue;
    const decoded_frame &f = s.last(), &before = s.frames[s.frames.size() - 2];
    EXPECT_GT(f.header.filter_level, 0);
    for (int r = 0; r < kRows; ++r)
      for (int c = 0; c < kCols; ++c) {
        const int unfiltered = c <= 4;  // the copies and the column right of them
        EXPECT_EQ(f.mbs[r * kCols + c].segment_id, unfiltered) << r << "," << c;
      }
    for (int y = 0; y < kHeight; ++y)
      ASSERT_EQ(std::memcmp(&f.picture[y * kWidth], &before.picture[y * kWidth], 64), 0) << n << " row " << y;
  }
}

TEST(Vp8EncoderBlockMaps, StaticThresholdSkipsBlocksThatBarelyChange) {
  // A still picture with a little fresh noise in every frame: below the
  // threshold each block takes its prediction without residual.
  const struct {
    int threshold;
    double least_skipped;
  } cases[] = {{0, 0}, {100000, 0.99}};
  double skipped_without = 1;
  for (const auto &t : cases) {
    qel_enc_config config = vp8_config(kWidth, kHeight, 2000);
    stream_check s(config);
    ASSERT_EQ(s.control(CTRL_SET_STATIC_THRESHOLD, t.threshold), QEL_CODEC_OK);
    picture still(kWidth, kHeight);
    double skipped = 0;
    for (int n = 0; n < 4; ++n) {
      still.fill(pattern_kind::flat, n, 1, 3);
      s.encode(still.image, n);
      if (n > 0) skipped += share_of(s.last(), [](const vp8::macroblock_info &mb) { return mb.skip; }) / 3;
    }
    EXPECT_GE(skipped, t.least_skipped) << t.threshold;
    if (t.threshold == 0) skipped_without = skipped;
    else EXPECT_GT(skipped, skipped_without);
  }
}

}  // namespace
}  // namespace vp8_tools_test
