// Temporal denoising: grain that changes from picture to picture is pulled
// toward the previous picture, blocks that changed by more than noise are
// left as they are, and through the encoder a noisy still scene costs
// fewer bits; screen content is never denoised.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "libqel6/vp8/encoder/denoiser.h"
#include "tests/vp8_encoder_tools/stream_check.h"

namespace vp8_tools_test {
namespace {

using qel_clipgen::pattern_kind;
namespace vp8 = qel::vp8;

// Grey 128 with noise of +-amplitude; a 16x16 block at (16, 16) is white
// when `with_square`.
void noisy_picture(vp8::frame_buffer *f, std::mt19937 &rng, int amplitude, bool with_square) {
  vp8::plane_buffer *planes[3] = {&f->y, &f->u, &f->v};
  for (vp8::plane_buffer *p : planes)
    for (int y = 0; y < p->height; ++y)
      for (int x = 0; x < p->width; ++x)
        p->row(y)[x] = static_cast<uint8_t>(128 + int(rng() % (2 * amplitude + 1)) - amplitude);
  if (with_square)
    for (int y = 16; y < 32; ++y)
      for (int x = 16; x < 32; ++x) f->y.row(y)[x] = 250;
}

double mean_deviation(const vp8::plane_buffer &p, int x0, int y0, int size) {
  double sum = 0;
  for (int y = y0; y < y0 + size; ++y)
    for (int x = x0; x < x0 + size; ++x) sum += std::abs(p.row(y)[x] - 128);
  return sum / (size * size);
}

TEST(Denoiser, PullsGrainTowardThePreviousPictureAndLeavesChangesAlone) {
  for (int strength : {1, 3, 6}) {
    vp8::denoiser d;
    ASSERT_TRUE(vp8::denoiser_configure(&d, strength, 64, 48));
    vp8::frame_buffer picture, copy;
    ASSERT_TRUE(vp8::allocate_frame(&picture, 64, 48));
    ASSERT_TRUE(vp8::allocate_frame(&copy, 64, 48));
    std::mt19937 rng(strength);
    double before = 0, after = 0;
    for (int n = 0; n < 6; ++n) {
      // The square appears in the last picture only.
      const bool square = n == 5;
      // Noise within what the strength takes for noise.
      noisy_picture(&picture, rng, strength + 1, square);
      vp8::copy_frame(picture, &copy);
      vp8::denoise_picture(&d, &picture);
      if (n == 0) {
        // Nothing to compare with yet.
        for (int y = 0; y < 48; ++y)
          ASSERT_EQ(std::memcmp(picture.y.row(y), copy.y.row(y), 64), 0);
        continue;
      }
      before += mean_deviation(copy.y, 32, 0, 32);
      after += mean_deviation(picture.y, 32, 0, 32);
      if (square) {
        for (int y = 16; y < 32; ++y)
          ASSERT_EQ(std::memcmp(picture.y.row(y) + 16, copy.y.row(y) + 16, 16), 0)
              << "the block that changed is taken as it is (strength " << strength << ")";
      }
    }
    EXPECT_LT(after, before * 0.9) << "strength " << strength;
  }
}

TEST(Denoiser, StrengthZeroChangesNothing) {
  vp8::denoiser d;
  ASSERT_TRUE(vp8::denoiser_configure(&d, 0, 32, 32));
  vp8::frame_buffer picture, copy;
  ASSERT_TRUE(vp8::allocate_frame(&picture, 32, 32));
  ASSERT_TRUE(vp8::allocate_frame(&copy, 32, 32));
  std::mt19937 rng(1);
  for (int n = 0; n < 3; ++n) {
    noisy_picture(&picture, rng, 5, false);
    vp8::copy_frame(picture, &copy);
    vp8::denoise_picture(&d, &picture);
    for (int y = 0; y < 32; ++y) ASSERT_EQ(std::memcmp(picture.y.row(y), copy.y.row(y), 32), 0);
  }
}

// Bytes of a noisy still scene coded at a fixed quantizer.
size_t coded_bytes(int noise_sensitivity, int screen_content, std::vector<uint8_t> *stream) {
  qel_enc_config config = vp8_config(176, 144);
  config.rate_mode = QEL_RATE_Q;
  config.cq_level = 2;
  stream_check s(config);
  EXPECT_EQ(s.control(CTRL_SET_NOISE_SENSITIVITY, noise_sensitivity), QEL_CODEC_OK);
  EXPECT_EQ(s.control(CTRL_SET_SCREEN_CONTENT_MODE, screen_content), QEL_CODEC_OK);
  picture p(176, 144);
  size_t bytes = 0;
  for (int n = 0; n < 8; ++n) {
    p.fill(pattern_kind::flat, n, 1, 3);
    for (const decoded_frame *f : s.encode(p.image, n)) {
      bytes += f->data.size();
      stream->insert(stream->end(), f->data.begin(), f->data.end());
    }
  }
  return bytes;
}

TEST(Denoiser, NoisyStillSceneCostsFewerBits) {
  std::vector<uint8_t> plain, denoised, screen, screen_denoised;
  const size_t without = coded_bytes(0, 0, &plain);
  const size_t with = coded_bytes(4, 0, &denoised);
  EXPECT_LT(with, without * 0.8) << without << " bytes without denoising, " << with << " with";
  // Screen content is coded as it comes.
  coded_bytes(0, 1, &screen);
  coded_bytes(4, 1, &screen_denoised);
  EXPECT_EQ(screen, screen_denoised);
}

}  // namespace
}  // namespace vp8_tools_test
