// The VP8 encoder's side of the interface: what it refuses and how it says
// so, the input formats it takes, quality packets, reconfiguration, and the
// bitrate it holds over a clip through the public calls.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "common/qel_codec.h"
#include "tools/clipgen/clip_patterns.h"
#include "tests/support/clip_image.h"

namespace {

// Starts from the encoder's own defaults and overwrites just the frame size, so whatever a test
// does not set, the time base included, keeps its default value.
qel_enc_config config_for(int width, int height) {
  qel_enc_config config;
  qel_codec_enc_config_default(qel_codec_vp8_cx(), &config, 0);
  config.frame_width = width;
  config.frame_height = height;
  return config;
}

// Frees the encoder when it goes out of scope. A failed ASSERT returns from the test at once, and
// the destructor still runs then; it also runs on a context whose init was refused.
struct encoder_ctx {
  qel_codec_ctx ctx{};
  ~encoder_ctx() { qel_codec_destroy(&ctx); }
};

// Fills an image of any planar 8-bit format with generated content.
void fill(qel_image *image, int frame, int noise = 0) {
  // The picture size is read from the image itself, so the image must be allocated before this is
  // called.
  qel_clipgen::clip_settings s;
  s.noise = noise;
  s.width = image->display_width;
  s.height = image->display_height;
  qel_test::fill_clip_image(s, frame, image);
}

TEST(Vp8EncoderInterface, RefusesWhatItCannotDo) {
  const struct {
    const char *what;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*change)(qel_enc_config *);
    qel_codec_err_t status;
    const char *detail;
  } cases[] = {
      {"layer rates that fall",
       [](qel_enc_config *c) {
         // The rates are cumulative: layer 1's figure includes layer 0's, so 200 after 300 cannot
         // hold. The decimators fall from 2 to 1 as they should, which leaves the rates as the
         // thing to refuse.
         c->temporal_layer_count = 2;
         c->temporal_period = 2;
         c->temporal_decimator[0] = 2;
         c->temporal_decimator[1] = 1;
         c->temporal_pattern[1] = 1;
         c->temporal_layer_bitrate[0] = 300;
         c->temporal_layer_bitrate[1] = 200;
       },
       QEL_CODEC_INVALID_PARAM,
       "temporal_layer_bitrate[1] 200 kbit/s is below layer 0's 300 (the rates are cumulative)"},
      {"layers that add no frames",
       [](qel_enc_config *c) {
         // Here the rates rise properly, 100 to 200, but both decimators are 1: layer 0 already
         // takes every frame and layer 1 would have none to add.
         c->temporal_layer_count = 2;
         c->temporal_period = 2;
         c->temporal_decimator[0] = 1;
         c->temporal_decimator[1] = 1;
         c->temporal_pattern[1] = 1;
         c->temporal_layer_bitrate[0] = 100;
         c->temporal_layer_bitrate[1] = 200;
       },
       QEL_CODEC_INVALID_PARAM,
       "temporal_decimator[1] 1 is not below layer 0's 1 (each layer adds frames)"},
      {"last pass without whole statistics",
       [](qel_enc_config *c) {
         // Static, because the config keeps a pointer to these bytes and init reads them after the
         // lambda has returned. 100 bytes is one 96-byte record and 4 bytes over.
         static const char junk[100] = {};
         c->pass_mode = QEL_PASS_LAST;
         c->first_pass_stats = qel_fixed_buf{const_cast<char *>(junk), sizeof junk};
       },
       QEL_CODEC_INVALID_PARAM,
       "first-pass statistics of 100 bytes are not a whole number of 96-byte records"},
  };
  for (const auto &t : cases) {
    // Config and context are new for each case, so one case's change cannot reach the next.
    qel_enc_config config = config_for(64, 64);
    t.change(&config);
    encoder_ctx e;
    EXPECT_EQ(qel_codec_enc_init_ver(&e.ctx, qel_codec_vp8_cx(), &config, 0, QEL_ENCODER_ABI_VERSION),
              t.status)
        << t.what;
    // The detail is read from the context after init has failed, so a refused init must still
    // leave its message there.
    ASSERT_NE(qel_codec_error_detail(&e.ctx), nullptr) << t.what;
    EXPECT_STREQ(qel_codec_error_detail(&e.ctx), t.detail);
  }
}

