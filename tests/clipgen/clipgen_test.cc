// qel_clipgen run as a process: file layouts, determinism, motion, depth
// and the handling of bad command lines; and the in-memory generator
// agreeing with the files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tools/clipgen/clip_patterns.h"

namespace {

using qel_test::ProcessResult;
using qel_test::read_file;
using qel_test::run_process;

// The directory is made on the first call and kept in a function-local static, so the tests in one
// process share it. File names inside it therefore have to differ between tests.
std::string temp_dir() {
  static const std::string dir = qel_test::make_temp_dir("clipgen");
  return dir;
}

// Runs qel_clipgen writing to a fresh file and returns the file's bytes;
// fails the test when the program does not succeed.
std::string generate(std::vector<std::string> args) {
  // The counter gives each call its own path (clip0, clip1, ...), so a clip can't be mistaken for
  // one left by an earlier call.
  static int counter = 0;
  const std::string path = temp_dir() + "/clip" + std::to_string(counter++);
  // The caller passes options only: the program name goes in front of them and the output path
  // behind them.
  args.insert(args.begin(), "qel_clipgen");
  args.push_back("-o");
  args.push_back(path);
  ProcessResult r = run_process(args);
  // These are EXPECT checks because ASSERT macros need a function returning void. After a failure
  // the caller still gets whatever could be read.
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  return read_file(path);
}

// Luma plane of frame `index` of an 8-bit raw 4:2:0 clip.
std::vector<int> raw_luma(const std::string &clip, int w, int h, int index) {
  // Chroma sizes round up, so a 5x3 frame takes 15 + 2 * 3 * 2 = 27 bytes. The result is also the
  // distance between frames, which holds only for clips without a file header or frame lines.
  const size_t frame_size = size_t(w) * h + 2 * size_t((w + 1) / 2) * ((h + 1) / 2);
  std::vector<int> y(size_t(w) * h);
  // Luma is the first plane of a frame, so no further offset is needed. at() throws on a clip that
  // is too short, and the unsigned cast keeps samples above 127 from turning negative.
  for (size_t i = 0; i < y.size(); i++)
    y[i] = static_cast<unsigned char>(clip.at(frame_size * index + i));
  return y;
}

// Mean absolute difference in sample levels. b must be at least as long as a, and a must not be
// empty, or the division has no meaning.
double mean_abs_difference(const std::vector<int> &a, const std::vector<int> &b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); i++) sum += std::abs(a[i] - b[i]);
  return sum / double(a.size());
}

// One set of options with the picture size and the stored size it must produce. frame_bytes counts
// two bytes per sample for the 10-bit and 12-bit layouts and leaves out the Y4M frame line.
struct layout_case {
  std::vector<std::string> args;
  int width, height;
  size_t frame_bytes;  // samples of one frame as stored
  std::string y4m_tag;  // empty for raw
};

