// The VP9 encoder through the public interface: every frame it codes is
// decoded by the library's VP9 decoder, and every reference slot of the
// decoder must hold exactly what the encoder's slot holds (its
// reconstruction), over sizes (odd ones and single blocks too), content,
// quantizers and the key-frame rules; the pictures must also resemble the
// source.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <functional>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/qel_codec.h"
#include "libqel6/api/context.h"
#include "libqel6/ratecontrol/first_pass_stats.h"
#include "libqel6/vp9/decoder/frame_header_parse.h"
#include "tests/vp8_encoder_rate/leaky_bucket.h"
#include "tools/clipgen/clip_patterns.h"
#include "tests/support/clip_image.h"
#include "tests/support/picture_samples.h"

namespace {

struct clip_source {
  qel_clipgen::clip_settings settings;
  // From frame `later_from` on (when positive), the clip shows `later`.
  qel_clipgen::clip_settings later;
  int later_from = 0;
  qel_image image{};
  clip_source(int width, int height, qel_clipgen::pattern_kind kind, int motion = 3, int scene_cut = 0) {
    settings.scene_cut = scene_cut;
    settings.width = width;
    settings.height = height;
    settings.pattern = kind;
    settings.motion = motion;
    qel_img_alloc(&image, QEL_IMG_FMT_I420, width, height, 16);
  }
  ~clip_source() { qel_img_free(&image); }
  const qel_image *frame(int index) {
    if (later_from > 0 && index >= later_from)
      EXPECT_TRUE(qel_test::fill_clip_image(later, index - later_from, &image));
    else
      EXPECT_TRUE(qel_test::fill_clip_image(settings, index, &image));
    return &image;
  }
};

struct codec_pair {
  qel_codec_ctx encoder{};
  qel_codec_ctx decoder{};
  ~codec_pair() {
    qel_codec_destroy(&encoder);
    qel_codec_destroy(&decoder);
  }
};

double luma_psnr(const qel_image &a, const qel_image &b) {
  double sse = 0;
  for (unsigned y = 0; y < a.display_height; ++y)
    for (unsigned x = 0; x < a.display_width; ++x) {
      const double d = a.plane[0][y * a.pitch[0] + x] - b.plane[0][y * b.pitch[0] + x];
      sse += d * d;
    }
  if (sse == 0) return 100;
  return 10 * std::log10(255.0 * 255.0 * a.display_width * a.display_height / sse);
}

struct run_result {
  int frames = 0;  // frame packets
  int hidden = 0;  // hidden frames among them (each in a superframe)
  size_t bytes = 0;
  double min_psnr = 100;
  double psnr_sum = 0;
  std::vector<uint32_t> packet_flags;
  std::vector<std::vector<uint8_t>> packets;  // the frame packets' bytes
  std::vector<uint64_t> shown_digest;         // of each picture our decoder showed
  std::vector<double> shown_psnr;             // its luma PSNR against the source
  // The digests of the encoder's slots 0-2 after each encode call, by the
  // last packet of the call (without look-ahead: after each frame).
  std::vector<std::array<uint64_t, 3>> slot_digest;
  std::vector<qel_packet> quality;  // quality packets, when asked for
};

// A digest of a picture's visible samples.
uint64_t picture_digest(const qel_image &image) {
  uint64_t h = 1469598103934665603ull;
  for (int p = 0; p < 3; ++p) {
    const unsigned w = p ? (image.display_width + 1) / 2 : image.display_width;
    const unsigned rows = p ? (image.display_height + 1) / 2 : image.display_height;
    for (unsigned y = 0; y < rows; ++y)
      for (unsigned x = 0; x < w; ++x) h = (h ^ image.plane[p][y * image.pitch[p] + x]) * 1099511628211ull;
  }
  return h;
}

// The number of frames in a packet: those of its superframe index, or 1.
int frames_in_packet(const qel_packet &p) {
  const uint8_t *d = static_cast<const uint8_t *>(p.buf);
  const uint8_t m = d[p.size - 1];
  if ((m & 0xe0) != 0xc0) return 1;
  const size_t index = 2 + (((m >> 3) & 3) + 1) * ((m & 7) + 1);
  return p.size >= index && d[p.size - index] == m ? (m & 7) + 1 : 1;
}

// A control given to the encoder before its first picture.
struct encoder_control {
  int id;
  int value;
};

struct speed_choice {
  unsigned long deadline = QEL_DL_GOOD_QUALITY;
  int cpu_used = 0;
};

// Encodes `frames` pictures and flushes, decodes each packet, and checks
// the three reference slots of encoder and decoder against each other
// after every encode call. Every packet shows one picture, in order, whatever
// the encoder holds back for look-ahead.
run_result encode_and_check(const qel_enc_config &config, clip_source &clip, int frames,
                            const std::vector<long> &frame_flags = {}, speed_choice speed = {},
                            const std::vector<encoder_control> &controls = {}, long init_flags = 0) {
  run_result result;
  codec_pair c;
  EXPECT_EQ(qel_codec_enc_init_ver(&c.encoder, qel_codec_vp9_cx(), &config, init_flags, QEL_ENCODER_ABI_VERSION),
            QEL_CODEC_OK)
      << qel_codec_error_detail(&c.encoder);
  EXPECT_EQ(qel_codec_control_(&c.encoder, CTRL_SET_CPU_USED, speed.cpu_used), QEL_CODEC_OK);
  for (const encoder_control &control : controls)
    EXPECT_EQ(qel_codec_control_(&c.encoder, control.id, control.value), QEL_CODEC_OK)
        << "control " << control.id << " = " << control.value;
  EXPECT_EQ(qel_codec_dec_init_ver(&c.decoder, qel_codec_vp9_dx(), nullptr, 0, QEL_DECODER_ABI_VERSION),
            QEL_CODEC_OK);
  // The sources by picture index, for comparing what the decoder shows
  // later on.
  std::vector<qel_image> sources(frames);
  for (int i = 0; i < frames; ++i) {
    const qel_image *s = clip.frame(i);
    qel_img_alloc(&sources[i], QEL_IMG_FMT_I420, s->display_width, s->display_height, 16);
    for (int p = 0; p < 3; ++p) {
      const unsigned w = p ? (s->display_width + 1) / 2 : s->display_width;
      const unsigned h = p ? (s->display_height + 1) / 2 : s->display_height;
      for (unsigned y = 0; y < h; ++y)
        std::memcpy(sources[i].plane[p] + y * sources[i].pitch[p], s->plane[p] + y * s->pitch[p], w);
    }
  }
  // A packet that does not decode to the encoder's pictures ends the run.
  bool broken = false;
  auto check_packets = [&]() -> bool {
    bool any = false;
    const void *iter = nullptr;
    while (const qel_packet *packet = qel_codec_get_cx_data(&c.encoder, &iter)) {
      any = true;
      if (packet->kind == QEL_PACKET_QUALITY) {
        result.quality.push_back(*packet);
        continue;
      }
      EXPECT_EQ(packet->kind, QEL_PACKET_FRAME);
      const int i = result.frames;
      EXPECT_EQ(packet->pts, i) << "the packets come in picture order";
      EXPECT_EQ(packet->duration, 1u);
      result.frames += 1;
      result.hidden += frames_in_packet(*packet) - 1;
      result.bytes += packet->size;
      result.packet_flags.push_back(packet->flags);
      const uint8_t *bytes = static_cast<const uint8_t *>(packet->buf);
      result.packets.emplace_back(bytes, bytes + packet->size);
      const qel_codec_err_t decoded_status = qel_codec_decode(
          &c.decoder, static_cast<const uint8_t *>(packet->buf), static_cast<unsigned int>(packet->size), nullptr, 0);
      EXPECT_EQ(decoded_status, QEL_CODEC_OK) << "frame " << i << ": " << qel_codec_error_detail(&c.decoder);
      const void *diter = nullptr;
      const qel_image *decoded = qel_codec_get_frame(&c.decoder, &diter);
      EXPECT_NE(decoded, nullptr) << "frame " << i;
      broken |= decoded_status != QEL_CODEC_OK || packet->pts != i;
      if (!decoded || i >= frames) {
        broken = true;
        return false;
      }
      EXPECT_EQ(qel_codec_get_frame(&c.decoder, &diter), nullptr) << "one picture per packet";
      result.min_psnr = std::min(result.min_psnr, luma_psnr(*decoded, sources[i]));
      result.shown_digest.push_back(picture_digest(*decoded));
      result.shown_psnr.push_back(luma_psnr(*decoded, sources[i]));
      result.psnr_sum += luma_psnr(*decoded, sources[i]);
    }
    std::array<uint64_t, 3> slots{};
    // After the call's last packet the decoder has decoded every frame the
    // encoder coded.
    for (int slot = 0; any && slot < 3; ++slot) {
      qel_vp9_reference ours{}, theirs{};
      ours.reference_index = theirs.reference_index = slot;
      EXPECT_EQ(qel_codec_control_(&c.encoder, CTRL_GET_VP9_REFERENCE, &ours), QEL_CODEC_OK);
      EXPECT_EQ(qel_codec_control_(&c.decoder, CTRL_GET_VP9_REFERENCE, &theirs), QEL_CODEC_OK);
      const std::string diff = qel_test::first_difference(ours.image, theirs.image);
      EXPECT_TRUE(diff.empty()) << "after frame " << result.frames - 1 << ", slot " << slot << ": " << diff;
      if (!diff.empty()) {
        broken = true;
        return false;
      }
      slots[slot] = picture_digest(ours.image);
    }
    if (any) result.slot_digest.resize(result.frames, slots);
    return any;
  };
  bool ok = true;
  for (int i = 0; i < frames && ok; ++i) {
    const long flags = i < static_cast<int>(frame_flags.size()) ? frame_flags[i] : 0;
    const qel_codec_err_t status = qel_codec_encode(&c.encoder, &sources[i], i, 1, flags, speed.deadline);
    EXPECT_EQ(status, QEL_CODEC_OK) << qel_codec_error_detail(&c.encoder);
    ok = status == QEL_CODEC_OK;
    if (ok) check_packets();
    ok = ok && !broken;
  }
  // The flush gives what the look-ahead held, then nothing.
  for (int guard = 0; ok && guard <= frames; ++guard) {
    EXPECT_EQ(qel_codec_encode(&c.encoder, nullptr, frames, 1, 0, speed.deadline), QEL_CODEC_OK);
    if (!check_packets()) break;
  }
  for (qel_image &s : sources) qel_img_free(&s);
  return result;
}

qel_enc_config base_config(int width, int height, unsigned int cq_level) {
  qel_enc_config config;
  qel_codec_enc_config_default(qel_codec_vp9_cx(), &config, 0);
  config.frame_width = width;
  config.frame_height = height;
  config.rate_mode = QEL_RATE_Q;
  config.cq_level = cq_level;
  return config;
}

TEST(Vp9EncoderRoundtrip, DecoderReferencesMatchTheEncoders) {
  using qel_clipgen::pattern_kind;
  const struct {
    int width, height;
    pattern_kind pattern;
    unsigned int cq_level;
    int frames;
    double min_psnr;  // of every decoded picture against its source
  } cases[] = {
      {176, 144, pattern_kind::pan, 10, 6, 36},
      {176, 144, pattern_kind::noise, 40, 4, 14},
      {130, 70, pattern_kind::gradient, 20, 5, 35},
      {33, 17, pattern_kind::pan, 2, 4, 40},
      {1, 1, pattern_kind::gradient, 30, 3, 20},
      {72, 200, pattern_kind::flat, 63, 3, 30},
  };
  // Without look-ahead the references are compared after every frame;
  // with it, hidden alternate references come in between.
  for (const auto &t : cases)
    for (unsigned int lookahead : {0u, 25u}) {
    SCOPED_TRACE(std::to_string(t.width) + "x" + std::to_string(t.height) + " cq " + std::to_string(t.cq_level) +
                 " look-ahead " + std::to_string(lookahead));
    clip_source clip(t.width, t.height, t.pattern);
    qel_enc_config config = base_config(t.width, t.height, t.cq_level);
    config.lookahead_frames = lookahead;
    const run_result r = encode_and_check(config, clip, t.frames);
    ASSERT_EQ(r.frames, t.frames);
    EXPECT_EQ(r.packet_flags[0], uint32_t{QEL_FRAME_IS_KEY});
    for (int i = 1; i < t.frames; ++i) EXPECT_EQ(r.packet_flags[i], 0u) << "frame " << i;
    EXPECT_GE(r.min_psnr, t.min_psnr);
  }
}

// Every deadline and speed prunes or replaces the search differently; each
// must still code what a decoder reconstructs, at a quality near the
// others', and the same pictures give the same stream every time.
TEST(Vp9EncoderRoundtrip, EverySpeedDecodesAsTheEncoderReconstructs) {
  const struct {
    unsigned long deadline;
    int cpu_used;
  } speeds[] = {
      {QEL_DL_BEST_QUALITY, 0}, {QEL_DL_GOOD_QUALITY, 1}, {QEL_DL_GOOD_QUALITY, 3},
      {QEL_DL_GOOD_QUALITY, 4}, {QEL_DL_GOOD_QUALITY, -5}, {QEL_DL_GOOD_QUALITY, 9},
      {QEL_DL_REALTIME, 0},     {QEL_DL_REALTIME, 6},     {QEL_DL_REALTIME, -7},
      {QEL_DL_REALTIME, 8},     {QEL_DL_REALTIME, 9},     {QEL_DL_REALTIME, 16},
  };
  for (const auto &t : speeds) {
    SCOPED_TRACE("deadline " + std::to_string(t.deadline) + " speed " + std::to_string(t.cpu_used));
    clip_source clip(144, 112, qel_clipgen::pattern_kind::pan, 5);
    qel_enc_config config = base_config(144, 112, 20);
    config.keyframe_max_interval = 6;
    const run_result r = encode_and_check(config, clip, 8, {}, {t.deadline, t.cpu_used});
    ASSERT_EQ(r.frames, 8);
    EXPECT_GE(r.min_psnr, 33);
    clip_source again(144, 112, qel_clipgen::pattern_kind::pan, 5);
    EXPECT_EQ(encode_and_check(config, again, 8, {}, {t.deadline, t.cpu_used}).bytes, r.bytes);
  }
}

TEST(Vp9EncoderRoundtrip, KeyFramesAtStartOnRequestAndByInterval) {
  clip_source clip(80, 64, qel_clipgen::pattern_kind::pan);
  qel_enc_config config = base_config(80, 64, 16);
  config.keyframe_max_interval = 4;
  const std::vector<long> flags = {0, 0, 0, EFLAG_FORCE_KEY, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const run_result r = encode_and_check(config, clip, 20, flags);
  ASSERT_EQ(r.frames, 20);
  // The first, the forced one at 3, then every fourth after it.
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(int(r.packet_flags[i] & QEL_FRAME_IS_KEY), i == 0 || (i >= 3 && (i - 3) % 4 == 0)) << i;
}

// A transform block that starts in the frame's last 8x8 column or row
// reaches past it, and the writer codes all of its levels: those must be
// the levels of the try that was kept, not of one tried after it. Fine,
// noisy detail at speed 0 tries three transform sizes and every partition
// on the blocks at those edges.
TEST(Vp9EncoderRoundtrip, TransformsReachingPastTheFrameEdgeKeepTheirLevels) {
  const struct {
    int width, height;
  } sizes[] = {{52, 136}, {56, 136}, {136, 50}, {136, 52}};
  for (const auto &size : sizes)
    for (uint64_t seed : {2, 5}) {
      SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + " seed " + std::to_string(seed));
      clip_source clip(size.width, size.height, qel_clipgen::pattern_kind::gradient, 10);
      clip.settings.noise = 5;
      clip.settings.seed = seed;
      const run_result r = encode_and_check(base_config(size.width, size.height, 1), clip, 2);
      EXPECT_EQ(r.frames, 2);
    }
}

// Finer quantizers cost more bits and come closer to the source.
TEST(Vp9EncoderRoundtrip, QuantizerTradesBitsForFidelity) {
  clip_source fine_clip(96, 80, qel_clipgen::pattern_kind::pan), coarse_clip(96, 80, qel_clipgen::pattern_kind::pan);
  const run_result fine = encode_and_check(base_config(96, 80, 8), fine_clip, 5);
  const run_result coarse = encode_and_check(base_config(96, 80, 40), coarse_clip, 5);
  EXPECT_GT(fine.bytes, coarse.bytes * 2);
  EXPECT_GT(fine.min_psnr, coarse.min_psnr + 5);
}

// The tile columns of a stream follow the control, within what the
// picture width allows, and change the stream: each column is decided
// with only what a decoder sees of it. Threads and row multi-threading
// never change it: every thread count, with and without row
// multi-threading, gives the same bytes, and every stream decodes to the
// encoder's reconstruction.
TEST(Vp9EncoderThreads, BytesDependOnTheTileLayoutOnly) {
  const struct {
    int width, height;
    int tile_columns;  // asked for, as log2
    int stream_log2;   // in the stream
    speed_choice speed = {};
  } layouts[] = {
      {1100, 136, 0, 0},  // 18 superblock columns (at most 4 tiles), 3 rows
      {1100, 136, 1, 1},
      {1100, 136, 6, 2},
      {530, 200, 1, 1},  // 9 columns: tiles of 4 and 5
      {530, 200, 1, 1, {QEL_DL_REALTIME, 8}},
      {33, 17, 1, 0},  // one superblock: more threads than work
  };
  const struct {
    unsigned threads;
    int row_mt;
  } runs[] = {{1, 0}, {1, 1}, {2, 0}, {3, 1}, {8, 1}};
  std::vector<std::vector<uint8_t>> untiled;
  for (const auto &l : layouts) {
    std::vector<std::vector<uint8_t>> first;
    for (const auto &run : runs) {
      SCOPED_TRACE(std::to_string(l.width) + "x" + std::to_string(l.height) + ", tile columns " +
                   std::to_string(l.tile_columns) + ", threads " + std::to_string(run.threads) +
                   ", row-mt " + std::to_string(run.row_mt) + ", speed " + std::to_string(l.speed.cpu_used));
      clip_source clip(l.width, l.height, qel_clipgen::pattern_kind::pan, 5);
      qel_enc_config config = base_config(l.width, l.height, 20);
      config.thread_count = run.threads;
      const run_result r = encode_and_check(config, clip, 3, {}, l.speed,
                                            {{CTRL_SET_TILE_COLUMNS, l.tile_columns}, {CTRL_SET_ROW_MT, run.row_mt}});
      ASSERT_EQ(r.packets.size(), 3u);
      if (first.empty()) {
        first = r.packets;
        qel::vp9::frame_header h;
        size_t header_bytes = 0;
        std::string detail;
        ASSERT_EQ(qel::vp9::parse_uncompressed_header(first[0].data(), first[0].size(), {}, &h,
                                                      &header_bytes, &detail),
                  QEL_CODEC_OK)
            << detail;
        EXPECT_EQ(h.tile_cols_log2, l.stream_log2);
      }
      for (size_t i = 0; i < first.size(); ++i) EXPECT_TRUE(r.packets[i] == first[i]) << "frame " << i;
    }
    if (l.width == 1100 && l.stream_log2 == 0) untiled = first;
    if (l.width == 1100 && l.stream_log2 > 0) {
      EXPECT_FALSE(first[1] == untiled[1]) << "the tiles change the stream";
    }
  }
}

// A configuration change of the thread count between pictures (more, then
// fewer) leaves the stream as it was.
TEST(Vp9EncoderThreads, ThreadCountChangesBetweenPicturesKeepTheBytes) {
  const int width = 1100, height = 136, frames = 4;
  auto encode = [&](const std::vector<unsigned> &threads) {
    std::vector<std::vector<uint8_t>> packets;
    clip_source clip(width, height, qel_clipgen::pattern_kind::pan, 5);
    qel_enc_config config = base_config(width, height, 20);
    config.thread_count = threads[0];
    codec_pair c;
    EXPECT_EQ(qel_codec_enc_init_ver(&c.encoder, qel_codec_vp9_cx(), &config, 0, QEL_ENCODER_ABI_VERSION), QEL_CODEC_OK);
    EXPECT_EQ(qel_codec_control_(&c.encoder, CTRL_SET_TILE_COLUMNS, 1), QEL_CODEC_OK);
    EXPECT_EQ(qel_codec_control_(&c.encoder, CTRL_SET_ROW_MT, 1), QEL_CODEC_OK);
    // The pictures, then flushes until the look-ahead is empty.
    for (int i = 0; i < 2 * frames; ++i) {
      if (i < frames && config.thread_count != threads[i]) {
        config.thread_count = threads[i];
        EXPECT_EQ(qel_codec_enc_config_set(&c.encoder, &config), QEL_CODEC_OK) << qel_codec_error_detail(&c.encoder);
      }
      EXPECT_EQ(qel_codec_encode(&c.encoder, i < frames ? clip.frame(i) : nullptr, i, 1, 0, QEL_DL_GOOD_QUALITY),
                QEL_CODEC_OK);
      const void *iter = nullptr;
      while (const qel_packet *p = qel_codec_get_cx_data(&c.encoder, &iter)) {
        if (p->kind != QEL_PACKET_FRAME) continue;
        const uint8_t *bytes = static_cast<const uint8_t *>(p->buf);
        packets.emplace_back(bytes, bytes + p->size);
      }
    }
    return packets;
  };
  const auto one = encode({1, 1, 1, 1});
  ASSERT_EQ(one.size(), static_cast<size_t>(frames));
  EXPECT_TRUE(encode({1, 6, 2, 1}) == one);
}

TEST(Vp9EncoderConfig, RefusesWhatItDoesNotCodeYet) {
  const struct {
    const char *what;
    void (*change)(qel_enc_config *);
    qel_codec_err_t status;
    const char *detail;
  } cases[] = {
      {"profile 1", [](qel_enc_config *c) { c->profile_index = 1; }, QEL_CODEC_INVALID_PARAM,
       "profile 1 is not supported by the VP9 encoder yet (profile 0 only: 8-bit 4:2:0)"},
      {"a last pass without statistics", [](qel_enc_config *c) { c->pass_mode = QEL_PASS_LAST; },
       QEL_CODEC_INVALID_PARAM, "the last pass needs the first-pass statistics (first_pass_stats is empty)"},
      {"temporal layers", [](qel_enc_config *c) {
         c->temporal_layer_count = 2;
         c->temporal_decimator[0] = 2;
         c->temporal_decimator[1] = 1;
         c->temporal_period = 2;
         c->temporal_pattern[1] = 1;
         c->temporal_layer_bitrate[0] = 100;
         c->temporal_layer_bitrate[1] = 200;
       }, QEL_CODEC_INCAPABLE,
       "layers are not supported by the VP9 encoder yet (one layer only)"},
  };
  for (const auto &t : cases) {
    SCOPED_TRACE(t.what);
    qel_enc_config config = base_config(64, 64, 10);
    t.change(&config);
    qel_codec_ctx ctx{};
    EXPECT_EQ(qel_codec_enc_init_ver(&ctx, qel_codec_vp9_cx(), &config, 0, QEL_ENCODER_ABI_VERSION),
              t.status);
    EXPECT_STREQ(qel_codec_error_detail(&ctx), t.detail);
    qel_codec_destroy(&ctx);
  }
  // A picture of another format or size is refused, and the next good one
  // still codes.
  qel_enc_config config = base_config(64, 48, 10);
  qel_codec_ctx ctx{};
  ASSERT_EQ(qel_codec_enc_init_ver(&ctx, qel_codec_vp9_cx(), &config, 0, QEL_ENCODER_ABI_VERSION), QEL_CODEC_OK);
  qel_image wrong{}, right{};
  qel_img_alloc(&wrong, QEL_IMG_FMT_I444, 64, 48, 16);
  qel_img_alloc(&right, QEL_IMG_FMT_I420, 64, 48, 16);
  std::memset(right.img_data, 100, 64 * 48 * 3 / 2);
  EXPECT_EQ(qel_codec_encode(&ctx, &wrong, 0, 1, 0, QEL_DL_GOOD_QUALITY), QEL_CODEC_INVALID_PARAM);
  EXPECT_STREQ(qel_codec_error_detail(&ctx),
               "image format 0x106 is not supported by the VP9 encoder yet (0x102 I420 or 0x301 YV12)");
  EXPECT_EQ(qel_codec_encode(&ctx, &right, 0, 1, 0, QEL_DL_GOOD_QUALITY), QEL_CODEC_OK);
  // An active map is one byte per 16x16 block: 3 rows of 4 here.
  unsigned char active[4 * 4] = {};
  qel_active_map map{active, 4, 4};
  EXPECT_EQ(qel_codec_control_(&ctx, CTRL_SET_ACTIVE_MAP, &map), QEL_CODEC_INVALID_PARAM);
  EXPECT_STREQ(qel_codec_error_detail(&ctx),
               "the active map of 4 rows x 4 columns does not match the frame's 3 x 4 blocks of 16x16");
  map.map_rows = 3;
  EXPECT_EQ(qel_codec_control_(&ctx, CTRL_SET_ACTIVE_MAP, &map), QEL_CODEC_OK);
  EXPECT_EQ(qel_codec_encode(&ctx, &right, 1, 1, 0, QEL_DL_GOOD_QUALITY), QEL_CODEC_OK);
  qel_img_free(&wrong);
  qel_img_free(&right);
  qel_codec_destroy(&ctx);
}

}  // namespace

