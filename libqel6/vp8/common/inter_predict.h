// Inter prediction of a macroblock from a reference frame: the luma and
// chroma vectors of its blocks, and the sub-sample interpolation of each
// block. A reference behaves as if its macroblock-aligned picture went on
// without end beyond every edge, repeating its outermost samples, so every
// vector, however far out it points, has a defined prediction.
#ifndef QEL_VP8_COMMON_INTER_PREDICT_H
#define QEL_VP8_COMMON_INTER_PREDICT_H

#include <cstdint>

#include "libqel6/vp8/common/frame_buffer.h"
#include "libqel6/vp8/common/macroblock_info.h"

namespace qel::vp8 {

// The interpolation a frame's version selects.
struct inter_filter {
  bool bilinear;         // versions 1..3; six-tap for version 0
  bool full_pixel_chroma;  // version 3: chroma vectors lose their fraction
};
inter_filter inter_filter_for_version(int version);

// The vector of chroma sub-block b (0..3, raster order of the 2x2 grid) of
// a SPLITMV macroblock: the rounded average of its four luma sub-blocks'
// vectors, in eighth chroma samples.
motion_vector split_chroma_mv(const macroblock_info &mb, int b, bool full_pixel);

// Predicts a w x h block (one of 16x16, 8x8, 8x4, 4x4) whose top-left
// sample is at (x, y) of `ref` displaced by (frac_x, frac_y) eighths of a
// sample, into dst.
void predict_inter_block(const plane_buffer &ref, int x, int y, int frac_x, int frac_y, int w,
                         int h, bool bilinear, uint8_t *dst, int dst_stride);

// Predicts macroblock (mb_row, mb_col) of an inter macroblock `mb` from
// `ref` into the same position of `dst`.
void predict_inter_mb(const frame_buffer &ref, const macroblock_info &mb, int mb_row, int mb_col,
                      inter_filter filter, frame_buffer *dst);

}  // namespace qel::vp8

#endif  // QEL_VP8_COMMON_INTER_PREDICT_H
