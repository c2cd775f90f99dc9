#include "libqel6/vp8/encoder/mode_decision.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "libqel6/dsp/sad.h"
#include "libqel6/vp8/common/inter_predict.h"
#include "libqel6/vp8/common/intra_predict.h"
#include "libqel6/vp8/common/mv_prediction.h"
#include "libqel6/vp8/common/quant.h"
#include "libqel6/vp8/common/tables.h"
#include "libqel6/vp8/encoder/split_mv_search.h"

namespace qel::vp8 {

namespace {

constexpr int64_t kNoChoice = INT64_MAX / 4;

// Pointers to one macroblock's samples in a frame.
struct mb_samples {
  uint8_t *y, *u, *v;
  int y_stride, uv_stride;
};

mb_samples samples_of(const frame_buffer &f, int mb_row, int mb_col) {
  auto &frame = const_cast<frame_buffer &>(f);
  return {frame.y.row(mb_row * 16) + mb_col * 16, frame.u.row(mb_row * 8) + mb_col * 8,
          frame.v.row(mb_row * 8) + mb_col * 8, frame.y.stride, frame.u.stride};
}

void copy_plane_block(const uint8_t *src, int src_stride, uint8_t *dst, int dst_stride, int size) {
  for (int r = 0; r < size; ++r) std::memcpy(dst + r * dst_stride, src + r * src_stride, size);
}

inline int64_t rd_cost(const segment_coding &coding, uint64_t sse, int64_t bits) {
  return static_cast<int64_t>(sse) * 256 + coding.lambda * bits;
}

// The reconstruction of a macroblock's best choice so far when
// evaluate_prediction made it (its trial), so the caller need not
// reconstruct it again. Its samples are written whenever the search's
// have_best_recon is set and read only then, so they are left
// uninitialised: clearing them for every macroblock shows in the time.
struct recon_copy {
  uint8_t y[256], u[64], v[64];
  recon_copy() {}  // leaves the samples uninitialised
};

// Everything the candidates of one macroblock share.
struct mb_search {
  const frame_decision_context &ctx;
  const segment_coding &coding;  // of the macroblock's segment
  const dsp::block_metrics &metrics = dsp::block_metrics_for_cpu();
  int mb_row, mb_col;
  mb_samples src, rec;
  const token_context &above_tokens, &left_tokens;
  recon_copy &best_recon;  // see have_best_recon
  const macroblock_info *above = nullptr, *left = nullptr, *above_left = nullptr;
  uint8_t segment_id = 0;
  uint32_t static_threshold = 0;
  // The squared error of the prediction of the best inter choice so far.
  uint64_t inter_prediction_sse = UINT64_MAX;
  // Whether best_recon holds the reconstruction of the best choice so far.
  bool have_best_recon = false;

