#include "libqel6/vp9/encoder/encoder.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "libqel6/dsp/vp9_dsp.h"
#include "libqel6/vp9/common/loop_filter.h"
#include "libqel6/vp9/encoder/bitstream_writer.h"
#include "libqel6/vp9/encoder/compound_prediction.h"
#include "libqel6/vp9/encoder/frame_work.h"
#include "libqel6/vp9/encoder/loop_filter_level.h"
#include "libqel6/vp9/encoder/motion_search.h"
#include "libqel6/vp9/encoder/probability_update.h"
#include "libqel6/vp9/encoder/tile_decisions.h"

namespace qel::vp9 {

const dsp::Vp9DspTable<uint8_t> &encoder_dsp() { return dsp::vp9_table<uint8_t>(dsp::vp9_dsp()); }

namespace {

// Frames finer than this quantizer index allow eighth-sample vectors.
constexpr int high_precision_qindex = 180;

// Copies the picture in and repeats its last column and row to the stored
// size, so that blocks over the edge see the samples a decoder's
// reconstruction continues with.
void copy_source(const source_picture &p, frame_buffer *f) {
  for (int plane = 0; plane < 3; ++plane) {
    plane_buffer &b = f->planes[plane];
    for (int y = 0; y < b.stored_height; ++y) {
      const uint8_t *src = p.plane[plane] + static_cast<ptrdiff_t>(std::min(y, b.height - 1)) * p.stride[plane];
      uint8_t *dst = b.row<uint8_t>(y);
      std::memcpy(dst, src, static_cast<size_t>(b.width));
      std::fill(dst + b.width, dst + b.stored_width, src[b.width - 1]);
    }
  }
}

frame_header header_for(const encoder_state &s, const frame_request &r, int qindex) {
  frame_header h = s.have_previous ? start_next_header(s.previous) : frame_header{};
  h.show_existing_frame = false;
  h.key_frame = r.key_frame;
  h.intra_only = false;
  h.show_frame = r.key_frame || r.shown;
  // An error-resilient frame depends on no earlier frame's probabilities,
  // vectors or kept fields, only on its reference pictures.
  h.error_resilient_mode = r.error_resilient;
  if (r.error_resilient) reset_kept_fields(&h);
  h.width = s.settings.width;
  h.height = s.settings.height;
  h.size_from_ref = -1;
  h.render_and_frame_size_different = false;
  if (r.key_frame) {
    reset_kept_fields(&h);
    h.profile = 0;
    h.bit_depth = 8;
    h.color_space = cs_bt_601;
    h.color_range = false;
    h.subsampling_x = h.subsampling_y = 1;
    h.refresh_frame_flags = 0xff;
  } else {
    h.ref_frame_idx[0] = last_slot;
    h.ref_frame_idx[1] = golden_slot;
    h.ref_frame_idx[2] = altref_slot;
    // An error-resilient frame's references all count as pointing the
    // same way, whatever its sign bias bits say: a decoder clears them
    // with the rest of what such a frame takes from no earlier one, so an
    // alternate reference from a future picture gets no compound
    // prediction and no flipped vector candidates there.
    for (bool &bias : h.ref_frame_sign_bias) bias = false;
    h.ref_frame_sign_bias[altref_frame] = r.altref_in_future && !r.error_resilient;
    h.refresh_frame_flags = static_cast<uint8_t>((r.refresh_last ? 1 << last_slot : 0) |
                                                 (r.refresh_golden ? 1 << golden_slot : 0) |
                                                 (r.refresh_altref ? 1 << altref_slot : 0));
    // Eighth-sample vectors pay where the quantizer keeps fine detail.
    h.allow_high_precision_mv = qindex < high_precision_qindex;
    h.interp_filter = eighttap_regular;
  }
  h.reset_frame_context = 0;
  h.refresh_frame_context = !r.no_entropy_update && !r.error_resilient;
  // Unless the caller asks for frame-parallel decoding, each frame's
  // context adapts towards what it coded (error-resilient frames neither
  // adapt nor save theirs).
  h.frame_parallel_decoding_mode = r.frame_parallel || r.error_resilient;
  h.frame_context_idx = 0;
  // Lossless frames are not filtered: their pictures are the sources.
  h.loop_filter.level = static_cast<uint8_t>(s.settings.lossless ? 0 : guess_filter_level(qindex));
  h.loop_filter.sharpness = 0;
  h.loop_filter.mode_ref_delta_update = false;
  // Index 0 (with no deltas) makes the frame lossless, which only the
  // lossless setting asks for.
  const int q = s.settings.lossless ? 0 : std::clamp(qindex, 1, max_qindex);
  h.quant = quantization_params{static_cast<uint8_t>(q), 0, 0, 0};
  h.segmentation.enabled = false;
  h.tile_cols_log2 = static_cast<uint8_t>(std::clamp(s.settings.tile_columns_log2, min_log2_tile_cols(h.sb64_cols()),
                                                     max_log2_tile_cols(h.sb64_cols())));
  h.tile_rows_log2 = 0;
  return h;
}

// The filter of a switchable frame: the one filter all its inter blocks
// chose, so that none codes it, or switchable where they differ.
int frame_filter(std::span<const block_info *> mi) {
  int used = -1;
  for (const block_info *b : mi) {
    if (!b->is_inter) continue;
    if (used >= 0 && b->interp_filter != used) return switchable;
    used = b->interp_filter;
  }
  return used < 0 ? eighttap_regular : used;
}

// One frame coded at one quantizer, not yet taken into the encoder's state.
struct frame_attempt {
  frame_header h;
  std::vector<uint8_t> data;
  std::shared_ptr<frame_buffer> picture;
  std::vector<block_info> grid;
  std::vector<uint8_t> segments;  // per mode-info unit; empty when not segmented
  probability_context kept;  // what the frame saves into its context
};

bool code_attempt(encoder_state *s, const frame_request &r, const speed_settings &speed, int qindex,
                  frame_attempt *out, std::string *error) {
  frame_work w;
  w.s = s;
  w.speed = speed;
  w.h = header_for(*s, r, qindex);
  // Each block may choose its interpolation filter where the search has
  // time to try them.
  if (!w.h.frame_is_intra() && speed.choose_filters) w.h.interp_filter = switchable;
  std::vector<uint8_t> segments;
  plan_segments(s->maps, s->have_previous ? &s->previous : nullptr, &w.h, &segments);
  w.segments = segments;
  const frame_header &h = w.h;
  w.mi_rows = h.mi_rows();
  w.mi_cols = h.mi_cols();
  const size_t mis = static_cast<size_t>(w.mi_rows) * w.mi_cols;
  // The fast decisions code every block at its largest transform up to
  // 16x16 (which then needs no size of its own): on camera pictures the
  // 32x32 transforms cost more bits and time than they save.
  // Lossless frames code only 4x4 Walsh-Hadamard transforms.
  w.c.tx_mode = h.lossless() ? only_4x4 : speed.fast_decisions ? allow_16x16 : tx_mode_select;
  if (!h.key_frame) {
    for (int i = 0; i < refs_per_frame; ++i) w.refs[i] = s->slots[h.ref_frame_idx[i]].get();
    for (int i = 0; i < refs_per_frame; ++i)
      w.scales[i] = make_scale_factors(w.refs[i]->width, w.refs[i]->height, h.width, h.height);
    // A slot holding the picture of one named before it would only cost
    // the search twice.
    w.ref_usable[0] = r.use_last;
    w.ref_usable[1] = r.use_golden && w.refs[1] != w.refs[0];
    w.ref_usable[2] = r.use_altref && w.refs[2] != w.refs[0] && w.refs[2] != w.refs[1];
    // The previous frame's vectors serve only after a shown frame, as a
    // decoder takes them.
    if (s->last_grid.size() == mis && s->previous.show_frame && !h.error_resilient_mode)
      w.previous_grid = s->last_grid.data();
  }
  // The fast decisions try single references only.
  if (!speed.fast_decisions) choose_reference_mode(&w);
  w.picture = std::make_shared<frame_buffer>();
  if (!allocate_frame(w.picture.get(), h.width, h.height, 8, 1, 1)) {
    *error = "out of memory for a reconstructed picture";
    return false;
  }
  // The shared areas the threads decide into; the block records the mode
  // info points at live until the frame is written.
  std::vector<int32_t> *coeffs = s->levels;
  std::vector<const block_info *> mi(mis, nullptr);
  std::vector<block_info> grid(mis, block_info());
  frame_blocks blocks;
  for (int p = 0; p < 3; ++p) {
    w.coeff_stride[p] = w.picture->planes[p].stored_width;
    coeffs[p].assign(static_cast<size_t>(w.coeff_stride[p]) * w.picture->planes[p].stored_height, 0);
    w.coeffs[p] = coeffs[p];
  }
  const int q = h.quant.base_q_idx;
  w.dc_q[0] = w.dc_q[1] = dc_qlookup[0][q];
  w.ac_q[0] = w.ac_q[1] = ac_qlookup[0][q];
  for (int id = 0; id < max_segments; ++id) {
    w.segment_dc_q[id] = dc_qlookup[0][segment_qindex(h, id)];
    w.segment_ac_q[id] = ac_qlookup[0][segment_qindex(h, id)];
  }
  // Weights of the estimated bits, found by trying on a photo pan: against
  // SADs about a third of the samples' step (ac_q / 8), against squared
  // errors about 0.06 times its square.
  w.lambda = std::max(1, w.ac_q[0] / 24);
  w.rd_lambda = std::max<int64_t>(1, static_cast<int64_t>(w.ac_q[0]) * w.ac_q[0] / 4);
  // A key frame or an error-resilient one starts from the default
  // probabilities (it resets every saved context).
  probability_context saved;
  if (h.key_frame || h.error_resilient_mode)
    set_default_probabilities(&saved);
  else
    saved = s->contexts[h.frame_context_idx];
  // The fast decisions weigh no token rates.
  std::unique_ptr<token_costs> tokens;
  if (!speed.fast_decisions) {
    tokens = std::make_unique<token_costs>();
    make_token_costs(saved, tokens.get());
  }
  w.probs = &saved;
  w.tokens = tokens.get();
  mv_rates vector_rates;
  if (!h.frame_is_intra()) {
    make_mv_rates(saved, h.allow_high_precision_mv, &vector_rates);
    w.mv_rates = &vector_rates;
  }
  std::vector<uint8_t> *nonzero = s->level_contexts;
  for (int p = 0; p < 3; ++p) {
    nonzero[p].assign(coeffs[p].size() / 16, 0);
    w.nonzero[p] = nonzero[p];
  }
  w.mi = mi;
  w.grid = grid;
  decide_superblocks(w, s->settings.row_mt, s->pool.get(), &s->scratch, &blocks);
  if (h.interp_filter == switchable) w.h.interp_filter = static_cast<uint8_t>(frame_filter(w.mi));
  if (speed.filter_trials > 0 && !h.lossless()) {
    frame_buffer scratch;
    if (!allocate_frame(&scratch, h.width, h.height, 8, 1, 1)) {
      *error = "out of memory for a loop-filter trial picture";
      return false;
    }
    w.h.loop_filter.level = static_cast<uint8_t>(search_filter_level(
        h, w.grid.data(), *w.picture, s->source, &scratch, h.loop_filter.level, speed.filter_trials,
        s->pool.get()));
  }
  loop_filter_frame(dsp::vp9_dsp(), h, w.grid.data(), w.picture.get(), s->pool.get());
  const uint8_t *previous_segment_ids = nullptr;
  choose_map_coding(s->maps, w.mi.data(), &w.h, &previous_segment_ids);

  frame_to_write f;
  f.header = &h;
  f.previous_segment_ids = previous_segment_ids;
  f.compressed = &w.c;
  f.saved = &saved;
  f.mi = w.mi.data();
  for (int p = 0; p < 3; ++p) {
    f.coeffs[p] = w.coeffs[p].data();
    f.coeff_stride[p] = w.coeff_stride[p];
    // The fast decisions code each block once, so their token-context map
    // says exactly which transform blocks have coefficients.
    if (speed.fast_decisions) f.has_coefficients[p] = w.nonzero[p].data();
  }
  f.previous_grid = w.previous_grid;
  f.pool = s->pool.get();
  // The symbols are counted at the saved probabilities first; the updates
  // worth their cost follow from the counts.
  w.c.probs = saved;
  w.c.updated = probability_context{};
  frame_counts counts;
  if (speed.forward_updates) {
    f.count_only = true;
    if (!write_frame(f, &out->data, &counts, error)) return false;
    f.count_only = false;
    // A frame whose blocks all chose single references need not say so
    // for each of them.
    if (w.c.reference_mode == reference_mode_select) {
      uint32_t compound_blocks = 0;
      for (const auto &ctx : counts.comp_mode) compound_blocks += ctx[1];
      if (compound_blocks == 0) w.c.reference_mode = single_reference;
    }
    choose_updates(h, counts, saved, &w.c);
  }
  // The final write counts again: the symbols a decoder reads (and counts)
  // follow the updated header, which may drop some (the compound flags).
  if (!write_frame(f, &out->data, &counts, error)) return false;
  context_after_frame(h, w.c, saved, counts, s->have_previous && s->previous.key_frame, &out->kept);
  out->h = h;
  out->picture = std::move(w.picture);
  out->grid = std::move(grid);
  out->segments = std::move(segments);
  return true;
}

// Takes a coded frame into the state, as a decoder takes it.
void commit(encoder_state *s, frame_attempt *a) {
  const frame_header &h = a->h;
  if (h.key_frame || h.error_resilient_mode)
    for (auto &ctx : s->contexts) set_default_probabilities(&ctx);
  if (h.refresh_frame_context) s->contexts[h.frame_context_idx] = a->kept;
  for (int i = 0; i < num_ref_slots; ++i)
    if (h.refresh_frame_flags & (1 << i)) s->slots[i] = a->picture;
  s->last_grid = std::move(a->grid);
  block_maps_sent(&s->maps, h, a->segments);
  s->previous = h;
  s->have_previous = true;
}

}  // namespace

bool encoder_init(encoder_state *s, const encoder_settings &settings, std::string *error) {
  s->settings = settings;
  if (!encoder_set_threads(s, settings.threads, error)) return false;
  for (auto &ctx : s->contexts) set_default_probabilities(&ctx);
  block_maps_init(&s->maps, settings.width, settings.height);
  if (!allocate_frame(&s->source, settings.width, settings.height, 8, 1, 1)) {
    *error = "out of memory for the encoder's source picture";
    return false;
  }
  rc::rate_control_settings rate = settings.rate;
  rate.macroblocks = ((settings.width + 15) / 16) * ((settings.height + 15) / 16);
  rate.step_for_qindex = ac_qlookup[0];
  rate.qindex_count = max_qindex + 1;
  // A CBR buffer that starts below its optimal level fills slowly, so that
  // a stream of a few seconds still averages its rate; a VBR key frame's
  // boost is paid back within about a second.
  rate.buffer_fill_percent = 2;
  rate.vbr_correction_seconds = 1.0;
  rc::rate_control_init(&s->rate, rate);
  return true;
}

bool encoder_set_threads(encoder_state *s, int threads, std::string *error) {
  threads = std::max(threads, 1);
  s->settings.threads = threads;
  if (threads == 1) {
    s->pool.reset();
  } else {
    if (!s->pool) s->pool = std::make_unique<worker_pool>();
    if (!worker_pool_resize(s->pool.get(), threads)) {
      s->pool.reset();
      *error = "cannot start the encoder's threads";
      return false;
    }
  }
  s->scratch.resize(static_cast<size_t>(threads));
  return true;
}

bool encode_frame(encoder_state *s, const source_picture &picture, const frame_request &request,
                  coded_frame *out, std::string *error) {
  const encoder_settings &set = s->settings;
  frame_request r = request;
  if (!s->have_previous || !s->slots[last_slot]) r.key_frame = true;
  if (r.key_frame) r.shown = true;
  const rc::frame_kind kind = r.key_frame ? rc::key_frame_kind : rc::inter_frame_kind;
  *out = coded_frame{};
  // Lossless coding has one quantizer whatever the rate.
  const bool fixed_quantizer = set.constant_quantizer || set.lossless;
  if (!r.key_frame && r.shown && !fixed_quantizer && rc::rate_control_should_drop(s->rate)) {
    // Not coded: references, probabilities and the rest stay as they are,
    // and the buffer takes the channel's share.
    rc::rate_control_frame_dropped(&s->rate);
    out->dropped = true;
    out->shown = false;
    return true;
  }
  copy_source(picture, &s->source);
  const speed_settings speed = plan_speed(r.speed, r.cpu_used);
  rc::frame_plan plan{0, set.rate.min_qindex};
  rc::rate_control_set_complexity(&s->rate, r.complexity);
  if (!fixed_quantizer)
    plan = r.target_bits > 0 ? rc::rate_control_plan_for_target(&s->rate, kind, r.target_bits)
           : r.hidden_reference ? rc::rate_control_plan_reference(s->rate, r.boost_percent)
                                : rc::rate_control_plan(&s->rate, kind, r.boost_percent);
  frame_attempt attempt;
  if (!code_attempt(s, r, speed, plan.qindex, &attempt, error)) return false;
  // Another try where the first lands far from its target, then coarser
  // ones (CBR) while the frame would run the buffer below empty; the third
  // of those goes straight to the coarsest index.
  if (!fixed_quantizer) {
    // Key frames, whose first guess has the least to go on, get two more.
    // A hidden reference's index follows the shown frames' and stays.
    for (int retry = 0; retry < (r.hidden_reference ? 0 : speed.retries + (r.key_frame ? 2 : 0)); ++retry) {
      const int64_t bits = static_cast<int64_t>(attempt.data.size()) * 8;
      if (!rc::rate_control_retry(&s->rate, kind, &plan, bits)) break;
      if (!code_attempt(s, r, speed, plan.qindex, &attempt, error)) return false;
    }
    // A target from the allocation over the clip answers for the whole
    // clip's budget, not a buffer's.
    for (int refit = 0; r.target_bits == 0; ++refit) {
      const int64_t now = static_cast<int64_t>(attempt.data.size()) * 8;
      if (!rc::rate_control_refit(&s->rate, kind, &plan, now, rc::buffer_room(s->rate.buffer, r.shown),
                                  refit >= 2))
        break;
      if (!code_attempt(s, r, speed, plan.qindex, &attempt, error)) return false;
    }
    const int64_t bits = static_cast<int64_t>(attempt.data.size()) * 8;
    if (r.hidden_reference)
      rc::rate_control_book_reference(&s->rate, bits, r.frames_served);
    else
      rc::rate_control_frame_done(&s->rate, kind, plan.qindex, bits, r.shown);
  }
  out->picture = attempt.picture;
  out->key_frame = attempt.h.key_frame;
  out->shown = attempt.h.show_frame;
  out->refreshes_nothing = attempt.h.refresh_frame_flags == 0;
  out->qindex = attempt.h.quant.base_q_idx;
  commit(s, &attempt);
  out->data = std::move(attempt.data);
  return true;
}

}  // namespace qel::vp9
