// The boolean decoder against a small boolean encoder written here on its
// own: random bools at every probability, literals, signed
// values and tree symbols come back as written, and a partition that ends
// early reads as zeros without touching memory past its end.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "libqel6/util/bool_decoder.h"
#include "libqel6/vp8/common/macroblock_info.h"
#include "libqel6/vp8/common/tables.h"

namespace {

struct test_encoder {
  std::vector<uint8_t> out;
  uint32_t range = 255;
  uint32_t bottom = 0;
  int bit_count = 24;

  void carry() {
    size_t i = out.size();
    while (i > 0 && out[i - 1] == 255) out[--i] = 0;
    ASSERT_GT(i, 0u);
    ++out[i - 1];
  }
  void put(int prob, bool bit) {
    uint32_t split = 1 + (((range - 1) * static_cast<uint32_t>(prob)) >> 8);
    if (bit) {
      bottom += split;
      range -= split;
    } else {
      range = split;
    }
    while (range < 128) {
      range <<= 1;
      if (bottom & (1u << 31)) carry();
      bottom <<= 1;
      if (!--bit_count) {
        out.push_back(static_cast<uint8_t>(bottom >> 24));
        bottom &= (1 << 24) - 1;
        bit_count = 8;
      }
    }
  }
  void literal(uint32_t v, int bits) {
    for (int b = bits - 1; b >= 0; --b) put(128, (v >> b) & 1);
  }
  // The leaf of `symbol`, searched depth first from position `node`.
  bool tree(const int8_t *t, int size, const uint8_t *probs, int symbol, int node = 0) {
    std::vector<std::pair<int, bool>> path;
    if (!find(t, size, node, symbol, &path)) return false;
    for (auto &step : path) put(probs[step.first >> 1], step.second);
    return true;
  }
  static bool find(const int8_t *t, int size, int node, int symbol,
                   std::vector<std::pair<int, bool>> *path) {
    for (int bit = 0; bit < 2; ++bit) {
      path->push_back({node + bit, bit != 0});
      int e = t[node + bit];
      if (e <= 0 ? -e == symbol : find(t, size, e, symbol, path)) return true;
      path->pop_back();
    }
    return false;
  }
  void flush() {
    int c = bit_count;
    uint32_t v = bottom;
    if (v & (1u << (32 - c))) carry();
    v <<= c & 7;
    for (c >>= 3; --c >= 0;) v <<= 8;
    for (c = 4; --c >= 0; v <<= 8) out.push_back(static_cast<uint8_t>(v >> 24));
  }
};

// The partition in a buffer of exactly its size, so that the sanitizer
// build catches any read past it.
std::unique_ptr<uint8_t[]> exact_copy(const std::vector<uint8_t> &v) {
  std::unique_ptr<uint8_t[]> p(new uint8_t[v.empty() ? 1 : v.size()]);
  for (size_t i = 0; i < v.size(); ++i) p[i] = v[i];
  return p;
}

TEST(BoolDecoder, RandomBoolsAtEveryProbabilityRoundTrip) {
  std::mt19937 rng(7);
  for (int skew = 0; skew < 3; ++skew) {
    test_encoder e;
    std::vector<std::pair<int, bool>> bools;
    for (int i = 0; i < 60000; ++i) {
      int prob = static_cast<int>(rng() % 256);
      // Bools that mostly follow their probability, mostly defy it, or
      // neither: long runs of shifts, of carries, and plain mixes.
      bool bit = skew == 0 ? (rng() % 256) >= static_cast<unsigned>(prob)
                 : skew == 1 ? (rng() % 256) < static_cast<unsigned>(prob)
                             : (rng() & 1) != 0;
      bools.push_back({prob, bit});
      e.put(prob, bit);
    }
    e.flush();
    auto data = exact_copy(e.out);
    qel::bool_decoder d;
    qel::bool_decoder_init(&d, data.get(), e.out.size());
    for (size_t i = 0; i < bools.size(); ++i)
      ASSERT_EQ(qel::read_bool(&d, bools[i].first), bools[i].second) << "bool " << i;
    EXPECT_FALSE(qel::bool_decoder_exhausted(d));
  }
}

TEST(BoolDecoder, LiteralsSignedValuesAndTreeSymbolsRoundTrip) {
  using namespace qel::vp8;
  std::mt19937 rng(11);
  test_encoder e;
  struct item {
    int kind, value, extra;
  };
  std::vector<item> items;
  uint8_t probs[11];
  for (uint8_t &p : probs) p = static_cast<uint8_t>(1 + rng() % 255);
  for (int i = 0; i < 4000; ++i) {
    int kind = static_cast<int>(rng() % 4);
    if (kind == 0) {
      int bits = static_cast<int>(rng() % 25);
      int v = bits ? static_cast<int>(rng() & ((1u << bits) - 1)) : 0;
      items.push_back({0, v, bits});
      e.literal(static_cast<uint32_t>(v), bits);
    } else if (kind == 1) {
      int v = static_cast<int>(rng() % 255) - 127;
      items.push_back({1, v, 7});
      e.literal(static_cast<uint32_t>(v < 0 ? -v : v), 7);
      e.put(128, v < 0);
    } else if (kind == 2) {
      int symbol = static_cast<int>(rng() % num_intra_bmodes);
      items.push_back({2, symbol, 0});
      ASSERT_TRUE(e.tree(bmode_tree, 18, probs, symbol));
    } else {
      // Coefficient tokens from past the end-of-block branch, as after a
      // zero token.
      int symbol = static_cast<int>(rng() % 11);
      items.push_back({3, symbol, 2});
      ASSERT_TRUE(e.tree(coeff_tree, 22, probs, symbol, 2));
    }
  }
  e.flush();
  auto data = exact_copy(e.out);
  qel::bool_decoder d;
  qel::bool_decoder_init(&d, data.get(), e.out.size());
  for (size_t i = 0; i < items.size(); ++i) {
    const item &it = items[i];
    switch (it.kind) {
      case 0: ASSERT_EQ(qel::read_literal(&d, it.extra), uint32_t(it.value)) << i; break;
      case 1: ASSERT_EQ(qel::read_signed_magnitude(&d, it.extra), it.value) << i; break;
      case 2: ASSERT_EQ(qel::read_tree(&d, bmode_tree, probs), it.value) << i; break;
      default: ASSERT_EQ(qel::read_tree(&d, coeff_tree, probs, it.extra), it.value) << i; break;
    }
  }
}

TEST(BoolDecoder, ReadsZerosPastTheEndAndSaysSo) {
  std::mt19937 rng(3);
  test_encoder e;
  std::vector<bool> bits;
  for (int i = 0; i < 4000; ++i) {
    bits.push_back(rng() & 1);
    e.put(128, bits.back());
  }
  e.flush();
  const size_t full = e.out.size();
  for (size_t keep : {size_t(0), size_t(1), size_t(2), full / 2, full - 5}) {
    std::vector<uint8_t> cut(e.out.begin(), e.out.begin() + keep);
    auto data = exact_copy(cut);
    qel::bool_decoder d;
    qel::bool_decoder_init(&d, keep ? data.get() : nullptr, keep);
    // At probability 128 each bool is one bit of the data: the bools of
    // the bytes that remain (but the last two, which the window still
    // needs) decode as written.
    size_t i = 0;
    for (; i < bits.size(); ++i) {
      bool b = qel::read_bool(&d, 128);
      if (i + 16 < keep * 8) {
        ASSERT_EQ(b, bits[i]) << "keep " << keep << " bool " << i;
      }
    }
    EXPECT_TRUE(qel::bool_decoder_exhausted(d)) << "keep " << keep;
    // Beyond the data everything reads as zero bits, for as long as asked.
    qel::bool_decoder again;
    qel::bool_decoder_init(&again, keep ? data.get() : nullptr, keep);
    for (i = 0; i < bits.size(); ++i) qel::read_bool(&again, 128);
    for (int k = 0; k < 1000; ++k) ASSERT_FALSE(qel::read_bool(&again, 128));
  }
}

}  // namespace
