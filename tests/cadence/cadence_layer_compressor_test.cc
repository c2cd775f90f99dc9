// cadence_layer_compressor run as a process: the argument checks in their
// order with their exact messages, the speed warning, the per-layer file
// names, and full runs whose per-layer files must decode and whose report
// must match what the files hold.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "common/qel_codec.h"
#include "temporal/layering_modes.h"
#include "temporal/rate_statistics.h"
#include "tests/support/process.h"

namespace {

using qel_test::make_temp_dir;
using qel_test::ProcessResult;
using qel_test::program_path;
using qel_test::read_file;
using qel_test::run_process;
using qel_test::write_file;

// Runs the compressor as a child process and checks its exit status, its two output streams and
// the files it leaves. The command-line tests start from a valid command, change a field or two,
// and let argv_of build the arguments over inputs generated in a temporary directory. The full
// runs encode a clip, compare the layers' IVF files with each other, rebuild the report from them
// and decode them. A configuration the codec refuses as incapable is skipped, not failed. Layer
// patterns and report text come from the temporal functions, so a change there moves the
// expectations too.
const char program[] = "cadence_layer_compressor";
// The banner goes to standard output once the codec name is accepted. In the refusal cases it
// therefore tells a codec error, with no banner, from the checks that come later.
const char vp8_using[] = "Using QEL6 VP8 Encoder v6.0.0\n";
const char vp9_using[] = "Using QEL6 VP9 Encoder v6.0.0\n";

bool file_exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// A clip from the clip generator: raw 4:2:0, or Y4M at 30:1.
std::string make_clip(const std::string &path, int width, int height, int frames, bool y4m,
                      int bits = 8) {
  auto r = run_process({"qel_clipgen", "--width", std::to_string(width), "--height",
                        std::to_string(height), "--frames", std::to_string(frames), "--pattern", "pan",
                        "--format", y4m ? "y4m" : "raw", "--bits", std::to_string(bits), "-o", path});
  // A failed generator marks the test as failed but still returns the path, so the errors that
  // follow may be mere consequences; look at this one first.
  EXPECT_EQ(r.exit_status, 0) << r.err;
  return path;
}

// The order matters: argv_of uses the value as an index into its array of paths, so a new kind
// needs a path at the same position.
enum class input_kind { raw, y4m, ivf, missing };

// A command line; every field is the argument text at its position.
struct command {
  // The defaults together form a valid one-layer VP8 command that matches the 64x48 clips of
  // make_inputs, so a case fails just for what it changes.
  input_kind input = input_kind::raw;
  std::string out = "out";  // inside the test directory
  std::string codec = "vp8";
  std::string width = "64";
  std::string height = "48";
  // The rate is given as a time base, seconds per frame: 1 over 30 stands for 30 frames a second
  // and agrees with the Y4M clip's 30:1.
  std::string rate_num = "1";
  std::string rate_den = "30";
  std::string speed = "6";
  std::string drop = "0";
  std::string error_resilient = "0";
  std::string threads = "1";
  std::string mode = "0";
  std::vector<std::string> rates = {"300"};
  std::string depth = "8";
  int keep = -1;  // when not negative, only this many arguments after the program name
};

struct test_inputs {
  std::string dir;
  std::string raw, y4m, ivf;
};

test_inputs make_inputs(const std::string &tag) {
  test_inputs in;
  in.dir = make_temp_dir(tag);
  in.raw = make_clip(in.dir + "/in.yuv", 64, 48, 2, false);
  in.y4m = make_clip(in.dir + "/in.y4m", 64, 48, 2, true);
  in.ivf = in.dir + "/in.ivf";
  // A signature followed by zeros, 64 bytes in all, is enough to be recognised as IVF. The zeros
  // are built as a counted string because a plain literal would end at its first null character.
  write_file(in.ivf, "DKIF" + std::string(60, '\0'));
  return in;
}

std::vector<std::string> argv_of(const command &c, const test_inputs &in) {
  // Listed in the order of input_kind. The last path is never created, which is what makes it the
  // missing input.
  const std::string paths[] = {in.raw, in.y4m, in.ivf, in.dir + "/missing.yuv"};
  std::vector<std::string> argv = {program,
                                   paths[static_cast<int>(c.input)],
                                   in.dir + "/" + c.out,
                                   c.codec,
                                   c.width,
                                   c.height,
                                   c.rate_num,
                                   c.rate_den,
                                   c.speed,
                                   c.drop,
                                   c.error_resilient,
                                   c.threads,
                                   c.mode};
  argv.insert(argv.end(), c.rates.begin(), c.rates.end());
  argv.push_back(c.depth);
  // The extra one is the program name. The default command has 14 arguments: 12 up to the mode,
  // one rate and the depth. Keeping 12 ends at the mode and gets the usage text; keeping 13 drops
  // just the depth and gets as far as the count check.
  if (c.keep >= 0) argv.resize(static_cast<size_t>(c.keep) + 1);
  return argv;
}

struct usage_case {
  const char *name;
  void (*change)(command &);
  const char *out;  // standard output
  // Null stands for the usage text, which holds the program's path and so is known only at run
  // time.
  const char *err;  // standard error
};

TEST(CadenceLayerCompressor, RefusesBadCommandLinesInOrder) {
  const test_inputs in = make_inputs("cadence_args");
  const std::string usage =
      "Usage: " + program_path(program) +
      " <infile> <outfile> <codec_type(vp8/vp9)> <width> <height> <rate_num> <rate_den> <speed> "
      "<frame_drop_threshold> <error_resilient> <threads> <mode> <Rate_0> ... <Rate_nlayers-1> "
      "<bit-depth> \n\n";
  // The cases named "before" break two rules at once and expect the message of the earlier check,
  // which pins the order. Others pin how numbers are read: "wide" counts as 0, and "0x40" is 64,
  // so that case gets past the resolution check and fails on its mode. The Y4M rate is compared
  // term by term, hence 2/60 is refused although it equals 1/30.
  const usage_case cases[] = {
      {"no arguments", [](command &c) { c.keep = 0; }, "", nullptr},
      {"twelve arguments", [](command &c) { c.keep = 12; }, "", nullptr},
      {"thirteen arguments reach the count check",
       [](command &c) { c.keep = 13; }, vp8_using, "Invalid number of arguments\n"},
      {"codec in capitals", [](command &c) { c.codec = "VP8"; }, "", "Unsupported codec.\n"},
      {"codec with a blank", [](command &c) { c.codec = "vp9 "; }, "", "Unsupported codec.\n"},
      {"width 15", [](command &c) { c.width = "15"; }, vp8_using, "Invalid resolution: 15 x 48\n"},
      {"odd width", [](command &c) { c.width = "17"; }, vp8_using, "Invalid resolution: 17 x 48\n"},
      {"odd height", [](command &c) { c.height = "47"; }, vp8_using, "Invalid resolution: 64 x 47\n"},
      {"width without digits", [](command &c) { c.width = "wide"; }, vp8_using,
       "Invalid resolution: 0 x 48\n"},
      {"resolution before mode", [](command &c) { c.height = "8"; c.mode = "13"; }, vp8_using,
       "Invalid resolution: 64 x 8\n"},
      {"hexadecimal width passes, mode 13 does not",
       [](command &c) { c.width = "0x40"; c.mode = "13"; }, vp8_using,
       "Invalid layering mode (0..12) 13\n"},
      {"mode -1", [](command &c) { c.mode = "-1"; }, vp8_using, "Invalid layering mode (0..12) -1\n"},
      {"mode 3 with two rates", [](command &c) { c.mode = "3"; c.rates = {"100", "200"}; }, vp8_using,
       "Invalid number of arguments\n"},
      {"mode 7 with four rates", [](command &c) { c.mode = "7"; c.rates = {"1", "2", "3", "4"}; },
       vp8_using, "Invalid number of arguments\n"},
      {"mode 7 with six rates",
       [](command &c) { c.mode = "7"; c.rates = {"1", "2", "3", "4", "5", "6"}; }, vp8_using,
       "Invalid number of arguments\n"},
      {"mode 7 with five rates goes on to open the input",
       [](command &c) { c.mode = "7"; c.rates = {"1", "2", "3", "4", "5"}; c.input = input_kind::missing; },
       vp8_using, "Fatal: Failed to open input file\n"},
      {"input before bit depth",
       [](command &c) { c.input = input_kind::missing; c.depth = "9"; }, vp8_using,
       "Fatal: Failed to open input file\n"},
      {"IVF input", [](command &c) { c.input = input_kind::ivf; }, vp8_using,
       "Fatal: IVF is not supported as input.\n"},
      {"bit depth 9", [](command &c) { c.depth = "9"; }, vp8_using, "Invalid bit depth (8, 10, 12) 9\n"},
      {"bit depth before rate_num", [](command &c) { c.depth = "16"; c.rate_num = "0"; }, vp8_using,
       "Invalid bit depth (8, 10, 12) 16\n"},
      {"rate_num 0", [](command &c) { c.rate_num = "0"; }, vp8_using, "Invalid rate_num: must not be 0\n"},
      {"rate_num before speed", [](command &c) { c.rate_num = "zero"; c.speed = "-1"; }, vp8_using,
       "Invalid rate_num: must not be 0\n"},
      {"negative speed", [](command &c) { c.speed = "-1"; }, vp8_using,
       "Invalid speed setting: must be positive\n"},
      {"speed before error resilience", [](command &c) { c.speed = "-3"; c.error_resilient = "2"; },
       vp8_using, "Invalid speed setting: must be positive\n"},
      {"error resilient 2", [](command &c) { c.error_resilient = "2"; }, vp8_using,
       "Invalid value for error resilient (0, 1): 2.\n"},
      {"error resilient -1", [](command &c) { c.error_resilient = "-1"; }, vp8_using,
       "Invalid value for error resilient (0, 1): -1.\n"},
      {"error resilience before the Y4M checks",
       [](command &c) { c.input = input_kind::y4m; c.error_resilient = "7"; c.width = "32"; }, vp8_using,
       "Invalid value for error resilient (0, 1): 7.\n"},
      {"Y4M of another size", [](command &c) { c.input = input_kind::y4m; c.width = "32"; }, vp8_using,
       "Incorrect width or height: 32 x 48\n"},
      {"Y4M at 30:1 needs 1/30, not 2/60",
       [](command &c) { c.input = input_kind::y4m; c.rate_num = "2"; c.rate_den = "60"; }, vp8_using,
       "Incorrect framerate: numerator 2 denominator 60\n"},
      {"size before frame rate",
       [](command &c) { c.input = input_kind::y4m; c.height = "32"; c.rate_den = "25"; }, vp8_using,
       "Incorrect width or height: 64 x 32\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh command for each case keeps one case's change out of the next.
    command cmd;
    c.change(cmd);
    const ProcessResult r = run_process(argv_of(cmd, in));
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err ? std::string(c.err) : usage);
    // Every check comes before the first output file is created.
    EXPECT_FALSE(file_exists(in.dir + "/out_0.ivf"));
  }

  // This command passes all the argument checks and fails on opening layer 0's file, as its
  // directory does not exist. The error stream then carries two lines, both with the full file
  // name.
  command cmd;
  cmd.out = "no/such/dir/out";
  const ProcessResult r = run_process(argv_of(cmd, in));
  const std::string name = in.dir + "/no/such/dir/out_0.ivf";
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.out, vp8_using);
  EXPECT_EQ(r.err, name + " can't be written to.\nFailed to open " + name + " for writing\n");
}

