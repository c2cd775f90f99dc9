#include "libqel6/vp8/encoder/encoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "libqel6/vp8/common/intra_predict.h"
#include "libqel6/vp8/common/quant.h"
#include "libqel6/vp8/common/reconstruction.h"
#include "libqel6/vp8/common/tables.h"
#include "libqel6/vp8/encoder/loop_filter_level.h"
#include "libqel6/vp8/encoder/mode_costs.h"
#include "libqel6/vp8/encoder/probability_update.h"
#include "libqel6/vp8/encoder/token_cost.h"

namespace qel::vp8 {

namespace {

struct speed_plan {
  decision_settings decisions;
  int filter_trials;  // 0: the guessed level
  int retries;        // codings of a frame beyond the first when far off target
};

speed_plan plan_speed(encode_speed speed, int cpu_used) {
  const int level = std::abs(cpu_used);
  speed_plan p;
  decision_settings &d = p.decisions;
  switch (speed) {
    case encode_speed::best:
      d.search.range = 64;
      d.inter_rd_candidates = 4;
      p.filter_trials = 12;
      p.retries = 2;
      break;
    case encode_speed::good:
      d.search.range = level >= 4 ? 16 : 32;
      d.inter_rd_candidates = level >= 3 ? 2 : 4;
      d.b_pred_on_inter_frames = level < 5;
      d.b_pred_full_modes = level >= 2 ? 2 : 4;
      p.filter_trials = level >= 4 ? 3 : 8;
      p.retries = level >= 4 ? 0 : 1;
      break;
    case encode_speed::realtime:
      d.search.range = level >= 8 ? 8 : 16;
      d.search.subpel_passes = level >= 10 ? 1 : 2;
      d.inter_rd_candidates = level >= 6 ? 1 : 2;
      d.b_pred_on_inter_frames = false;
      d.intra_on_inter_frames = level < 12;
      d.b_pred_on_key_frames = level < 14;
      d.b_pred_full_modes = 2;
      p.filter_trials = 0;
      p.retries = 0;
      break;
  }
  return p;
}

// Copies the picture into the padded source, repeating its last column and
// row into the rest of the last macroblocks.
void load_source(const picture_planes &pic, int width, int height, frame_buffer *src) {
  plane_buffer *planes[3] = {&src->y, &src->u, &src->v};
  for (int p = 0; p < 3; ++p) {
    const int w = p ? (width + 1) >> 1 : width, h = p ? (height + 1) >> 1 : height;
    plane_buffer &dst = *planes[p];
    for (int y = 0; y < dst.height; ++y) {
      const uint8_t *in = pic.plane[p] + static_cast<std::ptrdiff_t>(std::min(y, h - 1)) * pic.stride[p];
      uint8_t *out = dst.row(y);
      std::memcpy(out, in, w);
      if (dst.width > w) std::memset(out + w, in[w - 1], dst.width - w);
    }
  }
}

frame_header header_for(const encoder_state &e, bool key, int qindex, const frame_request &req) {
  frame_header h = e.have_previous ? start_next_header(e.previous, key) : frame_header{};
  h.key_frame = key;
  h.version = 0;
  h.show_frame = true;
  if (key) {
    h.width = static_cast<uint16_t>(e.settings.width);
    h.height = static_cast<uint16_t>(e.settings.height);
    h.horizontal_scale = h.vertical_scale = 0;
    h.color_space = 0;
    h.clamping_type = 0;
  }
  h.segmentation = segmentation_params{};
  h.filter_type = 0;
  h.sharpness = 0;
  h.lf_deltas_enabled = false;
  h.lf_deltas_update = false;
  h.partition_count_log2 = static_cast<uint8_t>(e.settings.token_partitions_log2);
  h.y_ac_qi = static_cast<uint8_t>(qindex);
  h.y_dc_delta = h.y2_dc_delta = h.y2_ac_delta = h.uv_dc_delta = h.uv_ac_delta = 0;
  // Golden and alternate references keep the last key frame.
  h.refresh_golden = key;
  h.refresh_altref = key;
  h.copy_to_golden = h.copy_to_altref = 0;
  h.sign_bias_golden = h.sign_bias_altref = false;
  h.refresh_entropy_probs = !(e.settings.error_resilient || req.no_entropy_update);
  h.refresh_last = key || !req.keep_last;
  h.mb_no_coeff_skip = true;
  h.prob_skip_false = e.prob_skip_false;
  h.prob_intra = e.prob_intra;
  h.prob_last = e.prob_last;
  h.prob_golden = e.prob_golden;
  h.ymode_probs_update = false;
  h.uv_mode_probs_update = false;
  return h;
}

struct frame_attempt {
  frame_header header;
  entropy_context entropy_after;
  std::vector<uint8_t> data;
  uint8_t prob_skip_false = 128, prob_intra = 32, prob_last = 255, prob_golden = 128;
};

// Codes the frame at one quantizer index into e->recon (filtered, borders
// extended) and attempt->data.
bool code_frame(encoder_state *e, bool key, int qindex, const frame_request &req,
                const speed_plan &speed, frame_attempt *attempt, std::string *error) {
  frame_header h = header_for(*e, key, qindex, req);
  entropy_context entropy = e->entropy;
  if (key) set_default_entropy(&entropy);

  mode_costs modes;
  make_mode_costs(h, entropy, &modes);
  token_costs tokens;
  make_token_costs(entropy.coeff_probs, &tokens);

  frame_decision_context ctx;
  ctx.source = &e->source;
  ctx.recon = &e->recon;
  const frame_buffer *buffers[num_ref_frames] = {nullptr, &e->last, nullptr, nullptr};
  const bool inter = !key && e->have_last;
  const bool allowed[num_ref_frames] = {false, inter && !req.no_reference, false, false};
  set_search_references(buffers, e->ref_picture, allowed, &ctx);
  ctx.sign_bias[golden_frame] = h.sign_bias_golden;
  ctx.sign_bias[altref_frame] = h.sign_bias_altref;
  ctx.key_frame = key;
  set_segment_coding(h, &ctx);
  ctx.tokens = &tokens;
  ctx.modes = &modes;
  // Without a reference an inter frame codes intra macroblocks only.
  ctx.settings = &speed.decisions;
  ctx.mbs = e->mbs.data();
  ctx.mb_rows = e->mb_rows;
  ctx.mb_cols = e->mb_cols;

  recon_frame_context recon;
  recon.frame = &e->recon;
  recon.refs[intra_frame] = nullptr;
  for (int ref = last_frame; ref <= altref_frame; ++ref) recon.refs[ref] = ctx.refs[ref];
  recon.filter = inter_filter_for_version(0);

  frame_macroblocks out;
  out.mbs = e->mbs.data();
  out.coeffs = e->coeffs.data();
  out.has_coeffs = e->has_coeffs.data();
  out.above_tokens = e->above_tokens.data();
  frame_statistics stats;
  decide_frame(ctx, recon, out, e->pool.get(), &stats);

  // The probabilities this frame sends, from what it codes.
  choose_coeff_updates(stats.tokens, entropy.coeff_probs, &h);
  h.prob_skip_false = best_probability(stats.skip[0], stats.skip[1], 128);
  if (!key) {
    h.prob_intra = best_probability(stats.intra[0], stats.intra[1], 32);
    h.prob_last = best_probability(stats.refs[last_frame],
                                   stats.refs[golden_frame] + stats.refs[altref_frame], 255);
    h.prob_golden = best_probability(stats.refs[golden_frame], stats.refs[altref_frame], 128);
  }
  attempt->prob_skip_false = h.prob_skip_false;
  attempt->prob_intra = key ? e->prob_intra : h.prob_intra;
  attempt->prob_last = key ? e->prob_last : h.prob_last;
  attempt->prob_golden = key ? e->prob_golden : h.prob_golden;

  // Loop filter.
  const int guess = guess_filter_level(qindex, key);
  int level = guess;
  if (speed.filter_trials > 0)
    level = search_filter_level(&h, e->mbs.data(), e->has_coeffs.data(), e->recon, e->source,
                                &e->scratch, guess, speed.filter_trials);
  h.filter_level = static_cast<uint8_t>(level);
  if (level > 0) {
    compute_filter_params(h, e->mbs.data(), e->has_coeffs.data(), e->mb_rows * e->mb_cols,
                          &e->filter_params);
    loop_filter_frame(h, e->filter_params.data(), &e->recon);
  }
  extend_borders(&e->recon);

  frame_to_write f;
  f.header = &h;
  f.mbs = e->mbs.data();
  f.coeffs = e->coeffs.data();
  attempt->entropy_after = e->entropy;
  if (!write_frame(f, &attempt->entropy_after, &attempt->data, error)) return false;
  attempt->header = h;
  return true;
}

}  // namespace

bool encoder_init(encoder_state *e, const encoder_settings &settings, std::string *error) {
  e->settings = settings;
  e->mb_cols = (settings.width + 15) >> 4;
  e->mb_rows = (settings.height + 15) >> 4;
  if (!allocate_frame(&e->source, settings.width, settings.height) ||
      !allocate_frame(&e->recon, settings.width, settings.height) ||
      !allocate_frame(&e->last, settings.width, settings.height) ||
      !allocate_frame(&e->scratch, settings.width, settings.height)) {
    *error = "out of memory for the encoder's frame buffers";
    return false;
  }
  const size_t count = static_cast<size_t>(e->mb_cols) * e->mb_rows;
  e->mbs.assign(count, macroblock_info{});
  e->coeffs.assign(count, macroblock_coeffs{});
  e->has_coeffs.assign(count, 0);
  e->above_tokens.assign(e->mb_cols, token_context{});
  set_default_entropy(&e->entropy);
  e->have_last = e->have_previous = false;
  e->frames = e->frames_since_key = 0;
  e->shown = &e->recon;
  encoder_reconfigure(e, settings);
  return true;
}

void encoder_reconfigure(encoder_state *e, const encoder_settings &settings) {
  const int width = e->settings.width, height = e->settings.height;
  e->settings = settings;
  e->settings.width = width;
  e->settings.height = height;
  // Without threads to run on, the rows are decided on the caller's thread.
  if (settings.threads <= 1) e->pool.reset();
  if (settings.threads > 1 && !e->pool) e->pool = std::make_unique<worker_pool>();
  if (e->pool && !worker_pool_resize(e->pool.get(), settings.threads)) e->pool.reset();
  rc::rate_control_settings rate = settings.rate;
  rate.macroblocks = e->mb_cols * e->mb_rows;
  rate.step_for_qindex = ac_qlookup;
  rate.qindex_count = max_qindex + 1;
  rate.keyframe_interval = settings.key_frames_auto ? settings.key_frame_max_interval : 0;
  const rc::rate_control previous = e->rate;
  rc::rate_control_init(&e->rate, rate);
  if (e->frames > 0) {
    // Keep what the model has learnt and the last quantizers.
    e->rate.model.correction[0] = previous.model.correction[0];
    e->rate.model.correction[1] = previous.model.correction[1];
    e->rate.last_qindex[0] = previous.last_qindex[0];
    e->rate.last_qindex[1] = previous.last_qindex[1];
  }
}

bool encode_picture(encoder_state *e, const picture_planes &picture, const frame_request &request,
                    coded_frame *out, std::string *error) {
  load_source(picture, e->settings.width, e->settings.height, &e->source);
  const encoder_settings &s = e->settings;
  const bool key = !e->have_last || request.force_key ||
                   (s.key_frames_auto && s.key_frame_max_interval > 0 &&
                    e->frames_since_key >= s.key_frame_max_interval);
  const speed_plan speed = plan_speed(request.speed, request.cpu_used);
  const rc::frame_kind kind = key ? rc::key_frame_kind : rc::inter_frame_kind;

  rc::frame_plan plan;
  if (s.constant_quantizer) {
    plan = {0, s.rate.min_qindex};
  } else {
    plan = rc::rate_control_plan(&e->rate, kind);
  }
  frame_attempt attempt;
  if (!code_frame(e, key, plan.qindex, request, speed, &attempt, error)) return false;
  for (int retry = 0; retry < speed.retries && !s.constant_quantizer; ++retry) {
    const int64_t bits = static_cast<int64_t>(attempt.data.size()) * 8;
    if (!rc::rate_control_retry(&e->rate, kind, &plan, bits)) break;
    if (!code_frame(e, key, plan.qindex, request, speed, &attempt, error)) return false;
  }
  const int64_t bits = static_cast<int64_t>(attempt.data.size()) * 8;
  if (!s.constant_quantizer) rc::rate_control_frame_done(&e->rate, kind, plan.qindex, bits);

  e->entropy = attempt.entropy_after;
  e->previous = attempt.header;
  e->have_previous = true;
  e->prob_skip_false = attempt.prob_skip_false;
  e->prob_intra = attempt.prob_intra;
  e->prob_last = attempt.prob_last;
  e->prob_golden = attempt.prob_golden;
  if (attempt.header.refresh_last) e->ref_picture[last_frame] = e->frames;
  e->last_qindex = plan.qindex;
  if (attempt.header.refresh_last) {
    std::swap(e->recon, e->last);
    e->have_last = true;
    e->shown = &e->last;
  } else {
    e->shown = &e->recon;
  }
  e->frames += 1;
  e->frames_since_key = key ? 1 : e->frames_since_key + 1;
  out->data = std::move(attempt.data);
  out->key_frame = key;
  out->qindex = plan.qindex;
  return true;
}

const frame_buffer &last_reconstruction(const encoder_state &e) { return *e.shown; }

}  // namespace qel::vp8