  uint32_t luma_sse(const uint8_t *p, int stride) const {
    return metrics.sse[dsp::metric_16x16](src.y, src.y_stride, p, stride);
  }
  uint32_t chroma_sse(const uint8_t *u, const uint8_t *v, int stride) const {
    return metrics.sse[dsp::metric_8x8](src.u, src.uv_stride, u, stride) +
           metrics.sse[dsp::metric_8x8](src.v, src.uv_stride, v, stride);
  }
};

// ---- Intra luma ------------------------------------------------------------

struct luma_choice {
  int mode = dc_pred;
  uint8_t b_modes[16] = {};
  coded_residual residual;
  int64_t rd = kNoChoice;
  int bits = 0;      // mode and token bits, in 1/256
  uint32_t sse = 0;
};

// The four whole-block intra modes ranked by prediction error and mode
// bits, best first, keeping the first `keep`; the predictions stay in
// pred[mode].
template <typename Predict, typename Error>
int rank_intra_modes(mb_search &s, const int *mode_cost, int keep, Predict predict, Error error,
                     int order[4]) {
  int64_t rough[4];
  for (int mode = dc_pred; mode <= tm_pred; ++mode) {
    order[mode] = mode;
    predict(mode);
    if (keep >= 4) continue;
    rough[mode] = rd_cost(s.coding, error(mode), mode_cost[mode]);
    for (int j = mode; j > 0 && rough[order[j]] < rough[order[j - 1]]; --j)
      std::swap(order[j], order[j - 1]);
  }
  return std::clamp(keep, 1, 4);
}

void choose_luma16(mb_search &s, const mb_quantizer &q, const int *mode_cost, luma_choice *best) {
  const bool have_above = s.mb_row > 0, have_left = s.mb_col > 0;
  uint8_t preds[4][16 * 16], trial[16 * 16];
  int order[4];
  const int full = rank_intra_modes(
      s, mode_cost, s.ctx.settings->intra16_full_modes,
      [&](int mode) {
        predict_luma16(s.rec.y, s.rec.y_stride, mode, have_above, have_left);
        copy_plane_block(s.rec.y, s.rec.y_stride, preds[mode], 16, 16);
      },
      [&](int mode) { return s.luma_sse(preds[mode], 16); }, order);
  coded_residual r;
  for (int k = 0; k < full; ++k) {
    const int mode = order[k];
    const uint8_t *pred = preds[mode];
    code_luma_with_y2(s.src.y, s.src.y_stride, pred, 16, q, &r);
    reconstruct_luma_trial(r, true, pred, 16, trial, 16);
    const uint32_t sse = s.luma_sse(trial, 16);
    const int bits = mode_cost[mode] + luma_token_cost(*s.ctx.tokens, r, true, s.above_tokens, s.left_tokens);
    const int64_t rd = rd_cost(s.coding, sse, bits);
    if (rd < best->rd) {
      best->mode = mode;
      for (int b = 0; b < 16; ++b) best->b_modes[b] = ymode_to_bmode[mode];
      best->residual = r;
      best->rd = rd;
      best->bits = bits;
      best->sse = sse;
    }
  }
}

// The sub-block mode above (left of) sub-block b, for the key-frame
// contexts: inside the macroblock the mode chosen already, else that of
// the neighbouring macroblock, B_DC_PRED outside the frame.
int above_b_mode(const mb_search &s, const uint8_t *modes, int b) {
  if (b >= 4) return modes[b - 4];
  return s.above ? int{s.above->b_modes[b + 12]} : int{b_dc_pred};
}
int left_b_mode(const mb_search &s, const uint8_t *modes, int b) {
  if (b & 3) return modes[b - 1];
  return s.left ? int{s.left->b_modes[b + 3]} : int{b_dc_pred};
}

// B_PRED: each sub-block in turn picks its mode on the reconstruction of the
// ones before it, which is left in place. Gives up once it cannot beat
// `to_beat`.
void choose_b_pred(mb_search &s, const mb_quantizer &q, int b_pred_mode_cost, int64_t to_beat,
                   luma_choice *best) {
  const frame_decision_context &ctx = s.ctx;
  luma_choice c;
  c.mode = b_pred;
  clear_residual(&c.residual);
  c.bits = b_pred_mode_cost;
  int64_t rd = rd_cost(s.coding, 0, c.bits);
  bool nonzero[16] = {};
  uint8_t scratch[4];
  const uint8_t *mb_above_right =
      above_right_for_mb(ctx.recon->y, s.mb_row, s.mb_col, ctx.mb_cols, scratch);
  const int stride = s.rec.y_stride;
  coded_residual r;
  for (int b = 0; b < 16; ++b) {
    uint8_t *dst = s.rec.y + (b >> 2) * 4 * stride + (b & 3) * 4;
    const uint8_t *src = s.src.y + (b >> 2) * 4 * s.src.y_stride + (b & 3) * 4;
    const uint8_t *above_right = (b & 3) == 3 ? mb_above_right : dst - stride + 4;
    const int *mode_costs = ctx.key_frame
                                ? ctx.modes->kf_bmode[above_b_mode(s, c.b_modes, b)][left_b_mode(s, c.b_modes, b)]
                                : ctx.modes->bmode;
    const int context = luma_block_context(b, nonzero, s.above_tokens, s.left_tokens);
    int best_mode = b_dc_pred, best_bits = 0;
    int64_t best_rd = kNoChoice;
    uint32_t best_sse = 0;
    int16_t best_levels[16], best_dq[16];
    int best_eob = 0;
    // Rank the modes by prediction error and mode bits; only the leaders
    // get transformed and quantised.
    int order[num_intra_bmodes];
    int64_t rough[num_intra_bmodes];
    for (int mode = b_dc_pred; mode <= b_hu_pred; ++mode) {
      order[mode] = mode;
      if (ctx.settings->b_pred_full_modes >= num_intra_bmodes) continue;
      predict_sub_block(dst, stride, above_right, mode);
      rough[mode] = rd_cost(s.coding, s.metrics.sse[dsp::metric_4x4](src, s.src.y_stride, dst, stride),
                            mode_costs[mode]);
      for (int j = mode; j > 0 && rough[order[j]] < rough[order[j - 1]]; --j)
        std::swap(order[j], order[j - 1]);
    }
    const int full = std::clamp(ctx.settings->b_pred_full_modes, 1, num_intra_bmodes);
    for (int k = 0; k < full; ++k) {
      const int mode = order[k];
      predict_sub_block(dst, stride, above_right, mode);
      const int eob = code_luma_block(src, s.src.y_stride, dst, stride, q.y, b, &r);
      uint8_t trial[16];
      reconstruct_luma_block_trial(r, b, dst, stride, trial, 4);
      const uint32_t sse = s.metrics.sse[dsp::metric_4x4](src, s.src.y_stride, trial, 4);
      const int bits = mode_costs[mode] + block_cost(*ctx.tokens, block_y_with_dc, context,
                                                     r.levels.coeffs[b], 0, eob);
      const int64_t block_rd = rd_cost(s.coding, sse, bits);
      if (block_rd < best_rd) {
        best_rd = block_rd;
        best_mode = mode;
        best_bits = bits;
        best_sse = sse;
        best_eob = eob;
        std::memcpy(best_levels, r.levels.coeffs[b], sizeof(best_levels));
        std::memcpy(best_dq, r.dequantized.coeffs[b], sizeof(best_dq));
      }
    }
    c.b_modes[b] = static_cast<uint8_t>(best_mode);
    std::memcpy(c.residual.levels.coeffs[b], best_levels, sizeof(best_levels));
    std::memcpy(c.residual.dequantized.coeffs[b], best_dq, sizeof(best_dq));
    c.residual.dequantized.eob[b] = static_cast<uint8_t>(best_eob);
    nonzero[b] = best_eob > 0;
    c.bits += best_bits;
    c.sse += best_sse;
    rd += best_rd;
    // The chosen sub-block's reconstruction is what the next ones predict from.
    predict_sub_block(dst, stride, above_right, best_mode);
    reconstruct_luma_block_trial(c.residual, b, dst, stride, dst, stride);
    if (rd >= to_beat) return;
  }
  c.rd = rd;
  if (c.rd < best->rd) *best = c;
}

// ---- Intra chroma --------------------------------------------------------

struct chroma_choice {
  int mode = dc_pred;
  coded_residual residual;  // only the chroma blocks are meaningful
  int64_t rd = kNoChoice;
  int bits = 0;
  uint32_t sse = 0;
};

void choose_chroma(mb_search &s, const mb_quantizer &q, chroma_choice *best) {
  const bool have_above = s.mb_row > 0, have_left = s.mb_col > 0;
  uint8_t preds[4][2][64], trial_u[64], trial_v[64];
  int order[4];
  const int full = rank_intra_modes(
      s, s.ctx.modes->uv_mode, s.ctx.settings->chroma_full_modes,
      [&](int mode) {
        predict_chroma8(s.rec.u, s.rec.uv_stride, mode, have_above, have_left);
        predict_chroma8(s.rec.v, s.rec.uv_stride, mode, have_above, have_left);
        copy_plane_block(s.rec.u, s.rec.uv_stride, preds[mode][0], 8, 8);
        copy_plane_block(s.rec.v, s.rec.uv_stride, preds[mode][1], 8, 8);
      },
      [&](int mode) { return s.chroma_sse(preds[mode][0], preds[mode][1], 8); }, order);
  coded_residual r;
  for (int k = 0; k < full; ++k) {
    const int mode = order[k];
    const uint8_t *pred_u = preds[mode][0], *pred_v = preds[mode][1];
    code_chroma(s.src.u, s.src.v, s.src.uv_stride, pred_u, pred_v, 8, q.uv, &r);
    reconstruct_chroma_trial(r, pred_u, pred_v, 8, trial_u, trial_v, 8);
    const uint32_t sse = s.chroma_sse(trial_u, trial_v, 8);
    const int bits = s.ctx.modes->uv_mode[mode] +
                     chroma_token_cost(*s.ctx.tokens, r, s.above_tokens, s.left_tokens);
    const int64_t rd = rd_cost(s.coding, sse, bits);
    if (rd < best->rd) {
      best->mode = mode;
      best->residual = r;
      best->rd = rd;
      best->bits = bits;
      best->sse = sse;
    }
  }
}

void merge_chroma(const coded_residual &chroma, coded_residual *into) {
  for (int b = first_u_block; b < y2_block; ++b) {
    std::memcpy(into->levels.coeffs[b], chroma.levels.coeffs[b], sizeof(into->levels.coeffs[b]));
    std::memcpy(into->dequantized.coeffs[b], chroma.dequantized.coeffs[b],
                sizeof(into->dequantized.coeffs[b]));
    into->dequantized.eob[b] = chroma.dequantized.eob[b];
  }
}

// Whether some whole-block intra prediction (luma and chroma) comes closer
// to the source than `than`.
bool intra_predicts_closer(mb_search &s, uint64_t than) {
  const bool have_above = s.mb_row > 0, have_left = s.mb_col > 0;
  uint32_t luma = UINT32_MAX, chroma = UINT32_MAX;
  for (int mode = dc_pred; mode <= tm_pred; ++mode) {
    predict_luma16(s.rec.y, s.rec.y_stride, mode, have_above, have_left);
    luma = std::min(luma, s.luma_sse(s.rec.y, s.rec.y_stride));
  }
  // Luma alone already as far off: chroma can only add to it.
  if (luma >= than) return false;
  for (int mode = dc_pred; mode <= tm_pred; ++mode) {
    predict_chroma8(s.rec.u, s.rec.uv_stride, mode, have_above, have_left);
    predict_chroma8(s.rec.v, s.rec.uv_stride, mode, have_above, have_left);
    chroma = std::min(chroma, s.chroma_sse(s.rec.u, s.rec.v, s.rec.uv_stride));
  }
  return uint64_t{luma} + chroma < than;
}

// The best intra coding of the macroblock, into *out (info and residual).
void choose_intra(mb_search &s, mb_choice *out) {
  const frame_decision_context &ctx = s.ctx;
  const decision_settings &settings = *ctx.settings;
  const mb_quantizer &q = s.coding.intra_quant;
  luma_choice luma;
  choose_luma16(s, q, ctx.modes->ymode, &luma);
  if (ctx.key_frame ? settings.b_pred_on_key_frames : settings.b_pred_on_inter_frames)
    choose_b_pred(s, q, ctx.modes->ymode[b_pred], luma.rd, &luma);
  chroma_choice chroma;
  choose_chroma(s, q, &chroma);

  macroblock_info &info = out->info;
  info = macroblock_info{};
  info.ref_frame = intra_frame;
  info.y_mode = static_cast<uint8_t>(luma.mode);
  info.uv_mode = static_cast<uint8_t>(chroma.mode);
  std::memcpy(info.b_modes, luma.b_modes, sizeof(info.b_modes));
  out->residual = luma.residual;
  merge_chroma(chroma.residual, &out->residual);
  const bool has = residual_has_tokens(out->residual, luma.mode != b_pred);
  info.skip = !has;
  const int64_t bits = luma.bits + chroma.bits + ctx.modes->skip[info.skip ? 1 : 0] +
                       (ctx.key_frame ? 0 : ctx.modes->is_inter[0]);
  out->rd = rd_cost(s.coding, uint64_t{luma.sse} + chroma.sse, bits);
}

// ---- Inter ------------------------------------------------------------------

struct inter_candidate {
  int ref;
  int mode;
  motion_vector mv;
  int mode_bits;  // mode, vector, reference and intra/inter flag bits
  uint32_t sad = 0;
  int64_t estimate = 0;
};

// A macroblock's inter prediction, out of the frame.
struct inter_prediction {
  uint8_t y[256], u[64], v[64];
};

macroblock_info inter_info(const inter_candidate &cand, uint8_t segment_id) {
  macroblock_info info;
  info.segment_id = segment_id;
  info.ref_frame = static_cast<uint8_t>(cand.ref);
  info.y_mode = static_cast<uint8_t>(cand.mode);
  info.uv_mode = dc_pred;
  info.mv = cand.mv;
  for (auto &v : info.sub_mvs) v = cand.mv;
  return info;
}

// Predicts the candidate into the macroblock's area of ctx.recon and copies
// the prediction out.
void predict_candidate(mb_search &s, const macroblock_info &info, inter_prediction *p) {
  const frame_decision_context &ctx = s.ctx;
  predict_inter_mb(*ctx.refs[info.ref_frame], info, s.mb_row, s.mb_col, inter_filter_for_version(0),
                   ctx.recon);
  copy_plane_block(s.rec.y, s.rec.y_stride, p->y, 16, 16);
  copy_plane_block(s.rec.u, s.rec.uv_stride, p->u, 8, 8);
  copy_plane_block(s.rec.v, s.rec.uv_stride, p->v, 8, 8);
}

uint64_t prediction_sse(mb_search &s, const inter_prediction &p) {
  return uint64_t{s.luma_sse(p.y, 16)} + s.chroma_sse(p.u, p.v, 8);
}

// Takes the candidate's prediction without residual; the prediction must be
// what was predicted into the frame last.
void take_skipped(mb_search &s, const macroblock_info &info, uint64_t sse, int mode_bits,
                  mb_choice *best) {
  best->info = info;
  best->info.skip = true;
  clear_residual(&best->residual);
  best->rd = rd_cost(s.coding, sse, mode_bits + s.ctx.modes->skip[1]);
  best->reconstructed = true;
  s.have_best_recon = false;
}

// Codes the residual of an inter prediction (info: its record; mode_bits:
// everything but the residual and the skip flag) and keeps it when it beats
// *best. known: the prediction when it has been made already.
void evaluate_prediction(mb_search &s, macroblock_info info, int mode_bits, mb_choice *best,
                         const inter_prediction *known = nullptr) {
  const frame_decision_context &ctx = s.ctx;
  inter_prediction made;
  if (!known) predict_candidate(s, info, &made);
  const inter_prediction &p = known ? *known : made;
  const uint64_t prediction_error = prediction_sse(s, p);

  coded_residual r;
  const mb_quantizer &q = s.coding.inter_quant;
  const bool y2 = has_y2(info);
  if (y2) {
    code_luma_with_y2(s.src.y, s.src.y_stride, p.y, 16, q, &r);
  } else {
    clear_residual(&r);
    for (int b = 0; b < 16; ++b) {
      const int x = (b & 3) * 4, y = (b >> 2) * 4;
      code_luma_block(s.src.y + y * s.src.y_stride + x, s.src.y_stride, p.y + y * 16 + x, 16, q.y,
                      b, &r);
    }
  }
  code_chroma(s.src.u, s.src.v, s.src.uv_stride, p.u, p.v, 8, q.uv, &r);
  uint8_t trial_y[256], trial_u[64], trial_v[64];
  reconstruct_luma_trial(r, y2, p.y, 16, trial_y, 16);
  reconstruct_chroma_trial(r, p.u, p.v, 8, trial_u, trial_v, 8);
  const uint64_t sse = uint64_t{s.luma_sse(trial_y, 16)} + s.chroma_sse(trial_u, trial_v, 8);
  const bool has = residual_has_tokens(r, y2);
  const int64_t bits = mode_bits + ctx.modes->skip[has ? 0 : 1] +
                       (has ? luma_token_cost(*ctx.tokens, r, y2, s.above_tokens, s.left_tokens) +
                                  chroma_token_cost(*ctx.tokens, r, s.above_tokens, s.left_tokens)
                            : 0);
  int64_t rd = rd_cost(s.coding, sse, bits);
  bool skip = !has;
  if (has && ctx.settings->skip_by_rd) {
    // Prediction alone: often cheaper where the residual is mostly noise.
    const int64_t skip_rd = rd_cost(s.coding, prediction_error, mode_bits + ctx.modes->skip[1]);
    if (skip_rd <= rd) {
      rd = skip_rd;
      skip = true;
      clear_residual(&r);
    }
  }
  if (rd >= best->rd) return;
  info.skip = skip;
  best->info = info;
  best->residual = r;
  best->rd = rd;
  best->reconstructed = false;
  s.inter_prediction_sse = prediction_error;
  // A skipped macroblock reconstructs as its prediction.
  s.have_best_recon = true;
  copy_plane_block(skip ? p.y : trial_y, 16, s.best_recon.y, 16, 16);
  copy_plane_block(skip ? p.u : trial_u, 8, s.best_recon.u, 8, 8);
  copy_plane_block(skip ? p.v : trial_v, 8, s.best_recon.v, 8, 8);
}

// The vectors and mode costs of one reference for this macroblock.
struct reference_candidates {
  near_mvs near;
  int mode_bits[5];  // nearest_mv .. split_mv, with the reference and inter flag bits
  motion_vector found;  // the search's vector, when one was made
};

// Gathers the inter candidates of every reference the frame uses, each
// distinct prediction once (the cheapest coding of it), ranked by SAD and
// bits. Returns the count.
int gather_inter_candidates(mb_search &s, inter_candidate *cands, int capacity,
                            reference_candidates *per_ref) {
  const frame_decision_context &ctx = s.ctx;
  const decision_settings &settings = *ctx.settings;
  const mv_bounds bounds = mv_bounds_for_mb(s.mb_row, s.mb_col, ctx.mb_rows, ctx.mb_cols);
  int count = 0;
  for (int ref = last_frame; ref <= altref_frame; ++ref) {
    if (!ctx.refs[ref]) continue;
    reference_candidates &rc = per_ref[ref];
    rc.near = find_near_mvs(s.above, s.left, s.above_left, ref, ctx.sign_bias, bounds);
    inter_mode_costs(rc.near, rc.mode_bits);
    const int base_bits = ctx.modes->is_inter[1] + ctx.modes->ref_frame[ref];
    for (int &b : rc.mode_bits) b += base_bits;
    const near_mvs &near = rc.near;

    motion_search_block block;
    block.src = s.src.y;
    block.src_stride = s.src.y_stride;
    block.ref = &ctx.refs[ref]->y;
    block.x = s.mb_col * 16;
    block.y = s.mb_row * 16;
    block.bounds = bounds;
    block.predicted = near.best;
    block.costs = ctx.modes;
    block.lambda_sad = s.coding.lambda_sad;
    block.approximate = settings.approximate_subpel;

    // The search first: a zero, nearest or near vector that it ends on
    // takes its SAD from it instead of predicting again.
    rc.found = near.best;
    motion_search_result found{};
    const bool search = ref == last_frame || settings.new_mv_on_other_refs;
    if (search) {
      const motion_vector starts[4] = {near.best, near.nearest, near.near, motion_vector{}};
      found = search_motion(block, starts, 4, settings.search);
      rc.found = found.mv;
    }
    const int first = count;
    auto add = [&](int mode, motion_vector mv, int bits, uint32_t sad, bool sad_known) {
      for (int i = first; i < count; ++i)
        if (cands[i].mv == mv) {
          // The same prediction coded more cheaply another way wins.
          if (bits < cands[i].mode_bits) {
            cands[i].mode = mode;
            cands[i].mode_bits = bits;
          }
          return;
        }
      if (count == capacity) return;
      inter_candidate &c = cands[count++];
      c = {ref, mode, mv, bits};
      c.sad = sad_known ? sad : search && mv == found.mv ? found.sad : prediction_sad(block, mv);
    };
    add(zero_mv, motion_vector{}, rc.mode_bits[zero_mv - nearest_mv], 0, false);
    add(nearest_mv, near.nearest, rc.mode_bits[nearest_mv - nearest_mv], 0, false);
    add(near_mv, near.near, rc.mode_bits[near_mv - nearest_mv], 0, false);
    if (search)
      add(new_mv, found.mv,
          rc.mode_bits[new_mv - nearest_mv] + mv_cost(*ctx.modes, found.mv, near.best), found.sad,
          true);
  }
  for (int i = 0; i < count; ++i) {
    inter_candidate &c = cands[i];
    c.estimate = int64_t{c.sad} * 16 + ((int64_t{c.mode_bits} * s.coding.lambda_sad) >> 8);
  }
  for (int i = 1; i < count; ++i)
    for (int j = i; j > 0 && cands[j].estimate < cands[j - 1].estimate; --j)
      std::swap(cands[j], cands[j - 1]);
  return count;
}

// Whether an inter prediction's error leaves nothing worth a residual: its
// squared error per sample is under the AC step squared divided by
// settings.breakout, in luma and in chroma (a residual that small
// quantises to almost nothing, and what it would code buys little), and
// the luma's mean error is under 1/64 of the second-order DC step (an
// offset over the whole macroblock codes cheaply in the second-order
// block however small its squared error).
bool below_breakout(const mb_search &s, uint64_t luma_sse, uint32_t luma_mean_part,
                    uint64_t chroma_sse) {
  const mb_quantizer &q = s.coding.inter_quant;
  const uint64_t breakout = static_cast<uint64_t>(s.ctx.settings->breakout);
  const uint64_t y_step = q.y.step[1], uv_step = q.uv.step[1];
  if (luma_sse * breakout >= 256 * y_step * y_step) return false;
  if (chroma_sse * breakout >= 128 * uv_step * uv_step) return false;
  // luma_mean_part is sum^2 / 256 of the luma's differences: |sum| / 256
  // under y2_step / 64 is sum^2 / 256 under y2_step^2 / 16.
  const uint64_t y2_step = q.y2.step[0];
  return uint64_t{luma_mean_part} * 16 < y2_step * y2_step;
}

// What settle_without_residual made of a candidate.
enum class settling {
  not_tried,  // no static threshold and no breakout: nothing was predicted
  predicted,  // its prediction is in *p, but it needs a residual
  settled,    // taken without residual
};

// Settles the macroblock without residual when the best ranked prediction
// is under the static threshold, or under the breakout limits.
settling settle_without_residual(mb_search &s, const inter_candidate &cand, inter_prediction *p,
                                 mb_choice *best) {
  const bool breakout = s.ctx.settings->breakout > 0;
  if (s.static_threshold == 0 && !breakout) return settling::not_tried;
  const macroblock_info info = inter_info(cand, s.segment_id);
  predict_candidate(s, info, p);
  // The variance of the luma difference gives its squared error and its
  // mean part at once.
  uint32_t luma = 0;
  const uint32_t luma_variance =
      s.metrics.variance[dsp::metric_16x16](s.src.y, s.src.y_stride, p->y, 16, &luma);
  const uint64_t chroma = s.chroma_sse(p->u, p->v, 8);
  const uint64_t sse = luma + chroma;
  if (sse >= s.static_threshold &&
      !(breakout && below_breakout(s, luma, luma - luma_variance, chroma)))
    return settling::predicted;
  take_skipped(s, info, sse, cand.mode_bits, best);
  return settling::settled;
}

// SPLITMV from the reference of the best-ranked candidate: the cheapest
// partitioning by SAD and bits, evaluated in full when it ranks near the
// best whole-macroblock candidate.
void try_split(mb_search &s, const inter_candidate &leader, const reference_candidates &rc,
               mb_choice *best) {
  const frame_decision_context &ctx = s.ctx;
  const decision_settings &settings = *ctx.settings;
  split_search_input in;
  in.src = s.src.y;
  in.src_stride = s.src.y_stride;
  in.ref = &ctx.refs[leader.ref]->y;
  in.mb_row = s.mb_row;
  in.mb_col = s.mb_col;
  in.bounds = mv_bounds_for_mb(s.mb_row, s.mb_col, ctx.mb_rows, ctx.mb_cols);
  in.best = rc.near.best;
  in.start = rc.found;
  in.above = s.above;
  in.left = s.left;
  in.costs = ctx.modes;
  in.lambda_sad = s.coding.lambda_sad;
  in.search = settings.split_search;
  split_choice chosen, trial;
  chosen.estimate = INT64_MAX;
  const int last_partitioning = settings.split_4x4 ? split_4x4 : split_8x8;
  for (int p = split_16x8; p <= last_partitioning; ++p) {
    choose_split(in, p, &trial);
    if (trial.estimate < chosen.estimate) chosen = trial;
  }
  const int mode_bits = rc.mode_bits[split_mv - nearest_mv];
  const int64_t estimate = chosen.estimate + ((int64_t{mode_bits} * s.coding.lambda_sad) >> 8);
  // SAD and vector bits say little about the residual a partitioning
  // leaves (its finer prediction often codes in fewer tokens), so only
  // partitionings far behind are dropped without the full evaluation.
  if (estimate > leader.estimate * 2) return;
  macroblock_info info;
  info.segment_id = s.segment_id;
  info.ref_frame = static_cast<uint8_t>(leader.ref);
  info.y_mode = split_mv;
  info.uv_mode = dc_pred;
  info.partitioning = static_cast<uint8_t>(chosen.partitioning);
  std::copy(chosen.b_modes, chosen.b_modes + 16, info.b_modes);
  std::copy(chosen.sub_mvs, chosen.sub_mvs + 16, info.sub_mvs);
  info.mv = info.sub_mvs[15];
  evaluate_prediction(s, info, mode_bits + chosen.bits, best);
}

// Returns true when the choice is final (no intra coding needs a look).
bool choose_inter(mb_search &s, mb_choice *best) {
  const decision_settings &settings = *s.ctx.settings;
  inter_candidate cands[4 * 3];
  reference_candidates per_ref[num_ref_frames];
  const int count = gather_inter_candidates(s, cands, 4 * 3, per_ref);
  if (count == 0) return false;
  inter_prediction first;
  const settling settled = settle_without_residual(s, cands[0], &first, best);
  if (settled == settling::settled) return true;
  const int full = std::min(count, std::max(1, settings.inter_rd_candidates));
  const int margin = settings.inter_rd_margin;
  for (int i = 0; i < full; ++i) {
    if (margin && i > 0 && cands[i].estimate * 8 > cands[0].estimate * margin) break;
    evaluate_prediction(s, inter_info(cands[i], s.segment_id), cands[i].mode_bits, best,
                        i == 0 && settled == settling::predicted ? &first : nullptr);
  }
  if (settings.split_mv && !best->info.skip) try_split(s, cands[0], per_ref[cands[0].ref], best);
  return false;
}

// An inactive macroblock: the last frame's samples, unchanged.
void copy_from_last(mb_search &s, mb_choice *out) {
  inter_candidate cand{last_frame, zero_mv, motion_vector{}, 0};
  const mv_bounds bounds = mv_bounds_for_mb(s.mb_row, s.mb_col, s.ctx.mb_rows, s.ctx.mb_cols);
  const near_mvs near = find_near_mvs(s.above, s.left, s.above_left, last_frame, s.ctx.sign_bias, bounds);
  int mode_bits[5];
  inter_mode_costs(near, mode_bits);
  cand.mode_bits = mode_bits[zero_mv - nearest_mv] + s.ctx.modes->is_inter[1] +
                   s.ctx.modes->ref_frame[last_frame];
  const macroblock_info info = inter_info(cand, s.segment_id);
  inter_prediction p;
  predict_candidate(s, info, &p);
  take_skipped(s, info, prediction_sse(s, p), cand.mode_bits, out);
}

}  // namespace

int64_t lambda_for_qindex(int qindex, bool key_frame) {
  const double step = ac_qlookup[std::clamp(qindex, 0, max_qindex)];
  const double k = key_frame ? 0.030 : 0.022;
  return std::max<int64_t>(1, std::llround(k * step * step));
}

void set_search_references(const frame_buffer *const buffers[num_ref_frames],
                           const int64_t held[num_ref_frames],
                           const bool allowed[num_ref_frames], frame_decision_context *ctx) {
  ctx->refs[intra_frame] = nullptr;
  for (int ref = last_frame; ref <= altref_frame; ++ref) {
    ctx->refs[ref] = allowed[ref] ? buffers[ref] : nullptr;
    for (int earlier = last_frame; earlier < ref && ctx->refs[ref]; ++earlier)
      if (ctx->refs[earlier] && held[earlier] == held[ref]) ctx->refs[ref] = nullptr;
  }
}

void set_segment_coding(const frame_header &header, frame_decision_context *ctx) {
  const int segments = header.segmentation.enabled ? max_segments : 1;
  for (int id = 0; id < segments; ++id) {
    const int qindex = std::clamp(segment_qindex(header, id), 0, max_qindex);
    const dequant_factors factors = dequant_factors_for(header, qindex);
    segment_coding &c = ctx->segments[id];
    c.intra_quant = make_mb_quantizer(factors, intra_rounding, intra_rounding, intra_rounding);
    c.inter_quant = make_mb_quantizer(factors, inter_rounding, inter_rounding, inter_rounding);
    c.lambda = lambda_for_qindex(qindex, header.key_frame);
    c.lambda_sad = std::max(1, static_cast<int>(std::lround(16.0 * std::sqrt(double(c.lambda)))));
  }
}

void decide_macroblock(const frame_decision_context &ctx, int mb_row, int mb_col,
                       const token_context &above, const token_context &left, mb_choice *out) {
  const int index = mb_row * ctx.mb_cols + mb_col;
  const mb_constraint constraint = ctx.constraints ? ctx.constraints[index] : mb_constraint{};
  recon_copy best_recon;
  mb_search s{ctx,
              ctx.segments[constraint.segment_id & 3],
              dsp::block_metrics_for_cpu(),
              mb_row,
              mb_col,
              samples_of(*ctx.source, mb_row, mb_col),
              samples_of(*ctx.recon, mb_row, mb_col),
              above,
              left,
              best_recon};
  s.segment_id = constraint.segment_id;
  s.static_threshold = constraint.static_threshold;
  // An exact prediction is below any threshold of 1 or more.
  if (ctx.settings->exact_prediction_settles) s.static_threshold = std::max(s.static_threshold, 1u);
  if (mb_row > 0) s.above = &ctx.mbs[index - ctx.mb_cols];
  if (mb_col > 0) s.left = &ctx.mbs[index - 1];
  if (mb_row > 0 && mb_col > 0) s.above_left = &ctx.mbs[index - ctx.mb_cols - 1];

  out->rd = kNoChoice;
  out->reconstructed = false;
  const bool inter = !ctx.key_frame && (ctx.refs[last_frame] || ctx.refs[golden_frame] ||
                                        ctx.refs[altref_frame]);
  if (inter && constraint.copy_last && ctx.refs[last_frame]) {
    copy_from_last(s, out);
    return;
  }
  if (inter && choose_inter(s, out)) return;
  const decision_settings &settings = *ctx.settings;
  const bool intra_worth_a_look =
      settings.intra_on_inter_frames &&
      (settings.intra_after_skip || out->rd == kNoChoice || !out->info.skip) &&
      (!settings.intra_only_when_closer || out->rd == kNoChoice ||
       intra_predicts_closer(s, s.inter_prediction_sse));
  if (!inter || intra_worth_a_look) {
    mb_choice intra;
    choose_intra(s, &intra);
    intra.info.segment_id = s.segment_id;
    if (intra.rd < out->rd) {
      *out = intra;
      s.have_best_recon = false;
    }
  }
  if (s.have_best_recon && !out->reconstructed) {
    // The inter choice's trial is its reconstruction; intra trials may have
    // overwritten the frame's samples since.
    copy_plane_block(s.best_recon.y, 16, s.rec.y, s.rec.y_stride, 16);
    copy_plane_block(s.best_recon.u, 8, s.rec.u, s.rec.uv_stride, 8);
    copy_plane_block(s.best_recon.v, 8, s.rec.v, s.rec.uv_stride, 8);
    out->reconstructed = true;
  }
}

}  // namespace qel::vp8
