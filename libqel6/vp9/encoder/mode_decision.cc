#include "libqel6/vp9/encoder/mode_decision.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "libqel6/vp9/common/mv_prediction.h"
#include "libqel6/vp9/common/reconstruction.h"
#include "libqel6/vp9/common/tables.h"
#include "libqel6/vp9/encoder/block_area.h"
#include "libqel6/vp9/encoder/block_maps.h"
#include "libqel6/vp9/encoder/motion_search.h"
#include "libqel6/vp9/encoder/residual_coding.h"

namespace qel::vp9 {

namespace {

// The luma SAD of intra `mode` over the block, predicted into the
// picture (the block is one transform block).
int intra_sad(frame_work &w, const block_info &b, int plane, int mode, int mi_row, int mi_col) {
  const int sx = plane ? 1 : 0;
  const plane_area area = plane_area_4x4(b.size, sx, sx);
  const int tx = plane ? uv_tx_size(b, 1, 1) : b.tx_size;
  const int x4 = (mi_col * 2) >> sx, y4 = (mi_row * 2) >> sx;
  const intra_edges e = edges_for(w, plane, mi_row, mi_col, x4, y4, 0, 0, 1 << tx, area.w4);
  plane_buffer *pb = &w.picture->planes[plane];
  predict_intra(encoder_dsp(), pb, tx, mode, e, 8);
  const int n = 4 << tx;
  return block_sad(w.s->source.planes[plane], *pb, e.x, e.y, n, n);
}

// Picks the intra modes of b by the SAD of their predictions; returns the
// luma SAD plus the mode's estimated cost.
int choose_intra(frame_work &w, block_info *b, int mi_row, int mi_col) {
  static const uint8_t modes[] = {dc_pred, v_pred, h_pred, tm_pred, d45_pred, d135_pred};
  b->is_inter = false;
  b->ref_frame[0] = intra_frame;
  b->ref_frame[1] = none_frame;
  int best = 0, best_mode = dc_pred;
  for (int k = 0; k < std::min<int>(w.speed.intra_modes, std::size(modes)); ++k) {
    const uint8_t m = modes[k];
    b->y_mode = m;
    const int cost = intra_sad(w, *b, 0, m, mi_row, mi_col) + (m == dc_pred ? 1 : 4) * w.lambda;
    if (k == 0 || cost < best) {
      best = cost;
      best_mode = m;
    }
  }
  b->y_mode = static_cast<uint8_t>(best_mode);
  for (uint8_t &m : b->sub_modes) m = b->y_mode;
  int best_uv = 0, best_uv_mode = dc_pred;
  for (int k = 0; k < 4; ++k) {
    const uint8_t m = modes[k];
    const int cost = intra_sad(w, *b, 1, m, mi_row, mi_col) + intra_sad(w, *b, 2, m, mi_row, mi_col) +
                     (m == dc_pred ? 1 : 3) * w.lambda;
    if (k == 0 || cost < best_uv) {
      best_uv = cost;
      best_uv_mode = m;
    }
  }
  b->uv_mode = static_cast<uint8_t>(best_uv_mode);
  return best;
}

// The estimated bits of a new vector's difference from its candidate.
int mv_bits(motion_vector v, motion_vector best) {
  auto component = [](int d) {
    int a = std::abs(d) >> 1, bits = 1;
    while (a) {
      ++bits;
      a >>= 1;
    }
    return d ? bits + 1 : 0;
  };
  return 2 + component(v.row - best.row) + component(v.col - best.col);
}

// Searches reference `ref` (last or golden) for the block's vector and
// picks its inter mode; returns the luma SAD plus the mode's estimated
// cost.
int choose_inter(frame_work &w, block_info *b, int mi_row, int mi_col, int ref) {
  b->is_inter = true;
  b->ref_frame[0] = static_cast<int8_t>(ref);
  b->ref_frame[1] = none_frame;
  b->uv_mode = dc_pred;
  b->interp_filter = w.h.interp_filter;
  mv_search_area a;
  a.grid = w.grid.data();
  a.previous = w.previous_grid;
  a.mi_cols = w.mi_cols;
  a.mi_rows = w.mi_rows;
  a.tile_col_start = w.tile_col_start;
  a.tile_col_end = w.tile_col_end;
  a.mi_row = mi_row;
  a.mi_col = mi_col;
  a.size = b->size;
  a.sign_bias = w.h.ref_frame_sign_bias;
  motion_vector list[2];
  find_mv_refs(a, ref, -1, list, nullptr);
  const bool allow_hp = w.h.allow_high_precision_mv;
  const motion_vector nearest = lower_mv_precision(list[0], allow_hp);
  const motion_vector near = lower_mv_precision(list[1], allow_hp);

  int best_sad = 0;
  const motion_vector best = search_motion(w, b, mi_row, mi_col, ref, nearest, near, &best_sad);
  // The cheapest mode: a candidate's own vector where it predicts as well.
  struct option {
    int mode;
    motion_vector v;
    int bits;
  } options[4] = {{zero_mv, {}, 2}, {nearest_mv, nearest, 1}, {near_mv, near, 3}, {new_mv, best, 3 + mv_bits(best, nearest)}};
  // The golden reference costs a bit more to name.
  if (ref != last_frame)
    for (option &o : options) ++o.bits;
  int best_cost = 0, best_option = 0;
  for (int k = 0; k < 4; ++k) {
    const option &o = options[k];
    const int sad = o.mode == new_mv ? best_sad : inter_sad(w, b, o.v, mi_row, mi_col);
    const int cost = sad + o.bits * w.lambda;
    if (k == 0 || cost < best_cost) {
      best_cost = cost;
      best_option = k;
    }
  }
  const option &o = options[best_option];
  w.inter_mode_bits = o.bits;
  b->y_mode = static_cast<uint8_t>(o.mode);
  for (uint8_t &m : b->sub_modes) m = b->y_mode;
  for (auto &q : b->mv) q[0] = o.v;
  return best_cost;
}

// Records the block's mode info over its area.
void record_block(frame_work &w, const block_info &b, int mi_row, int mi_col) {
  const int bw = std::min<int>(num_8x8_blocks_wide_lookup[b.size], w.mi_cols - mi_col);
  const int bh = std::min<int>(num_8x8_blocks_high_lookup[b.size], w.mi_rows - mi_row);
  for (int y = 0; y < bh; ++y)
    for (int x = 0; x < bw; ++x) {
      const size_t i = static_cast<size_t>(mi_row + y) * w.mi_cols + mi_col + x;
      w.mi[i] = &b;
      w.grid[i] = b;
    }
}

// An inactive block: the last frame's samples, with a zero vector and no
// residual, which its segment's features imply without a symbol.
int64_t code_copied_block(frame_work &w, block_info *b, int mi_row, int mi_col) {
  b->is_inter = true;
  b->ref_frame[0] = last_frame;
  b->ref_frame[1] = none_frame;
  b->y_mode = zero_mv;
  for (uint8_t &m : b->sub_modes) m = zero_mv;
  b->uv_mode = dc_pred;
  b->interp_filter = w.h.interp_filter == switchable ? static_cast<uint8_t>(eighttap_regular) : w.h.interp_filter;
  for (auto &q : b->mv) q[0] = q[1] = motion_vector{};
  b->skip = true;
  predict_block_inter(w, *b, mi_row, mi_col);
  record_block(w, *b, mi_row, mi_col);
  return rd_cost(w, block_sse(w, mi_row, mi_col, b->size), 1);
}

}  // namespace

int planned_segment(const frame_work &w, int mi_row, int mi_col) {
  if (w.segments.empty()) return 0;
  return w.segments[static_cast<size_t>(mi_row) * w.mi_cols + mi_col];
}

bool segment_uniform(const frame_work &w, int mi_row, int mi_col, int bsize) {
  if (w.segments.empty()) return true;
  const int id = planned_segment(w, mi_row, mi_col);
  const int bw = std::min<int>(num_8x8_blocks_wide_lookup[bsize], w.mi_cols - mi_col);
  const int bh = std::min<int>(num_8x8_blocks_high_lookup[bsize], w.mi_rows - mi_row);
  for (int y = 0; y < bh; ++y)
    for (int x = 0; x < bw; ++x)
      if (w.segments[static_cast<size_t>(mi_row + y) * w.mi_cols + mi_col + x] != id) return false;
  return true;
}

int64_t code_block(frame_work &w, int mi_row, int mi_col, int bsize) {
  if (w.blocks.size() == w.blocks.capacity()) return INT64_MAX / 4;  // cannot happen: a block per 8x8 at most
  w.blocks.emplace_back();
  block_info &b = w.blocks.back();
  b.size = static_cast<uint8_t>(bsize);
  b.tx_size = static_cast<uint8_t>(std::min<int>(max_txsize_lookup[bsize], tx_mode_to_biggest_tx_size[w.c.tx_mode]));
  b.skip = false;
  b.segment_id = static_cast<uint8_t>(planned_segment(w, mi_row, mi_col));
  if (b.segment_id == copied_segment) return code_copied_block(w, &b, mi_row, mi_col);
  int mode_bits = 0;
  if (w.h.frame_is_intra()) {
    choose_intra(w, &b, mi_row, mi_col);
  } else {
    block_info intra = b;
    int inter_cost = choose_inter(w, &b, mi_row, mi_col, last_frame);
    mode_bits = 1 + w.inter_mode_bits;
    if (w.golden_usable && w.speed.try_golden) {
      block_info golden = b;
      const int golden_cost = choose_inter(w, &golden, mi_row, mi_col, golden_frame);
      if (golden_cost < inter_cost) {
        b = golden;
        inter_cost = golden_cost;
        mode_bits = 1 + w.inter_mode_bits;
      }
    }
    const int intra_cost = choose_intra(w, &intra, mi_row, mi_col) + 6 * w.lambda;
    if (intra_cost < inter_cost) b = intra;
  }
  if (!b.is_inter) mode_bits = 3 + (b.y_mode != dc_pred) * 3 + (b.uv_mode != dc_pred) * 2;
  if (b.is_inter) predict_block_inter(w, b, mi_row, mi_col);
  // The transform size: the largest and the two below it, by their
  // rate-distortion cost (each try from the same prediction).
  const int largest = b.tx_size;
  const int smallest = w.c.tx_mode == tx_mode_select ? std::max(0, largest - (w.speed.tx_sizes - 1)) : largest;
  int token_bits = 0;
  if (smallest < largest) {
    const area_rect r = rect_of(w, mi_row, mi_col, bsize);
    area_state before;
    save_area(w, r, w.blocks.size(), &before);
    int64_t best = INT64_MAX;
    int best_tx = largest;
    bool any = false;
    int last_tried = largest;
    for (int tx = largest; tx >= smallest; --tx) {
      last_tried = tx;
      if (tx != largest) restore_area(w, r, before);
      b.tx_size = static_cast<uint8_t>(tx);
      any = code_residual(w, b, mi_row, mi_col, &token_bits);
      const int64_t cost = rd_cost(w, block_sse(w, mi_row, mi_col, bsize), (any ? token_bits : 1) + (largest - tx));
      if (cost < best) {
        best = cost;
        best_tx = tx;
      }
      // Where the largest leaves nothing to code, smaller ones gain little.
      if (!any && tx == largest) break;
    }
    // The last try is kept as it is when it won; otherwise the winner is
    // coded again.
    const bool last_won = best_tx == last_tried;
    if (!last_won) restore_area(w, r, before);
    b.tx_size = static_cast<uint8_t>(best_tx);
    if (!last_won) any = code_residual(w, b, mi_row, mi_col, &token_bits);
    b.skip = !any;
  }
  if (smallest == largest) b.skip = !code_residual(w, b, mi_row, mi_col, &token_bits);
  // A skipped inter block has no transform size of its own: a decoder
  // takes the largest the frame allows.
  if (b.skip && b.is_inter) b.tx_size = static_cast<uint8_t>(largest);
  record_block(w, b, mi_row, mi_col);
  return rd_cost(w, block_sse(w, mi_row, mi_col, bsize), mode_bits + (b.skip ? 1 : token_bits));
}

}  // namespace qel::vp9
