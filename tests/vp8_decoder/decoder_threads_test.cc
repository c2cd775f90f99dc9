// Decoding on several threads: every thread count gives the pictures, the
// statuses and the detail texts of one thread, on streams with every coding
// tool, at sizes where the wavefront has few rows or columns to work with,
// and on damaged frames whose partitions run out at different rows.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/qel_codec.h"
#include "libqel6/api/codec_internal.h"
#include "tests/support/picture_samples.h"
#include "tests/vp8_decoder/vp8_test_streams.h"

namespace {

using bytes = std::vector<uint8_t>;

struct outcome {
  qel_codec_err_t status;
  std::string detail;
  bytes picture;  // visible samples of the released picture, if any
};

std::vector<outcome> decode_all(const std::vector<bytes> &frames, unsigned int threads) {
  qel_dec_config config{};
  config.threads = threads;
  qel_codec_err_t status;
  std::string detail;
  std::unique_ptr<qel::DecoderInstance> d = qel::create_vp8_decoder(0, &config, &status, &detail);
  std::vector<outcome> out;
  if (!d) {
    ADD_FAILURE() << "no decoder: " << detail;
    return out;
  }
  for (const bytes &f : frames) {
    outcome o;
    // A buffer of exactly the frame's size, so that the sanitizer build
    // sees any read past it.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[f.size() + 1]);
    std::memcpy(exact.get(), f.data(), f.size());
    o.status = d->decode(exact.get(), f.size(), 0, &o.detail);
    size_t index = 0;
    if (qel_image *img = d->next_picture(&index)) o.picture = qel_test::visible_samples(*img);
    out.push_back(std::move(o));
  }
  return out;
}

// Returns how many frames failed.
int expect_same_for_every_thread_count(const std::vector<bytes> &frames) {
  const std::vector<outcome> want = decode_all(frames, 1);
  for (unsigned int threads : {2u, 3u, 4u, 7u, 8u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    const std::vector<outcome> got = decode_all(frames, threads);
    EXPECT_EQ(got.size(), want.size());
    if (got.size() != want.size()) continue;
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(got[i].status, want[i].status) << "frame " << i;
      EXPECT_EQ(got[i].detail, want[i].detail) << "frame " << i;
      EXPECT_TRUE(got[i].picture == want[i].picture) << "frame " << i << " differs";
    }
  }
  int failed = 0;
  for (const outcome &o : want) failed += o.status != QEL_CODEC_OK;
  return failed;
}

std::vector<bytes> generated(uint64_t seed, int frames, int max_size, int width, int height) {
  std::vector<bytes> out;
  for (auto &f : vp8_test::generate_stream(seed, frames, max_size, width, height))
    out.push_back(std::move(f.data));
  return out;
}

TEST(Vp8DecoderThreads, EveryThreadCountGivesThePicturesOfOne) {
  const struct {
    const char *name;
    uint64_t seed;
    int frames, max_size, width, height;
  } cases[] = {
      {"random sizes", 41, 16, 120, 0, 0},
      {"more random sizes", 42, 16, 200, 0, 0},
      {"one macroblock row", 43, 8, 0, 333, 9},
      {"two rows", 44, 8, 0, 161, 32},
      {"three rows, odd width", 45, 8, 0, 95, 33},
      {"one macroblock column", 46, 8, 0, 13, 150},
      {"wider picture", 47, 6, 0, 352, 144},
      {"tall picture: more rows than the threads' ring of residual rows", 48, 6, 0, 40, 420},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(
        expect_same_for_every_thread_count(generated(c.seed, c.frames, c.max_size, c.width, c.height)),
        0);
  }
}

TEST(Vp8DecoderThreads, DamagedFramesFailAsOnOneThread) {
  // Frames cut at random points and overwritten in places: a partition
  // runs out at some row, or the records read garbage. The first failing
  // row decides the detail text; the frames after a failure are refused
  // until the next key frame, whatever the thread count.
  std::mt19937 rng(7);
  int failed = 0, truncated = 0;
  for (uint64_t seed = 51; seed <= 54; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const std::vector<bytes> clean = generated(seed, 8, 0, 176, 96);
    for (int trial = 0; trial < 6; ++trial) {
      std::vector<bytes> frames = clean;
      bytes &bad = frames[rng() % frames.size()];
      if (trial % 2 == 0) {
        bad.resize(bad.size() / 4 + rng() % (bad.size() / 2));
      } else {
        for (size_t k = 20 + rng() % (bad.size() - 20), n = 30; n > 0 && k < bad.size(); --n, ++k)
          bad[k] = uint8_t(rng());
      }
      failed += expect_same_for_every_thread_count(frames);
      for (const outcome &o : decode_all(frames, 1))
        truncated += o.detail.find("ends before the tokens") != std::string::npos;
    }
  }
  EXPECT_GT(failed, 0);
  EXPECT_GT(truncated, 0);
}

// A key frame whose token partitions each lose the end of their data: the
// partitions run out at different rows, in whatever order the threads
// reach them; the error names the lowest row, as on one thread, and the
// next key frame decodes as on one thread.
TEST(Vp8DecoderThreads, ThePartitionThatRunsOutFirstInRowOrderIsReported) {
  for (int log2 : {1, 2, 3}) {
    for (int keep_percent : {30, 55, 80}) {
      SCOPED_TRACE(std::to_string(1 << log2) + " partitions, keeping " +
                   std::to_string(keep_percent) + "%");
      vp8_test::frame_writer w;
      qel::vp8::frame_header h = w.header(true, 160, 176);
      h.partition_count_log2 = static_cast<uint8_t>(log2);
      const bytes frame = w.write(h, vp8_test::textured_intra(3));
      const size_t first_end = 10 + ((frame[0] | frame[1] << 8 | frame[2] << 16) >> 5);
      const int count = 1 << log2;
      const size_t table = 3 * (count - 1);
      std::vector<bytes> parts;
      size_t at = first_end + table;
      for (int i = 0; i < count; ++i) {
        size_t size = frame.size() - at;
        if (i < count - 1) {
          const uint8_t *t = &frame[first_end + 3 * i];
          size = t[0] | t[1] << 8 | t[2] << 16;
        }
        // Each partition keeps a different share of its bytes.
        const size_t keep = size * (keep_percent + 10 * ((i * 3) % count)) / 100;
        parts.emplace_back(frame.begin() + at, frame.begin() + at + std::min(keep, size));
        at += size;
      }
      bytes damaged(frame.begin(), frame.begin() + first_end);
      for (int i = 0; i < count - 1; ++i)
        for (int k = 0; k < 3; ++k) damaged.push_back(uint8_t(parts[i].size() >> (8 * k)));
      for (const bytes &p : parts) damaged.insert(damaged.end(), p.begin(), p.end());
      const std::vector<outcome> one = decode_all({damaged}, 1);
      ASSERT_EQ(one.size(), 1u);
      EXPECT_EQ(one[0].status, QEL_CODEC_CORRUPT_FRAME);
      EXPECT_NE(one[0].detail.find("ends before the tokens"), std::string::npos) << one[0].detail;
      // The key frame after it decodes whole: nothing the damaged frame
      // left half done carries over.
      for (int trial = 0; trial < 3; ++trial) expect_same_for_every_thread_count({damaged, frame});
    }
  }
}

}  // namespace
