// frame_likeness run as a process on small raw and Y4M files written here:
// exit status, standard output, standard error and the frame statistics
// file, compared exactly.
//
// Most inputs are flat planes, whose SSIM and PSNR have closed forms; the
// expected figures were worked out from those forms independently of the
// program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace {

using qel_test::ProcessResult;

struct flat_frame {
  int y, u, v;
};

// One raw 4:2:0 frame of flat planes; 16-bit samples least significant
// byte first for depths above 8.
std::string frame_bytes(int width, int height, int depth, const flat_frame &f) {
  const size_t cw = (width + 1) / 2, ch = (height + 1) / 2;
  const size_t counts[3] = {static_cast<size_t>(width) * height, cw * ch, cw * ch};
  const int values[3] = {f.y, f.u, f.v};
  std::string bytes;
  for (int p = 0; p < 3; ++p) {
    for (size_t i = 0; i < counts[p]; ++i) {
      bytes.push_back(static_cast<char>(values[p] & 0xff));
      if (depth > 8) bytes.push_back(static_cast<char>(values[p] >> 8));
    }
  }
  return bytes;
}

std::string raw_video(int width, int height, int depth, const std::vector<flat_frame> &frames) {
  std::string data;
  for (const flat_frame &f : frames) data += frame_bytes(width, height, depth, f);
  return data;
}

std::string y4m_video(int width, int height, int depth, const std::vector<flat_frame> &frames) {
  std::string data = "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) +
                     " F30:1 Ip" + (depth == 10 ? " C420p10" : "") + "\n";
  for (const flat_frame &f : frames) data += "FRAME\n" + frame_bytes(width, height, depth, f);
  return data;
}

// Frames whose luma tells them apart: frame k has Y = 10 + 3k.
std::vector<flat_frame> numbered_frames(std::initializer_list<int> numbers) {
  std::vector<flat_frame> frames;
  for (int k : numbers) frames.push_back({10 + 3 * k, 128, 128});
  return frames;
}

std::string identical_summary(int frames) {
  return "QelSSIM: 100.000000\nSSIM: 1.000000\nSSIM-Y: 1.000000\nSSIM-U: 1.000000\n"
         "SSIM-V: 1.000000\n\nAvgPSNR: 100.000000\nAvgPSNR-Y: 100.000000\n"
         "AvgPSNR-U: 100.000000\nAvgPSNR-V: 100.000000\n\nGlbPSNR: 100.000000\n"
         "GlbPSNR-Y: 100.000000\nGlbPSNR-U: 100.000000\nGlbPSNR-V: 100.000000\n\nNframes: " +
         std::to_string(frames) + "\n";
}

const char kStatsHeader[] = "ssim,ssim-y,ssim-u,ssim-v,psnr,psnr-y,psnr-u,psnr-v\n";

class FrameLikeness : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = qel_test::make_temp_dir("frame_likeness"); }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string file(const std::string &name, const std::string &data) {
    const std::string path = dir_ + "/" + name;
    qel_test::write_file(path, data);
    return path;
  }
  std::string path(const std::string &name) const { return dir_ + "/" + name; }

  ProcessResult run(std::vector<std::string> args, const std::string &stdin_data = "") {
    args.insert(args.begin(), "frame_likeness");
    return qel_test::run_process(args, stdin_data);
  }

  std::string dir_;
};

// ---- Arguments and inputs that are refused -----------------------------------

TEST_F(FrameLikeness, FewerThanTwoFilesPrintsTheUsage) {
  const std::string usage = "Usage: " + qel_test::program_path("frame_likeness") +
                            " file1.{yuv|y4m} file2.{yuv|y4m}"
                            "[WxH tl_skip={0,1,3} frame_stats_file bits]\n";
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{}, std::vector<std::string>{"only_one.y4m"}}) {
    const ProcessResult r = run(args);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, usage);
  }
}

TEST_F(FrameLikeness, AFileThatCannotBeOpenedOrIsTooShortIsNamed) {
  const std::string good = file("good.y4m", y4m_video(16, 16, 8, numbered_frames({0})));
  const std::string short_file = file("short.yuv", "YUV");
  const std::string missing = path("missing.yuv");
  const struct {
    std::string first, second, named;
  } cases[] = {{missing, good, missing}, {good, missing, missing}, {short_file, good, short_file},
               {good, short_file, short_file}};
  for (const auto &c : cases) {
    const ProcessResult r = run({c.first, c.second});
    EXPECT_EQ(r.exit_status, 1) << c.first << " " << c.second;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "File " + c.named + " can't be opened or parsed!\n");
  }
}