// At width 5 the 4:2:0 and 4:2:2 chroma planes are 3 samples wide and the 4:1:1 planes 2. Rounding
// down in 4:2:0 would give 15 + 2 * 2 * 1 = 19 bytes instead of 27.
TEST(ClipgenLayout, FileSizesAndHeadersForEveryLayout) {
  // Odd sizes, so every rounding of the chroma sizes shows.
  const layout_case cases[] = {
      {{"--format", "raw"}, 5, 3, 15 + 2 * 3 * 2, ""},
      {{"--format", "raw", "--bits", "10"}, 5, 3, 2 * (15 + 2 * 3 * 2), ""},
      {{"--format", "raw", "--bits", "12"}, 5, 3, 2 * (15 + 2 * 3 * 2), ""},
      {{"--format", "raw"}, 1, 1, 3, ""},
      {{"--chroma", "420"}, 5, 3, 15 + 2 * 3 * 2, "420"},
      {{"--chroma", "420jpeg"}, 5, 3, 15 + 2 * 3 * 2, "420jpeg"},
      {{"--chroma", "420mpeg2"}, 5, 3, 15 + 2 * 3 * 2, "420mpeg2"},
      {{"--chroma", "420paldv"}, 5, 3, 15 + 2 * 3 * 2, "420paldv"},
      {{"--chroma", "422"}, 5, 3, 15 + 2 * 3 * 3, "422"},
      {{"--chroma", "422jpeg"}, 5, 3, 15 + 2 * 3 * 3, "422jpeg"},
      {{"--chroma", "444"}, 5, 3, 3 * 15, "444"},
      {{"--chroma", "411"}, 5, 3, 15 + 2 * 2 * 3, "411"},
      {{"--chroma", "411"}, 9, 1, 9 + 2 * 3 * 1, "411"},
      {{"--chroma", "mono"}, 5, 3, 15, "mono"},
      {{"--chroma", "420p10"}, 5, 3, 2 * (15 + 2 * 3 * 2), "420p10"},
      {{"--chroma", "420p12"}, 5, 3, 2 * (15 + 2 * 3 * 2), "420p12"},
      {{"--chroma", "422p10"}, 5, 3, 2 * (15 + 2 * 3 * 3), "422p10"},
      {{"--chroma", "422p12"}, 5, 3, 2 * (15 + 2 * 3 * 3), "422p12"},
      {{"--chroma", "444p10"}, 5, 3, 2 * 3 * 15, "444p10"},
      {{"--chroma", "444p12"}, 5, 3, 2 * 3 * 15, "444p12"},
      {{"--bits", "10"}, 5, 3, 2 * (15 + 2 * 3 * 2), "420p10"},  // Y4M depth without --chroma
  };
  const int frames = 3;
  for (const auto &c : cases) {
    std::vector<std::string> args = c.args;
    // Raw rows name their format themselves or leave the tag empty; a row with a tag gets the Y4M
    // option here, which is why the last row can test --bits without --chroma.
    if (!c.y4m_tag.empty()) args.insert(args.end(), {"--format", "y4m"});
    args.insert(args.end(), {"--width", std::to_string(c.width), "--height",
                             std::to_string(c.height), "--frames", std::to_string(frames),
                             "--pattern", "gradient"});
    const std::string clip = generate(args);
    SCOPED_TRACE(c.y4m_tag.empty() ? "raw " + c.args.back() : c.y4m_tag);
    if (c.y4m_tag.empty()) {
      // Raw output is nothing but samples: three 5x3 frames at 8 bits are 3 * 27 = 81 bytes.
      EXPECT_EQ(clip.size(), frames * c.frame_bytes);
      continue;
    }
    // No --rate is passed, so F30:1 also pins the default frame rate.
    const std::string header = "YUV4MPEG2 W" + std::to_string(c.width) + " H" +
                               std::to_string(c.height) + " F30:1 Ip A1:1 C" + c.y4m_tag + "\n";
    // The 6 is the length of "FRAME\n". For 5x3 with tag 420 the file is 35 + 3 * (6 + 27) = 134
    // bytes. A wrong size must stop the test here, since substr below throws when its start lies
    // past the end.
    ASSERT_EQ(clip.size(), header.size() + frames * (6 + c.frame_bytes));
    EXPECT_EQ(clip.substr(0, header.size()), header);
    for (int f = 0; f < frames; f++)
      EXPECT_EQ(clip.substr(header.size() + f * (6 + c.frame_bytes), 6), "FRAME\n") << f;
  }
}

TEST(ClipgenLayout, RateTagAndStandardOutput) {
  // The list ends in a bare "-o" so that "-" can be appended for standard output. The file run
  // drops that last entry and the program name, because generate() adds both itself.
  const std::vector<std::string> args = {"qel_clipgen", "--format", "y4m", "--rate",
                                         "30000:1001", "--width",  "8",   "--height",
                                         "6",          "--frames", "2",   "-o"};
  std::vector<std::string> to_stdout = args;
  to_stdout.push_back("-");
  ProcessResult r = run_process(to_stdout);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  // The header line is 41 characters long, so 44 also takes in the first three letters of the
  // frame line. The C420 tag is the default layout.
  EXPECT_EQ(r.out.substr(0, 44), "YUV4MPEG2 W8 H6 F30000:1001 Ip A1:1 C420\nFRA");
  // Standard output carries exactly what a file would.
  std::vector<std::string> file_args(args.begin() + 1, args.end() - 1);
  EXPECT_EQ(r.out, generate(file_args));
}

