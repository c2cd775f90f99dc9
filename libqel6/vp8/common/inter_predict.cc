#include "libqel6/vp8/common/inter_predict.h"

#include <algorithm>
#include <cstring>

#include "libqel6/dsp/vp8_dsp.h"
#include "libqel6/vp8/common/tables.h"

namespace qel::vp8 {

inter_filter inter_filter_for_version(int version) {
  return {version != 0, version == 3};
}

motion_vector split_chroma_mv(const macroblock_info &mb, int b, bool full_pixel) {
  int row = 0, col = 0;
  for (int k = 0; k < 4; ++k) {
    const motion_vector &v = mb.sub_mvs[chroma_mv_luma_blocks[b][k]];
    row += v.row;
    col += v.col;
  }
  // The average of the four quarter-sample luma vectors, rounded half away
  // from zero, is the chroma vector in eighths (chroma samples are twice
  // the size).
  auto average = [full_pixel](int s) {
    int v = s >= 0 ? (s + 2) >> 2 : -((-s + 2) >> 2);
    return static_cast<int16_t>(full_pixel ? (v & ~7) : v);
  };
  return {average(row), average(col)};
}

namespace {

int block_size_index(int w, int h) {
  if (w == 16) return dsp::kVp8Block16x16;
  if (w == 8) return h == 8 ? dsp::kVp8Block8x8 : dsp::kVp8Block8x4;
  return dsp::kVp8Block4x4;
}

// The filters read at most 2 samples before and 3 after the block in each
// direction.
constexpr int taps_before = 2;
constexpr int taps_after = 3;

}  // namespace

void predict_inter_block(const plane_buffer &ref, int x, int y, int frac_x, int frac_y, int w,
                         int h, bool bilinear, uint8_t *dst, int dst_stride) {
  const dsp::Vp8Dsp &d = dsp::vp8_dsp();
  const int size = block_size_index(w, h);
  auto predict = bilinear ? d.bilinear[size] : d.sixtap[size];
  const int b = ref.border;
  if (x - taps_before >= -b && y - taps_before >= -b && x + w + taps_after <= ref.width + b &&
      y + h + taps_after <= ref.height + b) {
    predict(ref.row(y) + x, ref.stride, frac_x, frac_y, dst, dst_stride);
    return;
  }
  // Out beyond the border: gather the samples the filters may read from
  // the picture with its coordinates limited to the picture, which is what
  // repeating the outermost samples without end gives.
  constexpr int span = 16 + taps_before + taps_after;
  uint8_t block[span * span];
  const int cols = w + taps_before + taps_after, rows = h + taps_before + taps_after;
  // Each row in three runs: the columns left of the picture (its first
  // sample repeated), those inside it, and those right of it.
  const int x0 = x - taps_before;
  const int left = std::clamp(-x0, 0, cols);
  const int inside_end = std::clamp(ref.width - x0, left, cols);
  for (int r = 0; r < rows; ++r) {
    const uint8_t *src = ref.row(std::clamp(y - taps_before + r, 0, ref.height - 1));
    uint8_t *out = block + r * span;
    std::memset(out, src[0], left);
    std::memcpy(out + left, src + x0 + left, inside_end - left);
    std::memset(out + inside_end, src[ref.width - 1], cols - inside_end);
  }
  predict(block + taps_before * span + taps_before, span, frac_x, frac_y, dst, dst_stride);
}

namespace {

// Luma vectors are in quarter samples: the whole part and the fraction in
// eighths. Chroma vectors are in eighths.
void predict_luma(const plane_buffer &ref, int x, int y, motion_vector v, int w, int h,
                  bool bilinear, uint8_t *dst, int stride) {
  predict_inter_block(ref, x + (v.col >> 2), y + (v.row >> 2), (v.col & 3) * 2, (v.row & 3) * 2, w,
                      h, bilinear, dst, stride);
}

void predict_chroma(const plane_buffer &ref, int x, int y, motion_vector v, int size,
                    bool bilinear, uint8_t *dst, int stride) {
  predict_inter_block(ref, x + (v.col >> 3), y + (v.row >> 3), v.col & 7, v.row & 7, size, size,
                      bilinear, dst, stride);
}

// Asks for the reference samples a macroblock `ahead` columns on will
// likely read, taking this one's vector as its guess: neighbouring vectors
// are mostly alike, and the many rows a prediction reads at once are more
// than the hardware prefetchers follow. Limited to the planes' borders.
constexpr int prefetch_ahead = 4;

void prefetch_reference(const frame_buffer &ref, int mb_row, int mb_col, motion_vector v) {
  auto rows = [](const plane_buffer &p, int x, int y, int count) {
    x = std::clamp(x, -p.border, p.width + p.border - 1);
    const int top = std::clamp(y, -p.border, p.height + p.border - count);
    for (int r = 0; r < count; ++r) __builtin_prefetch(p.row(top + r) + x);
  };
  const int col = mb_col + prefetch_ahead;
  rows(ref.y, col * 16 + (v.col >> 2) - taps_before, mb_row * 16 + (v.row >> 2) - taps_before,
       16 + taps_before + taps_after);
  const int cx = col * 8 + (v.col >> 3) - taps_before, cy = mb_row * 8 + (v.row >> 3) - taps_before;
  rows(ref.u, cx, cy, 8 + taps_before + taps_after);
  rows(ref.v, cx, cy, 8 + taps_before + taps_after);
}

}  // namespace

void predict_inter_mb(const frame_buffer &ref, const macroblock_info &mb, int mb_row, int mb_col,
                      inter_filter filter, frame_buffer *dst) {
  const int lx = mb_col * 16, ly = mb_row * 16, cx = mb_col * 8, cy = mb_row * 8;
  uint8_t *y_dst = dst->y.row(ly) + lx;
  uint8_t *u_dst = dst->u.row(cy) + cx;
  uint8_t *v_dst = dst->v.row(cy) + cx;
  const int ys = dst->y.stride, uvs = dst->u.stride;
  if (mb_col + prefetch_ahead < ref.mb_cols) prefetch_reference(ref, mb_row, mb_col, mb.mv);

  if (mb.y_mode != split_mv) {
    predict_luma(ref.y, lx, ly, mb.mv, 16, 16, filter.bilinear, y_dst, ys);
    motion_vector c = mb.mv;
    if (filter.full_pixel_chroma) {
      c.row = static_cast<int16_t>(c.row & ~7);
      c.col = static_cast<int16_t>(c.col & ~7);
    }
    // Both chroma blocks at once where the six-tap filter reads only
    // within the border (the planes share their geometry).
    const int x = cx + (c.col >> 3), y = cy + (c.row >> 3), b = ref.u.border;
    if (!filter.bilinear && x - taps_before >= -b && y - taps_before >= -b &&
        x + 8 + taps_after <= ref.u.width + b && y + 8 + taps_after <= ref.u.height + b) {
      const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(y) * ref.u.stride + x;
      dsp::vp8_dsp().sixtap_uv8x8(ref.u.origin + at, ref.v.origin + at, ref.u.stride, c.col & 7,
                                  c.row & 7, u_dst, v_dst, uvs);
      return;
    }
    predict_chroma(ref.u, cx, cy, c, 8, filter.bilinear, u_dst, uvs);
    predict_chroma(ref.v, cx, cy, c, 8, filter.bilinear, v_dst, uvs);
    return;
  }

  if (mb.partitioning == split_4x4) {
    for (int b = 0; b < 16; ++b) {
      int bx = (b & 3) * 4, by = (b >> 2) * 4;
      predict_luma(ref.y, lx + bx, ly + by, mb.sub_mvs[b], 4, 4, filter.bilinear,
                   y_dst + by * ys + bx, ys);
    }
  } else {
    // Each quarter of the macroblock has one vector in the coarser
    // partitionings.
    for (int q = 0; q < 4; ++q) {
      int bx = (q & 1) * 8, by = (q >> 1) * 8;
      predict_luma(ref.y, lx + bx, ly + by, mb.sub_mvs[(q >> 1) * 8 + (q & 1) * 2], 8, 8,
                   filter.bilinear, y_dst + by * ys + bx, ys);
    }
  }
  for (int b = 0; b < 4; ++b) {
    int bx = (b & 1) * 4, by = (b >> 1) * 4;
    motion_vector c = split_chroma_mv(mb, b, filter.full_pixel_chroma);
    predict_chroma(ref.u, cx + bx, cy + by, c, 4, filter.bilinear, u_dst + by * uvs + bx, uvs);
    predict_chroma(ref.v, cx + bx, cy + by, c, 4, filter.bilinear, v_dst + by * uvs + bx, uvs);
  }
}

}  // namespace qel::vp8