namespace {

// Variable and constant bitrate hold their targets over a few seconds of a
// pan. A CBR stream whose buffer starts at its optimal level has no reason
// to spend less; one with the default levels (starting a second below the
// optimal one) fills its buffer slowly instead of at the first seconds'
// expense, so it averages its rate too. The demonstration's VBR case (one
// second of a 352x288 pan at 200 kbit/s) pays most of its key frame back
// within the clip.
TEST(Vp9EncoderRate, BitrateModesHoldTheirTargets) {
  const struct {
    int rate_mode;
    int width, height;
    unsigned int kbps;
    int frames;
    bool start_at_optimal;  // the buffer's initial level at its optimal one
    double tolerance;       // of the bitrate reached, as a share of the target
  } cases[] = {
      // Variable bitrate pays a key frame back over a second or so.
      {QEL_RATE_VBR, 96, 80, 150, 60, true, 0.15},
      {QEL_RATE_VBR, 96, 80, 50, 60, true, 0.15},
      {QEL_RATE_CBR, 96, 80, 100, 60, true, 0.03},
      {QEL_RATE_CBR, 128, 96, 100, 150, false, 0.05},
      {QEL_RATE_CBR, 128, 96, 40, 150, false, 0.05},
      {QEL_RATE_VBR, 352, 288, 200, 30, false, 0.12},
  };
  for (const auto &t : cases) {
    SCOPED_TRACE(std::to_string(t.width) + "x" + std::to_string(t.height) + ", " +
                 std::to_string(t.kbps) + " kbit/s, mode " + std::to_string(t.rate_mode));
    clip_source clip(t.width, t.height, qel_clipgen::pattern_kind::pan);
    qel_enc_config config = base_config(t.width, t.height, 0);
    config.rate_mode = t.rate_mode;
    config.bitrate_kbps = t.kbps;
    if (t.start_at_optimal) config.buffer_initial_ms = config.buffer_optimal_ms;
    const run_result r = encode_and_check(config, clip, t.frames);
    ASSERT_EQ(r.frames, t.frames);
    const double kbps = r.bytes * 8.0 * 30 / t.frames / 1000;
    EXPECT_NEAR(kbps, t.kbps, t.kbps * t.tolerance);
  }
}

// Constrained quality never codes finer than its level: an easy clip at a
// generous rate costs what the fixed quantizer of that level costs, no
// more.
TEST(Vp9EncoderRate, ConstrainedQualityStopsAtItsLevel) {
  clip_source a(96, 80, qel_clipgen::pattern_kind::gradient), b(96, 80, qel_clipgen::pattern_kind::gradient);
  qel_enc_config cq = base_config(96, 80, 30);
  cq.rate_mode = QEL_RATE_CQ;
  cq.bitrate_kbps = 5000;
  const run_result constrained = encode_and_check(cq, a, 10);
  const run_result fixed = encode_and_check(base_config(96, 80, 30), b, 10);
  EXPECT_LE(constrained.bytes, fixed.bytes * 11 / 10);
}

}  // namespace