TEST(ClipgenContent, SameSeedSameBytesOtherSeedOtherBytes) {
  for (const char *pattern : {"gradient", "pan", "noise"}) {
    SCOPED_TRACE(pattern);
    const std::vector<std::string> base = {"--pattern", pattern,  "--width", "33",
                                           "--height",  "17",     "--frames", "3"};
    // Each run starts from a copy of the same options, so two clips can differ through the seed
    // alone.
    auto with_seed = [&](const char *seed) {
      std::vector<std::string> a = base;
      a.insert(a.end(), {"--seed", seed});
      return generate(a);
    };
    const std::string a = with_seed("7");
    // The second clip comes from a new process writing to another path, so neither may influence
    // the bytes.
    EXPECT_EQ(a, with_seed("7"));
    EXPECT_NE(a, with_seed("8"));
  }
  // Flat content has no randomness, but its noise follows the seed.
  EXPECT_NE(generate({"--pattern", "flat", "--noise", "2", "--seed", "1"}),
            generate({"--pattern", "flat", "--noise", "2", "--seed", "2"}));
}

TEST(ClipgenContent, FileMatchesInMemoryFrames) {
  using namespace qel_clipgen;
  // The odd size gives 19x11 chroma planes, and with the cut at frame 3 the fourth frame belongs
  // to a new scene, so the comparison covers both sides of a cut.
  const int w = 37, h = 21, frames = 4;
  for (int bits : {8, 10}) {
    SCOPED_TRACE(bits);
    const std::string clip =
        generate({"--pattern", "pan", "--width", std::to_string(w), "--height",
                  std::to_string(h), "--frames", std::to_string(frames), "--seed", "99",
                  "--noise", "2", "--scene-cut", "3", "--bits", std::to_string(bits)});
    // Fields not set here keep their defaults. The pattern is one of them although the program is
    // given pan explicitly, so the match depends on the struct's default being that pattern;
    // motion likewise relies on equal defaults on both sides.
    clip_settings s;
    s.width = w;
    s.height = h;
    s.seed = 99;
    s.noise = 2;
    s.scene_cut = 3;
    s.bits = bits;
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    // 16-bit storage serves both depths; the 8-bit case is reduced to one byte per sample when the
    // expected bytes are built.
    std::vector<uint16_t> y(w * h), u(cw * ch), v(cw * ch);
    std::string expected;
    for (int f = 0; f < frames; f++) {
      // The last number of each view equals the plane width, so rows lie back to back and the
      // vectors can be walked from end to end below.
      ASSERT_TRUE(fill_frame_420<uint16_t>(s, f, {y.data(), w, h, w}, {u.data(), cw, ch, cw},
                                           {v.data(), cw, ch, cw}));
      for (const auto *plane : {&y, &u, &v})
        for (uint16_t sample : *plane) {
          // Deep samples are stored low byte first: 0x2A5 becomes A5 02. At 8 bits the second byte
          // is left out, giving the file's one byte per sample.
          expected.push_back(char(sample & 0xff));
          if (bits > 8) expected.push_back(char(sample >> 8));
        }
    }
    EXPECT_EQ(clip, expected);
  }
}

TEST(ClipgenContent, InMemoryGeneratorRefusesMismatchedViews) {
  using namespace qel_clipgen;
  clip_settings s;
  s.width = 5;
  s.height = 3;
  std::vector<uint8_t> y(15), u(6), v(6);
  EXPECT_TRUE(fill_frame_420<uint8_t>(s, 0, {y.data(), 5, 3, 5}, {u.data(), 3, 2, 3}, {v.data(), 3, 2, 3}));
  // Chroma views too small for odd sizes, and 8-bit storage for 10-bit samples.
  EXPECT_FALSE(fill_frame_420<uint8_t>(s, 0, {y.data(), 5, 3, 5}, {u.data(), 2, 1, 2}, {v.data(), 2, 1, 2}));
  // The views are the ones accepted above, so the changed depth is the sole reason for the
  // refusal.
  s.bits = 10;
  EXPECT_FALSE(fill_frame_420<uint8_t>(s, 0, {y.data(), 5, 3, 5}, {u.data(), 3, 2, 3}, {v.data(), 3, 2, 3}));
}