TEST_F(FrameLikeness, SizesThatAreMissingOrDisagreeAreRefused) {
  const std::string raw16 = file("a16.yuv", raw_video(16, 16, 8, numbered_frames({0})));
  const std::string y4m16 = file("b16.y4m", y4m_video(16, 16, 8, numbered_frames({0})));
  const std::string y4m24 = file("c24.y4m", y4m_video(24, 16, 8, numbered_frames({0})));
  const std::vector<std::vector<std::string>> cases = {
      {raw16, raw16},                  // raw files need WxH
      {raw16, y4m16, "8x8"},           // WxH does not match the Y4M file
      {y4m16, raw16, "8x8"},           // nor the first file
      {raw16, raw16, "16"},            // a height of 0
      {raw16, raw16, "-16x16"},        // a negative size is no size
      {raw16, raw16, "16x-16"},
      {y4m16, y4m24},                  // two Y4M files of different sizes
      {y4m24, y4m16, "24x16"},
  };
  for (const auto &args : cases) {
    const ProcessResult r = run(args);
    EXPECT_EQ(r.exit_status, 1) << args[0] << " " << args[1];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Failing: Image dimensions don't match or are unspecified!\n")
        << args[0] << " " << args[1];
  }
}

TEST_F(FrameLikeness, DepthsThatDisagreeAreRefused) {
  const std::string raw8 = file("a.yuv", raw_video(16, 16, 8, numbered_frames({0})));
  const std::string y4m10 = file("b.y4m", y4m_video(16, 16, 10, numbered_frames({0})));
  for (const auto &args : {std::vector<std::string>{raw8, y4m10, "16x16"},
                           std::vector<std::string>{y4m10, raw8, "16x16", "0", "", "8"}}) {
    const ProcessResult r = run(args);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Failing: Image bit depths don't match or are unspecified!\n");
  }
}

// ---- Complete runs -------------------------------------------------------------

TEST_F(FrameLikeness, IdenticalVideosOfEitherKindGiveOneAndTheCap) {
  const std::vector<flat_frame> frames = numbered_frames({0, 1, 2, 3});
  const std::string y4m = file("a.y4m", y4m_video(16, 16, 8, frames));
  const std::string raw = file("a.yuv", raw_video(16, 16, 8, frames));
  const std::vector<std::vector<std::string>> cases = {
      {y4m, y4m},                 // size and depth from file1
      {raw, y4m, "16x16"},        // raw and Y4M of the same size
      {y4m, raw, "16x16"},
      {raw, raw, "16x16"},
  };
  for (const auto &args : cases) {
    const ProcessResult r = run(args);
    EXPECT_EQ(r.exit_status, 0) << args[0] << " " << args[1];
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, identical_summary(4)) << args[0] << " " << args[1];
  }
}