TEST(CadenceLayerCompressor, WarnsOfVp9SpeedsAboveNine) {
  const test_inputs in = make_inputs("cadence_speed");
  struct speed_case {
    const char *codec;
    const char *speed;
    const char *err;
  };
  const speed_case cases[] = {
      {"vp9", "12", "Warning: Mapping speed 12 to speed 9.\n\n"},
      {"vp9", "9", ""},
      {"vp8", "12", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.codec) + " speed " + c.speed);
    command cmd;
    cmd.codec = c.codec;
    cmd.speed = c.speed;
    const ProcessResult r = run_process(argv_of(cmd, in));
    // The exit status is left unchecked, so the test also holds where the encoder refuses the
    // configuration; what counts is that no signal ended the program and that the warning text is
    // exact.
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(CadenceLayerCompressor, OutputNamesAreTakenWholeAndLiterally) {
  const test_inputs in = make_inputs("cadence_names");
  // Past 512 characters in all, so a fixed-size name buffer would cut every
  // layer's name to the same text.
  std::string long_dir = in.dir;
  // Three levels of a slash and 200 letters add 603 characters, well past 512, while each single
  // name stays below the 255 bytes that common file systems allow. The levels are made one by one
  // because mkdir does not create parents.
  for (char letter : {'a', 'b', 'c'}) {
    long_dir += "/" + std::string(200, letter);
    ASSERT_EQ(mkdir(long_dir.c_str(), 0755), 0);
  }
  // argv_of puts the test directory and a slash in front, so both are cut from the long path here.
  // The second name would come out changed if it were ever used as a printf format.
  const std::string bases[] = {long_dir.substr(in.dir.size() + 1) + "/out", "pct%s%n%d%%"};
  for (const std::string &base : bases) {
    SCOPED_TRACE(base);
    command cmd;
    cmd.out = base;
    // Mode 3 has three layers, so three rates are given and three files are looked for below.
    cmd.mode = "3";
    cmd.rates = {"100", "200", "400"};
    const ProcessResult r = run_process(argv_of(cmd, in));
    EXPECT_EQ(r.signal, 0) << r.err;
    for (int i = 0; i < 3; ++i) {
      const std::string name = in.dir + "/" + base + "_" + std::to_string(i) + ".ivf";
      EXPECT_EQ(read_file(name).substr(0, 4), "DKIF") << name;
    }
  }
}

// ---- Full runs ----------------------------------------------------------

struct ivf_frame {
  int64_t pts;
  std::string data;
};

struct ivf_file {
  std::string header;
  std::vector<ivf_frame> frames;
};

// Each byte passes through uint8_t because plain char may be signed and would smear its sign over
// the higher bits. The top byte is widened to 32 unsigned bits before its shift, since 0x80
// shifted by 24 does not fit a signed int. Example: the bytes 1e 00 00 00 give 30.
uint32_t le32(const std::string &s, size_t at) {
  return static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8 |
         static_cast<uint8_t>(s[at + 2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24;
}

uint16_t le16(const std::string &s, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8);
}

// Expects a 32-byte file header, then for each frame 4 bytes of size, 8 of timestamp and the data;
// one frame of 100 bytes makes a file of 144. A header alone is valid and gives no frames. A cut
// frame header or cut data gives false, with the frames before it already stored.
bool parse_ivf(const std::string &bytes, ivf_file *file) {
  if (bytes.size() < 32) return false;
  file->header = bytes.substr(0, 32);
  size_t at = 32;
  while (at < bytes.size()) {
    if (bytes.size() - at < 12) return false;
    const uint32_t size = le32(bytes, at);
    const int64_t pts = static_cast<int64_t>(le32(bytes, at + 4) | static_cast<uint64_t>(le32(bytes, at + 8)) << 32);
    at += 12;
    // Comparing with what is left, instead of adding the size to the position, keeps a huge size
    // field from wrapping round.
    if (bytes.size() - at < size) return false;
    file->frames.push_back({pts, bytes.substr(at, size)});
    at += size;
  }
  return true;
}

// Whether a compressed frame is a key frame, read from its own header.
bool is_key_frame(bool vp9, const std::string &frame) {
  // An empty frame has no header to read and counts as no key frame.
  if (frame.empty()) return false;
  const uint8_t first = static_cast<uint8_t>(frame[0]);
  if (!vp9) return (first & 1) == 0;  // VP8: frame type bit 0 means key frame
  // VP9 uncompressed header: frame marker (2 bits), profile (2 bits, one
  // more reserved bit for profile 3), show-existing-frame, frame type (0 key).
  int bit = 2;
  // The profile's low bit comes first in the stream, so bit 5 of the byte is the low one and bit 4
  // the high one. Example: 0x82 is 1000 0010 in binary, with marker 10, profile 0, show-existing 0
  // and frame type 0, hence a key frame; 0x86 has frame type 1 and is not.
  const int profile = ((first >> 5) & 1) | ((first >> 4) & 1) << 1;
  bit += 2;
  if (profile == 3) ++bit;
  auto read_bit = [&](int index) {
    const size_t byte = static_cast<size_t>(index / 8);
    // Bits are numbered from the top of each byte. One past the end reads as 1, which both
    // questions below take to mean no key frame.
    return byte < frame.size() ? (static_cast<uint8_t>(frame[byte]) >> (7 - index % 8)) & 1 : 1;
  };
  if (read_bit(bit)) return false;  // shows an existing frame
  return read_bit(bit + 1) == 0;
}

struct full_run_case {
  const char *name;
  const char *codec;
  int mode;
  std::vector<std::string> rates;
  bool y4m;
  int frames;
  const char *error_resilient;
  const char *threads;
};

// The test framework accepts only letters, digits and underscores here and wants each name once.
// The same name also tags the run's temporary directory.
std::string case_name(const testing::TestParamInfo<full_run_case> &info) { return info.param.name; }
// Found by the test framework through the argument's type; otherwise a failure would print the
// struct as raw bytes.
void PrintTo(const full_run_case &c, std::ostream *os) { *os << c.name; }

class CadenceFullRun : public testing::TestWithParam<full_run_case> {};

// The codec's refusal of the configuration (status 4 at initialisation or at
// the first frame), or empty when it took it.
std::string refusal(const ProcessResult &r) {
  // The status text is taken from the library, not written out here, and must follow one of the
  // two step messages with an exit status of 1. A failure with another status gives an empty
  // string, so it fails the test and is not skipped.
  const std::string incapable = qel_codec_err_to_string(QEL_CODEC_INCAPABLE);
  for (const char *step : {"Failed to initialize encoder: ", "Failed to encode frame: "}) {
    const size_t at = r.out.find(std::string(step) + incapable);
    if (r.exit_status == 1 && at != std::string::npos) return r.out.substr(at);
  }
  return "";
}

TEST_P(CadenceFullRun, LayerFilesDecodeAndTheReportMatchesThem) {
  const full_run_case &c = GetParam();
  const bool vp9 = std::string(c.codec) == "vp9";
  const std::string dir = make_temp_dir(std::string("cadence_run_") + c.name);
  const int width = 64, height = 48;
  const std::string input = make_clip(dir + (c.y4m ? "/in.y4m" : "/in.yuv"), width, height, c.frames, c.y4m);
  std::vector<std::string> argv = {program, input, dir + "/out", c.codec, std::to_string(width),
                                   std::to_string(height), "1", "30", "6", "0", c.error_resilient,
                                   c.threads, std::to_string(c.mode)};
  argv.insert(argv.end(), c.rates.begin(), c.rates.end());
  argv.push_back("8");
  const ProcessResult r = run_process(argv);
  const std::string refused = refusal(r);
  // This has to come before the exit status is checked, because a refused run also ends with 1.
  if (!refused.empty()) GTEST_SKIP() << "the " << c.codec << " encoder refuses this configuration:\n" << refused;
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");

  const int layers = mode_layer_count(c.mode);
  const layer_pattern *pattern = find_layer_pattern(c.mode);
  // The pattern repeats over the timestamps: with a period of 2 and layers 0 and 1, timestamp 5
  // falls on index 1 and so on layer 1.
  auto layer_of = [&](int64_t pts) { return pattern->temporal_pattern[pts % pattern->temporal_period]; };
  std::vector<ivf_file> files(static_cast<size_t>(layers));
  for (int i = 0; i < layers; ++i) {
    const std::string name = dir + "/out_" + std::to_string(i) + ".ivf";
    ASSERT_TRUE(parse_ivf(read_file(name), &files[i])) << name;
    const std::string &h = files[i].header;
    EXPECT_EQ(h.substr(0, 4), "DKIF");
    EXPECT_EQ(le16(h, 4), 0u);
    EXPECT_EQ(le16(h, 6), 32u);
    EXPECT_EQ(h.substr(8, 4), vp9 ? "VP90" : "VP80");
    EXPECT_EQ(le16(h, 12), static_cast<uint16_t>(width));
    EXPECT_EQ(le16(h, 14), static_cast<uint16_t>(height));
    // The header holds frames per second as 30 over 1, the command line's 1/30 turned upside down.
    EXPECT_EQ(le32(h, 16), 30u);
    EXPECT_EQ(le32(h, 20), 1u);
    // The count in the header must agree with the frames really parsed, so a header whose count
    // was never brought up to date fails here.
    EXPECT_EQ(le32(h, 24), files[i].frames.size()) << name;
  }

  // The top file holds every frame, one per input frame in order (nothing is
  // dropped with a drop threshold of 0); file i holds exactly those of layers
  // 0..i.
  const ivf_file &top = files.back();
  // Fatal on purpose, since the loops below index this file by input frame.
  ASSERT_EQ(top.frames.size(), static_cast<size_t>(c.frames));
  for (int k = 0; k < c.frames; ++k) EXPECT_EQ(top.frames[k].pts, k);
  EXPECT_TRUE(is_key_frame(vp9, top.frames[0].data));
  for (int i = 0; i < layers; ++i) {
    // These pointers refer to frames inside the top file, which is not changed after parsing.
    // Example: if four frames have layers 0, 2, 1, 2, file 0 must hold the first, file 1 the first
    // and third, and file 2 all four.
    std::vector<const ivf_frame *> expected;
    for (const ivf_frame &f : top.frames)
      if (layer_of(f.pts) <= i) expected.push_back(&f);
    ASSERT_EQ(files[i].frames.size(), expected.size()) << "layer " << i;
    for (size_t j = 0; j < expected.size(); ++j) {
      EXPECT_EQ(files[i].frames[j].pts, expected[j]->pts) << "layer " << i << " frame " << j;
      // Comparing inside EXPECT_TRUE keeps the compressed bytes out of the failure message.
      EXPECT_TRUE(files[i].frames[j].data == expected[j]->data) << "layer " << i << " frame " << j;
    }
  }

  // The report recomputed from the sizes in the files.
  qel_enc_config config;
  // The records start zeroed, so no field that stays unset holds stack garbage. The order below
  // matters: apply_layering_mode is handed the config first, then prepare_rate_stats takes it
  // together with the target rates, and the frames are booked last.
  memset(&config, 0, sizeof config);
  config.time_base.num = 1;
  config.time_base.den = 30;
  frame_flags flags;
  memset(&flags, 0, sizeof flags);
  apply_layering_mode(c.mode, &config, &flags);
  rate_stats stats;
  memset(&stats, 0, sizeof stats);
  for (int i = 0; i < layers; ++i) stats.target_kbps[i] = static_cast<int32_t>(strtol(c.rates[i].c_str(), nullptr, 0));
  prepare_rate_stats(&stats, &config);
  // Input frames are booked from the clip's length, packets from the top file. The lower files
  // hold copies of the same packets, so booking them too would count those twice.
  for (int k = 0; k < c.frames; ++k) book_input_frame(&stats, layer_of(k));
  for (const ivf_frame &f : top.frames)
    book_frame_packet(&stats, static_cast<int>(f.pts), layer_of(f.pts), f.data.size(), is_key_frame(vp9, f.data));
  char *buffer = nullptr;
  size_t size = 0;
  // The stream allocates the buffer itself. Pointer and size are settled once it is closed, so the
  // text is copied after fclose, and the buffer is then freed here.
  FILE *report = open_memstream(&buffer, &size);
  // The count passed is one more than the clip's frames: 47 for 46 frames. The program's timing
  // line is expected to show the same number.
  print_rate_report(report, &stats, c.frames + 1, 0);
  fclose(report);
  std::string expected(buffer, size);
  free(buffer);
  expected.erase(expected.rfind("Frame cnt"));  // the timing line differs run by run
  expected = (vp9 ? vp9_using : vp8_using) + expected;
  // The output must begin with the banner and the rebuilt report, character for character. What
  // follows is the timing line, of which only the start is compared.
  ASSERT_EQ(r.out.substr(0, expected.size()), expected);
  const std::string timing = r.out.substr(expected.size());
  const std::string timing_start =
      "Frame cnt and encoding time/FPS stats for encoding: " + std::to_string(c.frames + 1) + " ";
  EXPECT_EQ(timing.substr(0, timing_start.size()), timing_start);
  // The first line break has to be the last character, so nothing may follow the timing line.
  EXPECT_EQ(timing.find('\n'), timing.size() - 1) << timing;

  // Every layer's file is a stream of its own: each frame decodes into one
  // picture of the full size.
  qel_codec_ctx decoder;
  memset(&decoder, 0, sizeof decoder);
  qel_iface *iface = vp9 ? qel_codec_vp9_dx() : qel_codec_vp8_dx();
  // A trial run before the loop: a decoder that is not available skips the rest, while any other
  // error gets past this test and is caught by the assertion in the loop.
  if (qel_codec_dec_init_ver(&decoder, iface, nullptr, 0, QEL_DECODER_ABI_VERSION) == QEL_CODEC_INCAPABLE)
    GTEST_SKIP() << "the " << c.codec << " decoder is not built yet; files and report were checked";
  qel_codec_destroy(&decoder);
  for (int i = 0; i < layers; ++i) {
    // Each file gets a newly opened decoder. Reference frames left over from another layer's file
    // could otherwise hide that this one does not decode by itself.
    memset(&decoder, 0, sizeof decoder);
    ASSERT_EQ(qel_codec_dec_init_ver(&decoder, iface, nullptr, 0, QEL_DECODER_ABI_VERSION), QEL_CODEC_OK);
    for (size_t j = 0; j < files[i].frames.size(); ++j) {
      const std::string &data = files[i].frames[j].data;
      ASSERT_EQ(qel_codec_decode(&decoder, reinterpret_cast<const uint8_t *>(data.data()),
                                 static_cast<unsigned int>(data.size()), nullptr, 0),
                QEL_CODEC_OK)
          << "layer " << i << " frame " << j << ": " << qel_codec_error_detail(&decoder);
      const void *iterator = nullptr;
      int pictures = 0;
      while (const qel_image *picture = qel_codec_get_frame(&decoder, &iterator)) {
        ++pictures;
        EXPECT_EQ(picture->display_width, static_cast<unsigned int>(width));
        EXPECT_EQ(picture->display_height, static_cast<unsigned int>(height));
      }
      EXPECT_EQ(pictures, 1) << "layer " << i << " frame " << j;
    }
    qel_codec_destroy(&decoder);
  }
}

// The number of rates must match the layers of the mode, as mode 7 with its five rates shows, or
// the program stops at its argument count check. The clips are 30 to 48 frames long, and the set
// varies input format, error resilience and thread count along with the modes.
INSTANTIATE_TEST_SUITE_P(
    Modes, CadenceFullRun,
    testing::Values(
        full_run_case{"vp8_one_layer", "vp8", 0, {"300"}, false, 46, "0", "1"},
        full_run_case{"vp8_two_layers_y4m", "vp8", 1, {"150", "300"}, true, 32, "0", "1"},
        full_run_case{"vp8_three_layers_resilient", "vp8", 3, {"100", "200", "400"}, false, 36, "1", "1"},
        full_run_case{"vp8_five_layers", "vp8", 7, {"60", "100", "150", "200", "300"}, false, 48, "0", "2"},
        full_run_case{"vp8_long_flag_cycle", "vp8", 8, {"150", "300"}, false, 32, "0", "1"},
        full_run_case{"vp8_three_layers_no_forced_key", "vp8", 12, {"100", "200", "300"}, false, 32, "1", "0"},
        full_run_case{"vp9_one_layer", "vp9", 0, {"300"}, false, 40, "0", "1"},
        full_run_case{"vp9_one_layer_y4m_threads", "vp9", 0, {"200"}, true, 32, "1", "4"},
        full_run_case{"vp9_two_layers", "vp9", 2, {"150", "300"}, false, 30, "0", "4"}),
    case_name);

TEST(CadenceLayerCompressor, AFailedFrameWriteEndsTheRun) {
  // This device opens normally and fails each write as if the disk were full; systems without it
  // skip the test.
  if (!file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this machine";
  const std::string dir = make_temp_dir("cadence_full_disk");
  const std::string input = make_clip(dir + "/in.yuv", 64, 48, 40, false);
  // Layer 0's file lands on a device that refuses every write.
  ASSERT_EQ(symlink("/dev/full", (dir + "/out_0.ivf").c_str()), 0);
  // Buffered output can hide a failed write until the buffer is flushed. This run has 40 frames at
  // a rate of 2000, against 2 frames at 300 in the command-line tests, and so has far more to
  // write.
  const ProcessResult r = run_process(
      {program, input, dir + "/out", "vp8", "64", "48", "1", "30", "6", "0", "0", "1", "0", "2000", "8"});
  const std::string refused = refusal(r);
  if (!refused.empty()) GTEST_SKIP() << "the vp8 encoder refuses this configuration:\n" << refused;
  EXPECT_EQ(r.exit_status, 1) << r.out;
  // The whole error stream is compared, so the run must report one failed write and then stop,
  // without a message for each later frame.
  EXPECT_EQ(r.err, "Fatal: Failed to write a frame to " + dir + "/out_0.ivf\n");
}

}  // namespace