// The shift (dx, dy) that best maps a central block of frame a onto frame b.
void best_shift(const std::vector<int> &a, const std::vector<int> &b, int w, int h, int &dx,
                int &dy) {
  // The search reads b up to 10 samples beyond the block on each side, so w and h must be at least
  // 32 + 2 * 10 = 52. At 96x80 the block starts at (32, 24) and the reads span columns 22 to 73
  // and rows 14 to 65.
  const int range = 10, block = 32, x0 = (w - block) / 2, y0 = (h - block) / 2;
  long best = -1;
  for (int sy = -range; sy <= range; sy++)
    for (int sx = -range; sx <= range; sx++) {
      long sad = 0;
      for (int y = y0; y < y0 + block; y++)
        for (int x = x0; x < x0 + block; x++) sad += std::abs(a[y * w + x] - b[(y + sy) * w + x + sx]);
      // The negative start value makes the first candidate win, so dx and dy are set on every
      // call. The strict comparison keeps the earliest shift on a tie, which on flat content would
      // be (-10, -10).
      if (best < 0 || sad < best) {
        best = sad;
        dx = sx;
        dy = sy;
      }
    }
}

TEST(ClipgenContent, PanMovesByTheRequestedMotion) {
  const int w = 96, h = 80;
  // Both motions plus the tolerance stay below the search range of 10; a larger motion here would
  // need a larger range in best_shift.
  for (int motion : {2, 6}) {
    SCOPED_TRACE(motion);
    const std::string clip = generate({"--pattern", "pan", "--width", std::to_string(w), "--height",
                                       std::to_string(h), "--frames", "2", "--motion",
                                       std::to_string(motion)});
    int dx = 0, dy = 0;
    best_shift(raw_luma(clip, w, h, 0), raw_luma(clip, w, h, 1), w, h, dx, dy);
    const double distance = std::sqrt(double(dx * dx + dy * dy));
    // The direction is left open and only the length is checked. best_shift finds whole-sample
    // shifts, so a fractional move can be met only roughly: motion 6 accepts lengths from 4.5 to
    // 7.5, and motion 2 still rejects a still picture.
    EXPECT_GE(distance, motion - 1.5) << dx << "," << dy;
    EXPECT_LE(distance, motion + 1.5) << dx << "," << dy;
  }
}

TEST(ClipgenContent, MovingPatternsChangeEveryFrame) {
  const std::string ppm_path = temp_dir() + "/moving.ppm";
  {
    // A small photograph-like picture: smooth shading with a sharp bar.
    std::string ppm = "P6\n# made by the test\n80 60\n255\n";
    for (int y = 0; y < 60; y++)
      for (int x = 0; x < 80; x++) {
        // The bar covers columns 31 to 37. Outside it red reaches 79 * 3 = 237 and green 59 * 4 =
        // 236, so neither wraps in a byte.
        bool bar = x > 30 && x < 38;
        ppm.push_back(char(bar ? 250 : x * 3));
        ppm.push_back(char(bar ? 20 : y * 4));
        ppm.push_back(char((x * y) & 0xff));
      }
    qel_test::write_file(ppm_path, ppm);
  }
  const int w = 32, h = 24;
  // The pattern name has to stay second in each row, as it labels failures. The photo row turns
  // noise off, so the picture itself must move to pass.
  const std::vector<std::vector<std::string>> cases = {
      {"--pattern", "gradient"}, {"--pattern", "pan"}, {"--pattern", "noise"},
      {"--pattern", "photo", "--image", ppm_path, "--noise", "0"}};
  for (auto args : cases) {
    SCOPED_TRACE(args[1]);
    args.insert(args.end(), {"--width", std::to_string(w), "--height", std::to_string(h),
                             "--frames", "4"});
    const std::string clip = generate(args);
    // A 32x24 frame has 768 luma and 2 * 192 chroma samples, 1152 bytes, so four frames make 4608.
    ASSERT_EQ(clip.size(), size_t(4) * (w * h + 2 * 16 * 12));
    for (int f = 1; f < 4; f++) EXPECT_GT(mean_abs_difference(raw_luma(clip, w, h, f - 1), raw_luma(clip, w, h, f)), 0.5) << f;
  }
  // Flat content stays put.
  const std::string flat = generate({"--pattern", "flat", "--width", "32", "--height", "24", "--frames", "2"});
  // Raw clips have no header, so the two halves are the two frames, chroma included.
  EXPECT_EQ(flat.substr(0, flat.size() / 2), flat.substr(flat.size() / 2));
}

