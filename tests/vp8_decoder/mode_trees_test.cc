// The record trees written out as branches read exactly what the table
// walk reads over the format's trees: the same symbol and the same decoder
// state after it, over random partitions and probabilities.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "libqel6/util/bool_decoder.h"
#include "libqel6/vp8/common/tables.h"
#include "libqel6/vp8/decoder/mode_trees.h"

namespace {

using namespace qel;
using namespace qel::vp8;

struct TreeCase {
  const char *name;
  const int8_t *tree;
  int nodes;  // probabilities the tree uses
  int (*read)(bool_decoder *, const uint8_t *);
};

const TreeCase kTrees[] = {
    {"segment_id", segment_id_tree, 3, [](bool_decoder *d, const uint8_t *p) { return read_segment_id(d, p); }},
    {"kf_ymode", kf_ymode_tree, 4, [](bool_decoder *d, const uint8_t *p) { return read_kf_ymode(d, p); }},
    {"ymode", ymode_tree, 4, [](bool_decoder *d, const uint8_t *p) { return read_ymode(d, p); }},
    {"uv_mode", uv_mode_tree, 3, [](bool_decoder *d, const uint8_t *p) { return read_uv_mode(d, p); }},
    {"bmode", bmode_tree, 9, [](bool_decoder *d, const uint8_t *p) { return read_bmode(d, p); }},
    {"mv_ref", mv_ref_tree, 4, [](bool_decoder *d, const uint8_t *p) { return read_mv_ref(d, p); }},
    {"split_mv", split_mv_tree, 3,
     [](bool_decoder *d, const uint8_t *p) { return read_split_partitioning(d, p); }},
    {"sub_mv_ref", sub_mv_ref_tree, 3, [](bool_decoder *d, const uint8_t *p) { return read_sub_mv_ref(d, p); }},
    {"small_mv", small_mv_tree, 7, [](bool_decoder *d, const uint8_t *p) { return read_short_mv(d, p); }},
};

TEST(Vp8ModeTrees, WrittenOutTreesReadWhatTheTableWalkReads) {
  std::mt19937 rng(41);
  for (const TreeCase &c : kTrees) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> data(2000);
    for (uint8_t &b : data) b = static_cast<uint8_t>(rng());
    bool_decoder walked, written;
    bool_decoder_init(&walked, data.data(), data.size());
    written = walked;
    std::vector<int> seen(16, 0);
    for (int i = 0; i < 3000; ++i) {
      uint8_t probs[9];
      for (uint8_t &p : probs) p = static_cast<uint8_t>(1 + rng() % 255);
      const int want = read_tree(&walked, c.tree, probs);
      const int got = c.read(&written, probs);
      ASSERT_EQ(want, got) << "symbol " << i;
      ASSERT_EQ(walked.value, written.value);
      ASSERT_EQ(walked.range, written.range);
      ASSERT_EQ(walked.count, written.count);
      ++seen[want];
    }
    // Every leaf came up, so every branch was compared.
    int leaves = 0;
    for (int n : seen) leaves += n > 0;
    EXPECT_EQ(leaves, c.nodes + 1);
  }
}

}  // namespace
