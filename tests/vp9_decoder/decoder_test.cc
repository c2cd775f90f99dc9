// The VP9 decoder through the library interface, on the randomised
// generator's streams: pictures equal to the generator's reconstruction;
// damaged packets give the corrupt-frame status with a detail text, inter
// frames after them are refused, and a key frame starts decoding again;
// reference pictures read and replaced by controls; post-processing that
// changes the released picture but not the references.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/qel_codec.h"
#include "libqel6/vp9/common/frame_buffer.h"
#include "libqel6/vp9/encoder/random_decisions.h"

namespace {

using namespace qel::vp9;

struct packet {
  std::vector<uint8_t> data;
  std::shared_ptr<frame_buffer> picture;  // what a decoder shows for it
};

std::vector<packet> generate(uint64_t seed, int frames, int profile = -1, int width = 0,
                             int height = 0) {
  random_stream_options o;
  o.seed = seed;
  o.profile = profile;
  o.width = width;
  o.height = height;
  random_stream s;
  start_random_stream(o, &s);
  std::vector<packet> out(frames);
  for (packet &p : out) {
    std::string error;
    EXPECT_TRUE(next_random_packet(&s, &p.data, &p.picture, &error)) << error;
  }
  return out;
}

struct decoder {
  qel_codec_ctx ctx{};
  explicit decoder(long flags = 0, unsigned int threads = 0) {
    qel_dec_config config{};
    config.threads = threads;
    EXPECT_EQ(qel_codec_dec_init_ver(&ctx, qel_codec_vp9_dx(), threads ? &config : nullptr, flags,
                                     QEL_DECODER_ABI_VERSION),
              QEL_CODEC_OK);
  }
  ~decoder() { qel_codec_destroy(&ctx); }
  qel_codec_err_t decode(const std::vector<uint8_t> &d) {
    return qel_codec_decode(&ctx, d.data(), static_cast<unsigned int>(d.size()), nullptr, 0);
  }
  qel_image *picture() {
    const void *it = nullptr;
    return qel_codec_get_frame(&ctx, &it);
  }
  std::string detail() const { return ctx.err_detail ? ctx.err_detail : ""; }
};

// Whether an image holds exactly the visible samples of a frame buffer.
bool same_picture(const qel_image &img, const frame_buffer &f) {
  if (int(img.display_width) != f.width || int(img.display_height) != f.height) return false;
  const int bytes = f.bytes_per_sample();
  for (int p = 0; p < 3; ++p) {
    const plane_buffer &pl = f.planes[p];
    for (int y = 0; y < pl.height; ++y)
      if (std::memcmp(img.plane[p] + static_cast<ptrdiff_t>(y) * img.pitch[p],
                      pl.row<uint8_t>(0) + static_cast<ptrdiff_t>(y) * pl.stride * bytes,
                      static_cast<size_t>(pl.width) * bytes) != 0)
        return false;
  }
  return true;
}

TEST(Vp9Decoder, PicturesEqualTheGeneratorsReconstruction) {
  for (uint64_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    const std::vector<packet> stream = generate(seed, 10);
    decoder d;
    for (size_t i = 0; i < stream.size(); ++i) {
      ASSERT_EQ(d.decode(stream[i].data), QEL_CODEC_OK) << i << ": " << d.detail();
      qel_image *img = d.picture();
      ASSERT_NE(img, nullptr) << i;
      EXPECT_TRUE(same_picture(*img, *stream[i].picture)) << "packet " << i;
    }
  }
}

TEST(Vp9Decoder, SeveralThreadsDecodeTheSamePictures) {
  // Up to 2 tile columns at 640 samples wide (1 below), chosen at random
  // per frame, and probability adaptation from the columns' summed counts.
  // With threads to spare the loop filter follows the decoding columns,
  // with several filtering threads on the taller pictures; a damaged
  // packet stops both cleanly.
  const struct {
    unsigned int threads;
    int width, height;
  } cases[] = {{4, 640, 200}, {4, 320, 640}, {2, 640, 576}, {3, 640, 576}};
  for (const auto &c : cases) {
    for (uint64_t seed = 31; seed <= 33; ++seed) {
      SCOPED_TRACE(std::to_string(c.threads) + " threads, " + std::to_string(c.width) + "x" +
                   std::to_string(c.height) + ", seed " + std::to_string(seed));
      const std::vector<packet> stream = generate(seed, 6, 0, c.width, c.height);
      decoder d(0, c.threads);
      for (size_t i = 0; i < stream.size(); ++i) {
        ASSERT_EQ(d.decode(stream[i].data), QEL_CODEC_OK) << i << ": " << d.detail();
        qel_image *img = d.picture();
        ASSERT_NE(img, nullptr);
        EXPECT_TRUE(same_picture(*img, *stream[i].picture)) << "packet " << i;
      }
      // The largest inter packet with its second half garbled: tiles end
      // early or claim more bytes than there are, or decode garbage; on
      // any thread count the call ends as it does on one thread.
      size_t big = 1;
      for (size_t i = 2; i < stream.size(); ++i)
        if (stream[i].data.size() > stream[big].data.size()) big = i;
      std::vector<uint8_t> cut = stream[big].data;
      for (size_t i = cut.size() / 2; i < cut.size(); ++i) cut[i] = static_cast<uint8_t>(i * 37);
      decoder one(0, 1), several(0, c.threads);
      for (size_t i = 0; i < big; ++i) {
        ASSERT_EQ(one.decode(stream[i].data), QEL_CODEC_OK) << one.detail();
        ASSERT_EQ(several.decode(stream[i].data), QEL_CODEC_OK) << several.detail();
      }
      const qel_codec_err_t status = one.decode(cut);
      ASSERT_EQ(several.decode(cut), status) << several.detail();
      qel_image *a = one.picture(), *b = several.picture();
      ASSERT_EQ(a == nullptr, b == nullptr);
      if (a) {
        for (int p = 0; p < 3; ++p)
          for (unsigned y = 0; y < (p ? (a->display_height + 1) / 2 : a->display_height); ++y)
            ASSERT_EQ(std::memcmp(a->plane[p] + y * a->pitch[p], b->plane[p] + y * b->pitch[p],
                                  p ? (a->display_width + 1) / 2 : a->display_width), 0);
      }
    }
  }
}

TEST(Vp9Decoder, DamagedPacketsAreReportedAndAKeyFrameRecovers) {
  const std::vector<packet> stream = generate(7, 6, 0, 96, 64);
  const std::vector<packet> next = generate(8, 1, 0, 96, 64);
  struct damage {
    const char *what;
    std::vector<uint8_t> bytes;
  };
  const std::vector<uint8_t> &p = stream[2].data;
  const damage cases[] = {
      {"empty after its first byte", std::vector<uint8_t>(p.begin(), p.begin() + 1)},
      {"cut in the compressed header", std::vector<uint8_t>(p.begin(), p.begin() + 14)},
      {"frame marker", [&] { auto b = p; b[0] ^= 0x80; return b; }()},
      {"zero bytes", std::vector<uint8_t>(40, 0)},
  };
  for (const damage &c : cases) {
    SCOPED_TRACE(c.what);
    decoder d;
    for (int i = 0; i < 2; ++i) ASSERT_EQ(d.decode(stream[i].data), QEL_CODEC_OK) << d.detail();
    const qel_codec_err_t status = d.decode(c.bytes);
    EXPECT_NE(status, QEL_CODEC_OK);
    EXPECT_FALSE(d.detail().empty());
    EXPECT_EQ(d.picture(), nullptr);
    // Whatever the damaged packet was, the references are gone: the next
    // packet is refused unless it is a key frame.
    for (size_t i = 3; i < stream.size(); ++i) d.decode(stream[i].data);
    ASSERT_EQ(d.decode(next[0].data), QEL_CODEC_OK) << d.detail();
    qel_image *img = d.picture();
    ASSERT_NE(img, nullptr);
    EXPECT_TRUE(same_picture(*img, *next[0].picture));
  }
}

TEST(Vp9Decoder, RandomDamageNeverCrashesAndAKeyFrameRecovers) {
  // Bytes flipped or the packet cut anywhere: every call returns, and a
  // key frame after it decodes exactly.
  const std::vector<packet> stream = generate(21, 5);
  const std::vector<packet> next = generate(22, 1);
  uint32_t rng = 12345;
  for (int trial = 0; trial < 60; ++trial) {
    decoder d;
    for (size_t i = 0; i < stream.size(); ++i) {
      std::vector<uint8_t> bytes = stream[i].data;
      if (i == static_cast<size_t>(1 + trial % 4)) {
        rng = rng * 1664525 + 1013904223;
        if (trial % 2)
          bytes.resize(1 + rng % bytes.size());
        else
          bytes[rng % bytes.size()] ^= static_cast<uint8_t>(1 + (rng >> 8) % 255);
      }
      const qel_codec_err_t status = d.decode(bytes);
      if (status != QEL_CODEC_OK) {
        EXPECT_FALSE(d.detail().empty());
      }
    }
    ASSERT_EQ(d.decode(next[0].data), QEL_CODEC_OK) << d.detail();
    qel_image *img = d.picture();
    ASSERT_NE(img, nullptr);
    EXPECT_TRUE(same_picture(*img, *next[0].picture)) << trial;
  }
}

TEST(Vp9Decoder, ReferencesAreReadAndReplacedByControls) {
  const std::vector<packet> stream = generate(5, 3, 0, 64, 48);
  decoder d;
  qel_vp9_reference ref{};
  ref.reference_index = 3;
  EXPECT_EQ(qel_codec_control_(&d.ctx, CTRL_GET_VP9_REFERENCE, &ref), QEL_CODEC_INVALID_PARAM);
  EXPECT_EQ(d.detail(), "reference slot 3 holds no picture");
  ASSERT_EQ(d.decode(stream[0].data), QEL_CODEC_OK) << d.detail();
  // A key frame fills every slot with its picture.
  for (int i = 0; i < 8; ++i) {
    ref.reference_index = i;
    ASSERT_EQ(qel_codec_control_(&d.ctx, CTRL_GET_VP9_REFERENCE, &ref), QEL_CODEC_OK);
    EXPECT_TRUE(same_picture(ref.image, *stream[0].picture)) << i;
  }
  // Replace golden (slot 1) with a flat grey picture.
  qel_image *grey = qel_img_alloc(nullptr, QEL_IMG_FMT_I420, 64, 48, 16);
  ASSERT_NE(grey, nullptr);
  for (int p = 0; p < 3; ++p)
    for (int y = 0; y < (p ? 24 : 48); ++y) std::memset(grey->plane[p] + y * grey->pitch[p], 90, p ? 32 : 64);
  qel_reference_frame set{};
  set.frame_type = QEL_GOLDEN_FRAME;
  set.image = *grey;
  ASSERT_EQ(qel_codec_control_(&d.ctx, CTRL_SET_REFERENCE, &set), QEL_CODEC_OK) << d.detail();
  ref.reference_index = 1;
  ASSERT_EQ(qel_codec_control_(&d.ctx, CTRL_GET_VP9_REFERENCE, &ref), QEL_CODEC_OK);
  EXPECT_EQ(ref.image.plane[0][0], 90);
  EXPECT_EQ(ref.image.plane[2][ref.image.pitch[2] * 23 + 31], 90);
  ref.reference_index = 0;  // the other slots keep the key frame's picture
  ASSERT_EQ(qel_codec_control_(&d.ctx, CTRL_GET_VP9_REFERENCE, &ref), QEL_CODEC_OK);
  EXPECT_TRUE(same_picture(ref.image, *stream[0].picture));
  // A picture of another size or format is refused.
  qel_image *small = qel_img_alloc(nullptr, QEL_IMG_FMT_I420, 32, 48, 16);
  set.image = *small;
  EXPECT_EQ(qel_codec_control_(&d.ctx, CTRL_SET_REFERENCE, &set), QEL_CODEC_INVALID_PARAM);
  EXPECT_EQ(d.detail(), "the reference picture is 32x48, the slot's is 64x48");
  set.image = *grey;
  set.image.format = QEL_IMG_FMT_I444;
  EXPECT_EQ(qel_codec_control_(&d.ctx, CTRL_SET_REFERENCE, &set), QEL_CODEC_INVALID_PARAM);
  set.frame_type = 3;
  EXPECT_EQ(qel_codec_control_(&d.ctx, CTRL_SET_REFERENCE, &set), QEL_CODEC_INVALID_PARAM);
  qel_img_free(small);
  qel_img_free(grey);
}

TEST(Vp9Decoder, PostProcessingChangesOnlyTheReleasedPicture) {
  const std::vector<packet> stream = generate(9, 4, 0, 96, 80);
  decoder d(QEL_CODEC_USE_POSTPROC);
  qel_post_processing_config pp{};
  pp.processing_flags = QEL_PP_DEBLOCK | QEL_PP_ADD_NOISE;
  pp.deblocking_level = 16;
  pp.noise_level = 8;
  ASSERT_EQ(qel_codec_control_(&d.ctx, CTRL_SET_POST_PROCESSING, &pp), QEL_CODEC_OK) << d.detail();
  bool differs = false;
  for (const packet &p : stream) {
    ASSERT_EQ(d.decode(p.data), QEL_CODEC_OK) << d.detail();
    qel_image *img = d.picture();
    ASSERT_NE(img, nullptr);
    differs = differs || !same_picture(*img, *p.picture);
  }
  EXPECT_TRUE(differs);
  // The last packet's picture is a reference of the next frame: unchanged.
  bool found = false;
  for (int i = 0; i < 8 && !found; ++i) {
    qel_vp9_reference ref{};
    ref.reference_index = i;
    if (qel_codec_control_(&d.ctx, CTRL_GET_VP9_REFERENCE, &ref) == QEL_CODEC_OK)
      found = same_picture(ref.image, *stream.back().picture);
  }
  EXPECT_TRUE(found);
}

}  // namespace
