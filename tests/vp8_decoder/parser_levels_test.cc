// The token reader and the macroblock record parser are built once per CPU
// level (the AVX2 level's build counts leading zeros with LZCNT): every
// build must read the same values and leave the bool decoder in the same
// state. Random bytes make a valid partition for any probabilities, so
// they reach every token, every mode and long vectors.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "libqel6/util/cpu.h"
#include "libqel6/vp8/decoder/mode_parse.h"
#include "libqel6/vp8/decoder/tokens.h"

namespace {

using namespace qel;
using namespace qel::vp8;

std::vector<uint8_t> random_bytes(std::mt19937 &rng, size_t n) {
  std::vector<uint8_t> v(n);
  for (uint8_t &b : v) b = static_cast<uint8_t>(rng());
  return v;
}

uint8_t random_prob(std::mt19937 &rng) { return static_cast<uint8_t>(1 + rng() % 255); }

void expect_same_decoder_state(const bool_decoder &a, const bool_decoder &b) {
  EXPECT_EQ(a.next, b.next);
  EXPECT_EQ(a.value, b.value);
  EXPECT_EQ(a.count, b.count);
  EXPECT_EQ(a.range, b.range);
  EXPECT_EQ(a.bits_loaded, b.bits_loaded);
}

TEST(Vp8ParserLevels, EveryLevelReadsTheSameTokens) {
  if (cpu_detected_level() < kCpuAvx2) GTEST_SKIP() << "CPU lacks avx2";
  for (uint32_t seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    entropy_context e;
    // Low probabilities make long runs of large tokens, high ones early
    // ends of block; mix both.
    for (auto &type : e.coeff_probs)
      for (auto &band : type)
        for (auto &ctx : band)
          for (uint8_t &p : ctx)
            p = seed % 2 ? random_prob(rng) : static_cast<uint8_t>(128 + rng() % 128);
    dequant_factors q{};
    for (int16_t *f : {&q.y_dc, &q.y_ac, &q.y2_dc, &q.y2_ac, &q.uv_dc, &q.uv_ac})
      *f = static_cast<int16_t>(1 + rng() % 300);
    const std::vector<uint8_t> data = random_bytes(rng, 4000);
    bool_decoder plain, fast;
    bool_decoder_init(&plain, data.data(), data.size());
    fast = plain;
    token_context above_plain{}, left_plain{}, above_fast{}, left_fast{};
    for (int mb = 0; mb < 300; ++mb) {
      SCOPED_TRACE(mb);
      const bool has_y2 = rng() % 3 != 0;
      mb_residual r_plain, r_fast;
      const bool any_plain = read_mb_tokens_for_level(kCpuC, &plain, e, q, has_y2, &above_plain,
                                                      &left_plain, &r_plain);
      const bool any_fast = read_mb_tokens_for_level(kCpuAvx2, &fast, e, q, has_y2, &above_fast,
                                                     &left_fast, &r_fast);
      ASSERT_EQ(any_plain, any_fast);
      ASSERT_EQ(0, std::memcmp(r_plain.coeffs, r_fast.coeffs, sizeof(r_plain.coeffs)));
      ASSERT_EQ(0, std::memcmp(r_plain.eob, r_fast.eob, sizeof(r_plain.eob)));
      ASSERT_EQ(0, std::memcmp(&above_plain, &above_fast, sizeof(above_plain)));
      ASSERT_EQ(0, std::memcmp(&left_plain, &left_fast, sizeof(left_plain)));
      expect_same_decoder_state(plain, fast);
      if (mb % 20 == 19) left_plain = left_fast = token_context{};  // a new row
    }
  }
}

TEST(Vp8ParserLevels, EveryLevelReadsTheSameMacroblockRecords) {
  if (cpu_detected_level() < kCpuAvx2) GTEST_SKIP() << "CPU lacks avx2";
  constexpr int cols = 9, rows = 7;
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    frame_header h;
    h.key_frame = seed % 4 == 0;
    h.width = cols * 16;
    h.height = rows * 16;
    h.segmentation.enabled = seed % 3 != 0;
    h.segmentation.update_map = h.segmentation.enabled && seed % 2 == 0;
    for (uint8_t &p : h.segmentation.tree_probs) p = random_prob(rng);
    h.mb_no_coeff_skip = seed % 5 != 0;
    h.prob_skip_false = random_prob(rng);
    h.prob_intra = random_prob(rng);
    h.prob_last = random_prob(rng);
    h.prob_golden = random_prob(rng);
    h.sign_bias_golden = seed % 2 != 0;
    h.sign_bias_altref = seed % 3 == 1;
    entropy_context e;
    set_default_entropy(&e);
    for (auto &component : e.mv_probs)
      for (uint8_t &p : component) p = random_prob(rng);
    for (uint8_t &p : e.ymode_probs) p = random_prob(rng);
    for (uint8_t &p : e.uv_mode_probs) p = random_prob(rng);
    mode_parse_context plain_context = make_mode_parse_context(h, e);
    mode_parse_context fast_context = plain_context;
    plain_context.level = kCpuC;
    fast_context.level = kCpuAvx2;

    const std::vector<uint8_t> data = random_bytes(rng, 3000);
    bool_decoder plain, fast;
    bool_decoder_init(&plain, data.data(), data.size());
    fast = plain;
    std::vector<macroblock_info> mbs_plain(cols * rows), mbs_fast(cols * rows);
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < cols; ++c) {
        SCOPED_TRACE(r * cols + c);
        auto parse = [&](const mode_parse_context &context, bool_decoder *d,
                         std::vector<macroblock_info> &mbs) {
          macroblock_info *mb = &mbs[r * cols + c];
          parse_mb_modes(d, context, r, c, r > 0 ? mb - cols : nullptr, c > 0 ? mb - 1 : nullptr,
                         r > 0 && c > 0 ? mb - cols - 1 : nullptr, mb);
        };
        parse(plain_context, &plain, mbs_plain);
        parse(fast_context, &fast, mbs_fast);
        ASSERT_EQ(0, std::memcmp(&mbs_plain[r * cols + c], &mbs_fast[r * cols + c],
                                 sizeof(macroblock_info)));
        expect_same_decoder_state(plain, fast);
      }
    }
  }
}

}  // namespace
