// Encoding and decoding through the api layer: the checks made before the
// codec is called, the drain iterators, and what a failed call leaves.
#include <gtest/gtest.h>

#include <string>

#include "common/qel_codec.h"
#include "tests/api/fake_codec.h"

namespace {

using qel_test::detail_of;
using qel_test::FakeLog;

// Drives the public encode, decode and drain calls against the recording fakes. Each fixture opens
// a context around a fake that writes to the fixture's FakeLog; a test sets the log's answer
// before a call and reads its counters afterwards. Because the fake also writes to the log when it
// is destroyed, the fixtures destroy the context in their destructor, while the log is still
// alive. Drains start from a null iterator, which the api layer moves on until it returns null.
struct EncoderFixture {
  FakeLog log;
  qel_codec_ctx ctx;
  qel_image image{};
  explicit EncoderFixture(qel_iface *iface = qel_codec_vp8_cx(), unsigned source_depth = 8) {
    qel_enc_config config;
    qel_codec_enc_config_default(iface, &config, 0);
    config.frame_width = 64;
    config.frame_height = 48;
    // A depth of 10 sets both bit depths to 10 and the profile to 2, but the image below stays
    // 8-bit I420. The last check of RefusedBeforeTheCodec relies on that mismatch.
    if (source_depth > 8) {
      config.stream_bit_depth = int(source_depth);
      config.source_bit_depth = source_depth;
      config.profile_index = 2;
    }
    qel_test::open_fake(&ctx, iface, 0, &log, &config);
    EXPECT_NE(qel_img_alloc(&image, QEL_IMG_FMT_I420, 64, 48, 16), nullptr);
  }
  ~EncoderFixture() {
    qel_img_free(&image);
    qel_codec_destroy(&ctx);
  }
  int drain() {
    const void *it = nullptr;
    int count = 0;
    while (qel_codec_get_cx_data(&ctx, &it)) ++count;
    return count;
  }
};

TEST(Encode, RefusedBeforeTheCodec) {
  // Each case spoils one thing in an otherwise valid call. For the short pitch, a 64-pixel 4:2:0
  // row has 32 one-byte U samples, so 31 is the largest pitch that must be refused.
  struct Case {
    const char *what;
    void (*spoil)(qel_image &);
    long flags;
    const char *detail;
  } cases[] = {
      {"unknown flag", [](qel_image &) {}, 0x2, "encode flags 0x2 have unknown bits"},
      {"size differs", [](qel_image &i) { i.display_width = 62; }, 0,
       "image size 62x48 differs from the configured frame size 64x48"},
      {"no V plane", [](qel_image &i) { i.plane[2] = nullptr; }, 0, "image has no V plane"},
      {"unknown format", [](qel_image &i) { i.format = 0x103; }, 0,
       "image format 0x103 is not supported"},
      {"short pitch", [](qel_image &i) { i.pitch[1] = 31; }, 0,
       "image U pitch 31 is below its row of 32 bytes"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EncoderFixture f;
    // Only the descriptor is copied, not the pixels. The fixture frees its own untouched image, so
    // a spoilt plane pointer or format never reaches qel_img_free.
    qel_image spoilt = f.image;
    c.spoil(spoilt);
    EXPECT_EQ(qel_codec_encode(&f.ctx, &spoilt, 0, 1, c.flags, QEL_DL_GOOD_QUALITY),
              QEL_CODEC_INVALID_PARAM);
    EXPECT_EQ(detail_of(f.ctx), c.detail);
    // The fake would have answered OK, so the refusal must come from the api layer itself.
    EXPECT_EQ(f.log.encode_calls, 0);
  }

  EncoderFixture deep(qel_codec_vp9_cx(), 10);
  EXPECT_EQ(qel_codec_encode(&deep.ctx, &deep.image, 0, 1, 0, 0), QEL_CODEC_INVALID_PARAM);
  EXPECT_EQ(detail_of(deep.ctx),
            "source bit depth 10 needs 16-bit samples; image format 0x102 has 8-bit ones");
}

TEST(Encode, DrainAndFailure) {
  EncoderFixture f;
  // Every layering flag word is accepted.
  const long all_flags = EFLAG_FORCE_KEY | EFLAG_NO_REF_LAST | EFLAG_NO_REF_GOLDEN |
                         EFLAG_NO_UPD_LAST | EFLAG_NO_UPD_ENTROPY | EFLAG_NO_REF_ALTREF |
                         EFLAG_NO_UPD_GOLDEN | EFLAG_NO_UPD_ALTREF;
  ASSERT_EQ(qel_codec_encode(&f.ctx, &f.image, 0, 1, all_flags, QEL_DL_REALTIME), QEL_CODEC_OK);
  EXPECT_EQ(f.drain(), 2);
  EXPECT_EQ(f.drain(), 2);  // a drain from a null iterator starts again at the first packet

  const void *it = nullptr;
  EXPECT_EQ(qel_codec_get_cx_data(&f.ctx, nullptr), nullptr);
  EXPECT_EQ(detail_of(f.ctx), "no iterator given");
  const qel_packet *first = qel_codec_get_cx_data(&f.ctx, &it);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->pts, 0);
  EXPECT_EQ(qel_codec_get_cx_data(&f.ctx, &it)->pts, 1);
  EXPECT_EQ(qel_codec_get_cx_data(&f.ctx, &it), nullptr);

  // A failed encode leaves no packet to drain, and its detail.
  f.log.answer = QEL_CODEC_ERROR;
  f.log.answer_detail = "rate control lost its buffer";
  EXPECT_EQ(qel_codec_encode(&f.ctx, nullptr, -1, 1, 0, 0), QEL_CODEC_ERROR);
  EXPECT_TRUE(f.log.last_image_null);
  EXPECT_STREQ(qel_codec_error(&f.ctx), "Unspecified codec error");
  EXPECT_EQ(detail_of(f.ctx), "rate control lost its buffer");
  EXPECT_EQ(f.drain(), 0);
  // Draining does not change the last status.
  EXPECT_EQ(f.ctx.err, QEL_CODEC_ERROR);
}

struct DecoderFixture {
  FakeLog log;
  qel_codec_ctx ctx;
  DecoderFixture() { qel_test::open_fake(&ctx, qel_codec_vp9_dx(), 0, &log); }
  ~DecoderFixture() { qel_codec_destroy(&ctx); }
};

TEST(Decode, ArgumentsAndFlush) {
  const uint8_t frame[12] = {0x82, 0x49, 0x83};
  DecoderFixture f;
  // Size and pointer are judged together: null with 12 bytes is a bad parameter, while real data
  // of 0 bytes is a corrupt frame.
  EXPECT_EQ(qel_codec_decode(&f.ctx, nullptr, 12, nullptr, 0), QEL_CODEC_INVALID_PARAM);
  EXPECT_EQ(detail_of(f.ctx), "no data given for a frame of 12 bytes");
  EXPECT_EQ(qel_codec_decode(&f.ctx, frame, 0, nullptr, 0), QEL_CODEC_CORRUPT_FRAME);
  EXPECT_EQ(detail_of(f.ctx), "the compressed frame is empty");
  EXPECT_EQ(f.log.decode_calls, 0);

  // Null data of no bytes is the end of the stream and reaches the codec.
  EXPECT_EQ(qel_codec_decode(&f.ctx, nullptr, 0, nullptr, 0), QEL_CODEC_OK);
  EXPECT_EQ(f.log.decode_calls, 1);
  EXPECT_EQ(f.log.last_data, nullptr);

  EXPECT_EQ(qel_codec_decode(&f.ctx, frame, sizeof frame, nullptr, 0), QEL_CODEC_OK);
  EXPECT_EQ(f.log.last_data, frame);
  EXPECT_EQ(f.log.last_size, sizeof frame);
}

TEST(Decode, PicturesCarryUserDataAndAreNotOwned) {
  const uint8_t frame[4] = {1, 2, 3, 4};
  int marker = 0;
  DecoderFixture f;
  ASSERT_EQ(qel_codec_decode(&f.ctx, frame, sizeof frame, &marker, 0), QEL_CODEC_OK);
  const void *it = nullptr;
  int count = 0;
  while (qel_image *picture = qel_codec_get_frame(&f.ctx, &it)) {
    // The fake hands out each picture with img_data_owner set to 1, so the 0 expected below can
    // only come from the api layer clearing it.
    EXPECT_EQ(picture->user_priv, &marker);
    EXPECT_EQ(picture->img_data_owner, 0);
    ++count;
  }
  EXPECT_EQ(count, 2);

  // A corrupt frame releases nothing, even if the codec still holds pictures.
  f.log.answer = QEL_CODEC_CORRUPT_FRAME;
  f.log.answer_detail = "partition 1 runs past the end of the frame";
  EXPECT_EQ(qel_codec_decode(&f.ctx, frame, sizeof frame, nullptr, 0), QEL_CODEC_CORRUPT_FRAME);
  EXPECT_EQ(detail_of(f.ctx), "partition 1 runs past the end of the frame");
  // The loop above ran its iterator to the end. Without this reset, the null could just mean an
  // exhausted drain.
  it = nullptr;
  EXPECT_EQ(qel_codec_get_frame(&f.ctx, &it), nullptr);
  // The next good frame decodes as usual.
  f.log.answer = QEL_CODEC_OK;
  ASSERT_EQ(qel_codec_decode(&f.ctx, frame, sizeof frame, nullptr, 0), QEL_CODEC_OK);
  // The log still holds the partition text, and the fake passes it on even with an OK answer. A
  // null detail shows that the api layer drops it on success.
  EXPECT_EQ(qel_codec_error_detail(&f.ctx), nullptr);
  it = nullptr;
  EXPECT_NE(qel_codec_get_frame(&f.ctx, &it), nullptr);
}

}  // namespace
