// The VP8 encoder through the public interface: every frame it codes is
// decoded by the library's VP8 decoder, and the decoded picture must equal
// the encoder's own reconstruction exactly, over sizes (odd ones too),
// rate modes, deadlines and the encode flags the encoder honours.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/qel_codec.h"
#include "libqel6/api/context.h"
#include "libqel6/vp8/encoder/encoder_instance.h"
#include "tools/clipgen/clip_patterns.h"
#include "tests/support/clip_image.h"

namespace {

// A clip of generated pictures in a library-allocated image.
struct clip_source {
  qel_clipgen::clip_settings settings;
  // One image serves the whole clip. The struct owns its samples and frees them once, which is why
  // it is passed by reference.
  qel_image image{};
  explicit clip_source(int width, int height, qel_clipgen::pattern_kind kind, int motion = 3,
                       int noise = 0) {
    settings.width = width;
    settings.height = height;
    settings.pattern = kind;
    settings.motion = motion;
    settings.noise = noise;
    qel_img_alloc(&image, QEL_IMG_FMT_I420, width, height, 16);
  }
  ~clip_source() { qel_img_free(&image); }
  // Draws over the shared image, so the pointer from an earlier call shows the new picture after
  // this one. A picture must be encoded before the next is asked for.
  const qel_image *frame(int index) {
    EXPECT_TRUE(qel_test::fill_clip_image(settings, index, &image));
    return &image;
  }
};

// Releases both contexts on every way out of the check, the early returns included.
struct codec_pair {
  qel_codec_ctx encoder{};
  qel_codec_ctx decoder{};
  ~codec_pair() {
    qel_codec_destroy(&encoder);
    qel_codec_destroy(&decoder);
  }
};

// The first differing sample of a plane, as text, or empty when equal.
std::string compare_plane(const uint8_t *a, int a_stride, const uint8_t *b, int b_stride, int w,
                          int h, const char *name) {
  // Scans row by row, so the sample reported is the first in raster order. Each side has its own
  // stride, and just w by h samples are compared, never the padding.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (a[y * a_stride + x] != b[y * b_stride + x])
        return std::string(name) + " differs at (" + std::to_string(x) + ", " + std::to_string(y) +
               "): decoded " + std::to_string(a[y * a_stride + x]) + ", encoder " +
               std::to_string(b[y * b_stride + x]);
  // Callers take the empty string to mean equal.
  return {};
}

// Totals of one run. A run that stops early returns what it has so far, so callers compare the
// frame count with the number they asked for.
struct run_result {
  int frames = 0;
  int key_frames = 0;
  size_t bytes = 0;
  std::vector<uint32_t> packet_flags;
};

// Encodes `frames` pictures and checks each decoded picture against the
// encoder's reconstruction.
run_result encode_and_check(qel_enc_config config, clip_source &clip, int frames,
                            unsigned long deadline, int cpu_used = 0,
                            const std::vector<long> &frame_flags = {}) {
  // This function returns a value, and gtest's ASSERT macros need a void function. Hence the
  // pattern below: an EXPECT records the failure, then a plain if returns before a bad pointer is
  // used.
  run_result result;
  codec_pair c;
  EXPECT_EQ(qel_codec_enc_init_ver(&c.encoder, qel_codec_vp8_cx(), &config, 0,
                                   QEL_ENCODER_ABI_VERSION),
            QEL_CODEC_OK)
      << qel_codec_error_detail(&c.encoder);
  EXPECT_EQ(qel_codec_dec_init_ver(&c.decoder, qel_codec_vp8_dx(), nullptr, 0,
                                   QEL_DECODER_ABI_VERSION),
            QEL_CODEC_OK);
  // Zero means the control is not called at all and the encoder's default speed stands.
  if (cpu_used) {
    EXPECT_EQ(qel_codec_control_(&c.encoder, CTRL_SET_CPU_USED, cpu_used), QEL_CODEC_OK);
  }
  for (int i = 0; i < frames; ++i) {
    // The flag list may be shorter than the clip; pictures past its end get no flags.
    const long flags = i < static_cast<int>(frame_flags.size()) ? frame_flags[i] : 0;
    const qel_codec_err_t status = qel_codec_encode(&c.encoder, clip.frame(i), i, 1, flags, deadline);
    EXPECT_EQ(status, QEL_CODEC_OK) << qel_codec_error_detail(&c.encoder);
    if (status != QEL_CODEC_OK) return result;
    const void *iter = nullptr;
    const qel_packet *packet = qel_codec_get_cx_data(&c.encoder, &iter);
    EXPECT_NE(packet, nullptr);
    if (!packet) return result;
    EXPECT_EQ(packet->kind, QEL_PACKET_FRAME);
    EXPECT_EQ(packet->pts, i);
    EXPECT_EQ(qel_codec_get_cx_data(&c.encoder, &iter), nullptr) << "one packet per picture";
    result.frames += 1;
    // Adding the masked flag counts key frames because the key bit has the value 1.
    result.key_frames += packet->flags & QEL_FRAME_IS_KEY;
    result.bytes += packet->size;
    result.packet_flags.push_back(packet->flags);

    EXPECT_EQ(qel_codec_decode(&c.decoder, static_cast<const uint8_t *>(packet->buf),
                               static_cast<unsigned int>(packet->size), nullptr, 0),
              QEL_CODEC_OK)
        << "frame " << i << ": " << qel_codec_error_detail(&c.decoder);
    const void *diter = nullptr;
    const qel_image *decoded = qel_codec_get_frame(&c.decoder, &diter);
    EXPECT_NE(decoded, nullptr) << "frame " << i;
    if (!decoded) return result;
    // Reaches past the public interface for the encoder's own picture. It is read before the next
    // encode call, while it still belongs to the frame just decoded.
    const qel::vp8::frame_buffer *rec = qel::vp8::encoder_reconstruction(c.encoder.priv->encoder.get());
    EXPECT_NE(rec, nullptr);
    if (!rec) return result;
    // Chroma sizes round up, so odd pictures keep their last column and row: 33x17 has 17x9
    // chroma, and 1x1 has 1x1.
    const int w = config.frame_width, h = config.frame_height, cw = (w + 1) / 2, ch = (h + 1) / 2;
    EXPECT_EQ(int(decoded->display_width), w);
    EXPECT_EQ(int(decoded->display_height), h);
    std::string diff = compare_plane(decoded->plane[0], decoded->pitch[0], rec->y.origin, rec->y.stride, w, h, "Y");
    // Chroma is compared only while the planes before it match, so the message names the first
    // plane that differs.
    if (diff.empty())
      diff = compare_plane(decoded->plane[1], decoded->pitch[1], rec->u.origin, rec->u.stride, cw, ch, "U");
    if (diff.empty())
      diff = compare_plane(decoded->plane[2], decoded->pitch[2], rec->v.origin, rec->v.stride, cw, ch, "V");
    EXPECT_TRUE(diff.empty()) << "frame " << i << ": " << diff;
    // Later frames predict from this one and would differ as well, so the run stops at the first
    // mismatch.
    if (!diff.empty()) return result;
  }
  // A flush gives nothing more: the encoder holds no frame back.
  EXPECT_EQ(qel_codec_encode(&c.encoder, nullptr, frames, 1, 0, deadline), QEL_CODEC_OK);
  const void *iter = nullptr;
  EXPECT_EQ(qel_codec_get_cx_data(&c.encoder, &iter), nullptr);
  return result;
}

qel_enc_config base_config(int width, int height, int rate_mode, unsigned int kbps) {
  qel_enc_config config;
  qel_codec_enc_config_default(qel_codec_vp8_cx(), &config, 0);
  config.frame_width = width;
  config.frame_height = height;
  config.rate_mode = rate_mode;
  config.bitrate_kbps = kbps;
  return config;
}

TEST(Vp8EncoderRoundtrip, DecoderMatchesReconstruction) {
  using qel_clipgen::pattern_kind;
  // The sizes cover whole macroblocks (176x144), one sample over a macroblock edge both ways
  // (33x17, coded as 3x2 macroblocks) and the smallest picture, 1x1.
  const struct {
    int width, height;
    pattern_kind pattern;
    int rate_mode;
    unsigned int kbps;
    unsigned long deadline;
    int cpu_used;
    int frames;
  } cases[] = {
      {176, 144, pattern_kind::pan, QEL_RATE_VBR, 200, QEL_DL_GOOD_QUALITY, 0, 6},
      {176, 144, pattern_kind::gradient, QEL_RATE_CBR, 100, QEL_DL_REALTIME, 8, 6},
      {64, 48, pattern_kind::noise, QEL_RATE_CBR, 2000, QEL_DL_BEST_QUALITY, 0, 3},
      {33, 17, pattern_kind::pan, QEL_RATE_VBR, 300, QEL_DL_GOOD_QUALITY, 0, 4},
      {1, 1, pattern_kind::gradient, QEL_RATE_VBR, 50, QEL_DL_GOOD_QUALITY, 0, 3},
      {18, 35, pattern_kind::gradient, QEL_RATE_Q, 0, QEL_DL_REALTIME, 0, 4},
      {48, 32, pattern_kind::flat, QEL_RATE_CQ, 500, QEL_DL_GOOD_QUALITY, 2, 4},
  };
  for (const auto &t : cases) {
    SCOPED_TRACE(std::to_string(t.width) + "x" + std::to_string(t.height) + " mode " +
                 std::to_string(t.rate_mode) + " deadline " + std::to_string(t.deadline));
    clip_source clip(t.width, t.height, t.pattern);
    qel_enc_config config = base_config(t.width, t.height, t.rate_mode, t.kbps);
    // Set for every case, so that the rows with a quantizer-driven mode have a known level.
    config.cq_level = 20;
    const run_result r = encode_and_check(config, clip, t.frames, t.deadline, t.cpu_used);
    EXPECT_EQ(r.frames, t.frames);
    // The clips are at most 6 frames long, so no second key frame is due in any of them.
    EXPECT_EQ(r.key_frames, 1);
  }
}

TEST(Vp8EncoderRoundtrip, KeyFramesAndRestrictingFlags) {
  clip_source clip(80, 64, qel_clipgen::pattern_kind::pan);
  qel_enc_config config = base_config(80, 64, QEL_RATE_VBR, 300);
  // The count restarts at a forced key frame: with one at 3 the next is due at 7, not at 4 or 8,
  // and the one after, 11, lies past the end.
  config.keyframe_max_interval = 4;
  config.resilience_flags = QEL_RESILIENCE_DEFAULT;
  // One entry per picture. Picture 1 leaves the last-frame buffer alone, so picture 2 predicts
  // from an older one. Picture 5 may use no reference, yet must not become a key frame. Picture 6
  // keeps its entropy changes to itself, so the decoder has to go back to the earlier
  // probabilities for picture 7.
  const std::vector<long> flags = {0, EFLAG_NO_UPD_LAST, 0, EFLAG_FORCE_KEY, 0,
                                   EFLAG_NO_REF_LAST | EFLAG_NO_REF_GOLDEN | EFLAG_NO_REF_ALTREF,
                                   EFLAG_NO_UPD_ENTROPY | EFLAG_NO_UPD_GOLDEN | EFLAG_NO_UPD_ALTREF,
                                   0, 0, 0};
  const run_result r = encode_and_check(config, clip, 10, QEL_DL_GOOD_QUALITY, 0, flags);
  // An ASSERT, because the loop below reads ten entries of the packet flags and a shorter run
  // would not have them.
  ASSERT_EQ(r.frames, 10);
  // Key frames: the first, the forced one at 3, then every fourth after it.
  const std::vector<int> expected_keys = {1, 0, 0, 1, 0, 0, 0, 1, 0, 0};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(int(r.packet_flags[i] & QEL_FRAME_IS_KEY), expected_keys[i]) << i;
}

}  // namespace