TEST(ClipgenContent, SceneCutChangesContentAtTheCut) {
  const int w = 64, h = 48;
  for (const char *pattern : {"gradient", "pan"}) {
    SCOPED_TRACE(pattern);
    const std::string clip = generate({"--pattern", pattern, "--width", "64", "--height", "48",
                                       "--frames", "7", "--scene-cut", "5", "--motion", "2"});
    // Frame 5 is the first of the new scene: frames 3 and 4 share the old one, while 4 and 5 lie
    // on either side of the cut.
    const double within = mean_abs_difference(raw_luma(clip, w, h, 3), raw_luma(clip, w, h, 4));
    const double across = mean_abs_difference(raw_luma(clip, w, h, 4), raw_luma(clip, w, h, 5));
    // The limit scales with the ordinary motion between frames: a difference of 2 within the scene
    // demands more than 11 across the cut. The added 5 keeps the test meaningful when the scene
    // hardly moves.
    EXPECT_GT(across, 3 * within + 5) << within << " " << across;
  }
}

TEST(ClipgenContent, NoiseStaysWithinItsAmplitude) {
  const std::vector<std::string> base = {"--pattern", "gradient", "--width", "40", "--height",
                                         "30",        "--frames", "2"};
  std::vector<std::string> noisy = base;
  noisy.insert(noisy.end(), {"--noise", "3"});
  // Both runs use the default seed, so the gradient underneath is the same and the differences are
  // the noise.
  const std::string clean = generate(base), with_noise = generate(noisy);
  ASSERT_EQ(clean.size(), with_noise.size());
  int largest = 0;
  size_t changed = 0;
  for (size_t i = 0; i < clean.size(); i++) {
    // The casts come before the subtraction because char may be signed: bytes 127 and 128 would
    // otherwise appear 255 apart instead of 1.
    int d = std::abs(int(static_cast<unsigned char>(clean[i])) - static_cast<unsigned char>(with_noise[i]));
    largest = std::max(largest, d);
    changed += d != 0;
  }
  EXPECT_LE(largest, 3);
  // Two 40x30 frames hold 3600 samples, chroma included, and more than 1800 must change. This
  // catches noise that is limited correctly but hardly applied.
  EXPECT_GT(changed, clean.size() / 2);
}

// Reads little-endian 16-bit samples after `offset` bytes.
void sample_range(const std::string &data, size_t offset, int &largest, size_t &not_shifted_8bit) {
  largest = 0;
  not_shifted_8bit = 0;
  // A lone byte at the end is ignored rather than read past.
  for (size_t i = offset; i + 1 < data.size(); i += 2) {
    int v = static_cast<unsigned char>(data[i]) | static_cast<unsigned char>(data[i + 1]) << 8;
    largest = std::max(largest, v);
    // An 8-bit value scaled up by 2 or 4 bits has its two lowest bits clear, so a sample with
    // either bit set can't have come from plain shifting.
    not_shifted_8bit += (v & 3) != 0;
  }
}

TEST(ClipgenContent, DeepSamplesUseTheirWholeRange) {
  struct depth_case {
    std::vector<std::string> args;
    int max_value;
  };
  const depth_case cases[] = {
      {{"--bits", "10", "--pattern", "pan"}, 1023},
      {{"--bits", "12", "--pattern", "gradient"}, 4095},
      {{"--bits", "12", "--pattern", "noise"}, 4095},
      {{"--format", "y4m", "--chroma", "444p10", "--pattern", "pan", "--noise", "4"}, 1023},
      {{"--format", "y4m", "--chroma", "422p12", "--pattern", "gradient"}, 4095},
  };
  for (const auto &c : cases) {
    std::vector<std::string> args = c.args;
    // One frame, so that all bytes after the frame line are samples.
    args.insert(args.end(), {"--width", "48", "--height", "32", "--frames", "1"});
    const std::string clip = generate(args);
    // Samples start after the header's newline and the six bytes of "FRAME\n", hence 7 past the
    // newline's position. Raw clips start at 0.
    const size_t header = clip.compare(0, 4, "YUV4") == 0 ? clip.find('\n') + 7 : 0;
    int largest = 0;
    size_t not_shifted = 0;
    sample_range(clip, header, largest, not_shifted);
    SCOPED_TRACE(c.args[1] + " " + c.args[3]);
    EXPECT_LE(largest, c.max_value);
    EXPECT_GT(largest, 255);
    // Halving the byte count gives samples, and a quarter of them must use the low bits: a 48x32
    // 4:2:0 frame has 2304 samples, so more than 576.
    EXPECT_GT(not_shifted, (clip.size() - header) / 2 / 4);  // low bits are used, not just zero
  }
}