namespace {

// A noisy pan, then (a scene cut) a slow gradient: the second half turns
// bits into quality far better than the first.
void make_changing_clip(clip_source *clip, int frames_each) {
  clip->settings.motion = 6;
  clip->settings.noise = 6;
  clip->later = clip->settings;
  clip->later.pattern = qel_clipgen::pattern_kind::gradient;
  clip->later.motion = 1;
  clip->later.noise = 0;
  clip->later_from = frames_each;
}

// Variable bitrate at `kbps` for the changing clip, at its size.
constexpr int changing_width = 160, changing_height = 96;
qel_enc_config changing_clip_vbr(unsigned int kbps) {
  qel_enc_config config = base_config(changing_width, changing_height, 0);
  config.rate_mode = QEL_RATE_VBR;
  config.bitrate_kbps = kbps;
  return config;
}

// The first pass codes nothing: one statistics packet per picture from the
// call that gave it, and the summary from the first flush.
std::vector<uint8_t> first_pass(qel_enc_config config, clip_source &clip, int frames) {
  config.pass_mode = QEL_PASS_FIRST;
  qel_codec_ctx enc{};
  EXPECT_EQ(qel_codec_enc_init_ver(&enc, qel_codec_vp9_cx(), &config, 0, QEL_ENCODER_ABI_VERSION),
            QEL_CODEC_OK)
      << qel_codec_error_detail(&enc);
  std::vector<uint8_t> stats;
  for (int i = 0; i <= frames + 1; ++i) {
    EXPECT_EQ(qel_codec_encode(&enc, i < frames ? clip.frame(i) : nullptr, i, 1, 0, QEL_DL_GOOD_QUALITY),
              QEL_CODEC_OK);
    const void *iter = nullptr;
    int count = 0;
    while (const qel_packet *p = qel_codec_get_cx_data(&enc, &iter)) {
      EXPECT_EQ(p->kind, QEL_PACKET_STATS);
      EXPECT_EQ(p->size, qel::rc::first_pass_record_size);
      const uint8_t *b = static_cast<const uint8_t *>(p->buf);
      stats.insert(stats.end(), b, b + p->size);
      ++count;
    }
    EXPECT_EQ(count, i <= frames ? 1 : 0) << "call " << i;
  }
  qel_codec_destroy(&enc);
  return stats;
}

// The last pass of two holds the clip's bitrate, puts key frames at the
// start and at the cut the first pass found, and (knowing the whole clip)
// codes it better than one pass at the same rate can; every frame still
// decodes to the encoder's own references.
TEST(Vp9TwoPass, HoldsTheBitrateAndBeatsOnePassQuality) {
  struct {
    const char *what;
    int width, height, frames, cut;  // cut: 0 for none
    unsigned int kbps;
    int cpu_used;
    double gain_db;  // two passes over one at the same rate, at least
  } cases[] = {
      // A noisy pan, then a slow gradient: the last pass gives the easy
      // half more than one pass can.
      {"noisy pan, then a gradient", changing_width, changing_height, 60, 30, 150, 0, 0.3},
      // A short pan over detail, whose frames predict mostly from the key
      // frame's picture: the key frame is planned at what it costs over
      // the frames that inherit its quality, not bounded at 8 average
      // frames (which came out 0.2 dB below one pass here).
      {"short pan", 352, 288, 30, 0, 200, 4, 0.0},
  };
  for (const auto &t : cases) {
    SCOPED_TRACE(t.what);
    const int frames = t.frames;
    clip_source clip(t.width, t.height, qel_clipgen::pattern_kind::pan);
    qel_enc_config config = changing_clip_vbr(t.kbps);
    if (t.cut) {
      make_changing_clip(&clip, t.cut);
    } else {
      clip.settings.motion = 4;
      config.frame_width = t.width;
      config.frame_height = t.height;
    }
    const std::vector<uint8_t> stats = first_pass(config, clip, frames);
    std::vector<qel::rc::first_pass_frame> figures;
    std::string why;
    ASSERT_TRUE(qel::rc::read_first_pass_stats(stats.data(), stats.size(), &figures, &why)) << why;
    ASSERT_EQ(figures.size(), size_t(frames));
    for (int i = 0; i < frames; ++i) EXPECT_EQ(figures[i].scene_cut, i == t.cut && t.cut ? 1.0 : 0.0) << i;

    const speed_choice speed{QEL_DL_GOOD_QUALITY, t.cpu_used};
    qel_enc_config last = config;
    last.pass_mode = QEL_PASS_LAST;
    last.first_pass_stats = qel_fixed_buf{const_cast<uint8_t *>(stats.data()), stats.size()};
    const run_result two = encode_and_check(last, clip, frames, {}, speed);
    ASSERT_EQ(two.frames, frames);
    const double two_kbps = two.bytes * 8.0 * 30 / frames / 1000;
    EXPECT_NEAR(two_kbps / t.kbps, 1.0, 0.05) << two_kbps;
    for (int i = 0; i < frames; ++i)
      EXPECT_EQ(int(two.packet_flags[i] & QEL_FRAME_IS_KEY), i == 0 || i == t.cut) << i;

    // One pass aimed so that it spends what the two passes spent.
    qel_enc_config one = config;
    one.bitrate_kbps = static_cast<unsigned int>(t.kbps * t.kbps / two_kbps + 0.5);
    run_result single = encode_and_check(one, clip, frames, {}, speed);
    for (int round = 0; round < 4; ++round) {
      const double got = single.bytes * 8.0 * 30 / frames / 1000;
      if (std::abs(got / two_kbps - 1.0) < 0.01) break;
      one.bitrate_kbps = static_cast<unsigned int>(one.bitrate_kbps * two_kbps / got + 0.5);
      single = encode_and_check(one, clip, frames, {}, speed);
    }
    const double one_kbps = single.bytes * 8.0 * 30 / frames / 1000;
    std::printf("%s: one pass %.1f kbit/s %.2f dB, two passes %.1f kbit/s %.2f dB\n", t.what, one_kbps,
                single.psnr_sum / frames, two_kbps, two.psnr_sum / frames);
    EXPECT_NEAR(one_kbps / two_kbps, 1.0, 0.03);
    EXPECT_GT(two.psnr_sum, single.psnr_sum + t.gain_db * frames);
  }
}

// The section bounds of variable bitrate: in the last pass of two, each
// half of a clip that changes at a scene cut (a noisy pan, then a slow
// gradient) takes between vbr_min_section_percent and
// vbr_max_section_percent of the average half's bits (key frames
// included), where the defaults let the halves differ more; the clip's
// rate holds either way.
TEST(Vp9TwoPass, SectionBoundsHoldTheHalvesNearTheAverage) {
  constexpr int each = 30, frames = 2 * each, kbps = 150;
  clip_source clip(changing_width, changing_height, qel_clipgen::pattern_kind::pan);
  make_changing_clip(&clip, each);
  qel_enc_config config = changing_clip_vbr(kbps);
  const std::vector<uint8_t> stats = first_pass(config, clip, frames);
  config.pass_mode = QEL_PASS_LAST;
  config.first_pass_stats = qel_fixed_buf{const_cast<uint8_t *>(stats.data()), stats.size()};
  const struct {
    unsigned int min_percent, max_percent;
    bool within;  // both halves within 85% to 115% of the average
  } cases[] = {{0, 400, false}, {90, 110, true}};
  for (const auto &t : cases) {
    SCOPED_TRACE("sections " + std::to_string(t.min_percent) + "-" + std::to_string(t.max_percent) + "%");
    config.vbr_min_section_percent = t.min_percent;
    config.vbr_max_section_percent = t.max_percent;
    const run_result r = encode_and_check(config, clip, frames);
    ASSERT_EQ(r.frames, frames);
    double half[2] = {};
    for (int i = 0; i < frames; ++i) half[i / each] += static_cast<double>(r.packets[i].size());
    const double average = (half[0] + half[1]) / 2;
    const double kbps_got = r.bytes * 8.0 * 30 / frames / 1000;
    EXPECT_NEAR(kbps_got / kbps, 1.0, 0.05);
    const bool within = std::abs(half[0] / average - 1) <= 0.15 && std::abs(half[1] / average - 1) <= 0.15;
    EXPECT_EQ(within, t.within) << "halves " << half[0] << " and " << half[1] << " bytes";
  }
}

}  // namespace

