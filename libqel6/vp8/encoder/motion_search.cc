#include "libqel6/vp8/encoder/motion_search.h"

#include <algorithm>

#include "libqel6/dsp/sad.h"
#include "libqel6/dsp/vp8_dsp.h"
#include "libqel6/vp8/common/inter_predict.h"

namespace qel::vp8 {

namespace {

struct vector_range {
  int row_min, row_max, col_min, col_max;
};

vector_range allowed_range(const motion_search_block &b) {
  vector_range r;
  r.row_min = std::max(b.bounds.to_top, b.predicted.row - max_mv_component);
  r.row_max = std::min(b.bounds.to_bottom, b.predicted.row + max_mv_component);
  r.col_min = std::max(b.bounds.to_left, b.predicted.col - max_mv_component);
  r.col_max = std::min(b.bounds.to_right, b.predicted.col + max_mv_component);
  return r;
}

int metric_size_for(int width, int height) {
  if (width == 16) return height == 16 ? dsp::metric_16x16 : dsp::metric_16x8;
  if (width == 8) return height == 16 ? dsp::metric_8x16 : dsp::metric_8x8;
  return dsp::metric_4x4;
}

bool inside(const vector_range &r, int row, int col) {
  return row >= r.row_min && row <= r.row_max && col >= r.col_min && col <= r.col_max;
}

uint32_t weighed_bits(const motion_search_block &b, motion_vector mv) {
  // mv_cost is in 1/256 bit and lambda_sad in 1/16 SAD per bit.
  return static_cast<uint32_t>((static_cast<int64_t>(mv_cost(*b.costs, mv, b.predicted)) *
                                b.lambda_sad) >> 12);
}

// Whole-sample vectors within 16 samples of the search's first point that
// have been tried, so a pattern that comes back to a point does not
// measure it again.
struct tried_set {
  motion_vector origin;
  uint32_t bits[32] = {};  // row offset + 16, one bit per column offset + 16
  // True the first time a vector is asked about.
  bool first_time(int row, int col) {
    const int dr = (row - origin.row) / 4 + 16, dc = (col - origin.col) / 4 + 16;
    if (dr < 0 || dr >= 32 || dc < 0 || dc >= 32) return true;
    const uint32_t bit = uint32_t{1} << dc;
    if (bits[dr] & bit) return false;
    bits[dr] |= bit;
    return true;
  }
};

struct searcher {
  searcher(const motion_search_block &b, const vector_range &r) : block(b), range(r) {}
  const motion_search_block &block;
  vector_range range;
  const dsp::block_metrics &metrics = dsp::block_metrics_for_cpu();
  int size = metric_size_for(block.width, block.height);
  motion_search_result best;
  tried_set tried;

  uint32_t whole_sample_sad(int row, int col) const {
    const uint8_t *p = block.ref->row(block.y + (row >> 2)) + block.x + (col >> 2);
    return metrics.sad[size](block.src, block.src_stride, p, block.ref->stride);
  }

  // Tries a vector; true when it became the best.
  bool try_vector(int row, int col, bool whole) {
    if (!inside(range, row, col)) return false;
    if (whole && !tried.first_time(row, col)) return false;
    const motion_vector mv{static_cast<int16_t>(row), static_cast<int16_t>(col)};
    const uint32_t sad = whole ? whole_sample_sad(row, col) : prediction_sad(block, mv);
    const uint32_t cost = sad + weighed_bits(block, mv);
    if (cost >= best.cost) return false;
    best = {mv, sad, cost};
    return true;
  }

