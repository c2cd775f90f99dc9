// Conformance of the VP9 stream generator: the pictures its own
// reconstruction says a decoder must show are those the independent
// decoder shows, stream by stream, with each coding tool on its own and all
// of them mixed, at every profile and bit depth. The comparison runs only
// where an independent decoder is found (QEL_REFERENCE_DECODER, else ffmpeg
// on PATH); otherwise it is skipped and says why. (libqel6's decoder is
// compared with the independent one on these streams by the conformance
// runner.)
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "common/qel_codec.h"
#include "tests/support/process.h"
#include "tests/support/reference_decoder_check.h"
#include "tests/support/vp9_shown_per_packet.h"
#include "formats/ivf.h"
#include "tools/conformance/reference_decoder.h"
#include "tools/conformance/vp9_packets.h"

namespace {

using qel_test::make_temp_dir;
using qel_test::run_process;

struct generated {
  std::string path;
  std::vector<std::string> md5s;  // of every shown picture, in order
};

generated generate(const std::string &dir, int seed, int frames, const std::string &tools,
                   const std::vector<std::string> &extra) {
  generated g;
  const std::string name = dir + "/seed" + std::to_string(seed) + "-" + tools;
  g.path = name + ".ivf";
  std::vector<std::string> argv = {"qel_vp9_streamgen", "--seed", std::to_string(seed),
                                   "--frames", std::to_string(frames), "--tools", tools,
                                   "--digests", name + ".md5", "-o", g.path};
  argv.insert(argv.end(), extra.begin(), extra.end());
  qel_test::ProcessResult r = run_process(argv);
  EXPECT_EQ(r.exit_status, 0) << r.err;
  std::istringstream in(qel_test::read_file(name + ".md5"));
  std::string line;
  while (std::getline(in, line)) g.md5s.push_back(line.substr(0, line.find(' ')));
  EXPECT_EQ(g.md5s.size(), static_cast<size_t>(frames));
  return g;
}

TEST(Vp9GeneratorConformance, PicturesMatchTheIndependentDecoder) {
  std::string reference;
  QEL_FIND_REFERENCE_DECODER_OR_SKIP(&reference);
  struct stream_set {
    const char *tools;
    std::vector<std::string> extra;
    int seeds, frames;
  } sets[] = {
      {"partition", {}, 3, 3},
      {"tx-size", {}, 3, 3},
      {"intra-mode,residual", {}, 3, 3},
      {"intra-mode,residual,tx-size,partition", {"--width", "67", "--height", "35"}, 2, 2},
      {"quantizer,residual", {}, 2, 3},
      {"segmentation,residual,quantizer", {}, 3, 3},
      {"prob-update,residual,tx-size", {}, 3, 3},
      {"contexts,prob-update,residual,hidden", {}, 4, 5},
      {"tiles,partition", {"--width", "520", "--height", "200"}, 1, 2},
      {"lossless,residual,intra-mode", {}, 3, 3},
      {"hidden,size", {}, 3, 6},
      {"loop-filter,partition,tx-size,residual", {}, 3, 3},
      {"loop-filter,segmentation,residual,intra-mode", {"--width", "130", "--height", "70"}, 2, 2},
      // An odd number of mode-info columns past the first superblock: the
      // chroma edges of the frame's last column lie in a later superblock.
      {"loop-filter,partition,tx-size,residual", {"--width", "149", "--height", "40"}, 2, 2},
      {"inter,partition,residual,intra-mode", {}, 3, 5},
      {"inter,compound,partition,residual", {}, 3, 5},
      {"inter,filter,partition,residual", {}, 3, 5},
      {"inter,size,partition,residual", {}, 3, 6},
      {"inter,hidden,contexts,prob-update,partition,residual", {}, 3, 6},
      {"inter,segmentation,residual,partition,loop-filter", {}, 3, 5},
      {"all", {"--profile", "1"}, 3, 3},
      {"all", {"--profile", "2", "--bit-depth", "10"}, 2, 3},
      {"all", {"--profile", "3", "--bit-depth", "12"}, 2, 3},
      {"all", {"--width", "1", "--height", "1"}, 2, 3},
      {"all", {}, 12, 6},
  };
  const std::string dir = make_temp_dir("vp9-generator-conformance");
  int seed = 100;
  for (const stream_set &set : sets) {
    for (int k = 0; k < set.seeds; ++k, ++seed) {
      SCOPED_TRACE(std::string(set.tools) + ", seed " + std::to_string(seed));
      generated g = generate(dir, seed, set.frames, set.tools, set.extra);
      std::vector<picture_digest> theirs;
      std::string messages, error;
      ASSERT_TRUE(reference_digests(reference, g.path, &theirs, &messages, &error)) << error;
      // The generator lists the last picture of each packet; the
      // independent decoder releases every one a superframe shows.
      ASSERT_TRUE(last_picture_of_each_packet(qel_test::vp9_shown_per_packet(g.path), &theirs));
      ASSERT_EQ(theirs.size(), g.md5s.size());
      for (size_t i = 0; i < theirs.size(); ++i) EXPECT_EQ(g.md5s[i], theirs[i].md5) << "picture " << i;
    }
  }

}

}  // namespace
