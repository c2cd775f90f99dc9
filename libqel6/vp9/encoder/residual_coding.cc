#include "libqel6/vp9/encoder/residual_coding.h"

#include <algorithm>
#include <cstdlib>

#include "libqel6/dsp/sad.h"
#include "libqel6/vp9/common/entropy_edges.h"
#include "libqel6/vp9/common/tables.h"
#include "libqel6/vp9/encoder/forward_transform.h"
#include "libqel6/vp9/encoder/motion_search.h"

namespace qel::vp9 {

namespace {

// Quantised levels stay inside what the tokens of an 8-bit picture carry.
constexpr int max_level = 16000;

// The luma mode of the transform block at dx4, dy4: blocks smaller than
// 8x8 have one per 4x4 quarter.
int luma_mode_at(const block_info &b, int dx4, int dy4) {
  return b.size < block_8x8 ? b.sub_modes[dy4 * 2 + dx4] : b.y_mode;
}

int tx_type_for(const frame_header &h, const block_info &b, int plane, int tx_size, int dx4, int dy4) {
  if (plane > 0 || h.lossless() || b.is_inter || tx_size == tx_32x32) return dct_dct;
  return mode_to_tx_type[luma_mode_at(b, dx4, dy4)];
}

// Quantises one transform block's coefficients into `levels` (the
// writer's layout) and their dequantised values into dq (raster order);
// returns the end of block in scan order.
int quantize(const int32_t *coeffs, int tx_size, const int16_t *scan, int dc_q, int ac_q,
             bool intra, int32_t *levels, int level_stride, int32_t *dq) {
  const int log2 = tx_size + 2, n = 1 << log2;
  const int shift = tx_size == tx_32x32;
  // A dead zone: inter residuals round down more, as their small
  // coefficients are mostly noise.
  const int rounding = intra ? 14 : 8;  // in 32nds of the step
  int eob = 0;
  // Below this a coefficient rounds to zero, which most do: they take a
  // comparison instead of a division.
  const int64_t ac_zero_below = static_cast<int64_t>(ac_q) * (32 - rounding);
  for (int i = 0; i < n * n; ++i) {
    const int pos = scan[i];
    const int q = pos == 0 ? dc_q : ac_q;
    const int v = coeffs[pos];
    const int a = std::abs(v);
    if (pos != 0 && static_cast<int64_t>(a) * 32 < ac_zero_below) {
      levels[(pos >> log2) * level_stride + (pos & (n - 1))] = 0;
      dq[pos] = 0;
      continue;
    }
    int level = static_cast<int>((static_cast<int64_t>(a) * 32 + q * rounding) / (32 * q));
    level = std::min(level, max_level);
    const int signed_level = v < 0 ? -level : level;
    levels[(pos >> log2) * level_stride + (pos & (n - 1))] = signed_level;
    const int64_t d = (static_cast<int64_t>(level) * q) >> shift;
    dq[pos] = static_cast<int32_t>(v < 0 ? -d : d);
    if (level) eob = i + 1;
  }
  return eob;
}

// What lowering levels weighs: the block's coefficients, their steps, the
// token costs of its kind and the rate's weight.
struct level_choice {
  const int32_t *coeffs;  // raster order, eight times orthonormal
  int tx_size, tx_type;
  int dc_q, ac_q;
  const token_costs *tokens;
  int plane_type, ref_type;
  int64_t rd_lambda;
};

// The weighted cost of coding a coefficient as magnitude `level` where the
// forward transform gave magnitude c: the squared error in samples (the
// coefficients are eight times orthonormal, so 1/64 of theirs) in 1/256,
// plus the token's weighted rate.
int64_t level_cost(const level_choice &k, int64_t c, int level, int q, int token_rate) {
  const int64_t err = c - static_cast<int64_t>(level) * q;
  return err * err * 4 + ((k.rd_lambda * token_rate) >> 8);
}

// Rate-distortion quantisation of one transform block: each level in scan
// order may drop by one where its token's rate outweighs what it saves in
// error (the contexts of the levels before it as already decided), then
// trailing ones are cut while the shorter block costs less. Updates the
// levels and their dequantised values; returns the new end of block.
int optimize_levels(const level_choice &k, const int16_t *scan, int eob, int first_ctx,
                    int32_t *levels, int stride, int32_t *dq) {
  const int log2 = k.tx_size + 2, n = 1 << log2;
  const int shift = k.tx_size == tx_32x32;
  const auto &checked = k.tokens->checked[k.tx_size][k.plane_type][k.ref_type];
  const auto &unchecked = k.tokens->unchecked[k.tx_size][k.plane_type][k.ref_type];
  auto level_at = [&](int pos) -> int32_t & { return levels[(pos >> log2) * stride + (pos & (n - 1))]; };
  auto set_level = [&](int pos, int level) {
    const int q = pos == 0 ? k.dc_q : k.ac_q;
    const bool negative = k.coeffs[pos] < 0;
    level_at(pos) = negative ? -level : level;
    const int64_t d = (static_cast<int64_t>(level) * q) >> shift;
    dq[pos] = static_cast<int32_t>(negative ? -d : d);
  };
  uint8_t token_cache[1024];
  bool check_more = true;
  int last = 0, ctx = first_ctx;
  for (int i = 0; i < eob; ++i) {
    const int pos = scan[i];
    const int band = k.tx_size == tx_4x4 ? coefband_4x4[i] : coefband_8x8plus[i];
    if (i > 0) ctx = later_token_context(token_cache, pos, k.tx_size, k.tx_type);
    int level = std::abs(level_at(pos));
    if (level > 0) {
      const int q = pos == 0 ? k.dc_q : k.ac_q;
      const int64_t c = std::abs(k.coeffs[pos]);
      auto rate_of = [&](int l) {
        const int token = token_for_magnitude(static_cast<uint32_t>(l));
        const int r = check_more ? checked[band][ctx][token] : unchecked[band][ctx][token];
        return l ? r + extra_bits_cost(static_cast<uint32_t>(l)) : r;
      };
      if (level_cost(k, c, level - 1, q, rate_of(level - 1)) < level_cost(k, c, level, q, rate_of(level))) {
        --level;
        set_level(pos, level);
      }
    }
    const int token = token_for_magnitude(static_cast<uint32_t>(level));
    token_cache[pos] = energy_class[token];
    check_more = token != zero_token;
    if (level) last = i + 1;
  }
  eob = last;
  // Trailing ones: the whole block's rate with and without the last.
  for (int tries = 0; tries < 4 && eob > 0; ++tries) {
    const int pos = scan[eob - 1];
    if (std::abs(level_at(pos)) != 1) break;
    int shorter = eob - 1;
    while (shorter > 0 && level_at(scan[shorter - 1]) == 0) --shorter;
    auto rate_to = [&](int end) {
      return transform_block_cost(*k.tokens, k.tx_size, k.plane_type, k.ref_type, k.tx_type, first_ctx,
                                  levels, stride, scan, end);
    };
    const int with = rate_to(eob);
    set_level(pos, 0);
    const int without = rate_to(shorter);
    const int q = pos == 0 ? k.dc_q : k.ac_q;
    const int64_t c = std::abs(k.coeffs[pos]);
    if (level_cost(k, c, 0, q, without) >= level_cost(k, c, 1, q, with)) {
      set_level(pos, 1);
      break;
    }
    eob = shorter;
  }
  return eob;
}

// Where a block's transform blocks lie in one plane: the block's area and
// position and the plane's extent in 4x4 units, and the transform size.
struct plane_layout {
  plane_area area;
  int x4 = 0, y4 = 0, max_x4 = 0, max_y4 = 0;
  int tx = 0, step = 1, n = 4;  // size, in 4x4 units, in samples
};

plane_layout layout_of(const frame_work &w, const block_info &b, int plane, int mi_row, int mi_col) {
  const int sx = plane ? w.h.subsampling_x : 0, sy = plane ? w.h.subsampling_y : 0;
  plane_layout l;
  l.area = plane_area_4x4(b.size, sx, sy);
  l.x4 = (mi_col * 2) >> sx;
  l.y4 = (mi_row * 2) >> sy;
  l.max_x4 = (w.mi_cols * 2) >> sx;
  l.max_y4 = (w.mi_rows * 2) >> sy;
  l.tx = plane ? uv_tx_size(b, w.h.subsampling_x, w.h.subsampling_y) : b.tx_size;
  l.step = 1 << l.tx;
  l.n = 4 << l.tx;
  return l;
}

// The context of a transform block's first token: how many of the units
// above and to the left (inside the frame) ended with coefficients.
// (none to the left at the tile's left edge).
int first_context(const frame_work &w, int plane, int x4, int y4, int step, int max_x4, int max_y4) {
  const int stride = w.coeff_stride[plane] / 4;
  const uint8_t *map = w.nonzero[plane].data();
  const int tile_x4 = (w.tile_col_start * 2) >> (plane ? w.h.subsampling_x : 0);
  int above = 0, left = 0;
  for (int i = 0; i < step; ++i) {
    if (y4 > 0 && x4 + i < max_x4) above |= map[(y4 - 1) * stride + x4 + i];
    if (x4 > tile_x4 && y4 + i < max_y4) left |= map[(y4 + i) * stride + x4 - 1];
  }
  return above + left;
}

void record_context(frame_work &w, int plane, int x4, int y4, int step, int max_x4, int max_y4, bool nonzero) {
  const int stride = w.coeff_stride[plane] / 4;
  uint8_t *map = w.nonzero[plane].data();
  for (int y = y4; y < std::min(y4 + step, max_y4); ++y)
    for (int x = x4; x < std::min(x4 + step, max_x4); ++x) map[y * stride + x] = nonzero;
}

}  // namespace

intra_edges edges_for(const frame_work &w, int plane, int mi_row, int mi_col, int x4, int y4,
                      int dx4, int dy4, int step, int area_w4) {
  const int sx = plane ? w.h.subsampling_x : 0, sy = plane ? w.h.subsampling_y : 0;
  intra_edges e;
  e.x = (x4 + dx4) * 4;
  e.y = (y4 + dy4) * 4;
  e.have_above = dy4 > 0 || mi_row > 0;
  e.have_left = dx4 > 0 || mi_col > w.tile_col_start;
  e.have_above_right = dx4 + step < area_w4;
  e.max_x = ((w.mi_cols * 2) >> sx) * 4 - 1;
  e.max_y = ((w.mi_rows * 2) >> sy) * 4 - 1;
  return e;
}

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

bool code_transform_block(frame_work &w, const block_info &b, int mi_row, int mi_col, int plane, int dx4,
                          int dy4, int *rate) {
  const dsp::Vp9DspTable<uint8_t> &dsp = encoder_dsp();
  const plane_layout l = layout_of(w, b, plane, mi_row, mi_col);
  const int x4 = l.x4, y4 = l.y4, max_x4 = l.max_x4, max_y4 = l.max_y4, tx = l.tx, step = l.step, n = l.n;
  plane_buffer *pb = &w.picture->planes[plane];
  const plane_buffer &src = w.s->source.planes[plane];
  const int ptype = plane > 0;
  const intra_edges e = edges_for(w, plane, mi_row, mi_col, x4, y4, dx4, dy4, step, l.area.w4);
  if (!b.is_inter) predict_intra(dsp, pb, tx, plane ? b.uv_mode : luma_mode_at(b, dx4, dy4), e, 8);
  int16_t residual[32 * 32];
  for (int r = 0; r < n; ++r) {
    const uint8_t *ps = src.row<uint8_t>(e.y + r) + e.x;
    const uint8_t *pp = pb->row<uint8_t>(e.y + r) + e.x;
    for (int c = 0; c < n; ++c) residual[r * n + c] = static_cast<int16_t>(ps[c] - pp[c]);
  }
  const int type = tx_type_for(w.h, b, plane, tx, dx4, dy4);
  const int16_t *scan = scan_for(tx, type);
  int32_t coeffs[32 * 32], dq[32 * 32];
  const bool lossless = w.h.lossless();
  if (lossless)
    forward_wht4x4(residual, n, coeffs);
  else
    forward_transform(residual, n, tx, type, coeffs);
  int32_t *levels = w.coeffs[plane].data() + static_cast<ptrdiff_t>(e.y) * w.coeff_stride[plane] + e.x;
  const int dc_q = w.segment_dc_q[b.segment_id], ac_q = w.segment_ac_q[b.segment_id];
  int eob = quantize(coeffs, tx, scan, dc_q, ac_q, !b.is_inter, levels,
                     w.coeff_stride[plane], dq);
  const int ctx = first_context(w, plane, x4 + dx4, y4 + dy4, step, max_x4, max_y4);
  // Lossless levels are exact (multiples of the step): none may drop.
  if (w.speed.rd_quantization && eob > 0 && !lossless) {
    const level_choice k{coeffs, tx, type, dc_q, ac_q, w.tokens, ptype, b.is_inter, w.rd_lambda};
    eob = optimize_levels(k, scan, eob, ctx, levels, w.coeff_stride[plane], dq);
  }
  if (rate)
    *rate += transform_block_cost(*w.tokens, tx, ptype, b.is_inter, type, ctx, levels,
                                  w.coeff_stride[plane], scan, eob);
  record_context(w, plane, x4 + dx4, y4 + dy4, step, max_x4, max_y4, eob > 0);
  if (eob == 0) return false;
  add_inverse_transform(dsp, pb, e.x, e.y, tx, type, lossless, eob, dq, scan, 8);
  return true;
}

bool code_residual(frame_work &w, block_info &b, int mi_row, int mi_col, int *rate, unsigned planes) {
  if (rate) *rate = 0;
  bool any = false;
  for (int plane = 0; plane < 3; ++plane) {
    const plane_layout l = layout_of(w, b, plane, mi_row, mi_col);
    const int x4 = l.x4, y4 = l.y4, max_x4 = l.max_x4, max_y4 = l.max_y4, step = l.step, n = l.n;
    for (int dy4 = 0; dy4 < l.area.h4; dy4 += step) {
      for (int dx4 = 0; dx4 < l.area.w4; dx4 += step) {
        if (x4 + dx4 >= max_x4 || y4 + dy4 >= max_y4) continue;
        if (b.is_inter && !(planes & (1u << plane))) {
          int32_t *levels = w.coeffs[plane].data() + static_cast<ptrdiff_t>((y4 + dy4) * 4) * w.coeff_stride[plane] + (x4 + dx4) * 4;
          for (int r = 0; r < n; ++r) std::fill_n(levels + static_cast<ptrdiff_t>(r) * w.coeff_stride[plane], n, 0);
          record_context(w, plane, x4 + dx4, y4 + dy4, step, max_x4, max_y4, false);
          continue;
        }
        any |= code_transform_block(w, b, mi_row, mi_col, plane, dx4, dy4, rate);
      }
    }
  }
  return any;
}

void clear_token_contexts(frame_work &w, int mi_row, int mi_col, int bsize) {
  for (int plane = 0; plane < 3; ++plane) {
    const int ss = plane ? 1 : 0;
    const int x4 = (mi_col * 2) >> ss, y4 = (mi_row * 2) >> ss;
    const int w4 = std::max(1, (2 * num_8x8_blocks_wide_lookup[bsize]) >> ss);
    const int h4 = std::max(1, (2 * num_8x8_blocks_high_lookup[bsize]) >> ss);
    const int max_x4 = std::min(x4 + w4, (w.mi_cols * 2) >> ss), max_y4 = std::min(y4 + h4, (w.mi_rows * 2) >> ss);
    const int stride = w.coeff_stride[plane] / 4;
    for (int y = y4; y < max_y4; ++y)
      for (int x = x4; x < max_x4; ++x) w.nonzero[plane][static_cast<size_t>(y) * stride + x] = 0;
  }
}

bool below_static_threshold(const frame_work &w, int64_t sse, int bsize) {
  const uint32_t threshold = w.s->settings.static_threshold;
  if (threshold == 0 || w.h.lossless()) return false;
  const int64_t area = 64 * num_8x8_blocks_wide_lookup[bsize] * num_8x8_blocks_high_lookup[bsize];
  return sse * 256 < static_cast<int64_t>(threshold) * area;
}

int64_t block_sse(const frame_work &w, int mi_row, int mi_col, int bsize) {
  int64_t sse = 0;
  for (int plane = 0; plane < 3; ++plane) {
    const int ss = plane ? 1 : 0;
    const int x0 = (mi_col * 8) >> ss, y0 = (mi_row * 8) >> ss;
    const int bw = (8 * num_8x8_blocks_wide_lookup[bsize]) >> ss, bh = (8 * num_8x8_blocks_high_lookup[bsize]) >> ss;
    const int w_end = std::min(x0 + bw, (w.mi_cols * 8) >> ss), h_end = std::min(y0 + bh, (w.mi_rows * 8) >> ss);
    const plane_buffer &a = w.s->source.planes[plane], &b = w.picture->planes[plane];
    const int index = dsp::vp9_metric_index(bw, bh);
    if (index >= 0 && w_end == x0 + bw && h_end == y0 + bh) {
      uint32_t block = 0;
      dsp::block_metrics_for_cpu().vp9_variance[index](a.row<uint8_t>(y0) + x0, static_cast<int>(a.stride),
                                                        b.row<uint8_t>(y0) + x0, static_cast<int>(b.stride), &block);
      sse += block;
      continue;
    }
    for (int y = y0; y < h_end; ++y) {
      const uint8_t *pa = a.row<uint8_t>(y), *pb = b.row<uint8_t>(y);
      for (int x = x0; x < w_end; ++x) sse += (pa[x] - pb[x]) * (pa[x] - pb[x]);
    }
  }
  return sse;
}

}  // namespace qel::vp9