namespace {

// Decodes the packets up to `frame`, with the slots in `tampered` (bit i:
// slot i) replaced by a flat grey picture just before it, and returns the
// digest of the picture `frame` shows.
uint64_t decode_with_tampered_references(const run_result &r, size_t frame, int tampered) {
  qel_codec_ctx decoder{};
  EXPECT_EQ(qel_codec_dec_init_ver(&decoder, qel_codec_vp9_dx(), nullptr, 0, QEL_DECODER_ABI_VERSION), QEL_CODEC_OK);
  uint64_t digest = 0;
  for (size_t i = 0; i <= frame; ++i) {
    if (i == frame)
      for (int slot = 0; slot < 3; ++slot) {
        if (!(tampered & (1 << slot))) continue;
        qel_vp9_reference now{};
        now.reference_index = slot;
        EXPECT_EQ(qel_codec_control_(&decoder, CTRL_GET_VP9_REFERENCE, &now), QEL_CODEC_OK);
        qel_reference_frame grey{};
        grey.frame_type = slot == 0 ? QEL_LAST_FRAME : slot == 1 ? QEL_GOLDEN_FRAME : QEL_ALTREF_FRAME;
        qel_img_alloc(&grey.image, QEL_IMG_FMT_I420, now.image.display_width, now.image.display_height, 16);
        for (int p = 0; p < 3; ++p) {
          const unsigned w = p ? (grey.image.display_width + 1) / 2 : grey.image.display_width;
          const unsigned h = p ? (grey.image.display_height + 1) / 2 : grey.image.display_height;
          for (unsigned y = 0; y < h; ++y) std::memset(grey.image.plane[p] + y * grey.image.pitch[p], 77, w);
        }
        EXPECT_EQ(qel_codec_control_(&decoder, CTRL_SET_REFERENCE, &grey), QEL_CODEC_OK);
        qel_img_free(&grey.image);
      }
    EXPECT_EQ(qel_codec_decode(&decoder, r.packets[i].data(), static_cast<unsigned int>(r.packets[i].size()), nullptr, 0),
              QEL_CODEC_OK);
    const void *iter = nullptr;
    if (const qel_image *picture = qel_codec_get_frame(&decoder, &iter)) digest = picture_digest(*picture);
  }
  qel_codec_destroy(&decoder);
  return digest;
}

// The per-frame flags: a frame barred from a reference decodes the same
// whatever that slot holds; a frame barred from refreshing a slot leaves
// it as it was (one refreshing none is marked droppable); a frame without
// entropy update leaves the saved probabilities alone; and the periodic
// golden refresh gives way to the flag that keeps the golden frame.
TEST(Vp9EncoderFrameFlags, ReferencesAndUpdatesFollowTheFlags) {
  const long no_refs = EFLAG_NO_REF_LAST | EFLAG_NO_REF_GOLDEN | EFLAG_NO_REF_ALTREF;
  const long no_updates = EFLAG_NO_UPD_LAST | EFLAG_NO_UPD_GOLDEN | EFLAG_NO_UPD_ALTREF;
  const struct {
    const char *what;
    int frame;
    long flags;
    int tampered;      // slots the frame must not read
    int kept;          // slots the frame must leave alone
    bool droppable;
    bool context_saved;
  } cases[] = {
      {"no references", 6, no_refs, 7, 0, false, true},
      {"no last", 6, EFLAG_NO_REF_LAST, 1, 6, false, true},
      {"no golden", 6, EFLAG_NO_REF_GOLDEN | EFLAG_NO_REF_ALTREF, 6, 6, false, true},
      {"no updates", 6, no_updates, 0, 7, true, true},
      {"keeps last", 6, EFLAG_NO_UPD_LAST, 0, 7, true, true},
      {"no entropy update", 6, EFLAG_NO_UPD_ENTROPY, 0, 6, false, false},
      {"periodic golden kept", 16, EFLAG_NO_UPD_GOLDEN, 0, 6, false, true},
  };
  for (const auto &t : cases) {
    SCOPED_TRACE(t.what);
    clip_source clip(96, 64, qel_clipgen::pattern_kind::pan);
    qel_enc_config config = base_config(96, 64, 20);
    config.lookahead_frames = 0;
    std::vector<long> flags(t.frame + 2, 0);
    flags[t.frame] = t.flags;
    const run_result r = encode_and_check(config, clip, t.frame + 2, flags);
    ASSERT_EQ(r.frames, t.frame + 2);
    if (t.tampered) {
      EXPECT_EQ(decode_with_tampered_references(r, t.frame, t.tampered), r.shown_digest[t.frame]);
    }
    for (int slot = 0; slot < 3; ++slot) {
      if (t.kept & (1 << slot)) {
        EXPECT_EQ(r.slot_digest[t.frame][slot], r.slot_digest[t.frame - 1][slot]) << "slot " << slot;
      }
    }
    EXPECT_EQ((r.packet_flags[t.frame] & QEL_FRAME_IS_DROPPABLE) != 0, t.droppable);
    qel::vp9::frame_header key, h;
    size_t bytes = 0;
    std::string detail;
    const qel::vp9::slot_sizes sizes{};
    ASSERT_EQ(qel::vp9::parse_uncompressed_header(r.packets[0].data(), r.packets[0].size(), sizes, &key, &bytes, &detail),
              QEL_CODEC_OK);
    h = qel::vp9::start_next_header(key);
    ASSERT_EQ(qel::vp9::parse_uncompressed_header(r.packets[t.frame].data(), r.packets[t.frame].size(), sizes, &h,
                                                  &bytes, &detail),
              QEL_CODEC_OK)
        << detail;
    EXPECT_EQ(h.refresh_frame_context, t.context_saved);
  }
  // The best deadline weighs coding a block both ways where intra and
  // inter come close; with no reference there is no inter way at all.
  {
    clip_source clip(96, 64, qel_clipgen::pattern_kind::pan);
    qel_enc_config config = base_config(96, 64, 20);
    config.lookahead_frames = 0;
    std::vector<long> flags(4, 0);
    flags[2] = no_refs;
    EXPECT_EQ(encode_and_check(config, clip, 4, flags, {QEL_DL_BEST_QUALITY, 0}).frames, 4);
  }
  // Error resilience: every frame says so (and so saves no probabilities),
  // and still decodes to the encoder's references.
  {
    clip_source clip(96, 64, qel_clipgen::pattern_kind::pan, 0);
    qel_enc_config config = base_config(96, 64, 20);
    config.resilience_flags = QEL_RESILIENCE_DEFAULT;
    const run_result r = encode_and_check(config, clip, 8);
    ASSERT_EQ(r.frames, 8);
    EXPECT_EQ(r.hidden, 0) << "no hidden frame whose loss would break a stretch";
    qel::vp9::frame_header h = qel::vp9::start_next_header(qel::vp9::frame_header{});
    for (int i = 1; i < 8; ++i) {
      size_t bytes = 0;
      std::string detail;
      ASSERT_EQ(qel::vp9::parse_uncompressed_header(r.packets[i].data(), r.packets[i].size(), {}, &h, &bytes, &detail),
                QEL_CODEC_OK)
          << detail;
      EXPECT_TRUE(h.error_resilient_mode) << i;
      h = qel::vp9::start_next_header(h);
    }
  }
  // Without flags the periodic refresh does replace the golden frame.
  clip_source clip(96, 64, qel_clipgen::pattern_kind::pan);
  qel_enc_config config = base_config(96, 64, 20);
  config.lookahead_frames = 0;
  const run_result r = encode_and_check(config, clip, 17);
  ASSERT_EQ(r.frames, 17);
  EXPECT_NE(r.slot_digest[16][1], r.slot_digest[15][1]);
}

// Scene cuts start key frames (the look-ahead sees them coming, and no
// alternate reference stretch spans one); one sooner than the key-frame
// interval's minimum after the last key frame is coded as an inter frame.
TEST(Vp9EncoderKeyFrames, SceneCutsStartKeyFrames) {
  const struct {
    unsigned int min_interval;
    std::vector<int> keys;
  } cases[] = {{0, {0, 12, 24}}, {13, {0, 24}}};
  for (const auto &t : cases) {
    SCOPED_TRACE("minimum interval " + std::to_string(t.min_interval));
    clip_source clip(96, 64, qel_clipgen::pattern_kind::pan, 3, 12);
    qel_enc_config config = base_config(96, 64, 20);
    config.keyframe_min_interval = t.min_interval;
    const run_result r = encode_and_check(config, clip, 30);
    ASSERT_EQ(r.frames, 30);
    std::vector<int> keys;
    for (int i = 0; i < r.frames; ++i)
      if (r.packet_flags[i] & QEL_FRAME_IS_KEY) keys.push_back(i);
    EXPECT_EQ(keys, t.keys);
  }
}

// Error resilience switched on by a new configuration while an alternate
// reference from a future picture serves the frames being coded: those
// frames still predict from it, but a decoder takes every reference of an
// error-resilient frame as pointing the same way.
TEST(Vp9EncoderFrameFlags, ErrorResilienceFromWithinAnAlternateReferenceStretch) {
  const int width = 96, height = 64, frames = 16;
  clip_source clip(width, height, qel_clipgen::pattern_kind::pan, 0);
  qel_enc_config config = base_config(width, height, 20);
  config.lookahead_frames = 6;
  codec_pair c;
  ASSERT_EQ(qel_codec_enc_init_ver(&c.encoder, qel_codec_vp9_cx(), &config, 0, QEL_ENCODER_ABI_VERSION), QEL_CODEC_OK);
  ASSERT_EQ(qel_codec_dec_init_ver(&c.decoder, qel_codec_vp9_dx(), nullptr, 0, QEL_DECODER_ABI_VERSION), QEL_CODEC_OK);
  int shown = 0, hidden = 0;
  for (int i = 0; i < frames + 8; ++i) {
    if (i == 9) {
      EXPECT_GT(hidden, 0) << "an alternate reference before the change";
      config.resilience_flags = QEL_RESILIENCE_DEFAULT;
      ASSERT_EQ(qel_codec_enc_config_set(&c.encoder, &config), QEL_CODEC_OK);
    }
    ASSERT_EQ(qel_codec_encode(&c.encoder, i < frames ? clip.frame(i) : nullptr, i, 1, 0, QEL_DL_GOOD_QUALITY),
              QEL_CODEC_OK);
    const void *iter = nullptr;
    while (const qel_packet *p = qel_codec_get_cx_data(&c.encoder, &iter)) {
      hidden += frames_in_packet(*p) - 1;
      ASSERT_EQ(qel_codec_decode(&c.decoder, static_cast<const uint8_t *>(p->buf), static_cast<unsigned>(p->size),
                                 nullptr, 0),
                QEL_CODEC_OK)
          << "picture " << shown << ": " << qel_codec_error_detail(&c.decoder);
      const void *diter = nullptr;
      while (qel_codec_get_frame(&c.decoder, &diter)) ++shown;
    }
  }
  EXPECT_EQ(shown, frames);
}

// Asked for at initialisation, a quality packet follows each frame packet
// and measures the picture a decoder shows for it (a still picture, so
// that an alternate reference comes in between).
TEST(Vp9EncoderQuality, QualityPacketsMeasureTheShownPictures) {
  clip_source clip(96, 64, qel_clipgen::pattern_kind::pan, 0);
  qel_enc_config config = base_config(96, 64, 20);
  const run_result r = encode_and_check(config, clip, 12, {}, {}, {}, QEL_CODEC_USE_PSNR);
  ASSERT_EQ(r.frames, 12);
  EXPECT_GT(r.hidden, 0) << "an alternate reference among them";
  ASSERT_EQ(r.quality.size(), 12u);
  for (int i = 0; i < 12; ++i) {
    const qel_packet &q = r.quality[i];
    EXPECT_EQ(q.samples[1], 96u * 64u);
    EXPECT_EQ(q.samples[0], 96u * 64u * 3 / 2);
    EXPECT_NEAR(q.psnr[1], r.shown_psnr[i], 1e-9) << "picture " << i;
  }
}

}  // namespace

