// Conformance of the VP9 encoder's streams: every picture the independent
// decoder shows is the one libqel6's decoder shows (which the encoder's
// tests hold equal to the encoder's reconstruction), over sizes, content,
// quantizers (eighth-sample vectors at the finer ones), key-frame
// intervals, deadlines and speeds, tile columns (decided on several
// threads, row by row), past the first golden refresh, and with hidden
// alternate references in superframes and blocks predicted from the
// average of the last frame and one, with contexts adapted after each
// frame or (frame-parallel decoding) kept as coded. The comparison runs only
// where an independent decoder is found (QEL_REFERENCE_DECODER, else
// ffmpeg on PATH); otherwise it is skipped and says why.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/qel_codec.h"
#include "formats/ivf.h"
#include "tests/support/clip_image.h"
#include "tests/support/process.h"
#include "tests/support/reference_decoder_check.h"
#include "tools/clipgen/clip_patterns.h"
#include "tools/conformance/frame_digests.h"
#include "tools/conformance/reference_decoder.h"

namespace {

struct stream_case {
  int width, height;
  qel_clipgen::pattern_kind pattern;
  unsigned int cq_level, key_interval;
  int frames;
  unsigned long deadline = QEL_DL_GOOD_QUALITY;
  int cpu_used = 0;
  int tile_columns = 0;  // log2
  unsigned int threads = 1;
  int motion = 4;  // 0: a still picture, whose stretches get alternate references
  int noise = 0;   // with a still picture: blocks that average two references
  unsigned int resilience = 0;
  bool frame_parallel = false;  // contexts saved without backward adaptation
};

// Encodes the case into an IVF file and returns libqel6's digest of every
// picture its decoder shows for it.
std::vector<std::string> encode_and_decode(const stream_case &c, const std::string &path) {
  std::vector<std::string> digests;
  qel_enc_config config;
  qel_codec_enc_config_default(qel_codec_vp9_cx(), &config, 0);
  config.frame_width = c.width;
  config.frame_height = c.height;
  config.rate_mode = QEL_RATE_Q;
  config.cq_level = c.cq_level;
  config.keyframe_max_interval = c.key_interval;
  config.thread_count = c.threads;
  config.resilience_flags = c.resilience;
  qel_codec_ctx encoder{}, decoder{};
  EXPECT_EQ(qel_codec_enc_init_ver(&encoder, qel_codec_vp9_cx(), &config, 0, QEL_ENCODER_ABI_VERSION), QEL_CODEC_OK);
  EXPECT_EQ(qel_codec_control_(&encoder, CTRL_SET_TILE_COLUMNS, c.tile_columns), QEL_CODEC_OK);
  EXPECT_EQ(qel_codec_control_(&encoder, CTRL_SET_ROW_MT, c.threads > 1 ? 1 : 0), QEL_CODEC_OK);
  EXPECT_EQ(qel_codec_dec_init_ver(&decoder, qel_codec_vp9_dx(), nullptr, 0, QEL_DECODER_ABI_VERSION), QEL_CODEC_OK);
  EXPECT_EQ(qel_codec_control_(&encoder, CTRL_SET_CPU_USED, c.cpu_used), QEL_CODEC_OK);
  EXPECT_EQ(qel_codec_control_(&encoder, CTRL_SET_FRAME_PARALLEL_DECODING, c.frame_parallel ? 1 : 0), QEL_CODEC_OK);
  video_info info{0x30395056, c.width, c.height, {1, 30}};
  QelVideoWriter *writer = open_video_writer(path.c_str(), CONTAINER_IVF, &info);
  EXPECT_NE(writer, nullptr);
  qel_clipgen::clip_settings settings;
  settings.width = c.width;
  settings.height = c.height;
  settings.pattern = c.pattern;
  settings.motion = c.motion;
  settings.noise = c.noise;
  qel_image image{};
  qel_img_alloc(&image, QEL_IMG_FMT_I420, c.width, c.height, 16);
  // The pictures, then flushes until the encoder has nothing left.
  for (int i = 0; writer && i < 2 * c.frames + 1; ++i) {
    const bool picture = i < c.frames;
    if (picture) {
      EXPECT_TRUE(qel_test::fill_clip_image(settings, i, &image));
    }
    EXPECT_EQ(qel_codec_encode(&encoder, picture ? &image : nullptr, i, 1, 0, c.deadline), QEL_CODEC_OK);
    const void *iter = nullptr;
    bool any = false;
    while (const qel_packet *p = qel_codec_get_cx_data(&encoder, &iter)) {
      any = true;
      EXPECT_EQ(write_video_frame(writer, p->buf, p->size, p->pts), 1);
      EXPECT_EQ(qel_codec_decode(&decoder, static_cast<const uint8_t *>(p->buf),
                                 static_cast<unsigned int>(p->size), nullptr, 0),
                QEL_CODEC_OK);
      const void *diter = nullptr;
      while (const qel_image *picture = qel_codec_get_frame(&decoder, &diter)) {
        picture_digest d;
        std::string error;
        EXPECT_TRUE(digest_visible_planes(*picture, &d, &error)) << error;
        digests.push_back(d.md5);
      }
    }
    if (!picture && !any) break;
  }
  close_video_writer(writer);
  qel_img_free(&image);
  qel_codec_destroy(&encoder);
  qel_codec_destroy(&decoder);
  return digests;
}

TEST(Vp9EncoderConformance, PicturesMatchTheIndependentDecoder) {
  std::string reference;
  QEL_FIND_REFERENCE_DECODER_OR_SKIP(&reference);
  using qel_clipgen::pattern_kind;
  const stream_case cases[] = {
      {352, 288, pattern_kind::pan, 12, 9999, 8},  {176, 144, pattern_kind::noise, 30, 3, 7},
      {130, 70, pattern_kind::pan, 1, 9999, 20}, {33, 17, pattern_kind::pan, 50, 2, 5},
      {1, 1, pattern_kind::flat, 20, 9999, 3},     {200, 72, pattern_kind::pan, 63, 9999, 5},
      {176, 144, pattern_kind::pan, 20, 9999, 6, QEL_DL_BEST_QUALITY, 0},
      {176, 144, pattern_kind::pan, 20, 9999, 6, QEL_DL_GOOD_QUALITY, 3},
      {176, 144, pattern_kind::pan, 20, 9999, 6, QEL_DL_GOOD_QUALITY, 5},
      {1100, 200, pattern_kind::pan, 16, 9999, 5, QEL_DL_GOOD_QUALITY, 0, 2, 4},
      {530, 136, pattern_kind::pan, 8, 9999, 5, QEL_DL_GOOD_QUALITY, 0, 1, 3},
      {96, 64, pattern_kind::pan, 20, 9999, 24, QEL_DL_GOOD_QUALITY, 0, 0, 1, 0},
      {176, 144, pattern_kind::pan, 20, 4, 8, QEL_DL_REALTIME, 5},
      {130, 70, pattern_kind::pan, 4, 9999, 8, QEL_DL_REALTIME, 7},
      {200, 72, pattern_kind::noise, 40, 9999, 5, QEL_DL_REALTIME, 8},
      {33, 17, pattern_kind::pan, 30, 9999, 5, QEL_DL_REALTIME, 9},
      {530, 136, pattern_kind::pan, 24, 9999, 5, QEL_DL_REALTIME, 8, 1, 3},
      {176, 144, pattern_kind::pan, 30, 9999, 20, QEL_DL_GOOD_QUALITY, 0, 0, 1, 0, 6},
      {176, 144, pattern_kind::pan, 30, 9999, 12, QEL_DL_GOOD_QUALITY, 0, 0, 1, 4, 0, QEL_RESILIENCE_DEFAULT},
      {176, 144, pattern_kind::pan, 30, 9999, 8, QEL_DL_GOOD_QUALITY, 0, 0, 1, 4, 0, 0, true},
  };
  const std::string dir = qel_test::make_temp_dir("vp9-encoder-conformance");
  int k = 0;
  for (const stream_case &c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " cq " + std::to_string(c.cq_level) +
                 " deadline " + std::to_string(c.deadline) + " speed " + std::to_string(c.cpu_used) +
                 " tile columns " + std::to_string(c.tile_columns));
    const std::string path = dir + "/stream" + std::to_string(k++) + ".ivf";
    const std::vector<std::string> ours = encode_and_decode(c, path);
    ASSERT_EQ(ours.size(), static_cast<size_t>(c.frames));
    std::vector<picture_digest> theirs;
    std::string messages, error;
    ASSERT_TRUE(reference_digests(reference, path, &theirs, &messages, &error)) << error;
    ASSERT_EQ(theirs.size(), ours.size());
    for (size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(ours[i], theirs[i].md5) << "picture " << i;
  }
}

}  // namespace
