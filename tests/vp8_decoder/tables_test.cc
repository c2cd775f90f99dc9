// Spot checks of the transcribed tables against known values, the derived
// loop filter tables against their formulas, and the trees for shape (every
// symbol reachable exactly once).
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "libqel6/vp8/common/macroblock_info.h"
#include "libqel6/vp8/common/tables.h"

namespace {

using namespace qel::vp8;

TEST(Vp8Tables, QuantizerLookupsAtTheirEndsAndSteps) {
  EXPECT_EQ(dc_qlookup[0], 4);
  EXPECT_EQ(dc_qlookup[7], 10);  // the table repeats 10 there
  EXPECT_EQ(dc_qlookup[127], 157);
  EXPECT_EQ(ac_qlookup[0], 4);
  EXPECT_EQ(ac_qlookup[55], 60);  // where the step first becomes 2
  EXPECT_EQ(ac_qlookup[127], 284);
  for (int i = 1; i < 128; ++i) {
    EXPECT_GE(dc_qlookup[i], dc_qlookup[i - 1]);
    EXPECT_GT(ac_qlookup[i], ac_qlookup[i - 1]);
  }
}

TEST(Vp8Tables, CoefficientTablesMatchTheStatedValues) {
  const uint8_t band1[3][11] = {{253, 136, 254, 255, 228, 219, 128, 128, 128, 128, 128},
                                {189, 129, 242, 255, 227, 213, 255, 219, 128, 128, 128},
                                {106, 126, 227, 252, 214, 209, 255, 255, 128, 128, 128}};
  const uint8_t last[3][11] = {{1, 1, 255, 128, 128, 128, 128, 128, 128, 128, 128},
                               {244, 1, 255, 128, 128, 128, 128, 128, 128, 128, 128},
                               {238, 1, 255, 128, 128, 128, 128, 128, 128, 128, 128}};
  for (int c = 0; c < 3; ++c)
    for (int n = 0; n < 11; ++n) {
      EXPECT_EQ(default_coeff_probs[0][1][c][n], band1[c][n]);
      EXPECT_EQ(default_coeff_probs[3][7][c][n], last[c][n]);
      EXPECT_EQ(default_coeff_probs[0][0][c][n], 128);
    }
  const uint8_t update[11] = {176, 246, 255, 255, 255, 255, 255, 255, 255, 255, 255};
  for (int n = 0; n < 11; ++n) EXPECT_EQ(coeff_update_probs[0][1][0][n], update[n]);

  const uint8_t bands[16] = {0, 1, 2, 3, 6, 4, 5, 6, 6, 6, 6, 6, 6, 6, 6, 7};
  const uint8_t scan[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(coeff_bands[i], bands[i]);
    EXPECT_EQ(zigzag[i], scan[i]);
  }
  const int base[6] = {5, 7, 11, 19, 35, 67}, bits[6] = {1, 2, 3, 4, 5, 11};
  const uint8_t pcat6[11] = {254, 254, 243, 230, 196, 177, 153, 140, 133, 130, 129};
  for (int c = 0; c < 6; ++c) {
    EXPECT_EQ(dct_cat_base[c], base[c]);
    EXPECT_EQ(dct_cat_extra_bits[c], bits[c]);
    // Each category ends where the next begins.
    if (c < 5) {
      EXPECT_EQ(base[c] + (1 << bits[c]), base[c + 1]);
    }
  }
  for (int k = 0; k < 11; ++k) EXPECT_EQ(dct_cat_probs[5][k], pcat6[k]);
  EXPECT_EQ(dct_cat_probs[0][0], 159);
  EXPECT_EQ(dct_cat_probs[4][4], 130);
}

TEST(Vp8Tables, ModeAndVectorProbabilitiesMatchTheStatedValues) {
  const uint8_t kf00[9] = {231, 120, 48, 89, 115, 113, 120, 152, 112};
  const uint8_t kf09[9] = {81, 40, 11, 96, 182, 84, 29, 16, 36};
  const uint8_t kf10[9] = {134, 183, 89, 137, 98, 101, 106, 165, 148};
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(kf_bmode_probs[0][0][i], kf00[i]);
    EXPECT_EQ(kf_bmode_probs[0][9][i], kf09[i]);
    EXPECT_EQ(kf_bmode_probs[1][0][i], kf10[i]);
  }
  const uint8_t bmode[9] = {120, 90, 79, 133, 87, 85, 80, 111, 151};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(bmode_probs[i], bmode[i]);
  const uint8_t ymode[4] = {112, 86, 140, 37}, kf_ymode[4] = {145, 156, 163, 128};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(default_ymode_probs[i], ymode[i]);
    EXPECT_EQ(kf_ymode_probs[i], kf_ymode[i]);
  }
  const uint8_t uv[3] = {162, 101, 204}, kf_uv[3] = {142, 114, 183};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(default_uv_mode_probs[i], uv[i]);
    EXPECT_EQ(kf_uv_mode_probs[i], kf_uv[i]);
  }
  const uint8_t contexts[6][4] = {{7, 1, 1, 143},     {14, 18, 14, 107},  {135, 64, 57, 68},
                                  {60, 56, 128, 65},  {159, 134, 128, 34}, {234, 188, 128, 28}};
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_EQ(mode_contexts[i][j], contexts[i][j]);
  const uint8_t mv_row[19] = {162, 128, 225, 146, 172, 147, 214, 39, 156, 128,
                              129, 132, 75,  145, 178, 206, 239, 254, 254};
  const uint8_t mv_update_col[19] = {231, 243, 245, 253, 254, 254, 254, 254, 254, 254,
                                     254, 254, 254, 254, 251, 251, 254, 254, 254};
  for (int i = 0; i < 19; ++i) {
    EXPECT_EQ(default_mv_probs[0][i], mv_row[i]);
    EXPECT_EQ(mv_update_probs[1][i], mv_update_col[i]);
  }
  const uint8_t sub_mv[5][3] = {{147, 136, 18}, {106, 145, 1}, {179, 121, 1}, {223, 1, 34},
                                {208, 1, 1}};
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(sub_mv_ref_probs[i][j], sub_mv[i][j]);
  EXPECT_EQ(split_mv_probs[0], 110);
  EXPECT_EQ(split_mv_probs[2], 150);
  // Quarters: {0,1,4,5}, {2,3,6,7}, {8,9,12,13}, {10,11,14,15}.
  const uint8_t quarters[16] = {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3};
  for (int b = 0; b < 16; ++b) EXPECT_EQ(split_mv_parts[split_8x8][b], quarters[b]);
}