namespace {

// The finest quantizer index among the frames of a packet (a hidden
// alternate reference is coded finer than the shown frame after it).
int vp9_packet_qindex(const std::vector<uint8_t> &data) {
  std::vector<std::pair<size_t, size_t>> frames;  // offset, size
  const uint8_t m = data.empty() ? 0 : data.back();
  const size_t count = (m & 7) + 1, width = ((m >> 3) & 3) + 1, index = 2 + width * count;
  if ((m & 0xe0) == 0xc0 && data.size() >= index && data[data.size() - index] == m) {
    size_t offset = 0;
    for (size_t f = 0; f < count; ++f) {
      size_t size = 0;
      for (size_t b = 0; b < width; ++b) size |= size_t{data[data.size() - index + 1 + f * width + b]} << (8 * b);
      frames.emplace_back(offset, size);
      offset += size;
    }
  } else {
    frames.emplace_back(0, data.size());
  }
  int finest = 256;
  for (const auto &[offset, size] : frames) {
    qel::vp9::frame_header h = qel::vp9::start_next_header(qel::vp9::frame_header{});
    size_t bytes = 0;
    std::string detail;
    if (offset + size > data.size() ||
        qel::vp9::parse_uncompressed_header(data.data() + offset, size, {}, &h, &bytes, &detail) != QEL_CODEC_OK)
      return -1;
    finest = std::min<int>(finest, h.quant.base_q_idx);
  }
  return finest;
}

std::vector<vp8_rate_test::packet_record> as_records(const run_result &r) {
  std::vector<vp8_rate_test::packet_record> records(r.packets.size());
  for (size_t i = 0; i < r.packets.size(); ++i) {
    records[i].data = r.packets[i];
    records[i].pts = static_cast<int64_t>(i);
  }
  return records;
}

// Ten seconds of a camera-like pan (a natural-looking texture moving a few
// samples a frame, with a little noise): CBR holds its rate within 5%,
// VBR within 10%, at rates that code it well and poorly.
TEST(Vp9EncoderRate, TenSecondsOfAPanHoldTheRate) {
  const struct {
    int rate_mode;
    unsigned int kbps;
    double tolerance;
  } cases[] = {
      {QEL_RATE_CBR, 100, 0.05}, {QEL_RATE_CBR, 300, 0.05}, {QEL_RATE_VBR, 200, 0.10},
  };
  for (const auto &t : cases) {
    SCOPED_TRACE(std::to_string(t.kbps) + " kbit/s, mode " + std::to_string(t.rate_mode));
    clip_source clip(160, 112, qel_clipgen::pattern_kind::pan, 3);
    clip.settings.noise = 2;
    qel_enc_config config = base_config(160, 112, 0);
    config.rate_mode = t.rate_mode;
    config.bitrate_kbps = t.kbps;
    const run_result r = encode_and_check(config, clip, 300, {}, {QEL_DL_GOOD_QUALITY, 4});
    ASSERT_EQ(r.frames, 300);
    const double kbps = r.bytes * 8.0 * 30 / 300 / 1000;
    EXPECT_NEAR(kbps / t.kbps, 1.0, t.tolerance) << kbps;
  }
}

// At a rate the content cannot reach (heavy noise, scene cuts every eight
// frames), CBR may run the decoder's buffer below empty only with frames
// at the coarsest allowed quantizer: the first key frame, the frames at
// the cuts (inter frames too, where the interval keeps key frames out) and
// those after them included, with and without a limit on intra frames.
TEST(Vp9EncoderRate, CbrRunsTheBufferDryOnlyAtTheCoarsestQuantizer) {
  const struct {
    const char *what;
    int noise, scene_cut;
    unsigned int kbps, min_key_interval, intra_percent;
    bool cuts_are_key_frames;  // noise that hides the cuts makes them none
  } cases[] = {
      {"a noisy first key frame", 64, 0, 40, 0, 0, false},
      {"cuts in noisy texture", 64, 8, 40, 0, 0, false},
      {"cuts under a tight intra limit", 64, 8, 60, 0, 300, false},
      {"cuts to key frames", 12, 8, 20, 0, 0, true},
      {"cuts within the key-frame interval", 12, 8, 20, 3000, 0, false},
  };
  for (const auto &t : cases) {
    SCOPED_TRACE(t.what);
    clip_source clip(176, 144, qel_clipgen::pattern_kind::pan, 4, t.scene_cut);
    clip.settings.noise = t.noise;
    qel_enc_config config = base_config(176, 144, 0);
    config.rate_mode = QEL_RATE_CBR;
    config.bitrate_kbps = t.kbps;
    config.quantizer_min = 2;
    config.quantizer_max = 56;
    config.buffer_ms = 1000;
    config.buffer_initial_ms = config.buffer_optimal_ms = 600;
    config.keyframe_min_interval = t.min_key_interval;
    const run_result r = encode_and_check(config, clip, 32, {}, {QEL_DL_GOOD_QUALITY, 4},
                                          {{CTRL_SET_MAX_INTRA_BITRATE_PCT, int(t.intra_percent)}});
    ASSERT_EQ(r.frames, 32);
    for (int i = 8; i < 32; i += 8) EXPECT_EQ((r.packet_flags[i] & QEL_FRAME_IS_KEY) != 0, t.cuts_are_key_frames) << i;
    const std::vector<vp8_rate_test::packet_record> records = as_records(r);
    std::vector<const vp8_rate_test::packet_record *> frames;
    for (const auto &p : records) frames.push_back(&p);
    vp8_rate_test::bucket_settings bucket;
    bucket.kbps = t.kbps;
    bucket.coarsest_qindex = (56 * 255 + 31) / 63;
    const vp8_rate_test::bucket_report b = vp8_rate_test::replay_bucket(frames, bucket, vp9_packet_qindex);
    EXPECT_EQ(b.finer_below_empty, 0) << b.first_fault;
    int coarsest = 0;
    for (const auto &p : r.packets) coarsest += vp9_packet_qindex(p) >= bucket.coarsest_qindex;
    EXPECT_GT(coarsest, 0) << "the target is out of reach";
  }
}

// The maximum intra rate caps the first key frame; the periodic golden
// refresh (every 16th frame) takes a larger share with the CBR golden boost,
// and with frame-periodic boost in VBR.
TEST(Vp9EncoderRate, IntraLimitCapsKeyFramesAndBoostsRaiseGoldenFrames) {
  const auto run = [](int rate_mode, const std::vector<encoder_control> &controls) {
    clip_source clip(176, 144, qel_clipgen::pattern_kind::pan, 3);
    clip.settings.noise = 1;
    qel_enc_config config = base_config(176, 144, 0);
    config.rate_mode = rate_mode;
    config.bitrate_kbps = 300;
    config.buffer_ms = 1000;
    config.buffer_initial_ms = config.buffer_optimal_ms = 600;
    return encode_and_check(config, clip, 20, {}, {QEL_DL_GOOD_QUALITY, 4}, controls);
  };
  // The golden frame against the four before it.
  const auto golden_share = [](const run_result &r) {
    double around = 0;
    for (int i = 12; i < 16; ++i) around += r.packets[i].size();
    return r.packets[16].size() / (around / 4);
  };
  const run_result free_key = run(QEL_RATE_CBR, {});
  const run_result capped_key = run(QEL_RATE_CBR, {{CTRL_SET_MAX_INTRA_BITRATE_PCT, 150}});
  ASSERT_EQ(free_key.frames, 20);
  ASSERT_EQ(capped_key.frames, 20);
  const double average_frame = 300000.0 / 30 / 8;  // bytes
  EXPECT_LT(capped_key.packets[0].size(), free_key.packets[0].size());
  // 150 percent of the average frame, with the slack of the quantizer's guess.
  EXPECT_LT(capped_key.packets[0].size(), 2.5 * average_frame) << capped_key.packets[0].size();
  const run_result golden_cbr = run(QEL_RATE_CBR, {{CTRL_SET_GOLDEN_CBR_BOOST_PCT, 300}});
  EXPECT_GT(golden_share(golden_cbr), 1.5 * golden_share(free_key))
      << golden_share(golden_cbr) << " against " << golden_share(free_key);
  const run_result plain_vbr = run(QEL_RATE_VBR, {});
  const run_result periodic_vbr = run(QEL_RATE_VBR, {{CTRL_SET_FRAME_PERIODIC_BOOST, 1}});
  EXPECT_GT(golden_share(periodic_vbr), 1.1 * golden_share(plain_vbr))
      << golden_share(periodic_vbr) << " against " << golden_share(plain_vbr);
}

// Noise at a rate it can hardly be coded at: with a drop threshold CBR
// drops frames (no packet for them, and the pictures of the others keep
// their times) while the buffer is low, and so holds the rate that the
// coarsest quantizer alone overshoots; never a second of frames in a row.
TEST(Vp9EncoderRate, FramesDropOnlyBelowTheThresholdAndTheRateHolds) {
  constexpr int frames = 90;
  constexpr double target = 300;
  for (unsigned int threshold : {0u, 60u}) {
    SCOPED_TRACE(threshold);
    clip_source clip(96, 64, qel_clipgen::pattern_kind::noise);
    qel_enc_config config = base_config(96, 64, 0);
    config.rate_mode = QEL_RATE_CBR;
    config.bitrate_kbps = unsigned(target);
    config.drop_threshold = threshold;
    config.buffer_ms = 1000;
    config.buffer_initial_ms = config.buffer_optimal_ms = 600;
    config.lookahead_frames = 0;
    codec_pair c;
    ASSERT_EQ(qel_codec_enc_init_ver(&c.encoder, qel_codec_vp9_cx(), &config, 0, QEL_ENCODER_ABI_VERSION), QEL_CODEC_OK);
    ASSERT_EQ(qel_codec_dec_init_ver(&c.decoder, qel_codec_vp9_dx(), nullptr, 0, QEL_DECODER_ABI_VERSION), QEL_CODEC_OK);
    size_t bytes = 0;
    int coded = 0, longest_gap = 0;
    int64_t last_pts = -1;
    for (int i = 0; i <= frames; ++i) {
      ASSERT_EQ(qel_codec_encode(&c.encoder, i < frames ? clip.frame(i) : nullptr, i, 1, 0, QEL_DL_GOOD_QUALITY),
                QEL_CODEC_OK);
      const void *iter = nullptr;
      while (const qel_packet *p = qel_codec_get_cx_data(&c.encoder, &iter)) {
        ASSERT_GT(p->pts, last_pts);
        longest_gap = std::max<int>(longest_gap, static_cast<int>(p->pts - last_pts - 1));
        last_pts = p->pts;
        bytes += p->size;
        ++coded;
        EXPECT_EQ(qel_codec_decode(&c.decoder, static_cast<const uint8_t *>(p->buf), static_cast<unsigned int>(p->size),
                                   nullptr, 0),
                  QEL_CODEC_OK);
      }
    }
    const double kbps = bytes * 8.0 * 30 / frames / 1000;
    if (threshold == 0) {
      EXPECT_EQ(coded, frames);
      EXPECT_GT(kbps, 1.15 * target);
    } else {
      EXPECT_LT(coded, frames - 5);
      EXPECT_GT(coded, frames / 3);
      EXPECT_LT(longest_gap, 30);
      EXPECT_NEAR(kbps / target, 1.0, 0.1) << kbps;
    }
  }
}

// An active map applies from the next picture given on, however many
// pictures the look-ahead holds: with every block inactive from picture 5
// and active again from picture 10, pictures 5 to 9 show picture 4 again
// and picture 10 moves on.
TEST(Vp9EncoderActiveMap, TheMapFollowsThePicturesThroughTheLookAhead) {
  for (unsigned int lookahead : {0u, 25u}) {
    SCOPED_TRACE("look-ahead " + std::to_string(lookahead));
    clip_source clip(64, 48, qel_clipgen::pattern_kind::pan, 3);
    qel_enc_config config = base_config(64, 48, 20);
    config.lookahead_frames = lookahead;
    codec_pair c;
    ASSERT_EQ(qel_codec_enc_init_ver(&c.encoder, qel_codec_vp9_cx(), &config, 0, QEL_ENCODER_ABI_VERSION), QEL_CODEC_OK);
    ASSERT_EQ(qel_codec_dec_init_ver(&c.decoder, qel_codec_vp9_dx(), nullptr, 0, QEL_DECODER_ABI_VERSION), QEL_CODEC_OK);
    unsigned char inactive[3 * 4] = {};
    std::vector<uint64_t> shown;
    for (int i = 0; i < 16; ++i) {
      if (i == 5) {
        qel_active_map map{inactive, 3, 4};
        ASSERT_EQ(qel_codec_control_(&c.encoder, CTRL_SET_ACTIVE_MAP, &map), QEL_CODEC_OK);
      }
      if (i == 10) {
        qel_active_map all{nullptr, 3, 4};
        ASSERT_EQ(qel_codec_control_(&c.encoder, CTRL_SET_ACTIVE_MAP, &all), QEL_CODEC_OK);
      }
      ASSERT_EQ(qel_codec_encode(&c.encoder, i < 15 ? clip.frame(i) : nullptr, i, 1, 0, QEL_DL_GOOD_QUALITY), QEL_CODEC_OK);
      const void *iter = nullptr;
      while (const qel_packet *p = qel_codec_get_cx_data(&c.encoder, &iter)) {
        ASSERT_EQ(qel_codec_decode(&c.decoder, static_cast<const uint8_t *>(p->buf), static_cast<unsigned int>(p->size),
                                   nullptr, 0),
                  QEL_CODEC_OK);
        const void *diter = nullptr;
        const qel_image *picture = qel_codec_get_frame(&c.decoder, &diter);
        ASSERT_NE(picture, nullptr);
        shown.push_back(picture_digest(*picture));
      }
    }
    ASSERT_EQ(shown.size(), 15u);
    for (int i = 1; i < 15; ++i)
      EXPECT_EQ(shown[i] == shown[i - 1], i >= 5 && i < 10) << "picture " << i;
  }
}

}  // namespace

