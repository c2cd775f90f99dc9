// End-to-end tests of skipping_unpacker, smoothing and digest_unpacker, run as
// processes on streams from the randomised VP8 stream generator: the drop
// patterns, the post-processing rhythm, the digest lines and the messages.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "decoders/md5.h"
#include "tests/support/process.h"

namespace {

using qel_test::make_temp_dir;
using qel_test::read_file;
using qel_test::run_process;
using qel_test::write_file;

constexpr int kWidth = 48, kHeight = 32;
constexpr size_t kPictureBytes = kWidth * kHeight + 2 * (kWidth / 2) * (kHeight / 2);

// A generated VP8 stream of `frames` frames; returns its path.
std::string generated_stream(const std::string &dir, int seed, int frames) {
  const std::string path = dir + "/stream" + std::to_string(seed) + ".ivf";
  auto r = run_process({"qel_vp8_streamgen", "--seed", std::to_string(seed), "--frames",
                        std::to_string(frames), "--width", std::to_string(kWidth), "--height",
                        std::to_string(kHeight), "-o", path});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  return path;
}

// Every picture of a stream in order, as plain_unpacker writes them: the
// reference the other decoders are compared with.
std::string all_pictures(const std::string &dir, const std::string &ivf) {
  const std::string out = dir + "/all.yuv";
  auto r = run_process({"plain_unpacker", ivf, out});
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  return read_file(out);
}

std::string usage_of(const char *program, const char *args) {
  return "Usage: " + qel_test::program_path(program) + " " + args + "\n";
}

TEST(SkippingUnpacker, WithholdsTheFramesOfItsPattern) {
  const std::string dir = make_temp_dir("skipping");
  // A stream whose frames all show a picture keeps the arithmetic simple:
  // find a seed without hidden frames.
  std::string ivf, pictures;
  for (int seed = 1; seed < 40; ++seed) {
    ivf = generated_stream(dir, seed, 10);
    pictures = all_pictures(dir, ivf);
    if (pictures.size() == 10 * kPictureBytes) break;
  }
  ASSERT_EQ(pictures.size(), 10 * kPictureBytes) << "no generated stream without hidden frames";

  const struct {
    const char *pattern;
    const char *marks;
  } cases[] = {
      {"3-5", "..XXX....."}, {"2/5", "...XX...XX"}, {"0x2-0x4", ".XXX......"},
      {"5-3", ".........."}, {"-3-2", "XX........"}, {"7/3", "XXXXXXXXXX"},
  };
  const std::string out = dir + "/out.yuv";
  for (const auto &c : cases) {
    auto r = run_process({"skipping_unpacker", ivf, out, c.pattern});
    ASSERT_EQ(r.exit_status, 0) << c.pattern << r.err;
    EXPECT_EQ(r.out, std::string("Using QEL6 VP8 Decoder v6.0.0\n") + c.marks +
                         "Processed 10 frames.\nPlay: ffplay -f rawvideo -pix_fmt yuv420p -s 48x32 " +
                         out + "\n")
        << c.pattern;
    std::string expected;
    for (int k = 0; k < 10; ++k)
      if (c.marks[k] == '.') expected += pictures.substr(k * kPictureBytes, kPictureBytes);
    EXPECT_TRUE(read_file(out) == expected) << c.pattern;
  }
}

TEST(SkippingUnpacker, RefusesBadPatternsAfterCreatingTheOutput) {
  const std::string dir = make_temp_dir("skipping_bad");
  const std::string ivf = generated_stream(dir, 1, 2);
  for (const char *pattern : {"0-5", "5-0", "0/5", "5", "5+3", "5:3"}) {
    const std::string out = dir + "/out-" + std::to_string(pattern[1]) + ".yuv";
    auto r = run_process({"skipping_unpacker", ivf, out, pattern});
    EXPECT_EQ(r.exit_status, 1) << pattern;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("Couldn't parse pattern ") + pattern + ".\n\n" +
                         usage_of("skipping_unpacker", "<infile> <outfile> <N-M|N/M>"))
        << pattern;
    EXPECT_EQ(read_file(out), "") << "the output is created before the pattern is read";
  }
  auto r = run_process({"skipping_unpacker", ivf, dir + "/o"});
  EXPECT_EQ(r.err, "Invalid number of arguments.\n" +
                       usage_of("skipping_unpacker", "<infile> <outfile> <N-M|N/M>"));
}

std::string hex_md5(const std::string &picture) {
  md5_state state;
  md5_begin(&state);
  md5_add(&state, picture.data(), static_cast<uint32_t>(picture.size()));
  uint8_t digest[16];
  md5_finish(digest, &state);
  char text[33];
  for (int i = 0; i < 16; ++i) snprintf(text + 2 * i, 3, "%02x", digest[i]);
  return text;
}

TEST(DigestUnpacker, OneLinePerPictureMatchingThePictures) {
  const std::string dir = make_temp_dir("digest");
  const std::string ivf = generated_stream(dir, 5, 14);
  const std::string pictures = all_pictures(dir, ivf);
  const size_t count = pictures.size() / kPictureBytes;
  ASSERT_GT(count, 0u);

  const std::string out = dir + "/digests.md5";
  auto r = run_process({"digest_unpacker", ivf, out});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "Using QEL6 VP8 Decoder v6.0.0\nProcessed " + std::to_string(count) + " frames.\n");
  std::string expected;
  for (size_t i = 0; i < count; ++i) {
    char name[64];
    snprintf(name, sizeof name, "  img-%dx%d-%04zu.i420\n", kWidth, kHeight, i + 1);
    expected += hex_md5(pictures.substr(i * kPictureBytes, kPictureBytes)) + name;
  }
  EXPECT_EQ(read_file(out), expected);
}

