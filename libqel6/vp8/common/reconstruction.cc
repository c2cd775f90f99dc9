#include "libqel6/vp8/common/reconstruction.h"

#include <cstring>

#include "libqel6/dsp/vp8_dsp.h"
#include "libqel6/vp8/common/intra_predict.h"

namespace qel::vp8 {

namespace {

void add_chroma(const dsp::Vp8Dsp &d, const mb_residual &r, uint8_t *u, uint8_t *v, int stride) {
  for (int b = 0; b < 4; ++b) {
    int off = (b >> 1) * 4 * stride + (b & 1) * 4;
    add_block(d, r.coeffs[16 + b], r.eob[16 + b], u + off, stride);
    add_block(d, r.coeffs[20 + b], r.eob[20 + b], v + off, stride);
  }
}

// The 16 luma blocks' residual, a row of four blocks at once where none of
// them has AC coefficients (often the case, and the DC-only adds of a row
// cost little more than one).
void add_luma(const dsp::Vp8Dsp &d, const mb_residual &r, uint8_t *y, int stride) {
  for (int row = 0; row < 4; ++row) {
    const int b = 4 * row;
    uint8_t *dst = y + row * 4 * stride;
    if ((r.eob[b] | r.eob[b + 1] | r.eob[b + 2] | r.eob[b + 3]) <= 1) {
      const int16_t dc[4] = {r.coeffs[b][0], r.coeffs[b + 1][0], r.coeffs[b + 2][0],
                             r.coeffs[b + 3][0]};
      if (dc[0] | dc[1] | dc[2] | dc[3]) d.idct4x4_dc_add4(dc, dst, stride);
      continue;
    }
    for (int k = 0; k < 4; ++k) add_block(d, r.coeffs[b + k], r.eob[b + k], dst + 4 * k, stride);
  }
}

}  // namespace

namespace {

// An intra macroblock at y, u, v, whose edges lie around it as the
// predictors expect; mb_above_right: the four samples right of its above
// row that its right-column sub-blocks use.
void reconstruct_intra(const dsp::Vp8Dsp &d, const macroblock_info &mb, mb_residual *residual,
                       uint8_t *y, int ys, uint8_t *u, uint8_t *v, int uvs, bool have_above,
                       bool have_left, const uint8_t *mb_above_right) {
  if (mb.y_mode == b_pred) {
    // Each sub-block is predicted from its reconstructed neighbours, so
    // its residual goes in before the next one is predicted.
    for (int b = 0; b < 16; ++b) {
      uint8_t *dst = y + (b >> 2) * 4 * ys + (b & 3) * 4;
      const uint8_t *above_right = (b & 3) == 3 ? mb_above_right : dst - ys + 4;
      predict_sub_block(dst, ys, above_right, mb.b_modes[b]);
      if (residual) add_block(d, residual->coeffs[b], residual->eob[b], dst, ys);
    }
  } else {
    predict_luma16(y, ys, mb.y_mode, have_above, have_left);
    if (residual) add_luma(d, *residual, y, ys);
  }
  predict_chroma8(u, uvs, mb.uv_mode, have_above, have_left);
  predict_chroma8(v, uvs, mb.uv_mode, have_above, have_left);
  if (residual) add_chroma(d, *residual, u, v, uvs);
}

void invert_y2(const dsp::Vp8Dsp &d, const macroblock_info &mb, mb_residual *residual) {
  if (residual && has_y2(mb)) {
    int16_t dc[16];
    d.iwalsh4x4(residual->coeffs[y2_block], dc);
    for (int b = 0; b < 16; ++b) residual->coeffs[b][0] = dc[b];
  }
}

}  // namespace

void reconstruct_mb(const recon_frame_context &context, const macroblock_info &mb, int mb_row,
                    int mb_col, mb_residual *residual) {
  const dsp::Vp8Dsp &d = dsp::vp8_dsp();
  frame_buffer *frame = context.frame;
  const int ys = frame->y.stride, uvs = frame->u.stride;
  uint8_t *y = frame->y.row(mb_row * 16) + mb_col * 16;
  uint8_t *u = frame->u.row(mb_row * 8) + mb_col * 8;
  uint8_t *v = frame->v.row(mb_row * 8) + mb_col * 8;
  invert_y2(d, mb, residual);

  if (mb.ref_frame == intra_frame) {
    uint8_t scratch[4];
    const uint8_t *mb_above_right =
        mb.y_mode == b_pred ? above_right_for_mb(frame->y, mb_row, mb_col, frame->mb_cols, scratch)
                            : nullptr;
    reconstruct_intra(d, mb, residual, y, ys, u, v, uvs, mb_row > 0, mb_col > 0, mb_above_right);
    return;
  }
  predict_inter_mb(*context.refs[mb.ref_frame], mb, mb_row, mb_col, context.filter, frame);
  if (residual) {
    add_luma(d, *residual, y, ys);
    add_chroma(d, *residual, u, v, uvs);
  }
}

void reconstruct_mb_with_edges(const recon_frame_context &context, const macroblock_info &mb,
                               int mb_row, int mb_col, mb_residual *residual,
                               const intra_edges &above) {
  if (mb.ref_frame != intra_frame) {
    reconstruct_mb(context, mb, mb_row, mb_col, residual);
    return;
  }
  const dsp::Vp8Dsp &d = dsp::vp8_dsp();
  invert_y2(d, mb, residual);
  frame_buffer *frame = context.frame;
  const int ys = frame->y.stride, uvs = frame->u.stride;
  uint8_t *y = frame->y.row(mb_row * 16) + mb_col * 16;
  uint8_t *u = frame->u.row(mb_row * 8) + mb_col * 8;
  uint8_t *v = frame->v.row(mb_row * 8) + mb_col * 8;
  // The macroblock is predicted in a small buffer holding its edges: the
  // row above from `above`, the column to the left from the frame.
  constexpr int stride = 32;
  alignas(32) uint8_t luma[17 * stride], cu[9 * stride], cv[9 * stride];
  uint8_t *sy = luma + stride + 8, *su = cu + stride + 8, *sv = cv + stride + 8;
  std::memcpy(sy - stride - 1, above.y - 1, 21);
  std::memcpy(su - stride - 1, above.u - 1, 9);
  std::memcpy(sv - stride - 1, above.v - 1, 9);
  for (int r = 0; r < 16; ++r) sy[r * stride - 1] = y[r * ys - 1];
  for (int r = 0; r < 8; ++r) {
    su[r * stride - 1] = u[r * uvs - 1];
    sv[r * stride - 1] = v[r * uvs - 1];
  }
  reconstruct_intra(d, mb, residual, sy, stride, su, sv, stride, mb_row > 0, mb_col > 0,
                    sy - stride + 16);
  for (int r = 0; r < 16; ++r) std::memcpy(y + r * ys, sy + r * stride, 16);
  for (int r = 0; r < 8; ++r) {
    std::memcpy(u + r * uvs, su + r * stride, 8);
    std::memcpy(v + r * uvs, sv + r * stride, 8);
  }
}

}  // namespace qel::vp8
