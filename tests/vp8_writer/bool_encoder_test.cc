// The boolean encoder against a decoder: every bool, literal and tree
// symbol written comes back, whatever the probabilities, across carries
// into bytes already written, and with the decoder reading past the end.
#include "libqel6/util/bool_encoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "libqel6/util/bool_decoder.h"

namespace {

// The library's decoder over the encoder's bytes. It reads zeros past the
// data; the checks below also ask that it never needed to.
struct test_bool_decoder {
  qel::bool_decoder d;
  size_t size;
  explicit test_bool_decoder(const std::vector<uint8_t> &data) : size(data.size()) {
    qel::bool_decoder_init(&d, data.data(), data.size());
  }
  bool read(int prob) { return qel::read_bool(&d, prob); }
  uint32_t literal(int bits) { return qel::read_literal(&d, bits); }
  int tree(const int8_t *t, const uint8_t *probs, int start = 0) {
    return qel::read_tree(&d, t, probs, start);
  }
  bool read_within_data() const { return qel::bool_decoder_bits_consumed(d) <= size * 8; }
};

struct coded_bool {
  int prob;
  bool value;
};

// Probability mixes that stress different paths: uniform, extreme
// probabilities (long runs of likely and unlikely bools, which produce
// runs of 0xff bytes and carries through them), and probability 0.
std::vector<coded_bool> make_bools(std::mt19937 *rng, int count, int mix) {
  std::vector<coded_bool> bools;
  std::uniform_int_distribution<int> any_prob(0, 255);
  for (int i = 0; i < count; ++i) {
    int prob;
    switch (mix) {
      case 0: prob = any_prob(*rng); break;
      case 1: prob = (*rng)() % 2 ? 1 + (*rng)() % 3 : 252 + (*rng)() % 4; break;
      default: prob = (*rng)() % 4 == 0 ? 0 : any_prob(*rng); break;
    }
    // Mostly the likely value, sometimes the unlikely one.
    bool likely = prob < 128;
    bool value = ((*rng)() % 8 == 0) ? !likely : likely;
    if (mix == 1 && (*rng)() % 2) value = !value;
    bools.push_back({prob, value});
  }
  return bools;
}

TEST(BoolEncoder, RandomBoolsRoundTrip) {
  std::mt19937 rng(12345);
  for (int mix = 0; mix < 3; ++mix) {
    for (int count : {0, 1, 2, 7, 8, 9, 31, 100, 1000, 20000}) {
      for (int rep = 0; rep < 4; ++rep) {
        std::vector<coded_bool> bools = make_bools(&rng, count, mix);
        qel::bool_encoder e;
        for (const coded_bool &b : bools) qel::write_bool(&e, b.prob, b.value);
        qel::bool_encoder_flush(&e);
        test_bool_decoder d(e.data);
        for (size_t i = 0; i < bools.size(); ++i) {
          ASSERT_EQ(d.read(bools[i].prob), bools[i].value)
              << "mix " << mix << " count " << count << " bool " << i;
        }
        // The flushed bytes hold the whole interval: decoding needs no
        // byte beyond them.
        EXPECT_TRUE(d.read_within_data()) << "mix " << mix << " count " << count;
      }
    }
  }
}

// Carries are rare in ordinary data, so these streams are steered into
// them: each bool picks the half of the interval holding the point 1/2
// (probabilities that would split exactly at 1/2 are avoided), so the low
// end creeps up towards 1/2 from below and the bytes written are 0x7f 0xff
// 0xff ... Then one bool puts the low end above 1/2, and the carry must turn
// every one of those bytes into 0x80 0x00 0x00 ... It is taken either in
// the middle of the data or by the flush.
TEST(BoolEncoder, CarriesThroughWrittenBytes) {
  std::mt19937 rng(7);
  for (int rep = 0; rep < 40; ++rep) {
    const int tail_bools = rep % 2 ? 0 : 100;
    std::vector<coded_bool> bools;
    qel::bool_encoder e;
    auto split_of = [&](int prob) {
      return 1 + (((e.range - 1) * static_cast<uint32_t>(prob)) >> 8);
    };
    auto put = [&](int prob, bool value) {
      qel::write_bool(&e, prob, value);
      bools.push_back({prob, value});
    };
    // The distance from the low end of the interval up to 1/2, in the
    // encoder's units (the whole interval is 256 at the start); it stays
    // strictly between 0 and the range.
    uint32_t to_half = 128;
    for (int i = 0; i < 240 || to_half >= split_of(255); ++i) {
      int prob;
      do prob = 1 + rng() % 255;
      while (split_of(prob) == to_half);
      uint32_t split = split_of(prob);
      bool value = to_half > split;
      uint32_t chosen = value ? e.range - split : split;
      if (value) to_half -= split;
      put(prob, value);
      while (chosen < 128) {  // the encoder's renormalisation
        chosen <<= 1;
        to_half <<= 1;
      }
      ASSERT_EQ(chosen, e.range);
      ASSERT_TRUE(to_half > 0 && to_half < e.range);
    }
    size_t written_before_carry = e.data.size();
    ASSERT_GE(written_before_carry, 10u);
    EXPECT_EQ(e.data[0], 0x7f);
    for (size_t i = 1; i < written_before_carry; ++i) ASSERT_EQ(e.data[i], 0xff);
    put(255, true);  // moves the low end by almost the whole range, past 1/2
    for (int i = 0; i < tail_bools; ++i) put(rng() % 256, rng() % 2);
    qel::bool_encoder_flush(&e);

    EXPECT_EQ(e.data[0], 0x80) << "rep " << rep;
    for (size_t i = 1; i < written_before_carry; ++i) ASSERT_EQ(e.data[i], 0x00) << "rep " << rep;
    test_bool_decoder d(e.data);
    for (size_t i = 0; i < bools.size(); ++i)
      ASSERT_EQ(d.read(bools[i].prob), bools[i].value) << "rep " << rep << " bool " << i;
  }
}

TEST(BoolEncoder, LiteralsAndSignedMagnitudes) {
  qel::bool_encoder e;
  struct literal {
    uint32_t value;
    int bits;
  };
  const literal literals[] = {{0, 0}, {1, 1}, {0, 1}, {0x7f, 7}, {0x55, 8}, {0x3ffff, 19},
                              {0xffffffffu, 32}, {0x80000000u, 32}, {5, 3}};
  for (const literal &l : literals) qel::write_literal(&e, l.value, l.bits);
  const int signed_values[] = {0, 15, -15, 63, -63, -1, 1};
  for (int v : signed_values) qel::write_signed_magnitude(&e, v, 6);
  qel::bool_encoder_flush(&e);

  test_bool_decoder d(e.data);
  for (const literal &l : literals) EXPECT_EQ(d.literal(l.bits), l.value) << l.bits << " bits";
  for (int v : signed_values) {
    int magnitude = static_cast<int>(d.literal(6));
    bool negative = d.read(128);
    EXPECT_EQ(negative ? -magnitude : magnitude, v);
    EXPECT_EQ(negative, v < 0);
  }
}

TEST(BoolEncoder, TreeSymbolsRoundTrip) {
  // A tree of five symbols with uneven depth, and one of three whose first
  // leaf is symbol 0 (stored as 0, like every leaf for symbol 0).
  const int8_t tree5[8] = {-4, 2, 4, 6, -0, -1, -2, -3};
  const uint8_t probs5[4] = {30, 200, 1, 255};
  const int8_t tree3[4] = {-0, 2, -1, -2};
  const uint8_t probs3[2] = {128, 7};
  std::mt19937 rng(99);
  std::vector<int> symbols5, symbols3;
  qel::bool_encoder e;
  for (int i = 0; i < 3000; ++i) {
    int s5 = rng() % 5, s3 = rng() % 3;
    symbols5.push_back(s5);
    symbols3.push_back(s3);
    ASSERT_TRUE(qel::write_tree(&e, tree5, 8, probs5, s5));
    ASSERT_TRUE(qel::write_tree(&e, tree3, 4, probs3, s3));
  }
  // Starting part-way down: from position 2 only symbols 0..3 are reachable.
  ASSERT_TRUE(qel::write_tree(&e, tree5, 8, probs5, 2, 2));
  qel::bool_encoder_flush(&e);

  test_bool_decoder d(e.data);
  for (size_t i = 0; i < symbols5.size(); ++i) {
    ASSERT_EQ(d.tree(tree5, probs5), symbols5[i]);
    ASSERT_EQ(d.tree(tree3, probs3), symbols3[i]);
  }
  EXPECT_EQ(d.tree(tree5, probs5, 2), 2);
}

TEST(BoolEncoder, UnreachableTreeSymbolWritesNothing) {
  const int8_t tree5[8] = {-4, 2, 4, 6, -0, -1, -2, -3};
  const uint8_t probs5[4] = {30, 200, 1, 255};
  qel::bool_encoder e;
  EXPECT_FALSE(qel::write_tree(&e, tree5, 8, probs5, 5));
  EXPECT_FALSE(qel::write_tree(&e, tree5, 8, probs5, 4, 2));  // symbol 4 sits above position 2
  EXPECT_FALSE(qel::write_tree(&e, tree5, 8, probs5, 0, 1));  // not the start of a pair
  EXPECT_EQ(e.range, 255u);
  EXPECT_EQ(e.bottom, 0u);
  EXPECT_TRUE(e.data.empty());
}

}  // namespace