namespace {

// A copy of a picture's visible samples into a fresh I420 image.
void copy_picture(const qel_image &from, qel_image *to) {
  qel_img_alloc(to, QEL_IMG_FMT_I420, from.display_width, from.display_height, 16);
  for (int p = 0; p < 3; ++p) {
    const unsigned w = p ? (from.display_width + 1) / 2 : from.display_width;
    const unsigned h = p ? (from.display_height + 1) / 2 : from.display_height;
    for (unsigned y = 0; y < h; ++y) std::memcpy(to->plane[p] + y * to->pitch[p], from.plane[p] + y * from.pitch[p], w);
  }
}

// A picture given for the last-frame reference replaces it at once in the
// encoder as in a decoder given the same picture, so both keep the same
// references, with or without pictures held in the look-ahead; the next
// frame predicts from it (given its own picture, it costs next to
// nothing). Bad arguments are refused with a reason.
TEST(Vp9EncoderReference, AGivenPictureReplacesTheReferenceOnBothSides) {
  for (unsigned int lookahead : {0u, 3u}) {
    SCOPED_TRACE("look-ahead " + std::to_string(lookahead));
    clip_source clip(64, 48, qel_clipgen::pattern_kind::pan, 3), same(64, 48, qel_clipgen::pattern_kind::pan, 3);
    qel_enc_config config = base_config(64, 48, 20);
    config.lookahead_frames = lookahead;
    codec_pair c;
    ASSERT_EQ(qel_codec_enc_init_ver(&c.encoder, qel_codec_vp9_cx(), &config, 0, QEL_ENCODER_ABI_VERSION), QEL_CODEC_OK);
    ASSERT_EQ(qel_codec_control_(&c.encoder, CTRL_SET_AUTO_ALT_REF, 0), QEL_CODEC_OK);
    ASSERT_EQ(qel_codec_dec_init_ver(&c.decoder, qel_codec_vp9_dx(), nullptr, 0, QEL_DECODER_ABI_VERSION), QEL_CODEC_OK);
    qel_reference_frame given{};
    given.frame_type = QEL_LAST_FRAME;
    copy_picture(*clip.frame(0), &given.image);
    EXPECT_EQ(qel_codec_control_(&c.encoder, CTRL_SET_REFERENCE, &given), QEL_CODEC_INVALID_PARAM);
    EXPECT_STREQ(qel_codec_error_detail(&c.encoder), "reference slot 0 holds no picture to replace");
    std::vector<size_t> sizes;
    int frames_out = 0;
    for (int i = 0; i <= 12 + static_cast<int>(lookahead); ++i) {
      const qel_image *picture = i < 12 ? clip.frame(i) : nullptr;
      if (frames_out == 5) {
        // What the next frame to come out shows, as the last reference.
        qel_img_free(&given.image);
        copy_picture(*same.frame(5), &given.image);
        ASSERT_EQ(qel_codec_control_(&c.encoder, CTRL_SET_REFERENCE, &given), QEL_CODEC_OK)
            << qel_codec_error_detail(&c.encoder);
        ASSERT_EQ(qel_codec_control_(&c.decoder, CTRL_SET_REFERENCE, &given), QEL_CODEC_OK);
        qel_vp9_reference now{};
        ASSERT_EQ(qel_codec_control_(&c.encoder, CTRL_GET_VP9_REFERENCE, &now), QEL_CODEC_OK);
        EXPECT_EQ(qel_test::first_difference(now.image, given.image), "");
      }
      ASSERT_EQ(qel_codec_encode(&c.encoder, picture, i, 1, 0, QEL_DL_GOOD_QUALITY), QEL_CODEC_OK);
      const void *iter = nullptr;
      bool any = false;
      while (const qel_packet *p = qel_codec_get_cx_data(&c.encoder, &iter)) {
        if (p->kind != QEL_PACKET_FRAME) continue;
        any = true;
        sizes.push_back(p->size);
        ++frames_out;
        ASSERT_EQ(qel_codec_decode(&c.decoder, static_cast<const uint8_t *>(p->buf), static_cast<unsigned int>(p->size),
                                   nullptr, 0),
                  QEL_CODEC_OK);
      }
      if (!any) continue;
      for (int slot = 0; slot < 3; ++slot) {
        qel_vp9_reference ours{}, theirs{};
        ours.reference_index = theirs.reference_index = slot;
        ASSERT_EQ(qel_codec_control_(&c.encoder, CTRL_GET_VP9_REFERENCE, &ours), QEL_CODEC_OK);
        ASSERT_EQ(qel_codec_control_(&c.decoder, CTRL_GET_VP9_REFERENCE, &theirs), QEL_CODEC_OK);
        EXPECT_EQ(qel_test::first_difference(ours.image, theirs.image), "") << "after frame " << frames_out - 1 << ", slot " << slot;
      }
    }
    ASSERT_EQ(sizes.size(), 12u);
    if (lookahead == 0) {
      EXPECT_LT(sizes[5] * 3, sizes[4]) << "frame 5 predicts from its own picture";
    }
    // A picture of another size or for no reference is refused.
    qel_img_free(&given.image);
    copy_picture(*clip.frame(0), &given.image);
    given.image.display_width = 32;
    EXPECT_EQ(qel_codec_control_(&c.encoder, CTRL_SET_REFERENCE, &given), QEL_CODEC_INVALID_PARAM);
    EXPECT_STREQ(qel_codec_error_detail(&c.encoder), "the reference picture is 32x48, the slot's is 64x48");
    given.image.display_width = 64;
    qel_img_free(&given.image);
  }
}

}  // namespace

