/*
 * Finds, for one inter block and one reference, the vector with the least luma SAD plus weighted
 * vector rate. Start points come from candidate_vectors; search_motion or search_motion_fast then
 * walks whole samples with whole_sample_sad, which reads the reference directly, and refines by
 * fractions with approximate_sad, which falls back on a full prediction through inter_sad. Rates
 * come from the tables of make_mv_rates when w.mv_rates is set, else from mv_cost. Tries may
 * overwrite both the picture's luma and b->mv, so neither can be counted on to hold the result:
 * the returned vector is the answer.
 */
#include "libqel6/vp9/encoder/motion_search.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "libqel6/dsp/sad.h"
#include "libqel6/vp9/common/mv_prediction.h"
#include "libqel6/vp9/common/tables.h"
#include "libqel6/vp9/encoder/symbol_costs.h"

namespace qel::vp9 {

// The stride differs between the two results (the plane's own, or bw for scratch), so the pointer
// must be used with *stride. Scratch needs bw * bh bytes and must outlive the use of the pointer.
const uint8_t *reference_block(const plane_buffer &ref, int rx, int ry, int bw, int bh, uint8_t *scratch,
                               int *stride) {
  if (rx >= 0 && ry >= 0 && rx + bw <= ref.width && ry + bh <= ref.height) {
    *stride = static_cast<int>(ref.stride);
    return ref.row<uint8_t>(ry) + rx;
  }
  // Each row of the block is a fill, a copy and a fill.
  const int left = std::clamp(-rx, 0, bw), right = std::clamp(rx + bw - ref.width, 0, bw - left);
  for (int r = 0; r < bh; ++r) {
    // Clamping the row repeats the first or last line above and below the plane; left and right do
    // the same for columns. With rx = -5 and bw = 16 in a wide plane, left is 5, right is 0 and 11
    // samples are copied from column 0.
    const uint8_t *line = ref.row<uint8_t>(std::clamp(ry + r, 0, ref.height - 1));
    uint8_t *out = scratch + r * bw;
    std::memset(out, line[0], static_cast<size_t>(left));
    // A block wholly beside the plane has nothing to copy: rx = -20 with bw = 16 gives left = 16,
    // and line + rx + left would point before the row.
    if (bw - left - right > 0) std::memcpy(out + left, line + rx + left, static_cast<size_t>(bw - left - right));
    std::memset(out + bw - right, line[ref.width - 1], static_cast<size_t>(right));
  }
  *stride = bw;
  return scratch;
}

// The metric index is used unchecked, so bw x bh must be a size that vp9_metric_index knows,
// unlike in block_sad.
int whole_sample_sad(const plane_buffer &src, const plane_buffer &ref, int x, int y, int bw, int bh,
                     int dx, int dy) {
  uint8_t scratch[64 * 64];
  int stride = 0;
  const uint8_t *block = reference_block(ref, x + dx, y + dy, bw, bh, scratch, &stride);
  return static_cast<int>(dsp::block_metrics_for_cpu().vp9_sad[dsp::vp9_metric_index(bw, bh)](
      src.row<uint8_t>(y) + x, static_cast<int>(src.stride), block, stride));
}

int block_sad(const plane_buffer &a, const plane_buffer &b, int x, int y, int w, int h) {
  const int index = dsp::vp9_metric_index(w, h);
  if (index >= 0)
    return static_cast<int>(dsp::block_metrics_for_cpu().vp9_sad[index](
        a.row<uint8_t>(y) + x, static_cast<int>(a.stride), b.row<uint8_t>(y) + x, static_cast<int>(b.stride)));
  // Sizes without a metric of their own (a negative index) are summed sample by sample.
  int sad = 0;
  for (int r = 0; r < h; ++r) {
    const uint8_t *pa = a.row<uint8_t>(y + r) + x;
    const uint8_t *pb = b.row<uint8_t>(y + r) + x;
    for (int c = 0; c < w; ++c) sad += std::abs(pa[c] - pb[c]);
  }
  return sad;
}

// Reads the vectors from b->mv, so they must be set first. References are numbered from
// last_frame, hence the subtraction to index w.refs and w.scales; the second entries stay null
// unless the block is compound.
void predict_block_inter(frame_work &w, const block_info &b, int mi_row, int mi_col, int plane_count) {
  inter_block_position pos{mi_row, mi_col, w.mi_rows, w.mi_cols};
  const frame_buffer *refs[2] = {};
  const scale_factors *scales[2] = {};
  for (int k = 0; k < 1 + b.is_compound(); ++k) {
    const int r = b.ref_frame[k] - last_frame;
    refs[k] = w.refs[r];
    scales[k] = &w.scales[r];
  }
  predict_inter(encoder_dsp(), b, pos, refs, scales, w.picture.get(), w.scratch, plane_count);
}

int inter_sad(frame_work &w, block_info *b, motion_vector v, int mi_row, int mi_col) {
  // Every sub-block entry gets v, so the whole block moves as one; the vectors of a second
  // reference are left as they are.
  for (auto &q : b->mv) q[0] = v;
  predict_block_inter(w, *b, mi_row, mi_col, 1);
  // Mode info units are 8 samples, and the block's size is counted in whole units, so even a block
  // below 8x8 is measured over 8x8 samples.
  return block_sad(w.s->source.planes[0], w.picture->planes[0], mi_col * 8, mi_row * 8,
                   8 * num_8x8_blocks_wide_lookup[b->size], 8 * num_8x8_blocks_high_lookup[b->size]);
}

// The whole-sample stage reads the plane of ref, while the sub-sample stage goes through
// b->ref_frame[0]; the two must name the same reference, and b->size must be set.
motion_vector search_motion(frame_work &w, block_info *b, int mi_row, int mi_col, int ref,
                            motion_vector nearest, motion_vector near, int *sad) {
  const bool allow_hp = w.h.allow_high_precision_mv;
  // Whole samples: the best start point, then a shrinking cross.
  const plane_buffer &src = w.s->source.planes[0], &ref_plane = w.refs[ref - last_frame]->planes[0];
  const int bw = 8 * num_8x8_blocks_wide_lookup[b->size], bh = 8 * num_8x8_blocks_high_lookup[b->size];
  const int x = mi_col * 8, y = mi_row * 8;
  // Rounds eighths to the nearest whole sample, halves away from zero: 11 gives 15 / 8 = 1, 12
  // gives 2 and -12 gives -2.
  auto whole = [](int v) { return (v + (v >= 0 ? 4 : -4)) / 8; };
  // Each vector is weighed with the rate of its difference from nearest,
  // as a new vector codes it.
  auto weighed = [&](int sad, motion_vector v) {
    return sad + sad_rate(w, w.mv_rates ? mv_rate(*w.mv_rates, *w.probs, v, nearest) : mv_cost(*w.probs, v, nearest, allow_hp));
  };
  // Vectors are stored row first in eighths of a sample, so a displacement times 8 must fit in
  // int16_t.
  auto whole_vector = [](int dx, int dy) { return motion_vector{static_cast<int16_t>(dy * 8), static_cast<int16_t>(dx * 8)}; };
  const int starts[3][2] = {{0, 0}, {whole(nearest.col), whole(nearest.row)}, {whole(near.col), whole(near.row)}};
  int best_dx = 0, best_dy = 0;
  int best_cost = weighed(whole_sample_sad(src, ref_plane, x, y, bw, bh, 0, 0), whole_vector(0, 0));
  for (const auto &st : starts) {
    const int cost = weighed(whole_sample_sad(src, ref_plane, x, y, bw, bh, st[0], st[1]), whole_vector(st[0], st[1]));
    // The strict comparison lets the earlier start win a tie, so the zero vector is kept over an
    // equal candidate.
    if (cost < best_cost) {
      best_cost = cost;
      best_dx = st[0];
      best_dy = st[1];
    }
  }
  // The window is centred on the winning start, not on zero, and stays there while the best point
  // moves; otherwise repeated rounds could drift without limit.
  const int cx = best_dx, cy = best_dy, range = w.speed.search_range;
  // A range of 16 or more gives steps 16, 8, 4, 2, 1; a range of 12 gives 12, 6, 3, 1. A range of
  // 0 skips this stage and keeps the start point.
  for (int stepsize = std::min(16, range); stepsize >= 1; stepsize >>= 1) {
    bool moved = true;
    // A step size is repeated while it still finds something better, for 8 rounds at most.
    for (int rounds = 0; moved && rounds < 8; ++rounds) {
      moved = false;
      static const int dirs[8][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {-1, -1}, {1, -1}, {-1, 1}};
      // The round's origin is fixed, so all eight neighbours, diagonals included, are tried around
      // one point even after best_dx or best_dy has changed.
      const int ox = best_dx, oy = best_dy;
      for (const auto &d : dirs) {
        const int dx = ox + d[0] * stepsize, dy = oy + d[1] * stepsize;
        if (std::abs(dx - cx) > range || std::abs(dy - cy) > range) continue;
        const int cost = weighed(whole_sample_sad(src, ref_plane, x, y, bw, bh, dx, dy), whole_vector(dx, dy));
        if (cost < best_cost) {
          best_cost = cost;
          best_dx = dx;
          best_dy = dy;
          moved = true;
        }
      }
    }
  }
  // Half, then quarter samples around the best whole-sample vector, and
  // eighths where the frame and the candidate new vectors are coded
  // against allow them.
  // (Ranked by approximate_sad where the speed allows, the result then
  // measured with the format's filters.)
  motion_vector best{static_cast<int16_t>(best_dy * 8), static_cast<int16_t>(best_dx * 8)};
  // The cost is taken afresh with the measure that the sub-sample tries use, so that they are
  // compared like with like and not against the whole-sample stage's SAD.
  int best_sad = approximate_sad(w, b, best, mi_row, mi_col);
  best_cost = weighed(best_sad, best);
  // In eighths, 4 is a half sample, 2 a quarter and 1 an eighth. Taking the larger value means the
  // speed can coarsen the search but cannot bring in eighths that the vector could not be coded
  // with.
  const int finest = std::max(allow_hp && use_mv_hp(nearest) ? 1 : 2, w.speed.finest_subpel);
  for (int frac = 4; frac >= finest; frac >>= 1) {
    // All eight neighbours are offset from this copy, since best may change during the loop. From
    // column 16, the half-sample pass tries columns 12, 16 and 20.
    const motion_vector centre = best;
    for (int dr = -1; dr <= 1; ++dr)
      for (int dc = -1; dc <= 1; ++dc) {
        if (!dr && !dc) continue;
        const motion_vector v{static_cast<int16_t>(centre.row + dr * frac), static_cast<int16_t>(centre.col + dc * frac)};
        const int sad = approximate_sad(w, b, v, mi_row, mi_col);
        const int cost = weighed(sad, v);
        if (cost < best_cost) {
          best_cost = cost;
          best_sad = sad;
          best = v;
        }
      }
  }
  *sad = w.speed.approximate_subpel ? inter_sad(w, b, best, mi_row, mi_col) : best_sad;
  return best;
}

// Splits mv_cost into a joint part and one part per axis, so that mv_rate can add three look-ups.
// The tables hold for these probabilities alone and must be rebuilt when p changes.
void make_mv_rates(const probability_context &p, bool allow_hp, mv_rates *out) {
  out->allow_hp = allow_hp;
  for (int j = 0; j < 4; ++j) out->joint[j] = tree_cost(mv_joint_tree, p.mv_joint, j);
  // A difference along one axis from a zero candidate (which allows
  // eighths where the frame does) costs its joint and its component.
  for (int hp = 0; hp < 1 + allow_hp; ++hp)
    for (int c = 0; c < 2; ++c) {
      std::vector<int> &t = out->component[c][hp];
      t.assign(2 * mv_rate_reach + 1, 0);
      for (int d = -mv_rate_reach; d <= mv_rate_reach; ++d) {
        // A zero difference adds nothing beyond its joint, so its entry stays 0; that lets mv_rate
        // add both axes without a test.
        if (d == 0) continue;
        const motion_vector v{static_cast<int16_t>(c == 0 ? d : 0), static_cast<int16_t>(c == 1 ? d : 0)};
        // The joint's cost is taken out here because mv_rate adds it once for both axes.
        t[d + mv_rate_reach] = mv_cost(p, v, motion_vector{}, hp != 0) - out->joint[c == 0 ? mv_joint_hzvnz : mv_joint_hnzvz];
      }
    }
}

int mv_rate(const mv_rates &t, const probability_context &p, motion_vector mv, motion_vector best) {
  const int dr = mv.row - best.row, dc = mv.col - best.col;
  // Differences beyond the tables, more than 32 samples along either axis, are costed directly. So
  // p must be the context the tables were made from, or rates on the two sides of the limit would
  // not be comparable.
  if (std::abs(dr) > mv_rate_reach || std::abs(dc) > mv_rate_reach) return mv_cost(p, mv, best, t.allow_hp);
  const int hp = t.allow_hp && use_mv_hp(best);
  // The joint values combine as bits, one per axis that changes. With dr = 8 and dc = 0 the joint
  // is mv_joint_hzvnz, the row entry is at 264 and the column entry at 256, which is 0.
  const int joint = (dr != 0 ? mv_joint_hzvnz : 0) | (dc != 0 ? mv_joint_hnzvz : 0);
  return t.joint[joint] + t.component[0][hp][dr + mv_rate_reach] + t.component[1][hp][dc + mv_rate_reach];
}

mv_candidates candidate_vectors(const frame_work &w, int mi_row, int mi_col, int bsize, int ref) {
  mv_search_area a;
  a.grid = w.grid.data();
  a.previous = w.previous_grid;
  a.mi_cols = w.mi_cols;
  a.mi_rows = w.mi_rows;
  a.tile_col_start = w.tile_col_start;
  a.tile_col_end = w.tile_col_end;
  a.mi_row = mi_row;
  a.mi_col = mi_col;
  a.size = static_cast<uint8_t>(bsize);
  a.sign_bias = w.h.ref_frame_sign_bias;
  motion_vector list[2];
  int mode_context = 0;
  find_mv_refs(a, ref, -1, list, &mode_context);
  const bool allow_hp = w.h.allow_high_precision_mv;
  // The searches expect start points already at the frame's precision, so both are lowered here.
  return {lower_mv_precision(list[0], allow_hp), lower_mv_precision(list[1], allow_hp), mode_context};
}

int approximate_sad(frame_work &w, block_info *b, motion_vector v, int mi_row, int mi_col) {
  const int n = 8 * num_8x8_blocks_wide_lookup[b->size], x = mi_col * 8, y = mi_row * 8;
  const int px = x * 8 + v.col, py = y * 8 + v.row;
  // The shift rounds down and the mask keeps a positive fraction in sixteenths, for negative
  // vectors too: x = 8 with v.col = -3 gives px = 61, ix = 7 and fx = 10, which is 7.625.
  const int ix = px >> 3, iy = py >> 3, fx = (px & 7) * 2, fy = (py & 7) * 2;
  const plane_buffer &src = w.s->source.planes[0], &ref = w.refs[b->ref_frame[0] - last_frame]->planes[0];
  const bool square = b->size >= block_8x8 && num_8x8_blocks_wide_lookup[b->size] == num_8x8_blocks_high_lookup[b->size];
  // A nonzero fraction reads one more column or row, which must also lie inside the reference. The
  // size test above is needed because smaller blocks also count as one unit each way and would
  // pass as square.
  if (!w.speed.approximate_subpel || !square || ix < 0 || iy < 0 || ix + n + (fx != 0) > ref.width ||
      iy + n + (fy != 0) > ref.height)
    return inter_sad(w, b, v, mi_row, mi_col);
  return static_cast<int>(dsp::block_metrics_for_cpu().vp9_bilinear_sad[dsp::vp9_metric_index(n, n)](
      src.row<uint8_t>(y) + x, static_cast<int>(src.stride), ref.row<uint8_t>(iy) + ix,
      static_cast<int>(ref.stride), fx, fy));
}

// Needs at least one start, and a square block, as n is taken from the width and used for both
// sides.
motion_vector search_motion_fast(frame_work &w, block_info *b, int mi_row, int mi_col, int ref,
                                 const motion_vector *starts, int start_count, motion_vector nearest, int *sad) {
  const plane_buffer &src = w.s->source.planes[0], &ref_plane = w.refs[ref - last_frame]->planes[0];
  const int n = 8 * num_8x8_blocks_wide_lookup[b->size], x = mi_col * 8, y = mi_row * 8;
  auto vector_of = [](int dx, int dy) { return motion_vector{static_cast<int16_t>(dy * 8), static_cast<int16_t>(dx * 8)}; };
  const bool allow_hp = w.h.allow_high_precision_mv;
  auto vector_rate = [&](motion_vector v) {
    return sad_rate(w, w.mv_rates ? mv_rate(*w.mv_rates, *w.probs, v, nearest) : mv_cost(*w.probs, v, nearest, allow_hp));
  };
  auto whole_cost = [&](int dx, int dy) {
    return whole_sample_sad(src, ref_plane, x, y, n, dx, dy) + vector_rate(vector_of(dx, dy));
  };
  auto whole = [](int v) { return (v + (v >= 0 ? 4 : -4)) / 8; };
  int best_dx = whole(starts[0].col), best_dy = whole(starts[0].row);
  int best = whole_cost(best_dx, best_dy);
  for (int k = 1; k < start_count; ++k) {
    const int dx = whole(starts[k].col), dy = whole(starts[k].row);
    // A start that rounds to the current best would repeat its SAD for nothing.
    if (dx == best_dx && dy == best_dy) continue;
    const int cost = whole_cost(dx, dy);
    if (cost < best) {
      best = cost;
      best_dx = dx;
      best_dy = dy;
    }
  }
  static const int axes[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};  // dx, dy
  const int cx = best_dx, cy = best_dy, range = w.speed.search_range;
  for (int step = std::min(w.speed.first_step, range); step >= 1; step >>= 1) {
    // Up to range / step rounds are enough to reach the window's edge along an axis: with range 8
    // and step 4, two. A round without a gain ends the step size early.
    for (int round = 0; round < range / step; ++round) {
      const int ox = best_dx, oy = best_dy;
      for (const auto &d : axes) {
        const int dx = ox + d[0] * step, dy = oy + d[1] * step;
        if (std::abs(dx - cx) > range || std::abs(dy - cy) > range) continue;
        const int cost = whole_cost(dx, dy);
        if (cost < best) {
          best = cost;
          best_dx = dx;
          best_dy = dy;
        }
      }
      if (best_dx == ox && best_dy == oy) break;
    }
  }
  motion_vector best_v = vector_of(best_dx, best_dy);
  int best_sad = approximate_sad(w, b, best_v, mi_row, mi_col);
  best = best_sad + vector_rate(best_v);
  const int finest = std::max(allow_hp && use_mv_hp(nearest) ? 1 : 2, w.speed.finest_subpel);
  for (int frac = 4; frac >= finest; frac >>= 1) {
    const motion_vector centre = best_v;
    // Returns the cost even when it is no improvement, because the choice of diagonal needs the
    // costs of all four axis tries.
    auto try_vector = [&](int dc, int dr) {
      const motion_vector v{static_cast<int16_t>(centre.row + dr * frac), static_cast<int16_t>(centre.col + dc * frac)};
      const int s = approximate_sad(w, b, v, mi_row, mi_col);
      const int cost = s + vector_rate(v);
      if (cost < best) {
        best = cost;
        best_sad = s;
        best_v = v;
      }
      return cost;
    };
    int axis_cost[4];
    for (int k = 0; k < 4; ++k) axis_cost[k] = try_vector(axes[k][0], axes[k][1]);
    // Costs of 900 left, 850 right, 700 up and 760 down pick the diagonal one step right and up.
    // It is offset from centre, not from the best try, and makes five tries per fraction where
    // search_motion makes eight.
    try_vector(axis_cost[0] < axis_cost[1] ? -1 : 1, axis_cost[2] < axis_cost[3] ? -1 : 1);
  }
  *sad = best_sad;
  return best_v;
}

}  // namespace qel::vp9