  // Tries whole-sample vectors in turn, as try_vector(row, col, true) on
  // each would (the same best, true when one became it), measuring 16x16
  // blocks four at a time.
  bool try_whole_vectors(const motion_vector *mvs, int count) {
    motion_vector fresh[8];
    int n = 0;
    for (int i = 0; i < count; ++i)
      if (inside(range, mvs[i].row, mvs[i].col) && tried.first_time(mvs[i].row, mvs[i].col))
        fresh[n++] = mvs[i];
    uint32_t sads[8];
    int measured = 0;
    if (size == dsp::metric_16x16) {
      auto at = [&](int i) {
        return block.ref->row(block.y + (fresh[i].row >> 2)) + block.x + (fresh[i].col >> 2);
      };
      // Three left over go four at a time too, the last one twice.
      for (; measured + 3 <= n; measured += 4) {
        const uint8_t *blocks[4] = {at(measured), at(measured + 1), at(measured + 2),
                                    at(std::min(measured + 3, n - 1))};
        uint32_t four[4];
        metrics.sad16x16_x4(block.src, block.src_stride, blocks, block.ref->stride, four);
        for (int k = 0; k < 4 && measured + k < n; ++k) sads[measured + k] = four[k];
      }
    }
    for (; measured < n; ++measured) sads[measured] = whole_sample_sad(fresh[measured].row, fresh[measured].col);
    bool moved = false;
    for (int i = 0; i < n; ++i) {
      const uint32_t cost = sads[i] + weighed_bits(block, fresh[i]);
      if (cost >= best.cost) continue;
      best = {fresh[i], sads[i], cost};
      moved = true;
    }
    return moved;
  }
};

// The eight neighbours of a vector in the order they are tried: the four
// beside it, then the four diagonal ones (row, column).
constexpr int kNeighbours[8][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, -1}, {-1, 1}, {1, -1}, {1, 1}};

// How the eight points of a sub-sample ring fall on whole rows and columns
// and filter offsets, which depends only on the unit and the centre's
// fractions. The ring spans at most two whole rows (the first, `top`, and
// the one below) and three columns of positions.
struct ring_column {
  int whole;     // its whole column, from the centre's
  int h_offset;  // its horizontal filter offset (0: a whole column)
  // Its points without a vertical offset, each with its whole row (0: top, 1: below).
  int flat[3], flat_down[3], flat_count;
  // The distinct vertical offsets of the others, at which rows each is
  // wanted (bit 0: top, bit 1: below), and the point at each.
  int my[3], which[3], point_at[3][2], offsets;
};
struct ring_plan {
  int top;        // the first whole row, from the centre's
  int pass_rows;  // rows top - 2 .. of a horizontal pass that its vertical passes read
  ring_column columns[3];
};

ring_plan make_ring_plan(int unit, int row_fraction, int col_fraction) {
  ring_plan plan{};
  plan.top = (row_fraction - unit) >> 2;
  plan.pass_rows = ((row_fraction + unit) >> 2) - plan.top + 21;
  for (int j = 0; j < 3; ++j) {
    ring_column &c = plan.columns[j];
    const int col = col_fraction + (j - 1) * unit;
    c.whole = col >> 2;
    c.h_offset = (col & 3) * 2;
    for (int k = 0; k < 8; ++k) {
      if (kNeighbours[k][1] != j - 1) continue;
      const int row = row_fraction + kNeighbours[k][0] * unit;
      const int down = (row >> 2) - plan.top, fy = (row & 3) * 2;
      if (!fy) {
        c.flat[c.flat_count] = k;
        c.flat_down[c.flat_count++] = down;
        continue;
      }
      int g = 0;
      while (g < c.offsets && c.my[g] != fy) ++g;
      if (g == c.offsets) c.my[c.offsets++] = fy;
      c.which[g] |= 1 << down;
      c.point_at[g][down] = k;
    }
  }
  return plan;
}

// Every plan: [unit - 1][row fraction][column fraction].
struct ring_plans {
  ring_plan plan[2][4][4];
  ring_plans() {
    for (int unit = 1; unit <= 2; ++unit)
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) plan[unit - 1][r][c] = make_ring_plan(unit, r, c);
  }
};

const ring_plan &ring_plan_for(int unit, motion_vector centre) {
  static const ring_plans plans;
  return plans.plan[unit - 1][centre.row & 3][centre.col & 3];
}