namespace {

// Lossless coding shows every source picture exactly, at any deadline and
// speed, rate mode and target, with hidden alternate references in
// between and at sizes that end inside blocks.
TEST(Vp9EncoderLossless, EveryPictureDecodesToItsSource) {
  using qel_clipgen::pattern_kind;
  const struct {
    const char *what;
    int width, height;
    pattern_kind pattern;
    speed_choice speed;
    int rate_mode;
    unsigned int lookahead;
  } cases[] = {
      {"good quality, pan", 96, 64, pattern_kind::pan, {QEL_DL_GOOD_QUALITY, 0}, QEL_RATE_Q, 0},
      {"best quality, noise", 40, 24, pattern_kind::noise, {QEL_DL_BEST_QUALITY, 0}, QEL_RATE_Q, 0},
      {"speed 4 VBR with alternate references", 33, 17, pattern_kind::flat, {QEL_DL_GOOD_QUALITY, 4},
       QEL_RATE_VBR, 25},
      {"real time speed 8 CBR", 72, 40, pattern_kind::gradient, {QEL_DL_REALTIME, 8}, QEL_RATE_CBR, 0},
      {"real time speed 9, noise", 64, 48, pattern_kind::noise, {QEL_DL_REALTIME, 9}, QEL_RATE_CBR, 0},
  };
  for (const auto &t : cases) {
    SCOPED_TRACE(t.what);
    clip_source clip(t.width, t.height, t.pattern);
    qel_enc_config config = base_config(t.width, t.height, 1);
    config.rate_mode = t.rate_mode;
    config.bitrate_kbps = 50;  // far below what lossless pictures take
    config.lookahead_frames = t.lookahead;
    const int frames = 10;
    const run_result r = encode_and_check(config, clip, frames, {}, t.speed, {{CTRL_SET_LOSSLESS, 1}});
    ASSERT_EQ(r.frames, frames);
    for (int i = 0; i < frames; ++i) {
      EXPECT_EQ(r.shown_digest[i], picture_digest(*clip.frame(i))) << "picture " << i;
      EXPECT_EQ(vp9_packet_qindex(r.packets[i]), 0) << "picture " << i;
    }
    if (t.lookahead > 0) {
      EXPECT_GT(r.hidden, 0) << "alternate references come in between";
    }
  }
}

}  // namespace

namespace {

// Inter blocks whose prediction is within the static threshold are coded
// without residual: with a threshold above any block's error the inter
// frames carry next to no residual, and still decode as the encoder
// reconstructs them, with the full search and the fast real-time one.
TEST(Vp9EncoderStaticThreshold, StaticBlocksCarryNoResidual) {
  for (speed_choice speed : {speed_choice{QEL_DL_GOOD_QUALITY, 0}, speed_choice{QEL_DL_REALTIME, 8}}) {
    SCOPED_TRACE("cpu used " + std::to_string(speed.cpu_used));
    clip_source clip(96, 64, qel_clipgen::pattern_kind::pan, 2);
    clip.settings.noise = 3;
    qel_enc_config config = base_config(96, 64, 10);
    const int frames = 8;
    const run_result plain = encode_and_check(config, clip, frames, {}, speed);
    const run_result still = encode_and_check(config, clip, frames, {}, speed, {{CTRL_SET_STATIC_THRESHOLD, 1 << 30}});
    ASSERT_EQ(plain.frames, frames);
    ASSERT_EQ(still.frames, frames);
    EXPECT_EQ(still.packets[0], plain.packets[0]) << "key frames have no static blocks";
    size_t plain_inter = 0, still_inter = 0;
    for (int i = 1; i < frames; ++i) {
      plain_inter += plain.packets[i].size();
      still_inter += still.packets[i].size();
    }
    EXPECT_LT(still_inter * 3, plain_inter);
  }
}

// Controls of features the encoder lacks so far take their value 0 (off,
// the stream as it is) and refuse the others with a reason; with one layer
// there is no layer below to predict from, and every frame is in layer 0.
TEST(Vp9EncoderControls, OffValuesAreAcceptedOthersRefused) {
  qel_enc_config config = base_config(64, 48, 10);
  qel_codec_ctx ctx{};
  ASSERT_EQ(qel_codec_enc_init_ver(&ctx, qel_codec_vp9_cx(), &config, 0, QEL_ENCODER_ABI_VERSION), QEL_CODEC_OK);
  const struct {
    int id, value;
    qel_codec_err_t status;
    const char *detail;
  } cases[] = {
      {CTRL_SET_AQ_MODE, 0, QEL_CODEC_OK, nullptr},
      {CTRL_SET_AQ_MODE, 1, QEL_CODEC_INCAPABLE,
       "adaptive quantisation mode 1 is not supported by the VP9 encoder yet (0 off or 3 cyclic refresh)"},
      {CTRL_SET_TUNE_CONTENT, 0, QEL_CODEC_OK, nullptr},
      {CTRL_SET_TUNE_CONTENT, 1, QEL_CODEC_INCAPABLE,
       "content tuning (CTRL_SET_TUNE_CONTENT 1: 1 screen, 2 film) is not supported by the VP9 encoder yet (0, off, "
       "only)"},
      {CTRL_SET_SVC_INTER_LAYER_PRED, 2, QEL_CODEC_OK, nullptr},
      {CTRL_SET_STATIC_THRESHOLD, 1, QEL_CODEC_OK, nullptr},
      {CTRL_SET_LOSSLESS, 0, QEL_CODEC_OK, nullptr},
  };
  for (const auto &t : cases) {
    SCOPED_TRACE("control " + std::to_string(t.id) + " = " + std::to_string(t.value));
    EXPECT_EQ(qel_codec_control_(&ctx, t.id, t.value), t.status);
    if (t.detail) {
      EXPECT_STREQ(qel_codec_error_detail(&ctx), t.detail);
    }
  }
  qel_svc_layer_id id{};
  id.spatial_id = id.temporal_id = 5;
  EXPECT_EQ(qel_codec_control_(&ctx, CTRL_GET_SVC_LAYER_ID, &id), QEL_CODEC_OK);
  EXPECT_EQ(id.spatial_id, 0);
  EXPECT_EQ(id.temporal_id, 0);
  qel_codec_destroy(&ctx);
}

}  // namespace

namespace {

// Noise sensitivity denoises the pictures over time before they are
// coded: grain that changes from picture to picture costs fewer bits at
// the same quantizer, the pictures stay close to their sources, and every
// frame decodes as the encoder reconstructs it.
TEST(Vp9EncoderNoiseSensitivity, DenoisedPicturesCostFewerBits) {
  clip_source clip(96, 64, qel_clipgen::pattern_kind::gradient, 1);
  clip.settings.noise = 6;
  qel_enc_config config = base_config(96, 64, 8);
  const int frames = 8;
  const run_result plain = encode_and_check(config, clip, frames);
  const run_result denoised = encode_and_check(config, clip, frames, {}, {}, {{CTRL_SET_VP9_NOISE_SENSITIVITY, 4}});
  ASSERT_EQ(plain.frames, frames);
  ASSERT_EQ(denoised.frames, frames);
  EXPECT_EQ(denoised.packets[0], plain.packets[0]) << "the first picture has nothing to be denoised against";
  EXPECT_LT(denoised.bytes * 10, plain.bytes * 9);
  EXPECT_GT(denoised.min_psnr, 30);
}

}  // namespace