// Standard input cannot be rewound: the four bytes read to tell raw from
// Y4M must still start the first raw frame. 1x1 frames are 3 bytes, so
// those four bytes reach into the second frame.
TEST_F(FrameLikeness, RawVideoOnStandardInputKeepsItsFirstBytes) {
  const std::string raw = raw_video(16, 16, 8, numbered_frames({0, 1, 2, 3}));
  const ProcessResult piped = run({file("a.yuv", raw), "-", "16x16"}, raw);
  EXPECT_EQ(piped.exit_status, 0);
  EXPECT_EQ(piped.err, "");
  EXPECT_EQ(piped.out, identical_summary(4));

  const std::string tiny = raw_video(1, 1, 8, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
  const ProcessResult tiny_piped = run({"-", file("b.yuv", tiny), "1x1"}, tiny);
  EXPECT_EQ(tiny_piped.exit_status, 0);
  EXPECT_EQ(tiny_piped.err, "");
  EXPECT_EQ(tiny_piped.out,
            "QelSSIM: -nan\nSSIM: -nan\nSSIM-Y: -nan\nSSIM-U: -nan\nSSIM-V: -nan\n\n"
            "AvgPSNR: 100.000000\nAvgPSNR-Y: 100.000000\nAvgPSNR-U: 100.000000\n"
            "AvgPSNR-V: 100.000000\n\nGlbPSNR: 100.000000\nGlbPSNR-Y: 100.000000\n"
            "GlbPSNR-U: 100.000000\nGlbPSNR-V: 100.000000\n\nNframes: 3\n");
}

// Two frames with different errors in each plane: the per-frame lines, the
// averages of per-frame figures and the global figures over all errors.
TEST_F(FrameLikeness, FiguresOfEachFrameAndOfTheRun) {
  const std::string a =
      file("a.y4m", y4m_video(16, 16, 8, {{100, 110, 120}, {50, 60, 70}}));
  const std::string b =
      file("b.y4m", y4m_video(16, 16, 8, {{104, 108, 121}, {50, 66, 70}}));
  const std::string stats = path("stats.csv");
  const ProcessResult r = run({a, b, "16x16", "0", stats});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "QelSSIM: 99.565983\nSSIM: 0.999456\nSSIM-Y: 0.999616\nSSIM-U: 0.997655\n"
            "SSIM-V: 0.999983\n\nAvgPSNR: 38.936558\nAvgPSNR-Y: 68.044802\n"
            "AvgPSNR-U: 37.338991\nAvgPSNR-V: 74.065402\n\nGlbPSNR: 38.710723\n"
            "GlbPSNR-Y: 39.099904\nGlbPSNR-U: 35.120504\nGlbPSNR-V: 51.141104\n\n"
            "Nframes: 2\n");
  EXPECT_EQ(qel_test::read_file(stats),
            std::string(kStatsHeader) +
                "0.999365,0.999232,0.999832,0.999966,37.523825,36.089604,42.110204,48.130804\n"
                "0.999548,1.000000,0.995479,1.000000,40.349291,100.000000,32.567779,100.000000\n");
}

// 5x5 has 3x3 chroma planes and no SSIM window at all; the PSNR counts are
// 25 luma samples, 25 / 4 = 6 per chroma plane and 25 * 6 / 4 = 37 in all.
TEST_F(FrameLikeness, OddSizesUseRoundedUpChromaAndTruncatedCounts) {
  const std::string a = file("a.yuv", raw_video(5, 5, 8, {{100, 110, 120}}));
  const std::string b = file("b.yuv", raw_video(5, 5, 8, {{103, 108, 121}}));
  const std::string stats = path("stats.csv");
  const ProcessResult r = run({a, b, "5x5", "0", stats});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "QelSSIM: -nan\nSSIM: -nan\nSSIM-Y: -nan\nSSIM-U: -nan\nSSIM-V: -nan\n\n"
            "AvgPSNR: 39.499183\nAvgPSNR-Y: 38.588379\nAvgPSNR-U: 40.349291\n"
            "AvgPSNR-V: 46.369891\n\nGlbPSNR: 39.557479\nGlbPSNR-Y: 38.588379\n"
            "GlbPSNR-U: 40.526579\nGlbPSNR-V: 46.547179\n\nNframes: 1\n");
  EXPECT_EQ(qel_test::read_file(stats),
            std::string(kStatsHeader) +
                "-nan,-nan,-nan,-nan,39.499183,38.588379,40.349291,46.369891\n");
}

