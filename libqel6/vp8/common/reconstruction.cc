#include "libqel6/vp8/common/reconstruction.h"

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

}  // namespace

void reconstruct_mb(const recon_frame_context &context, const macroblock_info &mb, int mb_row,
                    int mb_col, mb_residual *residual) {
  const dsp::Vp8Dsp &d = dsp::vp8_dsp();
  frame_buffer *frame = context.frame;
  const int ys = frame->y.stride, uvs = frame->u.stride;
  uint8_t *y = frame->y.row(mb_row * 16) + mb_col * 16;
  uint8_t *u = frame->u.row(mb_row * 8) + mb_col * 8;
  uint8_t *v = frame->v.row(mb_row * 8) + mb_col * 8;

  if (residual && has_y2(mb)) {
    int16_t dc[16];
    d.iwalsh4x4(residual->coeffs[y2_block], dc);
    for (int b = 0; b < 16; ++b) residual->coeffs[b][0] = dc[b];
  }

  if (mb.ref_frame == intra_frame) {
    const bool have_above = mb_row > 0, have_left = mb_col > 0;
    if (mb.y_mode == b_pred) {
      // Each sub-block is predicted from its reconstructed neighbours, so
      // its residual goes in before the next one is predicted.
      uint8_t scratch[4];
      const uint8_t *mb_above_right =
          above_right_for_mb(frame->y, mb_row, mb_col, frame->mb_cols, scratch);
      for (int b = 0; b < 16; ++b) {
        uint8_t *dst = y + (b >> 2) * 4 * ys + (b & 3) * 4;
        const uint8_t *above_right = (b & 3) == 3 ? mb_above_right : dst - ys + 4;
        predict_sub_block(dst, ys, above_right, mb.b_modes[b]);
        if (residual) add_block(d, residual->coeffs[b], residual->eob[b], dst, ys);
      }
    } else {
      predict_luma16(y, ys, mb.y_mode, have_above, have_left);
      if (residual)
        for (int b = 0; b < 16; ++b)
          add_block(d, residual->coeffs[b], residual->eob[b],
                    y + (b >> 2) * 4 * ys + (b & 3) * 4, ys);
    }
    predict_chroma8(u, uvs, mb.uv_mode, have_above, have_left);
    predict_chroma8(v, uvs, mb.uv_mode, have_above, have_left);
  } else {
    predict_inter_mb(*context.refs[mb.ref_frame], mb, mb_row, mb_col, context.filter, frame);
    if (residual)
      for (int b = 0; b < 16; ++b)
        add_block(d, residual->coeffs[b], residual->eob[b], y + (b >> 2) * 4 * ys + (b & 3) * 4,
                  ys);
  }
  if (residual) add_chroma(d, *residual, u, v, uvs);
}

}  // namespace qel::vp8
