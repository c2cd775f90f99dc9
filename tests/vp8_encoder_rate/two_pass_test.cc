// Two passes through the public interface: the first pass gives one
// statistics packet per picture and a summary at the flush, and no frame
// packets; the last pass refuses statistics that are not whole and its
// own (each fault with its own text), and with good ones holds the
// bitrate over the clip and codes a clip whose complexity changes better
// than one pass at the same bitrate.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "libqel6/ratecontrol/first_pass_stats.h"
#include "tests/vp8_encoder_rate/encode_harness.h"

namespace vp8_rate_test {
namespace {

using qel_clipgen::pattern_kind;

// A noisy pan, then a slow gradient.
clip changing_clip(int frames_each) {
  clip c;
  c.width = 160;
  c.height = 96;
  clip_section busy;
  busy.pattern = pattern_kind::pan;
  busy.frames = frames_each;
  busy.motion = 6;
  busy.noise = 6;
  clip_section calm;
  calm.pattern = pattern_kind::gradient;
  calm.frames = frames_each;
  calm.motion = 1;
  c.sections = {busy, calm};
  return c;
}

std::vector<uint8_t> first_pass(qel_enc_config config, const clip &source) {
  config.pass_mode = QEL_PASS_FIRST;
  run_settings rs;
  rs.deadline = QEL_DL_GOOD_QUALITY;
  const run_output out = run_encoder(config, source, rs);
  EXPECT_EQ(out.failure, "");
  std::vector<uint8_t> stats;
  for (const packet_record &p : out.packets) {
    EXPECT_EQ(p.kind, QEL_PACKET_STATS);
    EXPECT_EQ(p.data.size(), qel::rc::first_pass_record_size);
    stats.insert(stats.end(), p.data.begin(), p.data.end());
  }
  // One record per picture, from the call that gave the picture, then the
  // summary from the first flush.
  EXPECT_EQ(out.packets.size(), size_t(source.frame_count()) + 1);
  for (size_t i = 0; i < out.packets.size(); ++i) EXPECT_EQ(out.packets[i].call, int(i));
  return stats;
}

qel_codec_err_t init_last_pass(qel_enc_config config, const std::vector<uint8_t> &stats,
                               std::string *detail) {
  config.pass_mode = QEL_PASS_LAST;
  config.first_pass_stats = qel_fixed_buf{const_cast<uint8_t *>(stats.data()), stats.size()};
  qel_codec_ctx enc{};
  const qel_codec_err_t status =
      qel_codec_enc_init_ver(&enc, qel_codec_vp8_cx(), &config, 0, QEL_ENCODER_ABI_VERSION);
  const char *text = qel_codec_error_detail(&enc);
  *detail = text ? text : "";
  qel_codec_destroy(&enc);
  return status;
}

TEST(Vp8TwoPass, LastPassRefusesStatisticsThatAreNotWholeAndItsOwn) {
  const clip source = single_section(64, 48, pattern_kind::pan, 6);
  const qel_enc_config config = vp8_config(64, 48, QEL_RATE_VBR, 200);
  const std::vector<uint8_t> stats = first_pass(config, source);
  const size_t record = qel::rc::first_pass_record_size;
  std::string detail;
  ASSERT_EQ(init_last_pass(config, stats, &detail), QEL_CODEC_OK) << detail;

  const struct {
    const char *what;
    std::vector<uint8_t> (*change)(std::vector<uint8_t>);
    const char *detail;
  } cases[] = {
      {"cut short", [](std::vector<uint8_t> s) { s.resize(s.size() - 10); return s; },
       "first-pass statistics of 662 bytes are not a whole number of 96-byte records"},
      {"no signature", [](std::vector<uint8_t> s) { s[96 * 2] ^= 0xff; return s; },
       "first-pass statistics record 2 has no statistics signature"},
      {"another version", [](std::vector<uint8_t> s) { s[96 + 4] = 9; return s; },
       "first-pass statistics record 1 is of version 9 (this library reads version 1)"},
      {"a record missing",
       [](std::vector<uint8_t> s) { s.erase(s.begin() + 96 * 3, s.begin() + 96 * 4); return s; },
       "first-pass statistics record 3 is of frame 4; frame 3 was expected (records missing or "
       "out of order)"},
      {"no summary", [](std::vector<uint8_t> s) { s.resize(s.size() - 96); return s; },
       "the first-pass statistics end without their summary record (6 frame records; was the "
       "first pass flushed?)"},
      {"a summary that counts otherwise", [](std::vector<uint8_t> s) { s[s.size() - 96 + 8] = 5; return s; },
       "the first-pass summary counts 5 frames, but 6 frame records precede it"},
      {"a figure that is not a number",
       [](std::vector<uint8_t> s) { std::memset(&s[96 + 24], 0xff, 8); return s; },
       "first-pass statistics record 1 has an invalid figure (number 0)"},
  };
  ASSERT_EQ(stats.size(), 7 * record);
  for (const auto &t : cases) {
    SCOPED_TRACE(t.what);
    EXPECT_EQ(init_last_pass(config, t.change(stats), &detail), QEL_CODEC_INVALID_PARAM);
    EXPECT_EQ(detail, t.detail);
  }
}

// A short pan over detail: what its frames predict from is mostly the key
// frame's picture, so the key frame's quality decides the clip's.
clip slow_pan(int frames) {
  clip c;
  c.width = 352;
  c.height = 288;
  clip_section pan;
  pan.frames = frames;
  c.sections = {pan};
  return c;
}

TEST(Vp8TwoPass, HoldsTheBitrateAndBeatsOnePassQuality) {
  struct {
    const char *what;
    clip source;
    unsigned int kbps;
    std::vector<int64_t> keys;  // where the first pass found cuts, and the start
    double gain_db;             // two passes over one at the same rate, at least
  } cases[] = {
      // The gradient turns bits into quality far better than the noisy
      // pan: the last pass gives it more than one pass can (measured 0.7
      // dB better, where nearly even shares of the budget gave nothing).
      {"noisy pan, then a gradient", changing_clip(60), 150, {0, 60}, 0.3},
      // The key frame is planned at what it costs over the frames that
      // inherit its quality, not bounded at 8 average frames (which came
      // out 0.2 dB below one pass here) and, coming out far below its
      // plan, coded again finer.
      {"short slow pan", slow_pan(30), 200, {0}, 0.0},
  };
  for (const auto &t : cases) {
    SCOPED_TRACE(t.what);
    const int frames = t.source.frame_count();
    qel_enc_config config = vp8_config(t.source.width, t.source.height, QEL_RATE_VBR, t.kbps);
    run_settings rs;
    rs.deadline = QEL_DL_GOOD_QUALITY;
    rs.controls = {{CTRL_SET_CPU_USED, 4}};
    const std::vector<uint8_t> stats = first_pass(config, t.source);
    qel_enc_config last = config;
    last.pass_mode = QEL_PASS_LAST;
    last.first_pass_stats = qel_fixed_buf{const_cast<uint8_t *>(stats.data()), stats.size()};
    const run_output two = run_encoder(last, t.source, rs);
    ASSERT_EQ(two.failure, "");
    ASSERT_EQ(two.pictures_shown, frames);
    const double two_kbps = kbps_of(two.frame_bytes(), frames);
    EXPECT_NEAR(two_kbps / t.kbps, 1.0, 0.05) << two_kbps;
    std::vector<int64_t> keys;
    for (const packet_record *f : two.frames())
      if (f->flags & QEL_FRAME_IS_KEY) keys.push_back(f->pts);
    EXPECT_EQ(keys, t.keys);

    // One pass aimed so that it spends what the two passes spent.
    qel_enc_config one = config;
    one.bitrate_kbps = static_cast<unsigned int>(t.kbps * t.kbps / two_kbps + 0.5);
    run_output single = run_encoder(one, t.source, rs);
    for (int round = 0; round < 4; ++round) {
      const double kbps = kbps_of(single.frame_bytes(), frames);
      if (std::abs(kbps / two_kbps - 1.0) < 0.01) break;
      one.bitrate_kbps = static_cast<unsigned int>(one.bitrate_kbps * two_kbps / kbps + 0.5);
      single = run_encoder(one, t.source, rs);
    }
    ASSERT_EQ(single.failure, "");
    const double one_kbps = kbps_of(single.frame_bytes(), frames);
    std::printf("%s: one pass %.1f kbit/s %.2f dB, two passes %.1f kbit/s %.2f dB\n", t.what,
                one_kbps, single.mean_psnr(), two_kbps, two.mean_psnr());
    EXPECT_NEAR(one_kbps / two_kbps, 1.0, 0.02);
    EXPECT_GT(two.mean_psnr(), single.mean_psnr() + t.gain_db);
  }
}

}  // namespace
}  // namespace vp8_rate_test