TEST(Vp8Tables, FiltersHaveUnitGainAndTheStatedTaps) {
  for (int f = 0; f < 8; ++f) {
    int six = 0, bi = 0;
    for (int t = 0; t < 6; ++t) {
      six += sixtap_filters[f][t];
      bi += bilinear_filters[f][t];
    }
    EXPECT_EQ(six, 128) << f;
    EXPECT_EQ(bi, 128) << f;
    EXPECT_EQ(bilinear_filters[f][2], 128 - 16 * f);
    EXPECT_EQ(bilinear_filters[f][3], 16 * f);
  }
  const int16_t half[6] = {3, -16, 77, 77, -16, 3}, quarter[6] = {2, -11, 108, 36, -8, 1};
  for (int t = 0; t < 6; ++t) {
    EXPECT_EQ(sixtap_filters[4][t], half[t]);
    EXPECT_EQ(sixtap_filters[2][t], quarter[t]);
  }
}

TEST(Vp8Tables, LoopFilterLimitsFollowTheirFormulas) {
  for (int sharpness = 0; sharpness <= max_sharpness; ++sharpness)
    for (int level = 0; level <= max_filter_level; ++level) {
      int interior = level;
      if (sharpness) {
        interior >>= sharpness > 4 ? 2 : 1;
        if (interior > 9 - sharpness) interior = 9 - sharpness;
      }
      if (!interior) interior = 1;
      EXPECT_EQ(interior_limits[sharpness][level], interior) << sharpness << " " << level;
    }
  for (int level = 0; level <= max_filter_level; ++level) {
    int key = level >= 40 ? 2 : level >= 15 ? 1 : 0;
    int inter = level >= 40 ? 3 : level >= 20 ? 2 : level >= 15 ? 1 : 0;
    EXPECT_EQ(hev_thresholds[0][level], key) << level;
    EXPECT_EQ(hev_thresholds[1][level], inter) << level;
  }
}

// Collects the leaves reachable from `node`; false on a position outside
// the tree or a walk longer than the tree.
bool leaves(const int8_t *tree, int size, int node, int depth, std::vector<int> *out) {
  if (node < 0 || node + 1 >= size || depth > size) return false;
  for (int bit = 0; bit < 2; ++bit) {
    int e = tree[node + bit];
    if (e <= 0)
      out->push_back(-e);
    else if (!leaves(tree, size, e, depth + 1, out))
      return false;
  }
  return true;
}

TEST(Vp8Tables, EveryTreeReachesEachOfItsSymbolsOnce) {
  struct tree_case {
    const char *name;
    const int8_t *tree;
    int size;
    std::vector<int> symbols;
  };
  const tree_case cases[] = {
      {"ymode", ymode_tree, 8, {0, 1, 2, 3, 4}},
      {"kf_ymode", kf_ymode_tree, 8, {0, 1, 2, 3, 4}},
      {"uv_mode", uv_mode_tree, 6, {0, 1, 2, 3}},
      {"bmode", bmode_tree, 18, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"mv_ref", mv_ref_tree, 8, {5, 6, 7, 8, 9}},
      {"split_mv", split_mv_tree, 6, {0, 1, 2, 3}},
      {"sub_mv_ref", sub_mv_ref_tree, 6, {10, 11, 12, 13}},
      {"small_mv", small_mv_tree, 14, {0, 1, 2, 3, 4, 5, 6, 7}},
      {"segment_id", segment_id_tree, 6, {0, 1, 2, 3}},
      {"coeff", coeff_tree, 22, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
  };
  for (const tree_case &c : cases) {
    std::vector<int> found;
    ASSERT_TRUE(leaves(c.tree, c.size, 0, 0, &found)) << c.name;
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, c.symbols) << c.name;
  }
  // The first branches: end of block is "0", DCT_0 "10"; ZEROMV is "0".
  EXPECT_EQ(coeff_tree[0], -token_eob);
  EXPECT_EQ(coeff_tree[2], -token_zero);
  EXPECT_EQ(mv_ref_tree[0], -7);
  EXPECT_EQ(kf_ymode_tree[0], -4);  // B_PRED first on key frames
}

}  // namespace
