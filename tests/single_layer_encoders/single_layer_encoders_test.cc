// End-to-end tests of double_sweep_compressor, region_hint_compressor and
// anchor_swap_compressor, run as processes: the argument checks and their
// messages in order, and what each program's codec calls do to the stream.
// Runs whose codec feature is not built yet skip, saying so.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/qel_codec.h"
#include "tests/support/process.h"

namespace {

using qel_test::make_temp_dir;
using qel_test::read_file;
using qel_test::run_process;
using qel_test::write_file;

// Raw I420 frames of the clip generator's pan over a detailed texture.
std::string pan_clip(const std::string &dir, int w, int h, int frames) {
  const std::string path = dir + "/pan.yuv";
  auto r = run_process({"qel_clipgen", "--width", std::to_string(w), "--height", std::to_string(h),
                        "--frames", std::to_string(frames), "--pattern", "pan", "-o", path});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  return path;
}

std::string usage(const char *program, const char *args) {
  return "Usage: " + qel_test::program_path(program) + " " + args + "\n";
}

struct UsageCase {
  const char *name;
  std::vector<std::string> args;
  std::string message;
};

void expect_usage_failures(const char *program, const char *usage_args,
                           const std::vector<UsageCase> &cases) {
  for (const auto &c : cases) {
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = run_process(argv);
    EXPECT_EQ(r.exit_status, 1) << program << ": " << c.name;
    EXPECT_EQ(r.err, c.message + "\n" + usage(program, usage_args)) << program << ": " << c.name;
  }
}

uint32_t le32(const std::string &s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(s[at + i]);
  return v;
}

// The frames of an IVF file.
std::vector<std::string> ivf_frames(const std::string &file) {
  std::vector<std::string> frames;
  for (size_t at = 32; at + 12 <= file.size();) {
    const uint32_t size = le32(file, at);
    frames.push_back(file.substr(at + 12, size));
    at += 12 + size;
  }
  return frames;
}

bool skipped_for_missing_feature(const qel_test::ProcessResult &r) {
  return r.exit_status == 1 && r.out.find("The codec lacks the requested capability") != std::string::npos;
}

TEST(DoubleSweepCompressor, RefusesBadCommandLines) {
  const std::string dir = make_temp_dir("double_sweep_args");
  const std::string in = pan_clip(dir, 32, 32, 2);
  const char *u = "<codec> <width> <height> <infile> <outfile> <frame limit>";
  expect_usage_failures(
      "double_sweep_compressor", u,
      {{"five arguments", {"vp8", "32", "32", in, dir + "/o.ivf"}, "Invalid number of arguments."},
       {"unknown codec", {"vp7", "32", "32", in, dir + "/o.ivf", "0"}, "Unsupported codec."},
       {"odd width", {"vp8", "351", "288", in, dir + "/o.ivf", "0"}, "Invalid frame size: 351x288"},
       {"no digits", {"vp8", "x", "288", in, dir + "/o.ivf", "0"}, "Invalid frame size: 0x288"},
       {"missing input", {"vp8", "0x20", "32abc", dir + "/none.yuv", dir + "/o.ivf", "0"},
        "Failed to open " + dir + "/none.yuv for reading"}});
}

// Decodes an IVF file to its raw pictures.
std::string decode_all(const std::string &dir, const std::string &ivf) {
  auto r = run_process({"plain_unpacker", ivf, dir + "/decoded.yuv"});
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  return read_file(dir + "/decoded.yuv");
}

TEST(DoubleSweepCompressor, TwoPassesOverTheSameFrames) {
  for (const char *codec : {"vp8", "vp9"}) {
    SCOPED_TRACE(codec);
    const std::string name = std::string(codec) == "vp8" ? "VP8" : "VP9";
    const std::string dir = make_temp_dir(std::string("double_sweep_") + codec);
    const std::string in = pan_clip(dir, 64, 48, 8);
    write_file(dir + "/in.yuv", read_file(in) + std::string(50, 'x'));  // and a partial frame
    const std::string out = dir + "/out.ivf";
    auto r = run_process({"double_sweep_compressor", codec, "64", "48", dir + "/in.yuv", out, "0"});
    ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
    const std::string head = "Using QEL6 " + name + " Encoder v6.0.0\nPass 0 complete. Processed 8 frames.\n";
    ASSERT_EQ(r.out.substr(0, head.size()), head);
    const std::string marks = r.out.substr(head.size(), 8);
    EXPECT_EQ(marks[0], 'K');
    EXPECT_EQ(marks.find_first_not_of("K."), std::string::npos) << marks;
    EXPECT_EQ(r.out.substr(head.size() + 8), "\nPass 1 complete. Processed 8 frames.\n");
    EXPECT_EQ(ivf_frames(read_file(out)).size(), 8u);
    EXPECT_EQ(decode_all(dir, out).size(), 8u * 64 * 48 * 3 / 2);

    // A frame limit counts frames in each pass; a bad output is reported
    // only after the first pass.
    r = run_process({"double_sweep_compressor", codec, "64", "48", in, dir + "/no/dir/o.ivf", "5"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, "Using QEL6 " + name + " Encoder v6.0.0\nPass 0 complete. Processed 5 frames.\n");
    EXPECT_EQ(r.err, dir + "/no/dir/o.ivf can't be written to.\nFailed to open " + dir +
                         "/no/dir/o.ivf for writing\n" +
                         usage("double_sweep_compressor",
                               "<codec> <width> <height> <infile> <outfile> <frame limit>"));
  }
}

TEST(RegionHintCompressor, RefusesBadCommandLines) {
  const std::string dir = make_temp_dir("region_hint_args");
  const std::string in = pan_clip(dir, 32, 32, 1);
  const char *u = "<codec> <width> <height> <infile> <outfile>";
  expect_usage_failures(
      "region_hint_compressor", u,
      {{"four arguments", {"vp8", "32", "32", in}, "Invalid number of arguments"},
       {"unknown codec", {"vp8x", "32", "32", in, dir + "/o.ivf"}, "Unsupported codec."},
       {"negative height", {"vp8", "32", "-2", in, dir + "/o.ivf"}, "Invalid frame size: 32x-2"},
       {"unwritable output", {"vp8", "32", "32", in, dir + "/no/o.ivf"},
        dir + "/no/o.ivf can't be written to.\nFailed to open " + dir + "/no/o.ivf for writing."}});
  // The output is opened before the input: a missing input leaves a bare header.
  auto r = run_process({"region_hint_compressor", "vp8", "32", "32", dir + "/none.yuv", dir + "/o.ivf"});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(read_file(dir + "/o.ivf").size(), 32u);
}

TEST(RegionHintCompressor, InactiveBlocksRepeatUntilTheMapIsCleared) {
  for (const char *codec : {"vp8", "vp9"}) {
    SCOPED_TRACE(codec);
    const std::string dir = make_temp_dir(std::string("region_hint_") + codec);
    // 3 kbit/s by the rate formula: 0.067 bit per pixel at 2 frames/s.
    const int w = 176, h = 144, frames = 50;
    const std::string in = pan_clip(dir, w, h, frames);
    const std::string out = dir + "/out.ivf";
    auto r = run_process({"region_hint_compressor", codec, std::to_string(w), std::to_string(h), in, out});
    ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
    const std::string file = read_file(out);
    EXPECT_EQ(le32(file, 16), 2u);  // time base 1/2
    EXPECT_EQ(le32(file, 20), 1u);
    EXPECT_NE(r.out.find("\nProcessed 50 frames.\n"), std::string::npos);

    const std::string decoded = decode_all(dir, out);
    const size_t picture = w * h * 3 / 2;
    ASSERT_EQ(decoded.size(), frames * picture);
    // Frames 33 to 43 (numbered from 1): every even-numbered 16x16 block is
    // inactive and repeats the previous picture's samples exactly, chroma
    // included.
    const int cols = (w + 15) / 16;
    for (int n = 33; n <= 43; ++n) {
      const char *now = decoded.data() + (n - 1) * picture;
      const char *before = now - picture;
      for (int block = 0; block < cols * ((h + 15) / 16); block += 2) {
        const int bx = (block % cols) * 16, by = (block / cols) * 16;
        for (int y = by; y < by + 16 && y < h; ++y)
          ASSERT_EQ(memcmp(now + y * w + bx, before + y * w + bx, 16), 0)
              << "frame " << n << " block " << block << " row " << y;
        for (int p = 0; p < 2; ++p) {
          const size_t plane = w * h + p * (w / 2) * (h / 2);
          for (int y = by / 2; y < by / 2 + 8 && y < h / 2; ++y)
            ASSERT_EQ(memcmp(now + plane + y * (w / 2) + bx / 2, before + plane + y * (w / 2) + bx / 2, 8), 0)
                << "frame " << n << " block " << block << " chroma row " << y;
        }
      }
    }
    // Once the map is cleared the pan moves every block again.
    const char *last = decoded.data() + (frames - 1) * picture;
    EXPECT_NE(memcmp(last, last - picture, 16), 0);
  }
}

// Pictures too small for 1 kbit/s by the rate formula, down to 2x2 and
// just under the size where it gives 1, still encode, through the frames
// where the region and active maps are set and cleared.
TEST(RegionHintCompressor, SmallPicturesEncode) {
  const struct {
    int w, h;
  } sizes[] = {{64, 64}, {2, 2}, {16, 8}, {98, 76}};
  constexpr int frames = 46;
  for (const char *codec : {"vp8", "vp9"})
    for (const auto &size : sizes) {
      SCOPED_TRACE(std::string(codec) + " " + std::to_string(size.w) + "x" + std::to_string(size.h));
      const std::string dir = make_temp_dir(std::string("region_hint_small_") + codec);
      const std::string in = pan_clip(dir, size.w, size.h, frames);
      const std::string out = dir + "/out.ivf";
      auto r = run_process(
          {"region_hint_compressor", codec, std::to_string(size.w), std::to_string(size.h), in, out});
      ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
      EXPECT_NE(r.out.find("\nProcessed 46 frames.\n"), std::string::npos) << r.out;
      EXPECT_EQ(decode_all(dir, out).size(), frames * size_t(size.w * size.h * 3 / 2));
    }
}

TEST(AnchorSwapCompressor, RefusesBadCommandLines) {
  const std::string dir = make_temp_dir("anchor_swap_args");
  const std::string in = pan_clip(dir, 32, 32, 1);
  const char *u = "<width> <height> <infile> <outfile> <frame>";
  expect_usage_failures(
      "anchor_swap_compressor", u,
      {{"four arguments", {"32", "32", in, dir + "/o.ivf"}, "Invalid number of arguments"},
       {"frame 0", {"32", "32", in, dir + "/o.ivf", "0"}, "Couldn't parse frame number '0'\n"},
       {"frame abc before a bad size", {"31", "32", in, dir + "/o.ivf", "abc"},
        "Couldn't parse frame number 'abc'\n"},
       {"frame in hexadecimal is 0", {"32", "32", in, dir + "/o.ivf", "0x10"},
        "Couldn't parse frame number '0x10'\n"},
       {"odd size", {"31", "32", in, dir + "/o.ivf", "12abc"}, "Invalid frame size: 31x32"},
       {"missing input", {"32", "32", dir + "/none.yuv", dir + "/o.ivf", "3"},
        "Failed to open " + dir + "/none.yuv for reading."}});
}

TEST(AnchorSwapCompressor, ReplacedReferenceStillDecodes) {
  const std::string dir = make_temp_dir("anchor_swap");
  const std::string in = pan_clip(dir, 64, 48, 12);
  const std::string out = dir + "/out.ivf";
  auto r = run_process({"anchor_swap_compressor", "64", "48", in, out, "6"});
  if (skipped_for_missing_feature(r)) GTEST_SKIP() << "VP8 encoder references are not built yet: " << r.out;
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("\nProcessed 12 frames.\n"), std::string::npos);
  const std::string file = read_file(out);
  EXPECT_EQ(file.substr(8, 4), "VP80");
  // The picture given for the last reference reaches the stream as a
  // hidden frame just before frame 6, which predicts from it: 13 frames in
  // the file, 12 pictures out of it.
  const std::vector<std::string> frames = ivf_frames(file);
  ASSERT_EQ(frames.size(), 13u);
  for (size_t i = 0; i < frames.size(); ++i)
    EXPECT_EQ((frames[i][0] >> 4) & 1, i == 5 ? 0 : 1) << "show_frame of frame " << i;
  EXPECT_EQ(decode_all(dir, out).size(), 12u * 64 * 48 * 3 / 2);
}

}  // namespace
