// The vector rate table gives exactly what the direct vector cost gives,
// under random probabilities, with and without eighth samples, for
// candidates that allow them and those too long to, and for differences
// inside and beyond the table's reach.
#include <gtest/gtest.h>

#include <random>

#include "libqel6/vp9/common/mv_prediction.h"
#include "libqel6/vp9/common/probability_context.h"
#include "libqel6/vp9/encoder/motion_search.h"
#include "libqel6/vp9/encoder/symbol_costs.h"

namespace {

using qel::vp9::motion_vector;

TEST(Vp9VectorRates, TableEqualsDirectCost) {
  std::mt19937 rng(31);
  auto prob = [&] { return static_cast<uint8_t>(1 + rng() % 255); };
  for (int trial = 0; trial < 6; ++trial) {
    qel::vp9::probability_context p;
    qel::vp9::set_default_probabilities(&p);
    if (trial > 0) {
      for (uint8_t &v : p.mv_joint) v = prob();
      for (auto &m : p.mv) {
        m.sign = prob();
        m.class0_hp = prob();
        m.hp = prob();
        for (uint8_t &v : m.classes) v = prob();
        m.class0_bit = prob();
        for (uint8_t &v : m.bits) v = prob();
        for (auto &f : m.class0_fr)
          for (uint8_t &v : f) v = prob();
        for (uint8_t &v : m.fr) v = prob();
      }
    }
    const bool allow_hp = trial % 2 == 1;
    qel::vp9::mv_rates table;
    qel::vp9::make_mv_rates(p, allow_hp, &table);
    const int reach = qel::vp9::mv_rate_reach;
    for (int k = 0; k < 4000; ++k) {
      // Candidates short (eighths allowed) and long; differences mostly
      // within the table, some beyond it, some along one axis only.
      const int span = k % 10 == 0 ? 4 * reach : reach;
      auto value = [&](int s) { return static_cast<int16_t>(static_cast<int>(rng() % (2 * s + 1)) - s); };
      const motion_vector best{value(k % 3 ? 40 : 400), value(k % 3 ? 40 : 400)};
      motion_vector mv{static_cast<int16_t>(best.row + value(span)), static_cast<int16_t>(best.col + value(span))};
      if (k % 7 == 0) mv.row = best.row;
      if (k % 11 == 0) mv.col = best.col;
      if (!allow_hp || !qel::vp9::use_mv_hp(best)) {
        mv.row = static_cast<int16_t>(mv.row & ~1);
        mv.col = static_cast<int16_t>(mv.col & ~1);
      }
      ASSERT_EQ(qel::vp9::mv_rate(table, p, mv, best), qel::vp9::mv_cost(p, mv, best, allow_hp))
          << "trial " << trial << " mv " << mv.row << "," << mv.col << " best " << best.row << "," << best.col;
    }
  }
}

}  // namespace
