/*
 * Settles once per frame whether blocks may average two references, then tries such pairs block by
 * block against the best single reference. The frame step stores the fixed and variable references
 * in w->compound, and the block step reads them together with the single searches in w.found, so
 * both must be filled first. Trials predict into w.picture itself, which afterwards holds the last
 * pair tried, not necessarily the winner.
 */
#include "libqel6/vp9/encoder/compound_prediction.h"

#include "libqel6/vp9/common/tables.h"
#include "libqel6/vp9/encoder/mode_costs.h"
#include "libqel6/vp9/encoder/motion_search.h"
#include "libqel6/vp9/encoder/symbol_costs.h"

namespace qel::vp9 {

void choose_reference_mode(frame_work *w) {
  w->c.reference_mode = single_reference;
  if (w->h.frame_is_intra() || !compound_reference_allowed(w->h)) return;
  const compound_references c = compound_references_for(w->h);
  // One usable variable reference is enough, since choose_compound checks each one's search result
  // separately. Subtracting last_frame turns a reference name into an index from 0.
  const bool variable = w->ref_usable[c.variable[0] - last_frame] || w->ref_usable[c.variable[1] - last_frame];
  if (!w->ref_usable[c.fixed - last_frame] || !variable) return;
  w->compound = c;
  w->c.reference_mode = reference_mode_select;
}

int choose_compound(frame_work &w, block_info *b, int mi_row, int mi_col, int single_cost, int *mode_rate) {
  const frame_work::reference_search &fixed = w.found[w.compound.fixed - last_frame];
  if (!fixed.valid) return single_cost;
  // The sign bias doubles as the slot of the fixed reference: with a bias of 1 it takes
  // ref_frame[1] and the variable one ref_frame[0].
  const int fix_idx = w.h.ref_frame_sign_bias[w.compound.fixed];
  const bool allow_hp = w.h.allow_high_precision_mv;
  const block_neighbours n = neighbours_of(w, mi_row, mi_col);
  const int bw = 8 * num_8x8_blocks_wide_lookup[b->size], bh = 8 * num_8x8_blocks_high_lookup[b->size];
  // Compound blocks predict with the regular filter, which a switchable
  // frame codes for them.
  const bool switchable_filter = w.h.interp_filter == switchable;
  const int filter = switchable_filter ? int{eighttap_regular} : w.h.interp_filter;
  const int filter_rate = switchable_filter ? interp_filter_cost(w, n, filter) : 0;
  int best_cost = single_cost;
  // Starts as the single choice, so writing it back at the end changes nothing when no pair wins.
  block_info best = *b;
  for (int var : w.compound.variable) {
    const frame_work::reference_search &v = w.found[var - last_frame];
    if (!v.valid) continue;
    block_info t = *b;
    t.is_inter = true;
    t.ref_frame[fix_idx] = static_cast<int8_t>(w.compound.fixed);
    t.ref_frame[!fix_idx] = static_cast<int8_t>(var);
    t.uv_mode = dc_pred;
    t.interp_filter = static_cast<uint8_t>(filter);
    const frame_work::reference_search *s[2] = {&w.found[t.ref_frame[0] - last_frame],
                                                &w.found[t.ref_frame[1] - last_frame]};
    // Every mode gives both vectors: the candidates' of each reference, or
    // the searched ones, each coded against its own nearest candidate.
    const int shared = is_inter_cost(w, n, true) + compound_reference_cost(w, n, var) + filter_rate;
    for (int mode = nearest_mv; mode <= new_mv; ++mode) {
      motion_vector mv[2];
      // The mode is coded once for both vectors, with the context of the reference in slot 0.
      int rate = shared + inter_mode_cost(w, s[0]->mode_ctx, mode);
      for (int r = 0; r < 2; ++r) {
        // The remaining mode, zero, falls through to an empty vector.
        mv[r] = mode == nearest_mv ? s[r]->nearest : mode == near_mv ? s[r]->near : mode == new_mv ? s[r]->best
                                                                                                 : motion_vector{};
        if (mode == new_mv) rate += mv_cost(*w.probs, mv[r], s[r]->nearest, allow_hp);
      }
      t.y_mode = static_cast<uint8_t>(mode);
      for (uint8_t &m : t.sub_modes) m = t.y_mode;
      for (auto &q : t.mv) {
        q[0] = mv[0];
        q[1] = mv[1];
      }
      predict_block_inter(w, t, mi_row, mi_col, 1);
      const int cost = block_sad(w.s->source.planes[0], w.picture->planes[0], mi_col * 8, mi_row * 8, bw, bh) +
                       sad_rate(w, rate);
      // Strictly less, so a tie keeps the single reference or the earlier pair, and *mode_rate
      // stays untouched.
      if (cost < best_cost) {
        best_cost = cost;
        best = t;
        *mode_rate = rate;
      }
    }
  }
  *b = best;
  return best_cost;
}

}  // namespace qel::vp9