TEST(Vp8EncoderInterface, SpeedAndPartitionControls) {
  qel_enc_config config = config_for(32, 32);
  encoder_ctx e;
  ASSERT_EQ(qel_codec_enc_init_ver(&e.ctx, qel_codec_vp8_cx(), &config, 0, QEL_ENCODER_ABI_VERSION),
            QEL_CODEC_OK);
  // Both controls are set between init and the first picture, so the one frame coded below is made
  // under them.
  EXPECT_EQ(qel_codec_control_(&e.ctx, CTRL_SET_CPU_USED, -5), QEL_CODEC_OK);
  // The value is a power of two's exponent: 2 gives 1 << 2 = 4 partitions. A 32x32 picture has two
  // macroblock rows, and rows are dealt to partitions in turn, so two of the four stay empty and
  // the decoder must accept that.
  EXPECT_EQ(qel_codec_control_(&e.ctx, CTRL_SET_TOKEN_PARTITIONS, 2), QEL_CODEC_OK);
  // Four token partitions: the stream still decodes.
  qel_image image;
  ASSERT_NE(qel_img_alloc(&image, QEL_IMG_FMT_I420, 32, 32, 16), nullptr);
  fill(&image, 0);
  EXPECT_EQ(qel_codec_encode(&e.ctx, &image, 0, 1, 0, QEL_DL_GOOD_QUALITY), QEL_CODEC_OK);
  // A null iterator starts the walk over the packets of the latest encode call.
  const void *iter = nullptr;
  const qel_packet *p = qel_codec_get_cx_data(&e.ctx, &iter);
  ASSERT_NE(p, nullptr);
  qel_codec_ctx d{};
  ASSERT_EQ(qel_codec_dec_init_ver(&d, qel_codec_vp8_dx(), nullptr, 0, QEL_DECODER_ABI_VERSION), QEL_CODEC_OK);
  EXPECT_EQ(qel_codec_decode(&d, static_cast<const uint8_t *>(p->buf), static_cast<unsigned>(p->size),
                             nullptr, 0),
            QEL_CODEC_OK);
  qel_codec_destroy(&d);
  qel_img_free(&image);
}

TEST(Vp8EncoderInterface, InputFormats) {
  // 40x24 is two and a half macroblocks by one and a half, so the right and bottom edges are coded
  // from partly filled macroblocks.
  qel_enc_config config = config_for(40, 24);
  // YV12 with the same samples codes the same stream as I420.
  std::vector<uint8_t> streams[2];
  // YV12 stores V ahead of U in memory. An encoder that took the chroma planes in the wrong order
  // would code different bytes for it.
  const unsigned int formats[2] = {QEL_IMG_FMT_I420, QEL_IMG_FMT_YV12};
  for (int f = 0; f < 2; ++f) {
    encoder_ctx e;
    ASSERT_EQ(qel_codec_enc_init_ver(&e.ctx, qel_codec_vp8_cx(), &config, 0, QEL_ENCODER_ABI_VERSION),
              QEL_CODEC_OK);
    qel_image image;
    ASSERT_NE(qel_img_alloc(&image, formats[f], 40, 24, 16), nullptr);
    for (int i = 0; i < 3; ++i) {
      fill(&image, i);
      ASSERT_EQ(qel_codec_encode(&e.ctx, &image, i, 1, 0, QEL_DL_GOOD_QUALITY), QEL_CODEC_OK);
      const void *iter = nullptr;
      const qel_packet *p = qel_codec_get_cx_data(&e.ctx, &iter);
      ASSERT_NE(p, nullptr);
      const uint8_t *bytes = static_cast<const uint8_t *>(p->buf);
      // The bytes are copied out because the encoder is destroyed at the end of each pass, before
      // the two streams are compared.
      streams[f].insert(streams[f].end(), bytes, bytes + p->size);
    }
    qel_img_free(&image);
  }
  EXPECT_EQ(streams[0], streams[1]);

  // 4:4:4 input is refused with the format named.
  encoder_ctx e;
  ASSERT_EQ(qel_codec_enc_init_ver(&e.ctx, qel_codec_vp8_cx(), &config, 0, QEL_ENCODER_ABI_VERSION),
            QEL_CODEC_OK);
  qel_image image;
  ASSERT_NE(qel_img_alloc(&image, QEL_IMG_FMT_I444, 40, 24, 16), nullptr);
  // Init knows nothing of the picture format, which comes with the image, so the refusal can come
  // no earlier than the encode call.
  EXPECT_EQ(qel_codec_encode(&e.ctx, &image, 0, 1, 0, QEL_DL_GOOD_QUALITY), QEL_CODEC_INVALID_PARAM);
  ASSERT_NE(qel_codec_error_detail(&e.ctx), nullptr);
  EXPECT_NE(std::string(qel_codec_error_detail(&e.ctx)).find("0x106"), std::string::npos)
      << qel_codec_error_detail(&e.ctx);
  const void *iter = nullptr;
  // A refused picture must leave no packet behind.
  EXPECT_EQ(qel_codec_get_cx_data(&e.ctx, &iter), nullptr);
  qel_img_free(&image);
}