namespace {

struct coded_packet {
  int64_t pts;
  std::vector<uint8_t> bytes;
  bool operator==(const coded_packet &) const = default;
};

// Codes `frames` pictures of `clip` and flushes, with `controls` given
// after initialisation; the frame packets.
std::vector<coded_packet> code_packets(const qel_enc_config &config, clip_source &clip, int frames,
                                       const std::function<void(qel_codec_ctx *)> &controls) {
  std::vector<coded_packet> out;
  qel_codec_ctx encoder{};
  EXPECT_EQ(qel_codec_enc_init_ver(&encoder, qel_codec_vp9_cx(), &config, 0, QEL_ENCODER_ABI_VERSION), QEL_CODEC_OK);
  controls(&encoder);
  for (int i = 0; i <= frames; ++i) {
    EXPECT_EQ(qel_codec_encode(&encoder, i < frames ? clip.frame(i) : nullptr, i, 1, 0, QEL_DL_GOOD_QUALITY),
              QEL_CODEC_OK);
    const void *iter = nullptr;
    while (const qel_packet *p = qel_codec_get_cx_data(&encoder, &iter)) {
      const uint8_t *b = static_cast<const uint8_t *>(p->buf);
      if (p->kind == QEL_PACKET_FRAME) out.push_back({p->pts, std::vector<uint8_t>(b, b + p->size)});
    }
  }
  qel_codec_destroy(&encoder);
  return out;
}

int longest_gap(const std::vector<coded_packet> &packets) {
  int gap = 0;
  int64_t last = -1;
  for (const coded_packet &p : packets) {
    gap = std::max<int>(gap, static_cast<int>(p.pts - last - 1));
    last = p.pts;
  }
  return gap;
}

// The one layer's drop threshold (CTRL_SET_SVC_FRAME_DROP_LAYER) drops
// frames as the configuration's drop_threshold does, and its limit of
// frames dropped in a row holds; out-of-range values are refused.
TEST(Vp9EncoderLayerControls, FrameDropLayerActsAsTheDropThreshold) {
  constexpr int frames = 60;
  clip_source clip(96, 64, qel_clipgen::pattern_kind::noise);
  qel_enc_config config = base_config(96, 64, 0);
  config.rate_mode = QEL_RATE_CBR;
  config.bitrate_kbps = 200;
  config.buffer_ms = 1000;
  config.buffer_initial_ms = config.buffer_optimal_ms = 600;
  config.lookahead_frames = 0;
  const auto drop_layer = [](int threshold, int max_drops) {
    return [=](qel_codec_ctx *e) {
      qel_svc_frame_drop drop{};
      drop.drop_thresholds[0] = threshold;
      drop.drop_mode = 2;
      drop.max_consecutive_drops = max_drops;
      EXPECT_EQ(qel_codec_control_(e, CTRL_SET_SVC_FRAME_DROP_LAYER, &drop), QEL_CODEC_OK) << qel_codec_error_detail(e);
    };
  };
  qel_enc_config by_config = config;
  by_config.drop_threshold = 70;
  const std::vector<coded_packet> configured = code_packets(by_config, clip, frames, [](qel_codec_ctx *) {});
  const std::vector<coded_packet> controlled = code_packets(config, clip, frames, drop_layer(70, INT_MAX));
  EXPECT_LT(configured.size(), size_t{frames} - 5) << "frames are dropped";
  EXPECT_GT(longest_gap(configured), 1);
  EXPECT_TRUE(controlled == configured);
  const std::vector<coded_packet> one_at_a_time = code_packets(config, clip, frames, drop_layer(70, 1));
  EXPECT_LT(one_at_a_time.size(), size_t{frames});
  EXPECT_EQ(longest_gap(one_at_a_time), 1);
  qel_codec_ctx ctx{};
  ASSERT_EQ(qel_codec_enc_init_ver(&ctx, qel_codec_vp9_cx(), &config, 0, QEL_ENCODER_ABI_VERSION), QEL_CODEC_OK);
  qel_svc_frame_drop bad{};
  bad.drop_thresholds[0] = 101;
  EXPECT_EQ(qel_codec_control_(&ctx, CTRL_SET_SVC_FRAME_DROP_LAYER, &bad), QEL_CODEC_INVALID_PARAM);
  EXPECT_STREQ(qel_codec_error_detail(&ctx),
               "frame dropping below 101% of the buffer, at most 0 in a row: the threshold is 0 to 100 and the count "
               "not negative");
  qel_codec_destroy(&ctx);
}

// The one layer's quantizer bounds (CTRL_SET_SVC_PARAMETERS) code the
// stream the configuration's bounds would; a scaled layer and bounds out
// of order are refused.
TEST(Vp9EncoderLayerControls, LayerParametersBoundTheQuantizer) {
  constexpr int frames = 12;
  clip_source clip(96, 64, qel_clipgen::pattern_kind::pan);
  qel_enc_config config = base_config(96, 64, 0);
  config.rate_mode = QEL_RATE_VBR;
  config.bitrate_kbps = 400;
  qel_enc_config by_config = config;
  by_config.quantizer_min = 20;
  by_config.quantizer_max = 40;
  const std::vector<coded_packet> configured = code_packets(by_config, clip, frames, [](qel_codec_ctx *) {});
  const std::vector<coded_packet> plain = code_packets(config, clip, frames, [](qel_codec_ctx *) {});
  const auto layer = [](int low, int high, int scale_num) {
    qel_svc_extra_config p{};
    p.layer_quant_min[0] = low;
    p.layer_quant_max[0] = high;
    p.scale_num[0] = scale_num;
    p.scale_den[0] = 64;
    return p;
  };
  const std::vector<coded_packet> controlled = code_packets(config, clip, frames, [&](qel_codec_ctx *e) {
    qel_svc_extra_config p = layer(20, 40, 64);
    EXPECT_EQ(qel_codec_control_(e, CTRL_SET_SVC_PARAMETERS, &p), QEL_CODEC_OK) << qel_codec_error_detail(e);
  });
  EXPECT_FALSE(plain == configured) << "the bounds change the stream";
  EXPECT_TRUE(controlled == configured);
  qel_codec_ctx ctx{};
  ASSERT_EQ(qel_codec_enc_init_ver(&ctx, qel_codec_vp9_cx(), &config, 0, QEL_ENCODER_ABI_VERSION), QEL_CODEC_OK);
  qel_svc_extra_config scaled = layer(0, 0, 32), reversed = layer(40, 20, 64);
  EXPECT_EQ(qel_codec_control_(&ctx, CTRL_SET_SVC_PARAMETERS, &scaled), QEL_CODEC_INCAPABLE);
  EXPECT_STREQ(qel_codec_error_detail(&ctx),
               "a layer scaled by 32/64 needs spatial layers, which the VP9 encoder does not code yet (one layer only)");
  EXPECT_EQ(qel_codec_control_(&ctx, CTRL_SET_SVC_PARAMETERS, &reversed), QEL_CODEC_INVALID_PARAM);
  EXPECT_STREQ(qel_codec_error_detail(&ctx), "layer quantizer bounds 40 to 20: they lie within 0 to 63, the lower first");
  qel_codec_destroy(&ctx);
}

}  // namespace

namespace {

// The segmentation of a frame packet's last frame (the shown one).
qel::vp9::segmentation_params packet_segmentation(const std::vector<uint8_t> &data) {
  qel::vp9::frame_header h = qel::vp9::start_next_header(qel::vp9::frame_header{});
  size_t bytes = 0;
  std::string detail;
  EXPECT_EQ(qel::vp9::parse_uncompressed_header(data.data(), data.size(), {}, &h, &bytes, &detail), QEL_CODEC_OK)
      << detail;
  return h.segmentation;
}

// Cyclic refresh (adaptive quantisation mode 3) codes a tenth of the
// picture per inter frame in a segment of its own at a finer quantizer:
// at a fixed quantizer the real-time pictures come out finer for more
// bits, key frames are not segmented, every frame decodes as the encoder
// reconstructs it, with the active map's segments too, at every search.
TEST(Vp9EncoderCyclicRefresh, RefreshedBlocksAreCodedFiner) {
  for (speed_choice speed : {speed_choice{QEL_DL_GOOD_QUALITY, 0}, speed_choice{QEL_DL_REALTIME, 8}}) {
    SCOPED_TRACE("cpu used " + std::to_string(speed.cpu_used));
    clip_source clip(128, 96, qel_clipgen::pattern_kind::pan, 1);
    qel_enc_config config = base_config(128, 96, 40);
    const int frames = 12;
    const run_result plain = encode_and_check(config, clip, frames, {}, speed);
    const run_result refreshed = encode_and_check(config, clip, frames, {}, speed, {{CTRL_SET_AQ_MODE, 3}});
    ASSERT_EQ(refreshed.frames, frames);
    EXPECT_FALSE(packet_segmentation(refreshed.packets[0]).enabled);
    for (int i = 1; i < frames; ++i) {
      const qel::vp9::segmentation_params seg = packet_segmentation(refreshed.packets[i]);
      EXPECT_TRUE(seg.enabled) << "frame " << i;
    }
    // The full search weighs each block's bits at the frame's quantizer and
    // so leaves much of a refreshed block's residual out; the fast one
    // codes what the finer quantizer keeps.
    if (speed.deadline == QEL_DL_REALTIME) {
      EXPECT_GT(refreshed.psnr_sum, plain.psnr_sum + 0.1 * frames);
      EXPECT_GT(refreshed.bytes, plain.bytes);
    }
  }
  // With an active map besides.
  clip_source clip(64, 48, qel_clipgen::pattern_kind::pan, 2);
  qel_enc_config config = base_config(64, 48, 30);
  codec_pair c;
  ASSERT_EQ(qel_codec_enc_init_ver(&c.encoder, qel_codec_vp9_cx(), &config, 0, QEL_ENCODER_ABI_VERSION), QEL_CODEC_OK);
  ASSERT_EQ(qel_codec_control_(&c.encoder, CTRL_SET_AQ_MODE, 3), QEL_CODEC_OK);
  ASSERT_EQ(qel_codec_dec_init_ver(&c.decoder, qel_codec_vp9_dx(), nullptr, 0, QEL_DECODER_ABI_VERSION), QEL_CODEC_OK);
  unsigned char active[3 * 4] = {1, 0, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1};
  qel_active_map map{active, 3, 4};
  ASSERT_EQ(qel_codec_control_(&c.encoder, CTRL_SET_ACTIVE_MAP, &map), QEL_CODEC_OK);
  for (int i = 0; i <= 10; ++i) {
    ASSERT_EQ(qel_codec_encode(&c.encoder, i < 10 ? clip.frame(i) : nullptr, i, 1, 0, QEL_DL_GOOD_QUALITY), QEL_CODEC_OK);
    const void *iter = nullptr;
    bool any = false;
    while (const qel_packet *p = qel_codec_get_cx_data(&c.encoder, &iter)) {
      any = true;
      ASSERT_EQ(qel_codec_decode(&c.decoder, static_cast<const uint8_t *>(p->buf), static_cast<unsigned int>(p->size),
                                 nullptr, 0),
                QEL_CODEC_OK);
    }
    if (!any) continue;
    qel_vp9_reference ours{}, theirs{};
    ASSERT_EQ(qel_codec_control_(&c.encoder, CTRL_GET_VP9_REFERENCE, &ours), QEL_CODEC_OK);
    ASSERT_EQ(qel_codec_control_(&c.decoder, CTRL_GET_VP9_REFERENCE, &theirs), QEL_CODEC_OK);
    EXPECT_EQ(qel_test::first_difference(ours.image, theirs.image), "") << "picture " << i;
  }
}

}  // namespace
