// qel_vp8_streamgen end to end: the IVF file it writes, the same file for
// the same seed, and clear refusals of bad arguments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/process.h"

namespace {

using qel_test::read_file;
using qel_test::run_process;

uint32_t le32(const std::string &d, size_t at) {
  return uint8_t(d[at]) | uint8_t(d[at + 1]) << 8 | uint8_t(d[at + 2]) << 16 |
         uint32_t(uint8_t(d[at + 3])) << 24;
}
uint32_t le16(const std::string &d, size_t at) { return uint8_t(d[at]) | uint8_t(d[at + 1]) << 8; }

TEST(Streamgen, WritesAnIvfFileOfVp8Frames) {
  std::string dir = qel_test::make_temp_dir("streamgen");
  for (const char *size : {"", "fixed"}) {
    SCOPED_TRACE(*size ? "fixed size" : "random sizes");
    std::string path = dir + "/out" + size + ".ivf";
    std::vector<std::string> argv = {"qel_vp8_streamgen", "--seed", "3", "--frames", "9", "-o",
                                     path};
    if (*size) argv.insert(argv.end(), {"--width", "35", "--height", "19"});
    qel_test::ProcessResult r = run_process(argv);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    std::string d = read_file(path);
    ASSERT_GE(d.size(), 32u);
    EXPECT_EQ(d.substr(0, 4), "DKIF");
    EXPECT_EQ(le16(d, 4), 0u);   // version
    EXPECT_EQ(le16(d, 6), 32u);  // header size
    EXPECT_EQ(d.substr(8, 4), "VP80");
    EXPECT_EQ(le32(d, 24), 9u);  // frames
    // Every frame is whole, the first is a key frame whose size is the
    // file's, and the frame headers leave nothing over.
    size_t at = 32;
    int frames = 0;
    while (at + 12 <= d.size()) {
      uint32_t frame_size = le32(d, at);
      ASSERT_LE(at + 12 + frame_size, d.size());
      const size_t f = at + 12;
      if (frames == 0) {
        EXPECT_EQ(uint8_t(d[f]) & 1, 0) << "the first frame is not a key frame";
        EXPECT_EQ(le16(d, f + 6) & 0x3fff, le16(d, 12));
        EXPECT_EQ(le16(d, f + 8) & 0x3fff, le16(d, 14));
        if (*size) {
          EXPECT_EQ(le16(d, 12), 35u);
          EXPECT_EQ(le16(d, 14), 19u);
        }
      }
      at = f + frame_size;
      ++frames;
    }
    EXPECT_EQ(at, d.size());
    EXPECT_EQ(frames, 9);
  }
}

TEST(Streamgen, SameSeedSameFile) {
  std::string dir = qel_test::make_temp_dir("streamgen-seed");
  auto make = [&](const std::string &seed, const std::string &name) {
    qel_test::ProcessResult r = run_process(
        {"qel_vp8_streamgen", "--seed", seed, "--frames", "8", "-o", dir + "/" + name});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    return read_file(dir + "/" + name);
  };
  EXPECT_EQ(make("41", "a.ivf"), make("41", "b.ivf"));
  EXPECT_NE(make("41", "a.ivf"), make("42", "c.ivf"));
}

TEST(Streamgen, RefusesBadArguments) {
  struct bad_case {
    std::vector<std::string> args;
    const char *message;
  } cases[] = {
      {{"--frames", "3", "-o", "x.ivf"}, "--seed is required"},
      {{"--seed", "1", "-o", "x.ivf"}, "--frames is required"},
      {{"--seed", "1", "--frames", "3"}, "-o is required"},
      {{"--seed", "1", "--frames", "0", "-o", "x.ivf"}, "--frames takes a whole number from 1"},
      {{"--seed", "x1", "--frames", "3", "-o", "x.ivf"}, "--seed takes a whole number"},
      {{"--seed", "1", "--frames", "3", "--width", "16384", "--height", "8", "-o", "x.ivf"},
       "--width takes a whole number from 1 to 16383"},
      {{"--seed", "1", "--frames", "3", "--width", "16", "-o", "x.ivf"}, "give both --width and --height"},
      {{"--seed", "1", "--frames", "3", "--explore", "vectors,colours", "-o", "x.ivf"},
       "unknown --explore item \"colours\""},
      {{"--seed", "1", "--frames", "3", "--fast", "-o", "x.ivf"}, "unknown argument --fast"},
      {{"--seed", "1", "--frames"}, "--frames needs a value"},
  };
  for (const bad_case &c : cases) {
    std::vector<std::string> argv = {"qel_vp8_streamgen"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    qel_test::ProcessResult r = run_process(argv);
    EXPECT_EQ(r.exit_status, 2) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Usage:"), std::string::npos) << r.err;
  }
}

}  // namespace