// The PSNR peak is fixed from the depth known before file2 is opened: with
// WxH given that is the bits argument (8), so two 10-bit files are measured
// with the 10-bit SSIM but a peak of 255; without WxH it is file1's depth.
TEST_F(FrameLikeness, TenBitPeakComesFromTheDepthKnownAtTheStart) {
  const std::string a = file("a.y4m", y4m_video(16, 16, 10, {{400, 500, 600}}));
  const std::string b = file("b.y4m", y4m_video(16, 16, 10, {{404, 500, 590}}));
  const std::string ssim_lines =
      "QelSSIM: 99.957041\nSSIM: 0.999946\nSSIM-Y: 0.999951\nSSIM-U: 1.000000\n"
      "SSIM-V: 0.999859\n\n";
  const ProcessResult with_size = run({a, b, "16x16"});
  EXPECT_EQ(with_size.exit_status, 0);
  EXPECT_EQ(with_size.err, "");
  EXPECT_EQ(with_size.out, ssim_lines +
                               "AvgPSNR: 33.763878\nAvgPSNR-Y: 36.089604\nAvgPSNR-U: 100.000000\n"
                               "AvgPSNR-V: 28.130804\n\nGlbPSNR: 33.763878\nGlbPSNR-Y: 36.089604\n"
                               "GlbPSNR-U: 100.000000\nGlbPSNR-V: 28.130804\n\nNframes: 1\n");
  const ProcessResult without_size = run({a, b});
  EXPECT_EQ(without_size.exit_status, 0);
  EXPECT_EQ(without_size.out,
            ssim_lines +
                "AvgPSNR: 45.830587\nAvgPSNR-Y: 48.156313\nAvgPSNR-U: 100.000000\n"
                "AvgPSNR-V: 40.197513\n\nGlbPSNR: 45.830587\nGlbPSNR-Y: 48.156313\n"
                "GlbPSNR-U: 100.000000\nGlbPSNR-V: 40.197513\n\nNframes: 1\n");
  // Raw 10-bit files say their depth through the bits argument.
  const std::string raw_a = file("a.yuv", raw_video(16, 16, 10, {{400, 500, 600}}));
  const ProcessResult raw = run({raw_a, a, "16x16", "0", path("stats.csv"), "10"});
  EXPECT_EQ(raw.exit_status, 0);
  EXPECT_EQ(raw.out, identical_summary(1));
}

// tl_skip k pairs frames 0, k+1, 2(k+1), ... of file1 with 0, 1, 2, ... of
// file2; file2 holds exactly those frames, so any other pairing shows as
// an error. The run ends when either file does.
TEST_F(FrameLikeness, SkippedFramesOfFile1PairWithConsecutiveFramesOfFile2) {
  const struct {
    const char *skip;
    std::vector<flat_frame> first, second;
    int frames;
  } cases[] = {
      {"1", numbered_frames({0, 1, 2, 3, 4, 5}), numbered_frames({0, 2, 4, 6}), 3},
      {"1", numbered_frames({0, 1, 2, 3, 4, 5, 6}), numbered_frames({0, 2}), 2},
      {"3", numbered_frames({0, 1, 2, 3, 4, 5, 6, 7, 8}), numbered_frames({0, 4, 8}), 3},
      {"0", numbered_frames({0, 1, 2}), numbered_frames({0, 1, 2}), 3},
      {"-2", numbered_frames({0, 1, 2}), numbered_frames({0, 1, 2}), 3},  // acts like 0
  };
  for (const auto &c : cases) {
    const std::string a = file("a.y4m", y4m_video(16, 16, 8, c.first));
    const std::string b = file("b.yuv", raw_video(16, 16, 8, c.second));
    const ProcessResult r = run({a, b, "16x16", c.skip});
    EXPECT_EQ(r.exit_status, 0) << c.skip;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, identical_summary(c.frames)) << "tl_skip " << c.skip;
  }
}

// More frames than the first two capacities of the per-frame figures
// (1024, then 2048): every frame keeps its own line.
TEST_F(FrameLikeness, LongRunsKeepEveryFrame) {
  std::vector<flat_frame> frames;
  for (int i = 0; i < 2100; ++i) frames.push_back({i % 256, (i / 256) % 256, 7});
  const std::string a = file("a.yuv", raw_video(1, 1, 8, frames));
  const std::string stats = path("stats.csv");
  const ProcessResult r = run({a, a, "1x1", "0", stats});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("\nNframes: 2100\n"), std::string::npos) << r.out;
  std::string expected = kStatsHeader;
  for (int i = 0; i < 2100; ++i)
    expected += "-nan,-nan,-nan,-nan,100.000000,100.000000,100.000000,100.000000\n";
  EXPECT_EQ(qel_test::read_file(stats), expected);
}

