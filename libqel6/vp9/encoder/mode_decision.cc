#include "libqel6/vp9/encoder/mode_decision.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>

#include "libqel6/vp9/common/mv_prediction.h"
#include "libqel6/vp9/common/reconstruction.h"
#include "libqel6/vp9/common/tables.h"
#include "libqel6/vp9/encoder/block_area.h"
#include "libqel6/vp9/encoder/block_maps.h"
#include "libqel6/vp9/encoder/compound_prediction.h"
#include "libqel6/vp9/encoder/mode_costs.h"
#include "libqel6/vp9/encoder/motion_search.h"
#include "libqel6/vp9/encoder/residual_coding.h"

namespace qel::vp9 {

namespace {

// The intra modes, the most useful first, so that faster speeds try a
// prefix.
constexpr uint8_t intra_mode_order[num_intra_modes] = {dc_pred,   v_pred,    h_pred,    tm_pred,   d45_pred,
                                                       d135_pred, d117_pred, d153_pred, d207_pred, d63_pred};

// Picks the intra modes of b by the SAD of their predictions; returns the
// luma SAD plus the luma mode's weighted rate.
int choose_intra(frame_work &w, block_info *b, int mi_row, int mi_col) {
  const block_neighbours n = neighbours_of(w, mi_row, mi_col);
  b->is_inter = false;
  b->ref_frame[0] = intra_frame;
  b->ref_frame[1] = none_frame;
  const uint8_t *modes = intra_mode_order;
  int best = 0, best_mode = dc_pred;
  for (int k = 0; k < std::min<int>(w.speed.intra_modes, std::size(intra_mode_order)); ++k) {
    const uint8_t m = modes[k];
    b->y_mode = m;
    const int cost = intra_sad(w, *b, 0, m, mi_row, mi_col) + sad_rate(w, intra_y_mode_cost(w, n, b->size, m));
    if (k == 0 || cost < best) {
      best = cost;
      best_mode = m;
    }
  }
  b->y_mode = static_cast<uint8_t>(best_mode);
  for (uint8_t &m : b->sub_modes) m = b->y_mode;
  int best_uv = 0, best_uv_mode = dc_pred;
  for (int k = 0; k < std::min<int>(w.speed.intra_modes, std::size(intra_mode_order)); ++k) {
    const uint8_t m = modes[k];
    const int cost = intra_sad(w, *b, 1, m, mi_row, mi_col) + intra_sad(w, *b, 2, m, mi_row, mi_col) +
                     sad_rate(w, intra_uv_mode_cost(w, b->y_mode, m));
    if (k == 0 || cost < best_uv) {
      best_uv = cost;
      best_uv_mode = m;
    }
  }
  b->uv_mode = static_cast<uint8_t>(best_uv_mode);
  return best;
}

// Codes an intra block smaller than 8x8: each sub-block's mode by the
// rate-distortion cost of coding its luma with it (the sub-blocks after
// it predict from that reconstruction), the chroma mode by SAD. Returns
// the block's rate-distortion cost.
int64_t code_sub8x8_intra(frame_work &w, block_info &b, int mi_row, int mi_col, const block_neighbours &n) {
  b.is_inter = false;
  b.ref_frame[0] = intra_frame;
  b.ref_frame[1] = none_frame;
  b.tx_size = tx_4x4;
  const int w4 = num_4x4_blocks_wide_lookup[b.size], h4 = num_4x4_blocks_high_lookup[b.size];
  const int trial_h4 = b.size == block_4x8 ? 1 : h4;
  const area_rect r = rect_of(w, mi_row, mi_col, block_8x8);
  const plane_buffer &src = w.s->source.planes[0], &rec = w.picture->planes[0];
  const int mode_count = std::min<int>(w.speed.intra_modes, std::size(intra_mode_order));
  int rate = 0, token_rate = 0;
  bool any = false;
  area_state start;
  if (b.size == block_4x8) save_area(w, r, w.blocks.size(), &start);
  for (int idy = 0; idy < 2; idy += h4) {
    for (int idx = 0; idx < 2; idx += w4) {
      const int k = idy * 2 + idx;
      // Codes the sub-block's 4x4 transform blocks with mode m. A 4x8
      // sub-block is judged by its upper half: its lower half predicts from
      // the upper half of the sub-block to its right, not coded yet.
      auto code_with = [&](int m, int *tokens) {
        for (int y = 0; y < h4; ++y)
          for (int x = 0; x < w4; ++x) b.sub_modes[(idy + y) * 2 + idx + x] = static_cast<uint8_t>(m);
        bool coded = false;
        for (int y = 0; y < trial_h4; ++y)
          for (int x = 0; x < w4; ++x) coded |= code_transform_block(w, b, mi_row, mi_col, 0, idx + x, idy + y, tokens);
        return coded;
      };
      area_state before;
      save_area(w, r, w.blocks.size(), &before);
      int64_t best = INT64_MAX;
      int best_mode = dc_pred, best_tokens = 0, last = -1;
      bool best_coded = false;
      for (int i = 0; i < mode_count; ++i) {
        if (i > 0) restore_area(w, r, before);
        const int m = intra_mode_order[i];
        int tokens = 0;
        const bool coded = code_with(m, &tokens);
        const int x0 = mi_col * 8 + idx * 4, y0 = mi_row * 8 + idy * 4;
        int64_t sse = 0;
        for (int y = y0; y < y0 + 4 * trial_h4; ++y)
          for (int x = x0; x < x0 + 4 * w4; ++x) {
            const int d = src.row<uint8_t>(y)[x] - rec.row<uint8_t>(y)[x];
            sse += d * d;
          }
        const int64_t cost = rd_cost(w, sse, tokens + intra_sub_mode_cost(w, n, b, k));
        last = m;
        if (cost < best) {
          best = cost;
          best_mode = m;
          best_tokens = tokens;
          best_coded = coded;
        }
      }
      if (best_mode != last) {
        restore_area(w, r, before);
        best_tokens = 0;
        best_coded = code_with(best_mode, &best_tokens);
      }
      rate += intra_sub_mode_cost(w, n, b, k);
      token_rate += best_tokens;
      any |= best_coded;
    }
  }
  if (b.size == block_4x8) {
    // A decoder reconstructs the four 4x4 blocks in raster order, so the
    // lower left one predicts from the upper right one: coded again so.
    restore_area(w, r, start);
    token_rate = 0;
    any = false;
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x) any |= code_transform_block(w, b, mi_row, mi_col, 0, x, y, &token_rate);
  }
  b.y_mode = b.sub_modes[3];
  int best_uv = 0;
  for (int i = 0; i < mode_count; ++i) {
    const int m = intra_mode_order[i];
    const int cost = intra_sad(w, b, 1, m, mi_row, mi_col) + intra_sad(w, b, 2, m, mi_row, mi_col) +
                     sad_rate(w, intra_uv_mode_cost(w, b.y_mode, m));
    if (i == 0 || cost < best_uv) {
      best_uv = cost;
      b.uv_mode = static_cast<uint8_t>(m);
    }
  }
  for (int plane = 1; plane < 3; ++plane) any |= code_transform_block(w, b, mi_row, mi_col, plane, 0, 0, &token_rate);
  b.skip = !any;
  rate += intra_uv_mode_cost(w, b.y_mode, b.uv_mode) + skip_cost(w, n, b.skip) + (any ? token_rate : 0);
  if (!w.h.frame_is_intra()) rate += is_inter_cost(w, n, false);
  return rd_cost(w, block_sse(w, mi_row, mi_col, block_8x8), rate);
}

// The rate of an intra block's modes (and, in inter frames, of its being
// intra).
int intra_mode_rate(const frame_work &w, const block_neighbours &n, const block_info &b) {
  const int rate = intra_y_mode_cost(w, n, b.size, b.y_mode) + intra_uv_mode_cost(w, b.y_mode, b.uv_mode);
  return w.h.frame_is_intra() ? rate : rate + is_inter_cost(w, n, false);
}

// Searches reference `ref` (last, golden or altref) for the block's vector and
// picks its inter mode; returns the luma SAD plus the weighted rate of
// the block's being inter, its reference, mode and vector.
int choose_inter(frame_work &w, block_info *b, int mi_row, int mi_col, int ref) {
  b->is_inter = true;
  b->ref_frame[0] = static_cast<int8_t>(ref);
  b->ref_frame[1] = none_frame;
  b->uv_mode = dc_pred;
  // The search runs with the regular filter; a switchable frame then
  // tries the others on the chosen vector.
  const bool switchable_filter = w.h.interp_filter == switchable;
  b->interp_filter = switchable_filter ? static_cast<uint8_t>(eighttap_regular) : w.h.interp_filter;
  const mv_candidates cand = candidate_vectors(w, mi_row, mi_col, b->size, ref);
  const motion_vector nearest = cand.nearest, near = cand.near;
  const int mode_ctx = cand.mode_context;
  const bool allow_hp = w.h.allow_high_precision_mv;

  int best_sad = 0;
  const motion_vector best = search_motion(w, b, mi_row, mi_col, ref, nearest, near, &best_sad);
  w.found[ref - last_frame] = {true, nearest, near, best, mode_ctx};
  // The cheapest mode: a candidate's own vector where it predicts as well.
  struct option {
    int mode;
    motion_vector v;
    int rate;
  } options[4] = {{zero_mv, {}, 0}, {nearest_mv, nearest, 0}, {near_mv, near, 0},
                  {new_mv, best, mv_cost(*w.probs, best, nearest, allow_hp)}};
  const block_neighbours n = neighbours_of(w, mi_row, mi_col);
  const int shared_rate = is_inter_cost(w, n, true) + reference_cost(w, n, ref);
  for (option &o : options) o.rate += shared_rate + inter_mode_cost(w, mode_ctx, o.mode);
  int best_cost = 0, best_option = 0, option_sad = 0;
  for (int k = 0; k < 4; ++k) {
    const option &o = options[k];
    const int sad = o.mode == new_mv ? best_sad : inter_sad(w, b, o.v, mi_row, mi_col);
    const int cost = sad + sad_rate(w, o.rate);
    if (k == 0 || cost < best_cost) {
      best_cost = cost;
      best_option = k;
      option_sad = sad;
    }
  }
  const option &o = options[best_option];
  w.inter_mode_rate = o.rate;
  b->y_mode = static_cast<uint8_t>(o.mode);
  for (uint8_t &m : b->sub_modes) m = b->y_mode;
  for (auto &q : b->mv) q[0] = o.v;
  if (switchable_filter) {
    // Whole-sample vectors predict alike with every filter: only the
    // symbol's rate tells them apart.
    const bool fractional = (o.v.row & 7) || (o.v.col & 7);
    int best_filter = eighttap_regular;
    for (int f = eighttap_regular; f < num_switchable_filters; ++f) {
      b->interp_filter = static_cast<uint8_t>(f);
      const int sad = f == eighttap_regular || !fractional ? option_sad : inter_sad(w, b, o.v, mi_row, mi_col);
      const int rate = o.rate + interp_filter_cost(w, n, f);
      const int cost = sad + sad_rate(w, rate);
      if (f == eighttap_regular || cost < best_cost) {
        best_cost = cost;
        best_filter = f;
        w.inter_mode_rate = rate;
      }
    }
    b->interp_filter = static_cast<uint8_t>(best_filter);
  }
  return best_cost;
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
  clear_token_contexts(w, mi_row, mi_col, b->size);
  record_block(w, b, mi_row, mi_col);
  return rd_cost(w, block_sse(w, mi_row, mi_col, b->size), 0);
}

// Codes b with its decided modes (mode_rate their rate): the prediction,
// the transform size by rate-distortion cost from the largest down (each
// try from the same prediction), and for inter blocks whether the residual
// pays at all. Returns the block's rate-distortion cost.
int64_t code_decided(frame_work &w, block_info &b, int mi_row, int mi_col, const block_neighbours &n,
                     int mode_rate) {
  const int bsize = b.size;
  int64_t prediction_sse = 0;
  if (b.is_inter) {
    predict_block_inter(w, b, mi_row, mi_col);
    prediction_sse = block_sse(w, mi_row, mi_col, bsize);
  }
  const int largest = b.tx_size;
  const int smallest = w.c.tx_mode == tx_mode_select ? std::max(0, largest - (w.speed.tx_sizes - 1)) : largest;
  const area_rect r = rect_of(w, mi_row, mi_col, bsize);
  area_state before;
  save_area(w, r, w.blocks.size(), &before);
  // The rate of the residual and its flags as coded.
  auto residual_rate = [&](bool any, int token_rate) {
    b.skip = !any;
    return skip_cost(w, n, !any) + (any ? token_rate : 0) + tx_size_cost(w, n, b);
  };
  int64_t best = INT64_MAX;
  int best_tx = largest, best_rate = 0;
  bool any = false, best_any = false;
  int last_tried = largest;
  for (int tx = largest; tx >= smallest; --tx) {
    last_tried = tx;
    if (tx != largest) restore_area(w, r, before);
    b.tx_size = static_cast<uint8_t>(tx);
    int token_rate = 0;
    any = code_residual(w, b, mi_row, mi_col, &token_rate);
    const int rate = residual_rate(any, token_rate);
    const int64_t cost = rd_cost(w, block_sse(w, mi_row, mi_col, bsize), rate);
    if (cost < best) {
      best = cost;
      best_tx = tx;
      best_rate = rate;
      best_any = any;
    }
    // Where the largest leaves nothing to code, smaller ones gain little.
    if (!any && tx == largest) break;
  }
  b.tx_size = static_cast<uint8_t>(largest);
  const int skipped_rate = skip_cost(w, n, true);
  // A lossless frame leaves no residual out.
  if (b.is_inter && best_any && !w.h.lossless() &&
      (rd_cost(w, prediction_sse, skipped_rate) <= best || below_static_threshold(w, prediction_sse, bsize))) {
    // The prediction alone costs less than coding its residual, or is
    // static.
    restore_area(w, r, before);
    clear_token_contexts(w, mi_row, mi_col, bsize);
    b.skip = true;
    best_rate = skipped_rate;
  } else if (best_tx != last_tried) {
    // The last try is kept as it is when it won; otherwise the winner is
    // coded again.
    restore_area(w, r, before);
    b.tx_size = static_cast<uint8_t>(best_tx);
    int token_rate = 0;
    b.skip = !code_residual(w, b, mi_row, mi_col, &token_rate);
  } else {
    b.tx_size = static_cast<uint8_t>(best_tx);
    b.skip = !any;
  }
  // A skipped inter block has no transform size of its own: a decoder
  // takes the largest the frame allows.
  if (b.skip && b.is_inter) b.tx_size = static_cast<uint8_t>(largest);
  return rd_cost(w, block_sse(w, mi_row, mi_col, bsize), mode_rate + best_rate);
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
  const block_neighbours n = neighbours_of(w, mi_row, mi_col);
  if (bsize < block_8x8) {
    const int64_t cost = code_sub8x8_intra(w, b, mi_row, mi_col, n);
    record_block(w, &b, mi_row, mi_col);
    return cost;
  }
  if (w.h.frame_is_intra()) {
    choose_intra(w, &b, mi_row, mi_col);
    const int64_t cost = code_decided(w, b, mi_row, mi_col, n, intra_mode_rate(w, n, b));
    record_block(w, &b, mi_row, mi_col);
    return cost;
  }
  const block_info start = b;
  int inter_cost = INT32_MAX, mode_rate = 0;
  for (auto &f : w.found) f.valid = false;
  for (int ref = last_frame; ref <= altref_frame; ++ref) {
    if (!w.ref_usable[ref - last_frame] || (ref == golden_frame && !w.speed.try_golden)) continue;
    block_info trial = start;
    const int cost = choose_inter(w, &trial, mi_row, mi_col, ref);
    if (cost < inter_cost) {
      b = trial;
      inter_cost = cost;
      mode_rate = w.inter_mode_rate;
    }
  }
  if (w.c.reference_mode == reference_mode_select)
    inter_cost = choose_compound(w, &b, mi_row, mi_col, inter_cost, &mode_rate);
  block_info intra = start;
  const int intra_cost = choose_intra(w, &intra, mi_row, mi_col) + sad_rate(w, is_inter_cost(w, n, false));
  // Where the two SAD costs are within half of each other, both may be
  // coded and the lower rate-distortion cost kept; a frame whose flags
  // leave it no reference has no inter candidate to code.
  const int64_t intra64 = intra_cost, inter64 = inter_cost;
  const bool close = w.speed.intra_by_rd && inter_cost != INT32_MAX && intra64 * 2 < inter64 * 3 &&
                     inter64 * 2 < intra64 * 3;
  int64_t cost;
  if (!close) {
    if (intra_cost < inter_cost) b = intra;
    cost = code_decided(w, b, mi_row, mi_col, n, b.is_inter ? mode_rate : intra_mode_rate(w, n, b));
  } else {
    const area_rect r = rect_of(w, mi_row, mi_col, bsize);
    area_state before, coded_inter;
    save_area(w, r, w.blocks.size(), &before);
    cost = code_decided(w, b, mi_row, mi_col, n, mode_rate);
    const block_info inter = b;
    save_area(w, r, w.blocks.size(), &coded_inter);
    restore_area(w, r, before);
    b = intra;
    const int64_t coded_intra_cost = code_decided(w, b, mi_row, mi_col, n, intra_mode_rate(w, n, b));
    if (coded_intra_cost < cost) {
      cost = coded_intra_cost;
    } else {
      restore_area(w, r, coded_inter);
      b = inter;
    }
  }
  record_block(w, &b, mi_row, mi_col);
  return cost;
}

}  // namespace qel::vp9