TEST(ClipgenOptions, BadCommandLinesExitOneWithAMessage) {
  const std::string ppm = temp_dir() + "/truncated.ppm";
  // A 4x4 picture needs 48 bytes of samples and gets three, while its header is valid, so reading
  // fails at the pixel data.
  qel_test::write_file(ppm, "P6\n4 4\n255\nabc");
  struct bad_case {
    std::vector<std::string> args;
    std::string message;
  };
  // Messages are matched as fragments, so most rows give just the start. The seed value is 2^64,
  // one more than an unsigned 64-bit number can hold.
  const bad_case cases[] = {
      {{"--width", "0"}, "--width must be a whole number from 1 to 16384"},
      {{"--width", "16385"}, "--width must be"},
      {{"--height", "12x"}, "--height must be"},
      {{"--frames", "-1"}, "--frames must be"},
      {{"--seed", "18446744073709551616"}, "--seed must be"},
      {{"--motion", "257"}, "--motion must be"},
      {{"--noise", "65"}, "--noise must be"},
      {{"--pattern", "stripes"}, "unknown --pattern \"stripes\""},
      {{"--format", "avi"}, "--format must be raw or y4m"},
      {{"--format", "y4m", "--chroma", "423"}, "unknown --chroma layout \"423\""},
      {{"--chroma", "422"}, "raw output is 4:2:0 only"},
      {{"--bits", "9"}, "--bits must be 8, 10 or 12"},
      {{"--format", "y4m", "--chroma", "444", "--bits", "10"}, "--bits 10 does not match --chroma 444"},
      {{"--format", "y4m", "--rate", "30"}, "--rate must be N:D"},
      {{"--format", "y4m", "--rate", "0:1"}, "--rate must be N:D"},
      {{"--pattern", "photo"}, "--pattern photo needs --image"},
      {{"--image", ppm}, "--image is used only by --pattern photo"},
      {{"--pattern", "photo", "--image", ppm}, "PPM file is truncated"},
      {{"--pattern", "photo", "--image", temp_dir() + "/absent.ppm"}, "cannot open"},
      {{"--colour", "red"}, "unknown option \"--colour\""},
      {{"--width"}, "option \"--width\" needs a value"},
      {{"stray"}, "unexpected argument \"stray\""},
  };
  for (const auto &c : cases) {
    // A valid output path comes first so that its absence can't be the error reported. The tested
    // options come last, which leaves the bare --width with nothing after it to take as a value.
    std::vector<std::string> args = {"qel_clipgen", "-o", temp_dir() + "/bad"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProcessResult r = run_process(args);
    SCOPED_TRACE(c.message);
    EXPECT_EQ(r.exit_status, 1);
    // rfind with position 0 can match only at the start, so the message must begin with the
    // program's name.
    EXPECT_EQ(r.err.rfind("qel_clipgen: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  ProcessResult no_output = run_process({"qel_clipgen", "--frames", "1"});
  EXPECT_EQ(no_output.exit_status, 1);
  EXPECT_NE(no_output.err.find("no output file given"), std::string::npos);
  EXPECT_NE(no_output.err.find("Usage: qel_clipgen"), std::string::npos);
  // Every bad run named this same path, so one check shows that none of them created the output
  // file.
  EXPECT_FALSE(std::filesystem::exists(temp_dir() + "/bad"));
}

}  // namespace