TEST_F(FrameLikeness, APartialLastRawFrameEndsTheRun) {
  const std::string whole = raw_video(16, 16, 8, numbered_frames({0, 1, 2}));
  const std::string a = file("a.yuv", whole.substr(0, whole.size() - 100));
  const std::string b = file("b.yuv", whole);
  const ProcessResult r = run({a, b, "16x16"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, identical_summary(2));
}

// Without a common frame every mean is 0/0, printed as the C library
// spells it; the global PSNR of no error is the cap.
TEST_F(FrameLikeness, NoCommonFrameGivesNanMeansAndCappedGlobalFigures) {
  const std::string empty = file("empty.y4m", "YUV4MPEG2 W16 H16 F30:1 Ip\n");
  const std::string b = file("b.y4m", y4m_video(16, 16, 8, numbered_frames({0, 1})));
  const std::string stats = path("stats.csv");
  const ProcessResult r = run({empty, b, "16x16", "0", stats});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "QelSSIM: -nan\nSSIM: -nan\nSSIM-Y: -nan\nSSIM-U: -nan\nSSIM-V: -nan\n\n"
            "AvgPSNR: -nan\nAvgPSNR-Y: -nan\nAvgPSNR-U: -nan\nAvgPSNR-V: -nan\n\n"
            "GlbPSNR: 100.000000\nGlbPSNR-Y: 100.000000\nGlbPSNR-U: 100.000000\n"
            "GlbPSNR-V: 100.000000\n\nNframes: 0\n");
  EXPECT_EQ(qel_test::read_file(stats), kStatsHeader);
}

// ---- Failures during the run ----------------------------------------------------

TEST_F(FrameLikeness, AStatisticsFileThatCannotBeCreatedIsReported) {
  const std::string a = file("a.y4m", y4m_video(16, 16, 8, numbered_frames({0})));
  const std::string stats = path("no_such_dir/stats.csv");
  const ProcessResult r = run({a, a, "16x16", "0", stats});
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Could not open \"" + stats + "\" for writing: No such file or directory\n");
}

// A frame in one file against a broken frame in the other ends the run
// with no summary; the statistics file stays empty. Two broken frames are
// the same failure: neither holds a picture to measure.
TEST_F(FrameLikeness, ABrokenFrameIsAReadFailure) {
  const std::string whole = y4m_video(16, 16, 8, numbered_frames({0, 1}));
  const std::string cut = whole.substr(0, whole.size() - 10);
  const std::string first_cut = whole.substr(0, 40);  // inside frame 0's samples
  const std::string a = file("a.y4m", whole);
  const std::string b = file("b.y4m", cut);
  const std::string c = file("c.y4m", first_cut);
  const std::string stats = path("stats.csv");
  const std::string reader = "Error reading Y4M frame data\\.\n";
  const struct {
    std::string first, second, reader_messages, counts;
  } cases[] = {{a, b, reader, "[1/-1]"}, {b, a, reader, "[-1/1]"}, {c, c, reader + reader, "[-1/-1]"}};
  for (const auto &k : cases) {
    const ProcessResult r = run({k.first, k.second, "16x16", "0", stats});
    EXPECT_EQ(r.exit_status, 1) << k.counts;
    EXPECT_EQ(r.out, "");
    // The system's error text after the reader's own message varies with
    // what the C library last did, so only its place is checked.
    const std::regex expected(k.reader_messages + "Failed to read data: [^\n]* \\" +
                              k.counts.substr(0, k.counts.size() - 1) + "\\]\n");
    EXPECT_TRUE(std::regex_match(r.err, expected)) << r.err;
    EXPECT_EQ(qel_test::read_file(stats), "") << k.counts;
  }
}

// Output that cannot be written makes the run fail instead of ending
// with status 0.
TEST_F(FrameLikeness, OutputThatCannotBeWrittenFailsTheRun) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  const std::string a = file("a.y4m", y4m_video(16, 16, 8, numbered_frames({0})));
  const ProcessResult stats = run({a, a, "16x16", "0", "/dev/full"});
  EXPECT_EQ(stats.exit_status, 1);
  EXPECT_EQ(stats.out, identical_summary(1));
  EXPECT_EQ(stats.err, "Could not write \"/dev/full\": No space left on device\n");

  const ProcessResult summary = qel_test::run_process(
      {"/bin/sh", "-c", "exec \"$0\" \"$@\" > /dev/full", qel_test::program_path("frame_likeness"),
       a, a});
  EXPECT_EQ(summary.exit_status, 1);
  EXPECT_EQ(summary.err, "Could not write the summary: No space left on device\n");
}

}  // namespace
