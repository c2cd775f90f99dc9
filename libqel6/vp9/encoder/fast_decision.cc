#include "libqel6/vp9/encoder/fast_decision.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "libqel6/dsp/sad.h"
#include "libqel6/vp9/common/tables.h"
#include "libqel6/vp9/encoder/block_area.h"
#include "libqel6/vp9/encoder/block_maps.h"
#include "libqel6/vp9/encoder/mode_costs.h"
#include "libqel6/vp9/encoder/mode_decision.h"
#include "libqel6/vp9/encoder/motion_search.h"
#include "libqel6/vp9/encoder/residual_coding.h"
#include "libqel6/vp9/encoder/symbol_costs.h"

namespace qel::vp9 {

namespace {

// What the blocks of one superblock share: the reference and whole-sample
// vector its partition was measured against (the first the frame may use;
// none in intra frames), and that vector as a start for the blocks'
// searches, which search that reference alone.
struct superblock_motion {
  int ref_frame = intra_frame;
  const plane_buffer *ref = nullptr;
  int dx = 0, dy = 0;
  motion_vector mv;
};

const dsp::block_metrics &metrics() { return dsp::block_metrics_for_cpu(); }

// The variance (times the sample count) of the n x n source block at x, y
// less the superblock's prediction, or of the source itself without a
// reference.
uint32_t difference_variance(const frame_work &w, const superblock_motion &m, int x, int y, int n) {
  static const uint8_t grey[64] = {128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128,
                                   128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128,
                                   128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128,
                                   128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128,
                                   128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128, 128};
  const auto variance = metrics().vp9_variance[dsp::vp9_metric_index(n, n)];
  const plane_buffer &src = w.s->source.planes[0];
  const uint8_t *a = src.row<uint8_t>(y) + x;
  const int a_stride = static_cast<int>(src.stride);
  uint32_t sse = 0;
  if (!m.ref) return variance(a, a_stride, grey, 0, &sse);
  uint8_t scratch[64 * 64];
  int stride = 0;
  const uint8_t *block = reference_block(*m.ref, x + m.dx, y + m.dy, n, n, scratch, &stride);
  return variance(a, a_stride, block, stride, &sse);
}

// The planes (a bit each) in which the block's prediction (in the
// picture) is so close to the source that its transform would keep no
// coefficient: a mean difference well below the DC step and a spread well
// below the AC steps.
unsigned planes_close_enough(const frame_work &w, int mi_row, int mi_col, int bsize) {
  // In a lossless frame only an exact prediction is close enough, which
  // codes no coefficient anyway.
  if (w.h.lossless()) return 0;
  const int n = 8 * num_8x8_blocks_wide_lookup[bsize];
  unsigned close = 0;
  for (int plane = 0; plane < 3; ++plane) {
    const int size = plane ? n / 2 : n, x = plane ? mi_col * 4 : mi_col * 8, y = plane ? mi_row * 4 : mi_row * 8;
    const plane_buffer &src = w.s->source.planes[plane], &pred = w.picture->planes[plane];
    uint32_t sse = 0;
    const uint32_t spread = metrics().vp9_variance[dsp::vp9_metric_index(size, size)](
        src.row<uint8_t>(y) + x, static_cast<int>(src.stride), pred.row<uint8_t>(y) + x,
        static_cast<int>(pred.stride), &sse);
    const int64_t mean_part = sse - spread;  // the sum's square over the sample count
    const int ptype = plane > 0;
    if (mean_part * 4096 < static_cast<int64_t>(w.dc_q[ptype]) * w.dc_q[ptype] * w.speed.skip_sse_share &&
        static_cast<int64_t>(spread) * 4096 <
            static_cast<int64_t>(size) * size * w.ac_q[ptype] * w.ac_q[ptype] * w.speed.skip_sse_share / 4)
      close |= 1u << plane;
  }
  return close;
}

void make_intra(block_info *b) {
  b->is_inter = false;
  b->ref_frame[0] = intra_frame;
  b->ref_frame[1] = none_frame;
}

// Picks the luma intra mode of b among DC, V, H and TM by SAD and
// weighted rate, and the chroma mode among the same (all four in intra
// frames, DC alone otherwise); returns the luma cost.
int choose_fast_intra(frame_work &w, block_info *b, int mi_row, int mi_col, const block_neighbours &n) {
  static const uint8_t modes[] = {dc_pred, v_pred, h_pred, tm_pred};
  make_intra(b);
  int best = 0;
  uint8_t best_mode = dc_pred;
  for (uint8_t m : modes) {
    const int cost = intra_sad(w, *b, 0, m, mi_row, mi_col) + sad_rate(w, intra_y_mode_cost(w, n, b->size, m));
    if (m == dc_pred || cost < best) {
      best = cost;
      best_mode = m;
    }
  }
  b->y_mode = best_mode;
  for (uint8_t &m : b->sub_modes) m = best_mode;
  b->uv_mode = dc_pred;
  if (w.h.frame_is_intra()) {
    int best_uv = 0;
    for (uint8_t m : modes) {
      const int cost = intra_sad(w, *b, 1, m, mi_row, mi_col) + intra_sad(w, *b, 2, m, mi_row, mi_col) +
                       sad_rate(w, intra_uv_mode_cost(w, b->y_mode, m));
      if (m == dc_pred || cost < best_uv) {
        best_uv = cost;
        b->uv_mode = m;
      }
    }
  }
  return best;
}

// Picks b's inter mode and vector from reference `ref`: zero, nearest and
// near by their SADs and weighted rates, and with `search` a new vector
// from the quick search. Returns the cost (SAD plus weighted rate).
int choose_fast_inter(frame_work &w, block_info *b, int mi_row, int mi_col, int ref,
                      const superblock_motion &m, bool search, const block_neighbours &n) {
  b->is_inter = true;
  b->ref_frame[0] = static_cast<int8_t>(ref);
  b->ref_frame[1] = none_frame;
  b->uv_mode = dc_pred;
  b->interp_filter = w.h.interp_filter;
  const mv_candidates cand = candidate_vectors(w, mi_row, mi_col, b->size, ref);
  const int size = 8 * num_8x8_blocks_wide_lookup[b->size];
  const int shared_rate = is_inter_cost(w, n, true) + reference_cost(w, n, ref);
  auto mode_cost = [&](int mode, int extra_rate) {
    return sad_rate(w, shared_rate + inter_mode_cost(w, cand.mode_context, mode) + extra_rate);
  };
  int best_mode = zero_mv;
  motion_vector best_v{};
  int best = whole_sample_sad(w.s->source.planes[0], w.refs[ref - last_frame]->planes[0], mi_col * 8,
                              mi_row * 8, size, 0, 0) +
             mode_cost(zero_mv, 0);
  auto consider = [&](int mode, motion_vector v, int sad, int extra_rate) {
    const int cost = sad + mode_cost(mode, extra_rate);
    if (cost < best) {
      best = cost;
      best_mode = mode;
      best_v = v;
    }
  };
  if (!is_zero(cand.nearest))
    consider(nearest_mv, cand.nearest, approximate_sad(w, b, cand.nearest, mi_row, mi_col), 0);
  if (!is_zero(cand.near) && cand.near != cand.nearest)
    consider(near_mv, cand.near, approximate_sad(w, b, cand.near, mi_row, mi_col), 0);
  if (search) {
    const motion_vector starts[3] = {best_v, m.mv, cand.nearest};
    int sad = 0;
    const motion_vector v = search_motion_fast(w, b, mi_row, mi_col, ref, starts, 3, cand.nearest, &sad);
    if (v != best_v && v != cand.nearest && v != cand.near && !is_zero(v))
      consider(new_mv, v, sad,
               w.mv_rates ? mv_rate(*w.mv_rates, *w.probs, v, cand.nearest)
                          : mv_cost(*w.probs, v, cand.nearest, w.h.allow_high_precision_mv));
  }
  b->y_mode = static_cast<uint8_t>(best_mode);
  for (uint8_t &mode : b->sub_modes) mode = b->y_mode;
  for (auto &q : b->mv) q[0] = best_v;
  return best;
}

// Decides, codes and records one block of the partition (inactive ones
// as the copies their segment makes them).
void code_fast_block(frame_work &w, int mi_row, int mi_col, int bsize, const superblock_motion &m) {
  if (planned_segment(w, mi_row, mi_col) == copied_segment) {
    code_block(w, mi_row, mi_col, bsize);
    return;
  }
  if (w.blocks.size() == w.blocks.capacity()) return;  // cannot happen: a block per 8x8 at most
  w.blocks.emplace_back();
  block_info &b = w.blocks.back();
  b.size = static_cast<uint8_t>(bsize);
  b.tx_size = static_cast<uint8_t>(std::min<int>(max_txsize_lookup[bsize], tx_mode_to_biggest_tx_size[w.c.tx_mode]));
  b.segment_id = static_cast<uint8_t>(planned_segment(w, mi_row, mi_col));
  const block_neighbours n = neighbours_of(w, mi_row, mi_col);
  if (w.h.frame_is_intra()) {
    choose_fast_intra(w, &b, mi_row, mi_col, n);
  } else {
    const block_info start = b;
    int cost = INT32_MAX;
    for (int ref = last_frame; ref <= altref_frame; ++ref) {
      if (!w.ref_usable[ref - last_frame] || (ref == golden_frame && !w.speed.try_golden)) continue;
      block_info trial = start;
      const int trial_cost = choose_fast_inter(w, &trial, mi_row, mi_col, ref, m, ref == m.ref_frame, n);
      if (trial_cost < cost) {
        b = trial;
        cost = trial_cost;
      }
    }
    // Intra modes where the best prediction still misses by more than the
    // speed allows (blocks up to 32x32, judged by their first transform
    // block).
    const int size = 8 * num_8x8_blocks_wide_lookup[bsize];
    const int64_t poor = static_cast<int64_t>(size) * size * w.speed.intra_sad_per_sample * w.ac_q[0] / 128;
    if (cost == INT32_MAX || (w.speed.intra_sad_per_sample > 0 && bsize <= block_32x32 && cost > poor)) {
      block_info intra = start;
      const int intra_cost = choose_fast_intra(w, &intra, mi_row, mi_col, n) + sad_rate(w, is_inter_cost(w, n, false));
      if (intra_cost <= cost) b = intra;
    }
  }
  unsigned close = 0;
  if (b.is_inter) {
    predict_block_inter(w, b, mi_row, mi_col);
    close = below_static_threshold(w, block_sse(w, mi_row, mi_col, bsize), bsize) ? 7u
                                                                                  : planes_close_enough(w, mi_row, mi_col, bsize);
    b.skip = close == 7;
    if (b.skip) clear_token_contexts(w, mi_row, mi_col, bsize);
  }
  // Planes predicted closely enough are not transformed.
  if (!b.skip) b.skip = !code_residual(w, b, mi_row, mi_col, nullptr, ~close & 7);
  record_block(w, &b, mi_row, mi_col);
}

// The partition below bsize: a block is coded whole where its difference
// varies little enough, else split; blocks over the frame's edges always
// split, as do blocks over more than one segment and 64x64 blocks of intra
// frames (intra modes are judged by a block's first transform block).
void decide_fast(frame_work &w, int mi_row, int mi_col, int bsize, const superblock_motion &m) {
  if (mi_row >= w.mi_rows || mi_col >= w.mi_cols) return;
  const int half = num_8x8_blocks_wide_lookup[bsize] >> 1;
  const bool fits = mi_row + half < w.mi_rows && mi_col + half < w.mi_cols && segment_uniform(w, mi_row, mi_col, bsize);
  bool whole = bsize == block_8x8 || (fits && bsize <= w.speed.smallest_fast_partition);
  if (!whole && fits && !(bsize == block_64x64 && !m.ref)) {
    const int n = 8 * num_8x8_blocks_wide_lookup[bsize];
    const int64_t limit = static_cast<int64_t>(n) * n * w.ac_q[0] * w.ac_q[0] * w.speed.split_variance / 65536;
    whole = difference_variance(w, m, mi_col * 8, mi_row * 8, n) <= limit;
  }
  if (whole) {
    code_fast_block(w, mi_row, mi_col, bsize, m);
    return;
  }
  const int subsize = subsize_lookup[partition_split][bsize];
  decide_fast(w, mi_row, mi_col, subsize, m);
  decide_fast(w, mi_row, mi_col + half, subsize, m);
  decide_fast(w, mi_row + half, mi_col, subsize, m);
  decide_fast(w, mi_row + half, mi_col + half, subsize, m);
}

// The superblock's vector against the first reference the frame may use:
// the best of zero and its candidates by the SAD of the largest square at
// its corner inside the frame.
superblock_motion superblock_vector(frame_work &w, int mi_row, int mi_col) {
  superblock_motion m;
  if (w.h.frame_is_intra()) return m;
  for (int ref = altref_frame; ref >= last_frame; --ref)
    if (w.ref_usable[ref - last_frame]) m.ref_frame = ref;
  if (m.ref_frame == intra_frame) return m;
  m.ref = &w.refs[m.ref_frame - last_frame]->planes[0];
  int n8 = 8;
  while (mi_row + n8 > w.mi_rows || mi_col + n8 > w.mi_cols) n8 >>= 1;
  if (n8 == 0) n8 = 1;
  const mv_candidates cand = candidate_vectors(w, mi_row, mi_col, block_64x64, m.ref_frame);
  auto whole = [](int v) { return (v + (v >= 0 ? 4 : -4)) / 8; };
  const motion_vector options[2] = {cand.nearest, cand.near};
  const plane_buffer &src = w.s->source.planes[0];
  int best = whole_sample_sad(src, *m.ref, mi_col * 8, mi_row * 8, 8 * n8, 0, 0);
  for (const motion_vector &v : options) {
    const int dx = whole(v.col), dy = whole(v.row);
    if ((dx == 0 && dy == 0) || (dx == m.dx && dy == m.dy)) continue;
    const int sad = whole_sample_sad(src, *m.ref, mi_col * 8, mi_row * 8, 8 * n8, dx, dy);
    if (sad < best) {
      best = sad;
      m.dx = dx;
      m.dy = dy;
    }
  }
  m.mv = motion_vector{static_cast<int16_t>(m.dy * 8), static_cast<int16_t>(m.dx * 8)};
  return m;
}

}  // namespace

void code_superblock_fast(frame_work &w, int mi_row, int mi_col) {
  decide_fast(w, mi_row, mi_col, block_64x64, superblock_vector(w, mi_row, mi_col));
}

}  // namespace qel::vp9