// The eight sub-sample vectors around `centre`, `unit` quarter samples
// away (1 or 2), of a 16x16 block, tried as the plain loop over
// kNeighbours would try them (the same best), with six-tap predictions
// built from shared passes and measured as they are made: each column of
// positions with a fraction gets one horizontal pass over the rows its
// points' vertical passes read, and the points of a column with a vertical
// fraction are measured together, one vertical pass for each fraction even
// when it serves both rows (the half-sample ring's top and bottom). Points
// outside the range are measured too (the samples they read are there) but
// not tried. The samples equal the decoder's two-pass prediction of each
// vector. False (nothing tried) when the ring reads beyond the reference's
// border, where the plain loop clamps.
bool try_ring_16x16(searcher &s, motion_vector centre, int unit) {
  const motion_search_block &b = s.block;
  const plane_buffer &ref = *b.ref;
  const ring_plan &plan = ring_plan_for(unit, centre);
  const int top = b.y + (centre.row >> 2) + plan.top;  // the ring's first whole row
  const int bottom = top + plan.pass_rows - 21;        // and its last
  const int x = b.x + (centre.col >> 2);
  const int left = x + plan.columns[0].whole, right = x + plan.columns[2].whole;
  // Rows top - 2 .. bottom + 18 and columns left - 2 .. right + 18 are read.
  if (left - 2 < -ref.border || top - 2 < -ref.border || right + 19 > ref.width + ref.border ||
      bottom + 19 > ref.height + ref.border)
    return false;
  const dsp::Vp8Dsp &d = dsp::vp8_dsp();
  const auto sad16 = s.metrics.sad[dsp::metric_16x16];
  uint8_t pass[22 * 16];
  uint32_t sads[8];
  for (const ring_column &c : plan.columns) {
    // The column's samples from row top on.
    const uint8_t *rows = ref.row(top) + x + c.whole;
    int stride = ref.stride;
    if (c.h_offset) {
      d.sixtap_h16(rows - 2 * stride, stride, c.h_offset, pass, 16, plan.pass_rows);
      rows = pass + 2 * 16;
      stride = 16;
    }
    for (int i = 0; i < c.flat_count; ++i)
      sads[c.flat[i]] = sad16(b.src, b.src_stride, rows + c.flat_down[i] * stride, stride);
    if (c.offsets) {
      uint32_t measured[6];
      d.sixtap_v16_sads(rows, stride, c.my, c.which, c.offsets, b.src, b.src_stride, measured);
      for (int g = 0; g < c.offsets; ++g)
        for (int down = 0; down < 2; ++down)
          if (c.which[g] >> down & 1) sads[c.point_at[g][down]] = measured[2 * g + down];
    }
  }
  for (int k = 0; k < 8; ++k) {
    const int row = centre.row + kNeighbours[k][0] * unit, col = centre.col + kNeighbours[k][1] * unit;
    if (!inside(s.range, row, col)) continue;
    const motion_vector mv{static_cast<int16_t>(row), static_cast<int16_t>(col)};
    const uint32_t cost = sads[k] + weighed_bits(b, mv);
    if (cost < s.best.cost) s.best = {mv, sads[k], cost};
  }
  return true;
}

// Whole-sample vectors inside the range, rounded towards zero.
int to_whole(int v, int lo, int hi) {
  int w = v >= 0 ? v & ~3 : -((-v) & ~3);
  while (w < lo) w += 4;
  while (w > hi) w -= 4;
  return w;
}

}  // namespace

uint32_t prediction_sad(const motion_search_block &b, motion_vector mv) {
  const int x = b.x + (mv.col >> 2), y = b.y + (mv.row >> 2);
  const int margin = b.ref->border;
  if (((mv.row | mv.col) & 3) == 0 && x >= -margin && y >= -margin &&
      x + b.width <= b.ref->width + margin && y + b.height <= b.ref->height + margin) {
    // A whole-sample vector within the border predicts with the reference's
    // own samples.
    return dsp::block_metrics_for_cpu().sad[metric_size_for(b.width, b.height)](
        b.src, b.src_stride, b.ref->row(y) + x, b.ref->stride);
  }
  if (b.approximate && b.width == 16 && b.height == 16 && x >= -margin && y >= -margin &&
      x + 17 <= b.ref->width + margin && y + 17 <= b.ref->height + margin) {
    // Ranking only: the quick averaging prediction, measured as it is made.
    return dsp::block_metrics_for_cpu().quick_subpel_sad16x16(b.src, b.src_stride, b.ref->row(y) + x,
                                                               b.ref->stride, mv.col & 3, mv.row & 3);
  }
  uint8_t pred[16 * 16];
  // The predictors form square blocks (and 8x4); a 16x8 or 8x16 block is
  // two 8x8 ones, which is how the decoder predicts such parts too.
  const int tile = std::min(b.width, b.height);
  for (int ty = 0; ty < b.height; ty += tile)
    for (int tx = 0; tx < b.width; tx += tile)
      predict_inter_block(*b.ref, b.x + tx + (mv.col >> 2), b.y + ty + (mv.row >> 2),
                          (mv.col & 3) * 2, (mv.row & 3) * 2, tile, tile, b.approximate,
                          pred + ty * 16 + tx, 16);
  return dsp::block_metrics_for_cpu().sad[metric_size_for(b.width, b.height)](b.src, b.src_stride,
                                                                              pred, 16);
}