TEST(Vp8EncoderInterface, QualityPacketsMatchTheDecodedPicture) {
  qel_enc_config config = config_for(48, 32);
  encoder_ctx e;
  // The PSNR flag at init asks for a quality packet beside each frame packet.
  ASSERT_EQ(qel_codec_enc_init_ver(&e.ctx, qel_codec_vp8_cx(), &config, QEL_CODEC_USE_PSNR,
                                   QEL_ENCODER_ABI_VERSION),
            QEL_CODEC_OK);
  qel_codec_ctx d{};
  ASSERT_EQ(qel_codec_dec_init_ver(&d, qel_codec_vp8_dx(), nullptr, 0, QEL_DECODER_ABI_VERSION), QEL_CODEC_OK);
  qel_image image;
  ASSERT_NE(qel_img_alloc(&image, QEL_IMG_FMT_I420, 48, 32, 16), nullptr);
  for (int i = 0; i < 3; ++i) {
    fill(&image, i);
    ASSERT_EQ(qel_codec_encode(&e.ctx, &image, i, 1, 0, QEL_DL_GOOD_QUALITY), QEL_CODEC_OK);
    const void *iter = nullptr;
    const qel_packet *frame = qel_codec_get_cx_data(&e.ctx, &iter);
    // The same iterator goes on from the frame packet, so this fixes the order: frame, then
    // quality, then null.
    const qel_packet *quality = qel_codec_get_cx_data(&e.ctx, &iter);
    ASSERT_NE(frame, nullptr);
    ASSERT_NE(quality, nullptr);
    EXPECT_EQ(quality->kind, QEL_PACKET_QUALITY);
    EXPECT_EQ(qel_codec_get_cx_data(&e.ctx, &iter), nullptr);
    // Every frame has to be decoded, in order, since the later ones predict from the earlier ones.
    ASSERT_EQ(qel_codec_decode(&d, static_cast<const uint8_t *>(frame->buf),
                               static_cast<unsigned>(frame->size), nullptr, 0),
              QEL_CODEC_OK);
    const void *diter = nullptr;
    const qel_image *out = qel_codec_get_frame(&d, &diter);
    ASSERT_NE(out, nullptr);
    uint64_t sse[3] = {};
    for (int p = 0; p < 3; ++p) {
      // Chroma planes have half the size each way: 24x16 against 48x32.
      const int w = p ? 24 : 48, h = p ? 16 : 32;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          // The samples promote to int, so the difference keeps its sign; its square is at most
          // 255 * 255 = 65025.
          const int diff = image.plane[p][y * image.pitch[p] + x] - out->plane[p][y * out->pitch[p] + x];
          sse[p] += static_cast<uint64_t>(diff * diff);
        }
    }
    // Entry 0 is the whole picture and entries 1 to 3 are Y, U and V, one place later than in the
    // local array. The total is 1536 + 768 = 2304 samples.
    EXPECT_EQ(quality->samples[0], 48u * 32 + 2 * 24 * 16);
    EXPECT_EQ(quality->samples[1], 48u * 32);
    EXPECT_EQ(quality->sse[1], sse[0]);
    EXPECT_EQ(quality->sse[2], sse[1]);
    EXPECT_EQ(quality->sse[3], sse[2]);
    EXPECT_EQ(quality->sse[0], sse[0] + sse[1] + sse[2]);
    // Luma PSNR with a peak of 255: samples times 65025 over the squared error. An error of 1536,
    // one per sample, gives 10 * log10(65025), about 48.13 dB. The floor of 1 avoids a division by
    // zero, and a luma plane without error is not checked for PSNR.
    const double psnr = 10 * std::log10(48.0 * 32 * 65025 / std::max<double>(1, sse[0]));
    if (sse[0]) {
      EXPECT_NEAR(quality->psnr[1], psnr, 1e-9);
    }
  }
  qel_codec_destroy(&d);
  qel_img_free(&image);
}