TEST(DigestUnpacker, EmptyStreamAndBadArguments) {
  const std::string dir = make_temp_dir("digest_bad");
  std::string header = std::string("DKIF\0\0\x20\0VP80", 12) + std::string("\x30\0\x20\0", 4) +
                       std::string(16, '\0');
  write_file(dir + "/empty.ivf", header);
  auto r = run_process({"digest_unpacker", dir + "/empty.ivf", dir + "/out.md5"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, "Using QEL6 VP8 Decoder v6.0.0\nProcessed 0 frames.\n");
  EXPECT_EQ(read_file(dir + "/out.md5"), "");

  r = run_process({"digest_unpacker", dir + "/missing.ivf", dir + "/out.md5"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, dir + "/missing.ivf can't be opened.\nFailed to open " + dir +
                       "/missing.ivf for reading.\n" + usage_of("digest_unpacker", "<infile> <outfile>"));
}

TEST(DecoderPrograms, CorruptFrameStopsTheRunKeepingWhatWasWritten) {
  const std::string dir = make_temp_dir("decoders_corrupt");
  const std::string ivf = generated_stream(dir, 3, 6);
  std::string data = read_file(ivf);
  // Cut the file inside its last frame's data, then patch that frame's size
  // field so the reader delivers the short frame to the decoder: find the
  // last frame header by walking the frames.
  size_t at = 32, last = 0;
  while (at + 12 <= data.size()) {
    const uint32_t size = static_cast<uint8_t>(data[at]) | static_cast<uint8_t>(data[at + 1]) << 8 |
                          static_cast<uint8_t>(data[at + 2]) << 16;
    last = at;
    at += 12 + size;
  }
  data.resize(last + 12 + 2);
  data[last] = 2;
  data[last + 1] = data[last + 2] = data[last + 3] = 0;
  write_file(dir + "/cut.ivf", data);

  auto r = run_process({"digest_unpacker", dir + "/cut.ivf", dir + "/cut.md5"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out.rfind("Failed to decode frame: Corrupt or truncated frame\n", std::string::npos) !=
                std::string::npos,
            true)
      << r.out;
  EXPECT_FALSE(read_file(dir + "/cut.md5").empty()) << "lines of earlier pictures stay";
}

// Luma steps across the 4x4 block edges of one w x h picture: what
// deblocking reduces.
long block_edge_steps(const std::string &picture, int w, int h) {
  auto at = [&](int x, int y) { return static_cast<int>(static_cast<uint8_t>(picture[y * w + x])); };
  long sum = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 4; x < w; x += 4) sum += std::abs(at(x, y) - at(x - 1, y));
  for (int y = 4; y < h; y += 4)
    for (int x = 0; x < w; ++x) sum += std::abs(at(x, y) - at(x, y - 1));
  return sum;
}

TEST(Smoothing, RhythmOfThePostProcessingSwitch) {
  const std::string dir = make_temp_dir("smoothing");
  // A panning clip coded by the VP8 encoder at its 200 kbit/s, which shows
  // blocking at this size.
  constexpr int w = 352, h = 288, frames = 17;
  constexpr size_t picture_bytes = w * h + 2 * (w / 2) * (h / 2);
  const std::string clip = dir + "/clip.yuv", ivf = dir + "/clip.ivf";
  auto r = run_process({"qel_clipgen", "--width", std::to_string(w), "--height", std::to_string(h),
                        "--frames", std::to_string(frames), "--pattern", "pan", "--noise", "6",
                        "-o", clip});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  r = run_process({"plain_compressor", "vp8", std::to_string(w), std::to_string(h), clip, ivf, "0",
                   "0", std::to_string(frames)});
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;

  const std::string out = dir + "/out.yuv";
  r = run_process({"smoothing", ivf, out});
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "Using QEL6 VP8 Decoder v6.0.0\nProcessed 17 frames.\n"
                   "Play: ffplay -f rawvideo -pix_fmt yuv420p -s 352x288 " + out + "\n");
  const std::string plain = all_pictures(dir, ivf);
  const std::string smoothed = read_file(out);
  ASSERT_EQ(plain.size(), frames * picture_bytes);
  ASSERT_EQ(smoothed.size(), plain.size());
  // Frames 1-15 are decoded with post-processing off: the plain pictures,
  // exactly.
  for (int i = 0; i < 15; ++i)
    EXPECT_TRUE(smoothed.compare(i * picture_bytes, picture_bytes, plain, i * picture_bytes,
                                 picture_bytes) == 0)
        << "frame " << i + 1;
  // Frames 16 and 17 are deblocked, de-ringed and smoothed over time: they
  // differ, with smaller steps across the block edges.
  for (int i = 15; i < 17; ++i) {
    const std::string s = smoothed.substr(i * picture_bytes, picture_bytes);
    const std::string p = plain.substr(i * picture_bytes, picture_bytes);
    EXPECT_NE(s, p) << "frame " << i + 1;
    EXPECT_LT(block_edge_steps(s, w, h), block_edge_steps(p, w, h) * 95 / 100)
        << "frame " << i + 1;
  }
}

TEST(Smoothing, BadArguments) {
  const std::string dir = make_temp_dir("smoothing_bad");
  const std::string ivf = generated_stream(dir, 1, 1);
  auto r = run_process({"smoothing", ivf, dir + "/no/dir/out.yuv"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "Failed to open " + dir + "/no/dir/out.yuv for writing\n" +
                       usage_of("smoothing", "<infile> <outfile>"));
}

}  // namespace