motion_search_result search_motion(const motion_search_block &block, const motion_vector *starts,
                                   int start_count, const motion_search_settings &settings) {
  searcher s{block, allowed_range(block)};
  s.best.cost = UINT32_MAX;
  const vector_range &r = s.range;
  // Whole-sample versions of the starting points (the range always holds
  // a whole-sample vector: its bounds are multiples of 4 apart by at least 4).
  for (int i = 0; i < start_count; ++i) {
    const int row = to_whole(std::clamp<int>(starts[i].row, r.row_min, r.row_max), r.row_min, r.row_max);
    const int col = to_whole(std::clamp<int>(starts[i].col, r.col_min, r.col_max), r.col_min, r.col_max);
    if (i == 0) s.tried.origin = {static_cast<int16_t>(row), static_cast<int16_t>(col)};
    s.try_vector(row, col, true);
  }
  if (s.best.cost == UINT32_MAX) {
    s.best = {motion_vector{}, prediction_sad(block, {}), UINT32_MAX - 1};
    return s.best;
  }

  // Pattern search. First the nearest whole-sample neighbours, moving while
  // one is better; then a star of points at growing distances (2, 4, ...
  // range) around the result, to step over a local minimum; from a better
  // point found there, the neighbours again at shrinking steps.
  const motion_vector origin = s.best.mv;
  const int reach = settings.range * 4;
  // The eight neighbours of `centre` at `step` whole samples that lie
  // within the search's reach of its origin, tried together.
  auto try_neighbours = [&](motion_vector centre, int step) {
    motion_vector near[8];
    int n = 0;
    for (const auto &k : kNeighbours) {
      const int row = centre.row + k[0] * step * 4, col = centre.col + k[1] * step * 4;
      if (std::abs(row - origin.row) > reach || std::abs(col - origin.col) > reach) continue;
      near[n++] = {static_cast<int16_t>(row), static_cast<int16_t>(col)};
    }
    return s.try_whole_vectors(near, n);
  };
  auto descend = [&](int first_step) {
    for (int step = first_step; step >= 1; step /= 2)
      for (int moves = 0; moves < 4 * settings.range; ++moves)
        if (!try_neighbours(s.best.mv, step)) break;
  };
  descend(1);
  const motion_vector local = s.best.mv;
  int found_at = 0;
  // A match that already leaves little error was found where the starting
  // vectors pointed; the star rarely does better there.
  const bool star = settings.star && uint64_t{s.best.sad} * 4 >=
                                         uint64_t(settings.star_min_error) * block.width * block.height;
  for (int distance = 2; star && distance <= settings.range; distance *= 2)
    if (try_neighbours(local, distance)) found_at = distance;
  if (found_at) descend(std::max(1, found_at / 2));

  // Sub-sample refinement around the best vector: half samples, then
  // quarter samples.
  for (int pass = 0; pass < settings.subpel_passes; ++pass) {
    const int unit = pass == 0 ? 2 : 1;
    const motion_vector centre = s.best.mv;
    if (settings.subpel_points == 8 && !block.approximate && block.width == 16 &&
        block.height == 16 && try_ring_16x16(s, centre, unit))
      continue;
    for (int k = 0; k < settings.subpel_points; ++k)
      s.try_vector(centre.row + kNeighbours[k][0] * unit, centre.col + kNeighbours[k][1] * unit, false);
  }
  return s.best;
}

}  // namespace qel::vp8
