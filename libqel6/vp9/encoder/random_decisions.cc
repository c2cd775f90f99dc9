#include "libqel6/util/seeded_random.h"
#include "libqel6/vp9/encoder/random_decisions.h"

#include <algorithm>
#include <cstring>

#include "libqel6/dsp/vp9_dsp.h"
#include "libqel6/vp9/common/inter_predict.h"
#include "libqel6/vp9/common/loop_filter.h"
#include "libqel6/vp9/common/mv_prediction.h"
#include "libqel6/vp9/common/reconstruction.h"
#include "libqel6/vp9/encoder/bitstream_writer.h"
#include "libqel6/vp9/encoder/probability_update.h"
#include "libqel6/vp9/encoder/superframe.h"

namespace qel::vp9 {

const random_tool_name random_tool_names[17] = {
    {"partition", tool_partition}, {"tx-size", tool_tx_size},
    {"intra-mode", tool_intra_mode}, {"residual", tool_residual},
    {"quantizer", tool_quantizer}, {"segmentation", tool_segmentation},
    {"prob-update", tool_prob_update}, {"contexts", tool_contexts},
    {"tiles", tool_tiles}, {"profile", tool_profile},
    {"lossless", tool_lossless}, {"hidden", tool_hidden},
    {"size", tool_size}, {"loop-filter", tool_loop_filter},
    {"inter", tool_inter}, {"compound", tool_compound},
    {"filter", tool_filter}};

namespace {

// A transform block's dequantised coefficients add up to at most this much
// in magnitude (times 2^(bit depth - 8)), which keeps every stage of every
// inverse transform well inside its range however a decoder arranges it.
constexpr int dequantised_budget = 6000;

int pick(random_stream *s, int lo, int hi) { return random_between(&s->rng, lo, hi); }
bool one_in(random_stream *s, int n) { return random_one_in(&s->rng, n); }

bool has(const random_stream *s, uint32_t tool) { return (s->options.tools & tool) != 0; }

// A probability for a header field: mostly ordinary values, sometimes the
// extremes.
uint8_t random_prob(random_stream *s) {
  if (one_in(s, 16)) return one_in(s, 2) ? 1 : 255;
  return static_cast<uint8_t>(pick(s, 1, 254));
}

int random_dimension(random_stream *s) {
  const int kind = pick(s, 0, 7);
  if (kind == 0) return pick(s, 1, 8);
  if (kind <= 4) return pick(s, 1, 72);
  return pick(s, 1, std::max(1, s->options.max_random_dimension));
}

// ---- Frame header --------------------------------------------------------------

void decide_color_config(random_stream *s, frame_header *h) {
  h->profile = static_cast<uint8_t>(s->profile);
  h->bit_depth = static_cast<uint8_t>(s->bit_depth);
  h->subsampling_x = static_cast<uint8_t>(s->subsampling_x);
  h->subsampling_y = static_cast<uint8_t>(s->subsampling_y);
  h->color_space = static_cast<uint8_t>(s->color_space);
  // The range may change; RGB pictures are always full range.
  h->color_range = s->color_space == cs_rgb || (has(s, tool_profile) && one_in(s, 2));
}

void decide_size(random_stream *s, frame_header *h) {
  if (s->options.width > 0) {
    h->width = s->options.width;
    h->height = s->options.height;
  } else if (!s->have_previous || has(s, tool_size)) {
    h->width = random_dimension(s);
    h->height = random_dimension(s);
  }
  h->render_and_frame_size_different = has(s, tool_size) && one_in(s, 4);
  if (h->render_and_frame_size_different) {
    h->render_width = pick(s, 1, 65536);
    h->render_height = pick(s, 1, 65536);
  }
}

void decide_loop_filter(random_stream *s, frame_header *h) {
  loop_filter_params &lf = h->loop_filter;
  lf.level = static_cast<uint8_t>(has(s, tool_loop_filter) && !one_in(s, 6) ? pick(s, 0, max_loop_filter) : 0);
  lf.sharpness = static_cast<uint8_t>(pick(s, 0, 7));
  lf.mode_ref_delta_enabled = one_in(s, 2);
  lf.mode_ref_delta_update = lf.mode_ref_delta_enabled && one_in(s, 2);
  if (!lf.mode_ref_delta_update) return;
  for (int i = 0; i < num_ref_frame_kinds; ++i) {
    lf.update_ref_delta[i] = one_in(s, 2);
    if (lf.update_ref_delta[i]) lf.ref_deltas[i] = static_cast<int8_t>(pick(s, -63, 63));
  }
  for (int i = 0; i < max_mode_lf_deltas; ++i) {
    lf.update_mode_delta[i] = one_in(s, 2);
    if (lf.update_mode_delta[i]) lf.mode_deltas[i] = static_cast<int8_t>(pick(s, -63, 63));
  }
}

void decide_quantizer(random_stream *s, frame_header *h) {
  quantization_params &q = h->quant;
  if (has(s, tool_lossless) && one_in(s, 4)) {
    q = quantization_params{};
    return;
  }
  if (!has(s, tool_quantizer)) {
    q = quantization_params{60, 0, 0, 0};
    return;
  }
  q.base_q_idx = static_cast<uint8_t>(pick(s, 0, max_qindex));
  q.delta_q_y_dc = static_cast<int8_t>(one_in(s, 3) ? pick(s, -15, 15) : 0);
  q.delta_q_uv_dc = static_cast<int8_t>(one_in(s, 3) ? pick(s, -15, 15) : 0);
  q.delta_q_uv_ac = static_cast<int8_t>(one_in(s, 3) ? pick(s, -15, 15) : 0);
  if (h->lossless()) q.base_q_idx = 1;  // lossless frames only with their tool
}

void decide_segmentation(random_stream *s, frame_header *h) {
  segmentation_params &seg = h->segmentation;
  const bool was_enabled = s->have_previous && s->previous.segmentation.enabled;
  seg.enabled = has(s, tool_segmentation) && one_in(s, 2);
  if (!seg.enabled) return;
  // A map is kept or predicted only from a previous frame that had one of
  // this size (intra and error-resilient frames forget it); decoders may
  // differ in what they keep otherwise.
  const bool map_usable = !h->frame_is_intra() && !h->error_resilient_mode &&
                          s->segment_map_usable && h->width == s->last_width &&
                          h->height == s->last_height;
  seg.update_map = !map_usable || !one_in(s, 3);
  seg.temporal_update = map_usable && seg.update_map && one_in(s, 2);
  if (seg.update_map) {
    for (uint8_t &p : seg.tree_probs) p = one_in(s, 3) ? 255 : random_prob(s);
    for (uint8_t &p : seg.pred_probs) p = seg.temporal_update && !one_in(s, 3) ? random_prob(s) : 255;
  }
  // Features are sent when segmentation comes back after a frame without
  // it, and when the kept ones would make a lossless frame lossy.
  bool kept_alt_q = false;
  for (int i = 0; i < max_segments; ++i) kept_alt_q |= seg.feature_enabled[i][seg_lvl_alt_q];
  seg.update_data = !was_enabled || (h->lossless() && kept_alt_q) || !one_in(s, 4);
  if (!seg.update_data) return;
  seg.abs_or_delta_update = one_in(s, 2);
  for (int i = 0; i < max_segments; ++i) {
    for (int j = 0; j < num_segment_features; ++j) {
      // A lossless frame keeps every segment lossless.
      bool on = one_in(s, 3) && !(j == seg_lvl_alt_q && h->lossless());
      seg.feature_enabled[i][j] = on;
      int16_t v = 0;
      if (on) {
        switch (j) {
          case seg_lvl_alt_q: v = static_cast<int16_t>(seg.abs_or_delta_update ? pick(s, 0, 255) : pick(s, -255, 255)); break;
          case seg_lvl_alt_l: v = static_cast<int16_t>(seg.abs_or_delta_update ? pick(s, 0, 63) : pick(s, -63, 63)); break;
          case seg_lvl_ref_frame: v = static_cast<int16_t>(pick(s, 0, 3)); break;
          default: break;
        }
      }
      seg.feature_data[i][j] = v;
    }
    // A skipped segment of inter blocks would forbid blocks below 8x8;
    // its blocks may still be intra.
    if (seg.feature_enabled[i][seg_lvl_skip] && seg.feature_enabled[i][seg_lvl_ref_frame] &&
        seg.feature_data[i][seg_lvl_ref_frame] != intra_frame)
    {
      seg.feature_enabled[i][seg_lvl_ref_frame] = false;
      seg.feature_data[i][seg_lvl_ref_frame] = 0;
    }
  }
}

void decide_tiles(random_stream *s, frame_header *h) {
  const int lo = min_log2_tile_cols(h->sb64_cols()), hi = max_log2_tile_cols(h->sb64_cols());
  h->tile_cols_log2 = static_cast<uint8_t>(has(s, tool_tiles) ? pick(s, lo, hi) : lo);
  h->tile_rows_log2 = static_cast<uint8_t>(has(s, tool_tiles) ? pick(s, 0, 2) : 0);
}

// What every frame header decides after its kind and size: probability
// contexts, loop filter, quantizer, segmentation and tiles.
void decide_frame_tail(random_stream *s, frame_header *h) {
  if (!h->error_resilient_mode) {
    h->reset_frame_context = static_cast<uint8_t>(has(s, tool_contexts) ? pick(s, 0, 3) : 0);
    h->refresh_frame_context = has(s, tool_contexts) ? one_in(s, 2) : true;
    h->frame_parallel_decoding_mode = has(s, tool_contexts) ? one_in(s, 2) : true;
  } else {
    h->refresh_frame_context = false;
    h->frame_parallel_decoding_mode = true;
  }
  h->frame_context_idx = static_cast<uint8_t>(has(s, tool_contexts) ? pick(s, 0, 3) : 0);
  decide_loop_filter(s, h);
  decide_quantizer(s, h);
  decide_segmentation(s, h);
  decide_tiles(s, h);
}

// The header of a key frame or an intra-only frame.
frame_header decide_intra_header(random_stream *s, bool key, bool show) {
  frame_header h = s->have_previous ? start_next_header(s->previous) : frame_header{};
  h.key_frame = key;
  h.intra_only = !key;
  h.show_frame = show;
  h.error_resilient_mode = has(s, tool_contexts) && one_in(s, 4);
  reset_kept_fields(&h);
  decide_color_config(s, &h);
  decide_size(s, &h);
  h.refresh_frame_flags = key ? 0xff : static_cast<uint8_t>(pick(s, 1, 255));
  decide_frame_tail(s, &h);
  return h;
}

// Whether a picture can be a reference of a frame of width x height: the
// same sample layout, and at most twice as large or sixteen times as
// small each way.
bool usable_reference(const frame_buffer &ref, const frame_header &h) {
  return ref.bit_depth == h.bit_depth && ref.subsampling_x == h.subsampling_x &&
         ref.subsampling_y == h.subsampling_y && 2 * h.width >= ref.width &&
         2 * h.height >= ref.height && h.width <= 16 * ref.width && h.height <= 16 * ref.height;
}

// The header of an inter frame; false when no saved picture can be one of
// its references.
bool decide_inter_header(random_stream *s, bool show, frame_header *out) {
  frame_header h = start_next_header(s->previous);
  h.key_frame = false;
  h.intra_only = false;
  h.show_frame = show;
  h.error_resilient_mode = has(s, tool_contexts) && one_in(s, 6);
  if (h.error_resilient_mode) reset_kept_fields(&h);
  if (has(s, tool_size) && s->options.width == 0 && one_in(s, 3)) {
    // A new size, with references scaled to it: near one of the saved
    // pictures so that some stay usable.
    const frame_buffer &near = *s->slots[pick(s, 0, num_ref_slots - 1)];
    h.width = std::clamp(near.width * pick(s, 8, 32) / 16 + pick(s, -3, 3), 1, max_dimension);
    h.height = std::clamp(near.height * pick(s, 8, 32) / 16 + pick(s, -3, 3), 1, max_dimension);
  }
  h.render_and_frame_size_different = has(s, tool_size) && one_in(s, 4);
  if (h.render_and_frame_size_different) {
    h.render_width = pick(s, 1, 65536);
    h.render_height = pick(s, 1, 65536);
  }
  int usable[num_ref_slots], count = 0;
  for (int i = 0; i < num_ref_slots; ++i)
    if (s->slots[i] && usable_reference(*s->slots[i], h)) usable[count++] = i;
  if (count == 0) return false;
  for (int i = 0; i < refs_per_frame; ++i) h.ref_frame_idx[i] = static_cast<uint8_t>(usable[pick(s, 0, count - 1)]);
  for (int i = last_frame; i <= altref_frame; ++i)
    h.ref_frame_sign_bias[i] = has(s, tool_compound) && one_in(s, 2);
  // An error-resilient frame's sign bias bits count for nothing: decoders
  // take every reference as pointing forwards (the independent decoder
  // does so), so such a frame sends them clear.
  if (h.error_resilient_mode)
    for (int i = last_frame; i <= altref_frame; ++i) h.ref_frame_sign_bias[i] = false;
  h.size_from_ref = -1;
  for (int i = 0; i < refs_per_frame; ++i) {
    const frame_buffer &r = *s->slots[h.ref_frame_idx[i]];
    if (r.width == h.width && r.height == h.height && one_in(s, 2)) {
      h.size_from_ref = static_cast<int8_t>(i);
      break;
    }
  }
  h.refresh_frame_flags = static_cast<uint8_t>(pick(s, 0, 255));
  h.allow_high_precision_mv = one_in(s, 2);
  h.interp_filter = static_cast<uint8_t>(has(s, tool_filter) ? pick(s, 0, switchable) : eighttap_regular);
  decide_frame_tail(s, &h);
  *out = h;
  return true;
}

// ---- Blocks ----------------------------------------------------------------------

struct dequant {
  int dc[2], ac[2];  // by plane type
};

struct frame_work {
  random_stream *s = nullptr;
  frame_header h;
  compressed_header c;
  std::vector<block_info> blocks;
  std::vector<const block_info *> mi;
  std::vector<int32_t> coeffs[3];
  int coeff_stride[3] = {};
  std::vector<uint8_t> zeros_to_end[3];  // per 4x4 unit, see frame_to_write
  std::shared_ptr<frame_buffer> picture;
  int mi_rows = 0, mi_cols = 0;
  int tile_col_start = 0, tile_col_end = 0;
  dequant q[max_segments];
  // Inter frames: the frame's mode info so far (copies, for vector
  // prediction), the previous frame's when its vectors count, the
  // references with their scaling, the segment map the frame reads.
  std::vector<block_info> grid;
  const block_info *previous_grid = nullptr;
  const frame_buffer *refs[refs_per_frame] = {};
  scale_factors scales[refs_per_frame];
  compound_references compound;
  const uint8_t *previous_segments = nullptr;
  std::vector<uint8_t> segments;  // this frame's map
  inter_scratch scratch;
};

int tx_type_for(const frame_header &h, const block_info &b, int plane, int tx_size, int block_index) {
  if (plane > 0 || h.lossless() || b.is_inter || tx_size == tx_32x32) return dct_dct;
  const int mode = tx_size == tx_4x4 && b.size < block_8x8 ? b.sub_modes[block_index] : b.y_mode;
  return mode_to_tx_type[mode];
}

// A coefficient magnitude: mostly small, sometimes from the higher token
// categories (each equally likely), never more than `limit`.
int random_magnitude(random_stream *s, int limit, int bit_depth) {
  int m;
  if (one_in(s, s->style.large_coeff_chance)) {
    const int token = pick(s, dct_val_cat1, dct_val_cat6);
    const int lo = token_extra_bits[token][2];
    const int bits = token_extra_bits[token][1] + (token == dct_val_cat6 ? bit_depth - 8 : 0);
    m = pick(s, lo, lo + (1 << std::min(bits, 20)) - 1);
  } else {
    m = one_in(s, 3) ? pick(s, 1, 4) : 1;
  }
  return std::min(m, limit);
}

// Returns whether the transform block got coefficients.
bool decide_coeffs(frame_work &w, const block_info &b, int plane, int x, int y, int tx_size,
                   int block_index) {
  random_stream *s = w.s;
  const int n = 4 << tx_size, area = n * n;
  int32_t *block = w.coeffs[plane].data() + static_cast<ptrdiff_t>(y) * w.coeff_stride[plane] + x;
  for (int r = 0; r < n; ++r) std::fill(block + r * w.coeff_stride[plane], block + r * w.coeff_stride[plane] + n, 0);
  if (b.skip) return false;
  // Now and then a block codes zero tokens to its end, with or without
  // coefficients before them.
  const bool to_end = one_in(s, 40);
  w.zeros_to_end[plane][(y >> 2) * (w.coeff_stride[plane] >> 2) + (x >> 2)] = to_end;
  if (!one_in(s, s->style.coded_block_chance)) return to_end;
  const int type = tx_type_for(w.h, b, plane, tx_size, block_index);
  const int16_t *scan = scan_for(tx_size, type);
  const dequant &q = w.q[b.segment_id];
  const int ptype = plane > 0;
  const int shift = tx_size == tx_32x32;
  const int bd = w.h.bit_depth;
  int budget = dequantised_budget << (bd - 8);
  const int count = one_in(s, 8) ? pick(s, 1, std::min(area, 24)) : pick(s, 1, 3);
  bool any = false;
  for (int k = 0; k < count; ++k) {
    const int pos = one_in(s, 4) ? pick(s, 0, area - 1) : pick(s, 0, std::min(area, 16) - 1);
    const int raster = scan[pos];
    int32_t &v = block[(raster / n) * w.coeff_stride[plane] + raster % n];
    if (v) continue;
    const int factor = std::max(1, (raster == 0 ? q.dc[ptype] : q.ac[ptype]) >> shift);
    const int limit = budget / factor;
    if (limit < 1) break;
    const int m = random_magnitude(s, limit, bd);
    budget -= m * factor;
    v = one_in(s, 2) ? -m : m;
    any = true;
  }
  return any || to_end;
}

template <typename Pixel>
void reconstruct_block(frame_work &w, const block_info &b, int mi_row, int mi_col) {
  const dsp::Vp9DspTable<Pixel> &dsp = dsp::vp9_table<Pixel>(dsp::vp9_dsp());
  const int bd = w.h.bit_depth;
  if (b.is_inter) {
    const frame_buffer *refs[2] = {};
    const scale_factors *scales[2] = {};
    for (int r = 0; r < 1 + b.is_compound(); ++r) {
      refs[r] = w.refs[b.ref_frame[r] - last_frame];
      scales[r] = &w.scales[b.ref_frame[r] - last_frame];
    }
    inter_block_position pos;
    pos.mi_row = mi_row;
    pos.mi_col = mi_col;
    pos.mi_rows = w.mi_rows;
    pos.mi_cols = w.mi_cols;
    predict_inter(dsp, b, pos, refs, scales, w.picture.get(), &w.scratch);
  }
  for (int plane = 0; plane < 3; ++plane) {
    const int sx = plane ? w.h.subsampling_x : 0, sy = plane ? w.h.subsampling_y : 0;
    const plane_area area = plane_area_4x4(b.size, sx, sy);
    const int x4 = (mi_col * 2) >> sx, y4 = (mi_row * 2) >> sy;
    const int max_x4 = (w.mi_cols * 2) >> sx, max_y4 = (w.mi_rows * 2) >> sy;
    const int tx = plane ? uv_tx_size(b, w.h.subsampling_x, w.h.subsampling_y) : b.tx_size;
    const int step = 1 << tx, n = 4 << tx;
    plane_buffer *pb = &w.picture->planes[plane];
    const dequant &q = w.q[b.segment_id];
    const int ptype = plane > 0;
    int block_index = 0;
    for (int y = 0; y < area.h4; y += step) {
      for (int x = 0; x < area.w4; x += step, ++block_index) {
        if (x4 + x >= max_x4 || y4 + y >= max_y4) continue;
        intra_edges e;
        e.x = (x4 + x) * 4;
        e.y = (y4 + y) * 4;
        e.have_above = y > 0 || mi_row > 0;
        e.have_left = x > 0 || mi_col > w.tile_col_start;
        e.have_above_right = x + step < area.w4;
        e.max_x = max_x4 * 4 - 1;
        e.max_y = max_y4 * 4 - 1;
        if (!b.is_inter) {
          const int mode = plane ? b.uv_mode : b.size < block_8x8 ? b.sub_modes[block_index] : b.y_mode;
          predict_intra(dsp, pb, tx, mode, e, bd);
        }
        if (b.skip) continue;
        const int type = tx_type_for(w.h, b, plane, tx, block_index);
        const int16_t *scan = scan_for(tx, type);
        const int32_t *coeffs =
            w.coeffs[plane].data() + static_cast<ptrdiff_t>(e.y) * w.coeff_stride[plane] + e.x;
        int32_t dq[1024] = {};
        int eob = 0;
        for (int c = 0; c < n * n; ++c) {
          const int raster = scan[c];
          const int32_t v = coeffs[(raster / n) * w.coeff_stride[plane] + raster % n];
          if (!v) continue;
          const int64_t factor = raster == 0 ? q.dc[ptype] : q.ac[ptype];
          const int64_t magnitude = (static_cast<int64_t>(v < 0 ? -v : v) * factor) >> (tx == tx_32x32);
          dq[raster] = static_cast<int32_t>(v < 0 ? -magnitude : magnitude);
          eob = c + 1;
        }
        add_inverse_transform(dsp, pb, e.x, e.y, tx, type, w.h.lossless(), eob, dq, scan, bd);
      }
    }
  }
}

int min_segment_id(const frame_work &w, int mi_row, int mi_col, int bsize) {
  return predicted_segment_id(w.previous_segments, w.mi_rows, w.mi_cols, mi_row, mi_col, bsize);
}

void decide_segment_id(frame_work &w, block_info *b, int mi_row, int mi_col) {
  random_stream *s = w.s;
  const segmentation_params &seg = w.h.segmentation;
  if (!seg.enabled) return;
  if (!seg.update_map) {
    b->segment_id = static_cast<uint8_t>(min_segment_id(w, mi_row, mi_col, b->size));
  } else if (seg.temporal_update && one_in(s, 2)) {
    b->segment_id = static_cast<uint8_t>(min_segment_id(w, mi_row, mi_col, b->size));
  } else {
    b->segment_id = static_cast<uint8_t>(pick(s, 0, max_segments - 1));
  }
}

void decide_intra_modes(frame_work &w, block_info *b) {
  random_stream *s = w.s;
  const bool modes = has(s, tool_intra_mode);
  b->is_inter = false;
  b->ref_frame[0] = intra_frame;
  b->ref_frame[1] = none_frame;
  for (int k = 0; k < 4; ++k) b->sub_modes[k] = static_cast<uint8_t>(modes ? pick(s, 0, num_intra_modes - 1) : dc_pred);
  if (b->size == block_4x8) {
    b->sub_modes[2] = b->sub_modes[0];
    b->sub_modes[3] = b->sub_modes[1];
  } else if (b->size == block_8x4) {
    b->sub_modes[1] = b->sub_modes[0];
    b->sub_modes[3] = b->sub_modes[2];
  } else if (b->size >= block_8x8) {
    for (int k = 0; k < 3; ++k) b->sub_modes[k] = b->sub_modes[3];
  }
  b->y_mode = b->sub_modes[3];
  b->uv_mode = static_cast<uint8_t>(modes ? pick(s, 0, num_intra_modes - 1) : dc_pred);
}

// A new vector near `best`: mostly within a few samples, sometimes far,
// now and then as far as a difference can be coded (every vector class);
// in quarter samples unless eighths are allowed for best. Vectors stay
// inside the range decoders accept (under 2048 samples each way).
motion_vector random_new_mv(frame_work &w, motion_vector best) {
  random_stream *s = w.s;
  constexpr int longest = (1 << 14) - 1;  // also the longest difference coded here
  const int reach = one_in(s, 32) ? longest : one_in(s, 4) ? s->style.new_mv_reach : 24;
  const bool usehp = w.h.allow_high_precision_mv && use_mv_hp(best);
  auto component = [&](int base) {
    const int lo = std::max(-longest, base - longest), hi = std::min(longest, base + longest);
    int v = std::clamp(base + pick(s, -reach, reach), lo, hi);
    // Without eighth samples the difference is even (best is even then).
    if (!usehp && (v & 1)) v += v > base ? -1 : 1;
    return static_cast<int16_t>(v);
  };
  motion_vector v;
  v.row = component(best.row);
  v.col = component(best.col);
  return v;
}

void decide_inter_modes(frame_work &w, block_info *b, int mi_row, int mi_col) {
  random_stream *s = w.s;
  const frame_header &h = w.h;
  const segmentation_params &seg = h.segmentation;
  b->is_inter = true;
  b->uv_mode = dc_pred;
  if (seg.enabled && seg.feature_enabled[b->segment_id][seg_lvl_ref_frame]) {
    b->ref_frame[0] = static_cast<int8_t>(seg.feature_data[b->segment_id][seg_lvl_ref_frame]);
    b->ref_frame[1] = none_frame;
  } else {
    const bool compound = w.c.reference_mode == compound_reference ||
                          (w.c.reference_mode == reference_mode_select && one_in(s, 2));
    if (compound) {
      const int fix_idx = h.ref_frame_sign_bias[w.compound.fixed];
      b->ref_frame[fix_idx] = w.compound.fixed;
      b->ref_frame[!fix_idx] = w.compound.variable[pick(s, 0, 1)];
    } else {
      b->ref_frame[0] = static_cast<int8_t>(pick(s, last_frame, altref_frame));
      b->ref_frame[1] = none_frame;
    }
  }
  const bool compound = b->is_compound();
  b->interp_filter = static_cast<uint8_t>(h.interp_filter == switchable ? pick(s, 0, 2) : h.interp_filter);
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
  a.sign_bias = h.ref_frame_sign_bias;
  motion_vector lists[2][2], nearest[2] = {}, near[2] = {};
  for (int r = 0; r < 1 + compound; ++r) {
    find_mv_refs(a, b->ref_frame[r], -1, lists[r], nullptr);
    nearest[r] = lower_mv_precision(lists[r][0], h.allow_high_precision_mv);
    near[r] = lower_mv_precision(lists[r][1], h.allow_high_precision_mv);
  }
  const bool seg_skip = seg.enabled && seg.feature_enabled[b->segment_id][seg_lvl_skip];
  auto vectors = [&](int mode, const motion_vector *nst, const motion_vector *nr, int q) {
    for (int r = 0; r < 2; ++r) {
      motion_vector v;
      if (r <= compound) {
        if (mode == nearest_mv) v = nst[r];
        else if (mode == near_mv) v = nr[r];
        else if (mode == new_mv) v = random_new_mv(w, nearest[r]);
      }
      b->mv[q][r] = v;
    }
  };
  if (b->size >= block_8x8) {
    const int mode = seg_skip ? int{zero_mv} : pick(s, nearest_mv, new_mv);
    vectors(mode, nearest, near, 3);
    for (int q = 0; q < 4; ++q) {
      b->sub_modes[q] = static_cast<uint8_t>(mode);
      b->mv[q][0] = b->mv[3][0];
      b->mv[q][1] = b->mv[3][1];
    }
    b->y_mode = static_cast<uint8_t>(mode);
    return;
  }
  const int w4 = num_4x4_blocks_wide_lookup[b->size], h4 = num_4x4_blocks_high_lookup[b->size];
  for (int idy = 0; idy < 2; idy += h4) {
    for (int idx = 0; idx < 2; idx += w4) {
      const int j = idy * 2 + idx;
      const int mode = pick(s, nearest_mv, new_mv);
      motion_vector sub_nearest[2] = {}, sub_near[2] = {};
      if (mode == nearest_mv || mode == near_mv)
        for (int r = 0; r < 1 + compound; ++r) sub8x8_mv_refs(a, *b, r, j, &sub_nearest[r], &sub_near[r]);
      vectors(mode, sub_nearest, sub_near, j);
      for (int y = 0; y < h4; ++y)
        for (int x = 0; x < w4; ++x) {
          const int q = (idy + y) * 2 + idx + x;
          b->sub_modes[q] = static_cast<uint8_t>(mode);
          b->mv[q][0] = b->mv[j][0];
          b->mv[q][1] = b->mv[j][1];
        }
    }
  }
  b->y_mode = b->sub_modes[3];
}

void decide_block(frame_work &w, int mi_row, int mi_col, int bsize) {
  random_stream *s = w.s;
  w.blocks.emplace_back();
  block_info &b = w.blocks.back();
  b.size = static_cast<uint8_t>(bsize);
  decide_segment_id(w, &b, mi_row, mi_col);
  const segmentation_params &seg = w.h.segmentation;
  const bool seg_skip = seg.enabled && seg.feature_enabled[b.segment_id][seg_lvl_skip];
  b.skip = seg_skip || !has(s, tool_residual) || one_in(s, s->style.skip_chance);
  bool inter = false;
  if (!w.h.frame_is_intra()) {
    if (seg.enabled && seg.feature_enabled[b.segment_id][seg_lvl_ref_frame])
      inter = seg.feature_data[b.segment_id][seg_lvl_ref_frame] != intra_frame;
    else
      inter = !one_in(s, s->style.intra_chance);
    // Skipped segments have no inter blocks below 8x8.
    if (seg_skip && bsize < block_8x8) inter = false;
  }
  const int max_tx = max_txsize_lookup[bsize];
  if (w.c.tx_mode == tx_mode_select && bsize >= block_8x8 && (!b.skip || !inter))
    b.tx_size = static_cast<uint8_t>(pick(s, 0, max_tx));
  else
    b.tx_size = static_cast<uint8_t>(std::min<int>(max_tx, tx_mode_to_biggest_tx_size[w.c.tx_mode]));
  if (inter)
    decide_inter_modes(w, &b, mi_row, mi_col);
  else
    decide_intra_modes(w, &b);
  const int bw = std::min<int>(num_8x8_blocks_wide_lookup[bsize], w.mi_cols - mi_col);
  const int bh = std::min<int>(num_8x8_blocks_high_lookup[bsize], w.mi_rows - mi_row);
  for (int y = 0; y < bh; ++y)
    for (int x = 0; x < bw; ++x) {
      const size_t i = static_cast<size_t>(mi_row + y) * w.mi_cols + mi_col + x;
      w.mi[i] = &b;
      w.grid[i] = b;
      if (seg.enabled && seg.update_map) w.segments[i] = b.segment_id;
    }

  // Coefficients of every transform block inside the frame.
  bool any = false;
  for (int plane = 0; plane < 3; ++plane) {
    const int sx = plane ? w.h.subsampling_x : 0, sy = plane ? w.h.subsampling_y : 0;
    const plane_area area = plane_area_4x4(bsize, sx, sy);
    const int x4 = (mi_col * 2) >> sx, y4 = (mi_row * 2) >> sy;
    const int max_x4 = (w.mi_cols * 2) >> sx, max_y4 = (w.mi_rows * 2) >> sy;
    const int tx = plane ? uv_tx_size(b, w.h.subsampling_x, w.h.subsampling_y) : b.tx_size;
    const int step = 1 << tx;
    int block_index = 0;
    for (int y = 0; y < area.h4; y += step)
      for (int x = 0; x < area.w4; x += step, ++block_index)
        if (x4 + x < max_x4 && y4 + y < max_y4)
          any |= decide_coeffs(w, b, plane, (x4 + x) * 4, (y4 + y) * 4, tx, block_index);
  }
  // An inter block of 8x8 or more that codes no coefficient at all counts
  // as skipped from then on: for the contexts of the blocks after it and
  // for the loop filter.
  if (!any && inter && bsize >= block_8x8)
    for (int y = 0; y < bh; ++y)
      for (int x = 0; x < bw; ++x) w.grid[static_cast<size_t>(mi_row + y) * w.mi_cols + mi_col + x].skip = true;
  if (w.h.bit_depth > 8)
    reconstruct_block<uint16_t>(w, b, mi_row, mi_col);
  else
    reconstruct_block<uint8_t>(w, b, mi_row, mi_col);
}

void decide_partition(frame_work &w, int mi_row, int mi_col, int bsize) {
  if (mi_row >= w.mi_rows || mi_col >= w.mi_cols) return;
  random_stream *s = w.s;
  const int half = num_8x8_blocks_wide_lookup[bsize] >> 1;
  const bool has_rows = mi_row + half < w.mi_rows, has_cols = mi_col + half < w.mi_cols;
  int partition;
  const bool tool = has(s, tool_partition);
  if (has_rows && has_cols) {
    if (!tool) partition = partition_none;
    else if (one_in(s, s->style.split_chance)) partition = partition_split;
    else partition = pick(s, partition_none, partition_vert);
  } else if (has_cols) {
    partition = tool && one_in(s, 2) ? partition_split : partition_horz;
  } else if (has_rows) {
    partition = tool && one_in(s, 2) ? partition_split : partition_vert;
  } else {
    partition = partition_split;
  }
  const int subsize = subsize_lookup[partition][bsize];
  if (subsize < block_8x8 || partition == partition_none) {
    decide_block(w, mi_row, mi_col, subsize);
  } else if (partition == partition_horz) {
    decide_block(w, mi_row, mi_col, subsize);
    if (has_rows) decide_block(w, mi_row + half, mi_col, subsize);
  } else if (partition == partition_vert) {
    decide_block(w, mi_row, mi_col, subsize);
    if (has_cols) decide_block(w, mi_row, mi_col + half, subsize);
  } else {
    decide_partition(w, mi_row, mi_col, subsize);
    decide_partition(w, mi_row, mi_col + half, subsize);
    decide_partition(w, mi_row + half, mi_col, subsize);
    decide_partition(w, mi_row + half, mi_col + half, subsize);
  }
}

// ---- Probability updates -----------------------------------------------------------

// A new value for a probability that differs from the old one.
uint8_t random_new_prob(random_stream *s, uint8_t old) {
  uint8_t p;
  do p = random_prob(s);
  while (p == old);
  return p;
}

void update_one(random_stream *s, bool from_counts, uint8_t saved, uint32_t zeros, uint32_t ones,
                int density, uint8_t *prob, uint8_t *updated) {
  uint8_t now = saved;
  if (from_counts) now = prob_worth_sending(saved, zeros, ones);
  if (!from_counts || one_in(s, 4 * density)) {
    if (one_in(s, density)) now = random_new_prob(s, saved);
  }
  *prob = now;
  *updated = now != saved;
}

// Updates of the probabilities an intra frame can update: transform sizes,
// coefficients and skip flags, from the frame's counts or at random.
void decide_intra_updates(random_stream *s, const frame_counts &counts,
                          const probability_context &saved, compressed_header *c) {
  probability_context &p = c->probs;
  probability_context &u = c->updated;
  p = saved;
  u = probability_context{};
  for (bool &f : c->coef_update) f = false;
  if (!has(s, tool_prob_update) || one_in(s, 3)) return;
  const bool from_counts = one_in(s, 2);
  static const int densities[3] = {4, 30, 200};
  const int density = densities[pick(s, 0, 2)];
  auto node = [&](uint8_t sv, uint32_t z, uint32_t o, uint8_t *pv, uint8_t *uv) {
    update_one(s, from_counts, sv, z, o, density, pv, uv);
  };
  if (c->tx_mode == tx_mode_select) for_each_tx_size_update(counts, saved, &p, &u, node);
  for (int t = 0; t <= tx_mode_to_biggest_tx_size[c->tx_mode]; ++t) {
    bool any = false;
    if (from_counts || one_in(s, 2)) any = for_each_coef_update(counts, saved, t, &p, &u, node);
    // Sometimes a size says it has updates and has none.
    c->coef_update[t] = any || one_in(s, 8);
  }
  for (int i = 0; i < num_skip_contexts; ++i)
    update_one(s, from_counts, saved.skip[i], counts.skip[i][0], counts.skip[i][1], density, &p.skip[i], &u.skip[i]);
}

dequant dequant_for(const frame_header &h, int segment_id) {
  const int q = segment_qindex(h, segment_id);
  const int row = (h.bit_depth - 8) >> 1;
  auto at = [](int v) { return std::clamp(v, 0, max_qindex); };
  dequant d;
  d.dc[0] = dc_qlookup[row][at(q + h.quant.delta_q_y_dc)];
  d.ac[0] = ac_qlookup[row][at(q)];
  d.dc[1] = dc_qlookup[row][at(q + h.quant.delta_q_uv_dc)];
  d.ac[1] = ac_qlookup[row][at(q + h.quant.delta_q_uv_ac)];
  return d;
}

// Updates of the probabilities only inter frames code, as for the others.
void decide_inter_updates(random_stream *s, const frame_header &h, const frame_counts &counts,
                          const probability_context &saved, compressed_header *c, bool from_counts,
                          int density) {
  // Motion vector probabilities take odd values, sent in seven bits.
  auto mv_one = [&](uint8_t sv, uint32_t z, uint32_t o, uint8_t *pv, uint8_t *uv) {
    uint8_t now = from_counts ? mv_prob_worth_sending(sv, z, o) : sv;
    if (!from_counts && one_in(s, density)) now = static_cast<uint8_t>(random_prob(s) | 1);
    *pv = now;
    *uv = now != sv || ((sv & 1) && !from_counts && one_in(s, 4 * density));
  };
  for_each_inter_update(
      h, *c, counts, saved, &c->probs, &c->updated,
      [&](uint8_t sv, uint32_t z, uint32_t o, uint8_t *pv, uint8_t *uv) {
        update_one(s, from_counts, sv, z, o, density, pv, uv);
      },
      mv_one);
}

enum frame_kind { kind_key, kind_intra_only, kind_inter };

// Decides, reconstructs and writes one frame. An inter frame for which no
// saved picture can be a reference becomes a key frame.
bool write_random_frame(random_stream *s, frame_kind kind, bool show, std::vector<uint8_t> *out,
                        std::shared_ptr<frame_buffer> *picture, std::string *error) {
  frame_work w;
  w.s = s;
  if (kind == kind_inter && !decide_inter_header(s, show, &w.h)) kind = kind_key;
  if (kind != kind_inter) w.h = decide_intra_header(s, kind == kind_key, show);
  const frame_header &h = w.h;
  const bool key = h.key_frame;
  w.mi_rows = h.mi_rows();
  w.mi_cols = h.mi_cols();
  const size_t mis = static_cast<size_t>(w.mi_rows) * w.mi_cols;
  w.c.tx_mode = static_cast<uint8_t>(h.lossless()            ? int{only_4x4}
                                     : has(s, tool_tx_size) ? pick(s, 0, tx_mode_select)
                                                            : int{allow_32x32});
  if (!h.frame_is_intra()) {
    w.c.reference_mode = static_cast<uint8_t>(
        compound_reference_allowed(h) ? pick(s, single_reference, reference_mode_select) : int{single_reference});
    w.compound = compound_references_for(h);
    for (int i = 0; i < refs_per_frame; ++i) {
      w.refs[i] = s->slots[h.ref_frame_idx[i]].get();
      w.scales[i] = make_scale_factors(w.refs[i]->width, w.refs[i]->height, h.width, h.height);
    }
    const bool use_previous = !h.error_resilient_mode && h.width == s->last_width &&
                              h.height == s->last_height && !s->last_intra_only &&
                              s->last_show_frame && s->last_grid.size() == mis;
    if (use_previous) w.previous_grid = s->last_grid.data();
  }
  const bool map_kept = h.segmentation.enabled && !h.segmentation.update_map;
  if (map_kept || h.segmentation.temporal_update) w.previous_segments = s->segment_map.data();
  w.segments = map_kept ? s->segment_map : std::vector<uint8_t>(mis, 0);
  w.picture = std::make_shared<frame_buffer>();
  if (!allocate_frame(w.picture.get(), h.width, h.height, h.bit_depth, h.subsampling_x, h.subsampling_y)) {
    *error = "out of memory";
    return false;
  }
  for (int p = 0; p < 3; ++p) {
    w.coeff_stride[p] = w.picture->planes[p].stored_width;
    w.coeffs[p].assign(static_cast<size_t>(w.coeff_stride[p]) * w.picture->planes[p].stored_height, 0);
    w.zeros_to_end[p].assign(static_cast<size_t>(w.coeff_stride[p] >> 2) * (w.picture->planes[p].stored_height >> 2), 0);
  }
  for (int i = 0; i < max_segments; ++i) w.q[i] = dequant_for(h, i);
  w.blocks.reserve(mis);
  w.mi.assign(mis, nullptr);
  w.grid.assign(mis, block_info());
  const int tile_cols = 1 << h.tile_cols_log2, tile_rows = 1 << h.tile_rows_log2;
  for (int tr = 0; tr < tile_rows; ++tr) {
    const int r0 = tile_start(tr, h.tile_rows_log2, w.mi_rows), r1 = tile_start(tr + 1, h.tile_rows_log2, w.mi_rows);
    for (int tc = 0; tc < tile_cols; ++tc) {
      w.tile_col_start = tile_start(tc, h.tile_cols_log2, w.mi_cols);
      w.tile_col_end = tile_start(tc + 1, h.tile_cols_log2, w.mi_cols);
      for (int r = r0; r < r1; r += 8)
        for (int c = w.tile_col_start; c < w.tile_col_end; c += 8) decide_partition(w, r, c, block_64x64);
    }
  }
  loop_filter_frame(dsp::vp9_dsp(), h, w.grid.data(), w.picture.get());

  // The saved contexts a key frame, an error-resilient frame or a reset
  // asks for go back to the defaults. An inter frame starts from and saves
  // into the context its header names. An intra-only frame starts from the
  // context its header names (after that reset) but saves into context 0;
  // the independent decoder works so, which settles what a reading of the
  // format leaves open.
  probability_context defaults;
  set_default_probabilities(&defaults);
  if (key || h.error_resilient_mode || (h.intra_only && h.reset_frame_context == 3)) {
    for (auto &ctx : s->contexts) ctx = defaults;
  } else if (h.intra_only && h.reset_frame_context == 2) {
    s->contexts[h.frame_context_idx] = defaults;
  }
  const int used = key || h.error_resilient_mode ? 0 : h.frame_context_idx;
  const int save_to = h.intra_only ? 0 : used;
  const probability_context saved = s->contexts[used];

  frame_to_write f;
  f.header = &h;
  f.compressed = &w.c;
  f.saved = &saved;
  f.mi = w.mi.data();
  for (int p = 0; p < 3; ++p) {
    f.coeffs[p] = w.coeffs[p].data();
    f.coeff_stride[p] = w.coeff_stride[p];
    f.zeros_to_end[p] = w.zeros_to_end[p].data();
  }
  f.previous_segment_ids = w.previous_segments;
  f.previous_grid = w.previous_grid;
  // A first pass counts the symbols with the saved probabilities; the
  // updates then come from those counts (or at random).
  w.c.probs = saved;
  w.c.updated = probability_context{};
  frame_counts counts;
  f.count_only = true;
  if (!write_frame(f, out, &counts, error)) return false;
  f.count_only = false;
  decide_intra_updates(s, counts, saved, &w.c);
  if (!h.frame_is_intra() && has(s, tool_prob_update) && one_in(s, 2)) {
    static const int densities[3] = {4, 30, 200};
    decide_inter_updates(s, h, counts, saved, &w.c, one_in(s, 2), densities[pick(s, 0, 2)]);
  }
  if (!write_frame(f, out, nullptr, error)) return false;

  if (h.refresh_frame_context) {
    // Without frame-parallel decoding the saved context is the frame's,
    // adapted towards what it coded from the context it replaces (context
    // 0 for an intra-only frame, whichever it started from); with it, the
    // frame's as it is, but for the transform sizes the frame does not
    // allow.
    probability_context kept;
    context_after_frame(h, w.c, s->contexts[save_to], counts, s->have_previous && s->previous.key_frame, &kept);
    s->contexts[save_to] = kept;
  }
  for (int i = 0; i < num_ref_slots; ++i)
    if (h.refresh_frame_flags & (1 << i)) s->slots[i] = w.picture;
  if (h.segmentation.enabled) s->segment_map = w.segments;
  s->segment_map_usable = h.segmentation.enabled;
  s->last_grid = std::move(w.grid);
  s->last_width = h.width;
  s->last_height = h.height;
  s->last_show_frame = h.show_frame;
  s->last_intra_only = h.intra_only;
  s->previous = h;
  s->have_previous = true;
  ++s->frame_index;
  s->last.header = h;
  s->last.compressed = w.c;
  s->last.blocks = std::move(w.blocks);
  *picture = w.picture;
  return true;
}

// A frame of the packet's kind: key frames now and then (always first),
// inter frames with their tool, else key frames.
frame_kind next_kind(random_stream *s, bool hidden) {
  if (s->frame_index == 0 || !has(s, tool_inter) || one_in(s, s->style.key_frame_chance))
    return hidden && s->frame_index > 0 && one_in(s, 2) ? kind_intra_only : kind_key;
  if (hidden && one_in(s, 3)) return kind_intra_only;
  return kind_inter;
}

}  // namespace

void start_random_stream(const random_stream_options &options, random_stream *s) {
  *s = random_stream{};
  s->options = options;
  s->rng = options.seed * 0x2545f4914f6cdd1dull + 0x1234567;
  random_stream_style &st = s->style;
  st.split_chance = pick(s, 2, 5);
  st.skip_chance = pick(s, 2, 6);
  st.coded_block_chance = pick(s, 1, 4);
  st.large_coeff_chance = pick(s, 8, 40);
  st.hidden_chance = pick(s, 2, 6);
  st.key_frame_chance = pick(s, 6, 20);
  st.intra_chance = pick(s, 3, 10);
  st.new_mv_reach = pick(s, 64, 1024);
  if (options.profile >= 0) s->profile = options.profile;
  else s->profile = has(s, tool_profile) ? pick(s, 0, 3) : 0;
  if (s->profile >= 2)
    s->bit_depth = options.bit_depth ? options.bit_depth : one_in(s, 2) ? 10 : 12;
  if (s->profile & 1) {
    static const int layouts[3][2] = {{1, 0}, {0, 1}, {0, 0}};
    const int k = pick(s, 0, 2);
    s->subsampling_x = layouts[k][0];
    s->subsampling_y = layouts[k][1];
  }
  // One colour space a stream: references must share their frame's, and
  // RGB is a sample format of its own to decoders.
  s->color_space = cs_bt_601;
  if (has(s, tool_profile)) {
    const bool rgb_possible = !s->subsampling_x && !s->subsampling_y;
    do s->color_space = pick(s, 0, 7);
    while (s->color_space == cs_reserved || (s->color_space == cs_rgb && !rgb_possible));
  }
  for (auto &ctx : s->contexts) set_default_probabilities(&ctx);
}

bool next_random_packet(random_stream *s, std::vector<uint8_t> *packet,
                        std::shared_ptr<frame_buffer> *shown, std::string *error) {
  std::vector<std::vector<uint8_t>> frames;
  std::shared_ptr<frame_buffer> picture;
  auto fail = [&](const std::string &why) {
    *error = "frame " + std::to_string(s->frame_index) + ": " + why;
    return false;
  };
  if (has(s, tool_hidden) && one_in(s, s->style.hidden_chance)) {
    // Hidden frames, then a shown frame or a slot shown again.
    const int hidden = pick(s, 1, 2);
    for (int i = 0; i < hidden; ++i) {
      frames.emplace_back();
      if (!write_random_frame(s, next_kind(s, true), false, &frames.back(), &picture, error))
        return fail(*error);
    }
    if (one_in(s, 3)) {
      frames.emplace_back();
      frame_kind kind = next_kind(s, false);
      if (!write_random_frame(s, kind, true, &frames.back(), &picture, error)) return fail(*error);
    } else {
      int slot;
      do slot = pick(s, 0, num_ref_slots - 1);
      while (!s->slots[slot]);
      frame_header h = start_next_header(s->previous);
      h.profile = s->previous.profile;
      h.show_existing_frame = true;
      h.frame_to_show_map_idx = static_cast<uint8_t>(slot);
      frames.emplace_back();
      if (!write_frame(frame_to_write{&h}, &frames.back(), nullptr, error)) return fail(*error);
      picture = s->slots[slot];
      ++s->frame_index;
    }
  } else {
    // Now and then two shown frames in one packet: decoders that release
    // one picture a packet show the second.
    const int shown = has(s, tool_hidden) && one_in(s, 8) ? 2 : 1;
    for (int i = 0; i < shown; ++i) {
      frames.emplace_back();
      if (!write_random_frame(s, next_kind(s, false), true, &frames.back(), &picture, error))
        return fail(*error);
    }
  }
  const int size_bytes = one_in(s, 4) ? pick(s, 0, 4) : 0;
  if (!write_superframe(frames, size_bytes, frames.size() == 1 && has(s, tool_hidden) && one_in(s, 16),
                        packet, error)) {
    // A forced size width too small for a frame: the smallest that fits.
    if (!write_superframe(frames, 0, false, packet, error)) return false;
  }
  *shown = picture;
  return true;
}

}  // namespace qel::vp9
