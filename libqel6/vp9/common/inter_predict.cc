#include "libqel6/vp9/common/inter_predict.h"

#include <algorithm>

namespace qel::vp9 {

scale_factors make_scale_factors(int ref_width, int ref_height, int width, int height) {
  scale_factors s;
  s.x_scale_fp = static_cast<int>((static_cast<int64_t>(ref_width) << ref_scale_shift) / width);
  s.y_scale_fp = static_cast<int>((static_cast<int64_t>(ref_height) << ref_scale_shift) / height);
  s.x_step_q4 = static_cast<int>((16 * static_cast<int64_t>(s.x_scale_fp)) >> ref_scale_shift);
  s.y_step_q4 = static_cast<int>((16 * static_cast<int64_t>(s.y_scale_fp)) >> ref_scale_shift);
  return s;
}

namespace {

int scale_x(int v, const scale_factors &s) {
  return static_cast<int>((static_cast<int64_t>(v) * s.x_scale_fp) >> ref_scale_shift);
}
int scale_y(int v, const scale_factors &s) {
  return static_cast<int>((static_cast<int64_t>(v) * s.y_scale_fp) >> ref_scale_shift);
}

int round_q4(int v) { return (v < 0 ? v - 2 : v + 2) / 4; }
int round_q2(int v) { return (v < 0 ? v - 1 : v + 1) / 2; }

// The vector a chroma 4x4 block of a sub-8x8 block uses: the mean of the
// luma quarters it covers. With horizontal subsampling only, the second
// chroma block averages quarters 1 and 2 (as the format's reference
// decoder does), not 2 and 3.
motion_vector chroma_sub_mv(const block_info &b, int ref, int block, int ss_x, int ss_y) {
  auto mean2 = [&](int i, int j) {
    motion_vector v;
    v.row = static_cast<int16_t>(round_q2(b.mv[i][ref].row + b.mv[j][ref].row));
    v.col = static_cast<int16_t>(round_q2(b.mv[i][ref].col + b.mv[j][ref].col));
    return v;
  };
  if (!ss_x && !ss_y) return b.mv[block][ref];
  if (!ss_x) return mean2(block, block + 2);
  if (!ss_y) return mean2(block, block + 1);
  motion_vector v;
  int row = 0, col = 0;
  for (int i = 0; i < 4; ++i) {
    row += b.mv[i][ref].row;
    col += b.mv[i][ref].col;
  }
  v.row = static_cast<int16_t>(round_q4(row));
  v.col = static_cast<int16_t>(round_q4(col));
  return v;
}

template <typename Pixel>
void predict_one(const dsp::Vp9DspTable<Pixel> &dsp, const block_info &b,
                 const inter_block_position &pos, int plane, int ss_x, int ss_y, int block_w,
                 int block_h, int x, int y, int w, int h, motion_vector mv, const frame_buffer &ref,
                 const scale_factors &sf, int kind, frame_buffer *frame, inter_scratch *scratch) {
  const int bw8 = num_8x8_blocks_wide_lookup[b.size], bh8 = num_8x8_blocks_high_lookup[b.size];
  // The vector in sixteenths of the plane's samples, clamped so that it
  // points at most a little beyond where only border samples are read.
  const int to_left = -(pos.mi_col * 64), to_right = (pos.mi_cols - bw8 - pos.mi_col) * 64;
  const int to_top = -(pos.mi_row * 64), to_bottom = (pos.mi_rows - bh8 - pos.mi_row) * 64;
  const int spel_left = (interp_extend + block_w) << subpel_bits;
  const int spel_top = (interp_extend + block_h) << subpel_bits;
  int mv_col = mv.col * (1 << (1 - ss_x)), mv_row = mv.row * (1 << (1 - ss_y));
  mv_col = std::clamp(mv_col, to_left * (1 << (1 - ss_x)) - spel_left,
                      to_right * (1 << (1 - ss_x)) + spel_left - subpel_shifts);
  mv_row = std::clamp(mv_row, to_top * (1 << (1 - ss_y)) - spel_top,
                      to_bottom * (1 << (1 - ss_y)) + spel_top - subpel_shifts);

  const int x_start = (pos.mi_col * 8) >> ss_x, y_start = (pos.mi_row * 8) >> ss_y;
  int pos_x, pos_y;  // in sixteenths of the reference's samples
  if (!sf.scaled()) {
    pos_x = ((x_start + x) << subpel_bits) + mv_col;
    pos_y = ((y_start + y) << subpel_bits) + mv_row;
  } else {
    // The fraction the block's position adds is taken from its luma
    // position, as the format's reference decoder does.
    const int frac_x = scale_x((pos.mi_col * 8 + x) << subpel_bits, sf) & subpel_mask;
    const int frac_y = scale_y((pos.mi_row * 8 + y) << subpel_bits, sf) & subpel_mask;
    pos_x = (scale_x(x_start + x, sf) << subpel_bits) + scale_x(mv_col, sf) + frac_x;
    pos_y = (scale_y(y_start + y, sf) << subpel_bits) + scale_y(mv_row, sf) + frac_y;
  }
  const int x0 = pos_x >> subpel_bits, y0 = pos_y >> subpel_bits;
  const int fx = pos_x & subpel_mask, fy = pos_y & subpel_mask;
  const int xs = sf.x_step_q4, ys = sf.y_step_q4;
  // The reference samples the filters read: 3 before and 4 after the
  // positions, except along a whole-sample pass of an unscaled reference,
  // which copies (most vectors of still and panned pictures are whole, and
  // so blocks at the picture's edges mostly need no extended edges).
  const bool x_whole = !sf.scaled() && fx == 0, y_whole = !sf.scaled() && fy == 0;
  const int before_x = x_whole ? 0 : 3, before_y = y_whole ? 0 : 3;
  const int left = x0 - before_x, top = y0 - before_y;
  const int cols = x_whole ? w : ((fx + (w - 1) * xs) >> subpel_bits) + 8;
  const int rows = y_whole ? h : ((fy + (h - 1) * ys) >> subpel_bits) + 8;
  const plane_buffer &rp = ref.planes[plane];
  const Pixel *src;
  ptrdiff_t src_stride;
  if (left >= 0 && top >= 0 && left + cols <= rp.width && top + rows <= rp.height) {
    src = rp.row<Pixel>(top) + left;
    src_stride = rp.stride;
  } else {
    // Past the picture's edges the samples repeat its last row and column:
    // each row is its first sample repeated, the part inside the picture,
    // its last sample repeated.
    scratch->samples.resize(static_cast<size_t>(cols) * rows * sizeof(Pixel));
    Pixel *tmp = reinterpret_cast<Pixel *>(scratch->samples.data());
    const int before = std::clamp(-left, 0, cols);
    const int inside = std::clamp(rp.width - left, before, cols) - before;
    const int after = cols - before - inside;
    for (int r = 0; r < rows; ++r) {
      const Pixel *line = rp.row<Pixel>(std::clamp(top + r, 0, rp.height - 1));
      Pixel *out = tmp + static_cast<ptrdiff_t>(r) * cols;
      std::fill_n(out, before, line[0]);
      if (inside) std::copy_n(line + left + before, inside, out + before);
      std::fill_n(out + before + inside, after, line[rp.width - 1]);
    }
    src = tmp;
    src_stride = cols;
  }
  plane_buffer &dp = frame->planes[plane];
  Pixel *dst = dp.row<Pixel>(y_start + y) + x_start + x;
  dsp.convolve[kind](src + before_y * src_stride + before_x, src_stride, dst, dp.stride, b.interp_filter, fx, xs,
                     fy, ys, w, h, frame->bit_depth);
}

}  // namespace

template <typename Pixel>
void predict_inter(const dsp::Vp9DspTable<Pixel> &dsp, const block_info &b,
                   const inter_block_position &pos, const frame_buffer *const refs[2],
                   const scale_factors *const scales[2], frame_buffer *frame,
                   inter_scratch *scratch, int plane_count) {
  const int n8w = num_8x8_blocks_wide_lookup[b.size], n8h = num_8x8_blocks_high_lookup[b.size];
  for (int ref = 0; ref < 1 + b.is_compound(); ++ref) {
    const int kind = ref == 0 ? dsp::kVp9ConvolvePut : dsp::kVp9ConvolveAvg;
    for (int plane = 0; plane < plane_count; ++plane) {
      const int ss_x = plane ? frame->subsampling_x : 0, ss_y = plane ? frame->subsampling_y : 0;
      const int w4 = (n8w * 2) >> ss_x, h4 = (n8h * 2) >> ss_y;
      if (b.size < block_8x8) {
        int i = 0;
        for (int y = 0; y < h4; ++y)
          for (int x = 0; x < w4; ++x) {
            const motion_vector mv = chroma_sub_mv(b, ref, i++, ss_x, ss_y);
            predict_one(dsp, b, pos, plane, ss_x, ss_y, w4 * 4, h4 * 4, 4 * x, 4 * y, 4, 4, mv,
                        *refs[ref], *scales[ref], kind, frame, scratch);
          }
      } else {
        predict_one(dsp, b, pos, plane, ss_x, ss_y, w4 * 4, h4 * 4, 0, 0, w4 * 4, h4 * 4,
                    b.mv[3][ref], *refs[ref], *scales[ref], kind, frame, scratch);
      }
    }
  }
}

template void predict_inter<uint8_t>(const dsp::Vp9DspTable<uint8_t> &, const block_info &,
                                     const inter_block_position &, const frame_buffer *const[2],
                                     const scale_factors *const[2], frame_buffer *,
                                     inter_scratch *, int);
template void predict_inter<uint16_t>(const dsp::Vp9DspTable<uint16_t> &, const block_info &,
                                      const inter_block_position &, const frame_buffer *const[2],
                                      const scale_factors *const[2], frame_buffer *,
                                      inter_scratch *, int);

}  // namespace qel::vp9