// Rate control through the public calls: a QCIF pan coded in real time
// (with a little noise, so that no bitrate is reached at the finest
// quantizer allowed) lands within a few percent of each bitrate, in both rate modes, and a
// changed bitrate takes effect.
TEST(Vp8EncoderInterface, HoldsTheBitrate) {
  const struct {
    int rate_mode;
    unsigned int kbps;
  } cases[] = {{QEL_RATE_CBR, 60}, {QEL_RATE_CBR, 200}, {QEL_RATE_VBR, 100}};
  // Frames per half: 90 at the first bitrate, then 90 at twice that.
  const int frames = 90;
  // The clip is generated once for all cases.
  std::vector<qel_image> clip(2 * frames);
  for (int i = 0; i < 2 * frames; ++i) {
    ASSERT_NE(qel_img_alloc(&clip[i], QEL_IMG_FMT_I420, 176, 144, 16), nullptr);
    fill(&clip[i], i, 2);
  }
  for (const auto &t : cases) {
    qel_enc_config config = config_for(176, 144);
    config.rate_mode = t.rate_mode;
    config.bitrate_kbps = t.kbps;
    config.buffer_ms = 1000;
    // The buffer starts at its optimal level, so the first half is not skewed by filling or
    // draining it towards that level.
    config.buffer_initial_ms = config.buffer_optimal_ms = 600;
    encoder_ctx e;
    ASSERT_EQ(qel_codec_enc_init_ver(&e.ctx, qel_codec_vp8_cx(), &config, 0, QEL_ENCODER_ABI_VERSION),
              QEL_CODEC_OK);
    size_t bytes[2] = {0, 0};
    for (int i = 0; i < 2 * frames; ++i) {
      if (i == frames) {
        config.bitrate_kbps = t.kbps * 2;
        // The new bitrate goes to the running encoder, which keeps its state and references;
        // nothing is initialised again.
        ASSERT_EQ(qel_codec_enc_config_set(&e.ctx, &config), QEL_CODEC_OK);
      }
      ASSERT_EQ(qel_codec_encode(&e.ctx, &clip[i], i, 1, 0, QEL_DL_REALTIME), QEL_CODEC_OK);
      const void *iter = nullptr;
      const qel_packet *p = qel_codec_get_cx_data(&e.ctx, &iter);
      ASSERT_NE(p, nullptr);
      // Integer division picks the half: frames 0 to 89 add to entry 0, frames 90 to 179 to entry
      // 1.
      bytes[i / frames] += p->size;
    }
    for (int half = 0; half < 2; ++half) {
      // Bits per frame times 30 frames a second. For example 22500 bytes over 90 frames are 180000
      // bits in 3 seconds, or 60 kbit/s. The 30 must agree with the default time base, as each
      // picture lasts one tick.
      const double kbps = bytes[half] * 8.0 * 30 / frames / 1000;
      // Half 0 is held to the case's bitrate and half 1 to its double, each within 10 percent.
      EXPECT_NEAR(kbps / (t.kbps * (half + 1)), 1.0, 0.1) << kbps
          << "mode " << t.rate_mode << " at " << t.kbps * (half + 1) << " kbit/s";
    }
  }
  for (qel_image &image : clip) qel_img_free(&image);
}

}  // namespace
