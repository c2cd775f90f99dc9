// Rate control through the public interface: CBR and VBR hold their
// bitrate, constant quality and constant quantizer keep to their index,
// the quantizer bounds hold, frames drop (without a packet, with the bits
// booked) only below the drop threshold, the intra limit caps key frames
// and the golden boost makes the periodic golden frame larger. Every
// stream decodes to the encoder's own reconstruction.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/vp8_encoder_rate/encode_harness.h"
#include "tests/vp8_encoder_rate/leaky_bucket.h"

namespace vp8_rate_test {
namespace {

using qel_clipgen::pattern_kind;

TEST(Vp8RateModes, BitrateAndQuantizersPerMode) {
  const struct {
    const char *what;
    int rate_mode;
    unsigned int kbps, qmin, qmax, cq;
    double tolerance;  // of the bitrate; 0: not judged
    int fixed_qindex;  // -1: not fixed
    unsigned int key_interval = 0;  // 0: the default
  } cases[] = {
      {"CBR", QEL_RATE_CBR, 150, 2, 56, 10, 0.05, -1},
      {"VBR", QEL_RATE_VBR, 250, 4, 63, 10, 0.15, -1},
      // Each key frame's excess is paid back before the next one.
      {"VBR, a key frame every 20 frames", QEL_RATE_VBR, 150, 4, 63, 10, 0.05, -1, 20},
      {"CBR held by quantizer bounds", QEL_RATE_CBR, 20, 30, 40, 10, 0, -1},
      {"constant quality", QEL_RATE_CQ, 2000, 4, 63, 30, 0, -1},
      {"constant quantizer", QEL_RATE_Q, 0, 0, 63, 25, 0, (25 * 127 + 31) / 63},
  };
  const clip source = single_section(176, 144, pattern_kind::pan, 120, 4, 1);
  for (const auto &t : cases) {
    SCOPED_TRACE(t.what);
    qel_enc_config config = vp8_config(176, 144, t.rate_mode, t.kbps);
    config.quantizer_min = t.qmin;
    config.quantizer_max = t.qmax;
    config.cq_level = t.cq;
    if (t.key_interval) config.keyframe_max_interval = t.key_interval;
    config.buffer_ms = 1000;
    config.buffer_initial_ms = config.buffer_optimal_ms = 600;
    const run_output out = run_encoder(config, source, {});
    ASSERT_EQ(out.failure, "");
    ASSERT_EQ(out.frames().size(), 120u);
    const double kbps = kbps_of(out.frame_bytes(), 120);
    if (t.tolerance > 0) {
      EXPECT_NEAR(kbps / t.kbps, 1.0, t.tolerance) << kbps << " kbit/s";
    }
    const int low = (t.qmin * 127 + 31) / 63, high = (t.qmax * 127 + 31) / 63;
    const int cq_index = (t.cq * 127 + 31) / 63;
    int lowest = 127, highest = 0;
    for (const packet_record *f : out.frames()) {
      const int q = frame_qindex(f->data);
      lowest = std::min(lowest, q);
      highest = std::max(highest, q);
    }
    if (t.fixed_qindex >= 0) {
      EXPECT_EQ(lowest, t.fixed_qindex);
      EXPECT_EQ(highest, t.fixed_qindex);
    } else if (t.rate_mode == QEL_RATE_CQ) {
      // Plenty of bits: the quality level is the floor, and it is reached.
      EXPECT_EQ(lowest, cq_index);
    } else {
      EXPECT_GE(lowest, low);
      EXPECT_LE(highest, high);
    }
    // Far too few bits for the content: the top bound is where it stays.
    if (t.kbps == 20) {
      EXPECT_EQ(highest, high);
    }
  }
}

TEST(Vp8RateModes, FramesDropOnlyBelowTheThresholdAndTheBitrateHolds) {
  // Noise at a bitrate it can hardly be coded at: the buffer runs low.
  constexpr double kbps_target = 300;
  const clip source = single_section(96, 64, pattern_kind::noise, 90);
  double lowest_without = 0;
  for (unsigned int threshold : {0u, 60u}) {
    SCOPED_TRACE(threshold);
    qel_enc_config config = vp8_config(96, 64, QEL_RATE_CBR, unsigned(kbps_target));
    config.drop_threshold = threshold;
    config.buffer_ms = 1000;
    config.buffer_initial_ms = config.buffer_optimal_ms = 600;
    const run_output out = run_encoder(config, source, {});
    ASSERT_EQ(out.failure, "");
    const size_t coded = out.frames().size();
    if (threshold == 0) {
      EXPECT_EQ(coded, 90u);
    } else {
      EXPECT_LT(coded, 85u);  // dropped frames give no packet
      EXPECT_GT(coded, 30u);  // but the stream goes on
    }
    // Even the coarsest quantizer overshoots, so only dropping holds the
    // bitrate; the decoder's buffer (1 s, starting at 0.6 s) then runs less
    // far down.
    const double kbps = kbps_of(out.frame_bytes(), 90);
    if (threshold == 0) EXPECT_GT(kbps, 1.15 * kbps_target);
    else EXPECT_NEAR(kbps / kbps_target, 1.0, 0.1) << kbps;
    bucket_settings bucket;
    bucket.kbps = kbps_target;
    const double lowest = replay_bucket(out.frames(), bucket).lowest;
    if (threshold == 0) lowest_without = lowest;
    else EXPECT_GT(lowest, lowest_without + 100 * kbps_target) << lowest << " against " << lowest_without;
    // The pictures that were coded are shown in order.
    int64_t previous = -1;
    for (const packet_record *f : out.frames()) {
      EXPECT_GT(f->pts, previous);
      previous = f->pts;
    }
  }
}

// Noisy texture at a rate it cannot reach at the coarsest quantizer: the
// first key frame and the frames after each cut must still leave the buffer
// above empty unless they are coded at the coarsest quantizer, so that the
// stream overshoots only where the encoder has no quantizer left.
TEST(Vp8RateModes, CbrRunsTheBufferDryOnlyAtTheCoarsestQuantizer) {
  const struct {
    const char *what;
    int noise, scene_cut;
    unsigned int kbps, intra_percent;
    unsigned long deadline;
  } cases[] = {
      {"a noisy first key frame", 48, 0, 100, 1000, QEL_DL_REALTIME},
      {"cuts in noisy texture", 48, 8, 100, 1000, QEL_DL_REALTIME},
      {"cuts at the good deadline", 48, 8, 100, 0, QEL_DL_GOOD_QUALITY},
      {"cuts under a tight intra limit", 64, 8, 150, 300, QEL_DL_REALTIME},
  };
  for (const auto &t : cases) {
    SCOPED_TRACE(t.what);
    const clip source = single_section(176, 144, pattern_kind::pan, 32, 4, t.noise, t.scene_cut);
    qel_enc_config config = vp8_config(176, 144, QEL_RATE_CBR, t.kbps);
    config.quantizer_min = 2;
    config.quantizer_max = 56;
    config.buffer_ms = 1000;
    config.buffer_initial_ms = config.buffer_optimal_ms = 600;
    config.keyframe_min_interval = config.keyframe_max_interval = 3000;
    run_settings rs;
    rs.deadline = t.deadline;
    rs.controls = {{CTRL_SET_CPU_USED, -6}, {CTRL_SET_MAX_INTRA_BITRATE_PCT, int(t.intra_percent)}};
    const run_output out = run_encoder(config, source, rs);
    ASSERT_EQ(out.failure, "");
    ASSERT_EQ(out.frames().size(), 32u);
    bucket_settings bucket;
    bucket.kbps = t.kbps;
    bucket.coarsest_qindex = (56 * 127 + 31) / 63;
    const bucket_report r = replay_bucket(out.frames(), bucket);
    EXPECT_EQ(r.finer_below_empty, 0) << r.first_fault;
  }
}

TEST(Vp8RateModes, IntraLimitCapsKeyFramesAndGoldenBoostRaisesGoldenFrames) {
  const clip source = single_section(176, 144, pattern_kind::pan, 40, 3, 1);
  qel_enc_config config = vp8_config(176, 144, QEL_RATE_CBR, 300);
  config.buffer_ms = 1000;
  config.buffer_initial_ms = config.buffer_optimal_ms = 600;
  const double average_frame = 300000.0 / 30 / 8;  // bytes
  run_settings plain;
  const run_output free_key = run_encoder(config, source, plain);
  run_settings limited;
  limited.controls = {{CTRL_SET_MAX_INTRA_BITRATE_PCT, 150}};
  const run_output capped_key = run_encoder(config, source, limited);
  ASSERT_EQ(free_key.failure, "");
  ASSERT_EQ(capped_key.failure, "");
  const size_t free_size = free_key.frames()[0]->data.size();
  const size_t capped_size = capped_key.frames()[0]->data.size();
  EXPECT_LT(capped_size, free_size);
  // 150 percent of the average frame, with the slack of one quantizer step's guess.
  EXPECT_LT(capped_size, 2.5 * average_frame) << capped_size;

  // The periodic golden frame (every 16th) with and without a boost.
  run_settings boosted;
  boosted.controls = {{CTRL_SET_VP8_GOLDEN_CBR_BOOST_PCT, 300}};
  const run_output boost = run_encoder(config, source, boosted);
  ASSERT_EQ(boost.failure, "");
  const auto ratio = [](const run_output &o) {
    const auto f = o.frames();
    double around = 0;
    for (int i = 12; i < 16; ++i) around += f[i]->data.size();
    return f[16]->data.size() / (around / 4);
  };
  EXPECT_GT(ratio(boost), 1.8 * ratio(free_key)) << ratio(boost) << " against " << ratio(free_key);
}

TEST(Vp8RateModes, ResizeIsAcceptedAndChangesNothing) {
  const clip source = single_section(64, 48, pattern_kind::gradient, 10);
  qel_enc_config config = vp8_config(64, 48, QEL_RATE_CBR, 100);
  const run_output plain = run_encoder(config, source, {});
  config.resize_enabled = 1;
  const run_output resized = run_encoder(config, source, {});
  ASSERT_EQ(resized.failure, "");
  ASSERT_EQ(plain.packets.size(), resized.packets.size());
  for (size_t i = 0; i < plain.packets.size(); ++i)
    EXPECT_EQ(plain.packets[i].data, resized.packets[i].data) << i;
}

}  // namespace
}  // namespace vp8_rate_test
