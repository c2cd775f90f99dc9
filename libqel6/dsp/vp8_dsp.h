// The VP8 signal-processing stages behind one function table: inverse
// transforms, sub-pixel interpolation and loop filters. The plain C++
// reference fills the table first; vector versions (SSE2, AVX2) replace
// entries when the running CPU has them, and must give bit-identical
// results. All samples are 8-bit; strides are in bytes and may be negative.
//
// Every entry touches only the samples its comment names; vector versions
// read and write exactly the same samples as the reference, no more, so
// callers need no extra margin for them. No pointer needs any alignment.
#ifndef QEL_DSP_VP8_DSP_H
#define QEL_DSP_VP8_DSP_H

#include <atomic>
#include <cstdint>

#include "libqel6/util/cpu.h"

namespace qel::dsp {

// Block sizes of the inter predictors, in this index order.
enum Vp8BlockSize { kVp8Block16x16 = 0, kVp8Block8x8 = 1, kVp8Block8x4 = 2, kVp8Block4x4 = 3,
                    kVp8BlockSizes = 4 };

// Width and height of each block size (8x4 is 8 wide, 4 tall).
inline constexpr int kVp8BlockWidth[kVp8BlockSizes] = {16, 8, 8, 4};
inline constexpr int kVp8BlockHeight[kVp8BlockSizes] = {16, 8, 4, 4};

struct Vp8Dsp {
  // Inverse DCT of one 4x4 block of dequantised coefficients (raster
  // order, any int16 values), added to the prediction already in dst and
  // clamped to 0..255. Reads and writes the 4x4 samples at dst.
  //
  // Arithmetic, which bit exactness depends on: a vertical 1-D pass over
  // each column first, its results stored as int16 (wrapping, as only
  // absurd coefficients can overflow), then a horizontal 1-D pass over
  // each row computed in 32 bits and rounded with (x + 4) >> 3. The 1-D
  // pass multiplies by sqrt(2)cos(pi/8) as x + ((x * 20091) >> 16) and by
  // sqrt(2)sin(pi/8) as (x * 35468) >> 16, shifts arithmetic (flooring).
  // Each residue is added to its prediction sample in 32 bits and clamped.
  void (*idct4x4_add)(const int16_t coeffs[16], uint8_t *dst, int stride);
  // The same for a block whose only non-zero coefficient is the DC: adds
  // (dc + 4) >> 3 to each of the 16 samples and clamps. Gives exactly what
  // idct4x4_add gives for that block, for every int16 dc.
  void (*idct4x4_dc_add)(int16_t dc, uint8_t *dst, int stride);
  // idct4x4_dc_add of four blocks side by side (a row of luma sub-blocks):
  // dc[k] for the block at dst + 4k. Reads and writes the 16x4 samples at
  // dst; a zero dc leaves its block as it is, as the single form does.
  void (*idct4x4_dc_add4)(const int16_t dc[4], uint8_t *dst, int stride);
  // Inverse Walsh-Hadamard transform of the second-order block: the 16
  // outputs are the DC coefficients of the 16 luma blocks in raster order.
  // Vertical pass first (stored as int16, wrapping), then horizontal with
  // (x + 3) >> 3 rounding. in and out may not overlap.
  void (*iwalsh4x4)(const int16_t in[16], int16_t out[16]);

  // Inter prediction of a W x H block (see kVp8BlockWidth/Height) at
  // one-eighth-sample offsets mx, my (0..7, counted in eighths; luma
  // motion vectors are in quarter samples, so the caller passes (mv & 7)
  // after doubling for luma or uses chroma's eighths directly). src points
  // at the full-sample position of the block's top-left sample; dst gets
  // W x H samples and must not overlap the samples read.
  //
  // Six-tap: a horizontal pass first, then a vertical pass over its
  // results. Each output of each pass is (sum of taps * samples + 64) >> 7
  // clamped to 0..255, so the intermediate rows are 8-bit. When my is not
  // zero the horizontal pass covers the 2 rows above the block, its H rows
  // and the 3 rows below (H + 5 rows) so the vertical pass has its taps.
  // A zero offset's filter is the exact identity (128 at the centre), so
  // that pass is skipped: mx == 0 filters vertically only, my == 0
  // horizontally only, both zero copy the block. Results equal those of
  // running both passes with the identity filter.
  //
  // Samples read: columns -2..W+2 when mx != 0, else 0..W-1; rows
  // -2..H+2 when my != 0, else 0..H-1 (relative to src). The odd offsets'
  // outer taps are zero but those samples still count as read.
  void (*sixtap[kVp8BlockSizes])(const uint8_t *src, int src_stride, int mx, int my,
                                 uint8_t *dst, int dst_stride);
  // The two passes of the 16-wide six-tap prediction on their own, over
  // any number of rows (1 or more), for callers that share a pass between
  // several predictions. Each output row is exactly that row of the
  // matching pass of sixtap[kVp8Block16x16]; the offset is 1..7. sixtap_h16
  // reads columns -2..18 of rows 0..rows-1; sixtap_v16 reads columns 0..15
  // of rows -2..rows+2.
  void (*sixtap_h16)(const uint8_t *src, int src_stride, int mx, uint8_t *dst, int dst_stride,
                     int rows);
  void (*sixtap_v16)(const uint8_t *src, int src_stride, int my, uint8_t *dst, int dst_stride,
                     int rows);
  // SADs of the 16x16 block `block` against vertical passes over the same
  // 16-wide rows at up to three offsets, measured as they are made (no
  // pass is stored): for k < count (1..3), my[k] (1..7) is the offset and
  // bit s of which[k] (1, 2 or 3) asks for sads[2 * k + s], the SAD against
  // rows s .. s + 15 of what sixtap_v16(src, src_stride, my[k], ..., 17)
  // gives (s = 1: the prediction one row lower). Nothing else of sads is
  // written. Reads columns 0..15 of rows -2..18 of src, and row 19 when
  // some which[k] has bit 1.
  void (*sixtap_v16_sads)(const uint8_t *src, int src_stride, const int *my, const int *which,
                          int count, const uint8_t *block, int block_stride, uint32_t *sads);
  // The six-tap 8x8 prediction of both chroma blocks of a macroblock with
  // the same offsets: exactly sixtap[kVp8Block8x8] at (src_u, dst_u) and at
  // (src_v, dst_v), each plane read and written as that entry does.
  void (*sixtap_uv8x8)(const uint8_t *src_u, const uint8_t *src_v, int src_stride, int mx, int my,
                       uint8_t *dst_u, uint8_t *dst_v, int dst_stride);
  // Bilinear: the same two-pass order and rounding with two taps,
  // (128 - 16 * offset) on the sample and 16 * offset on the next one; no
  // clamping is needed. Samples read: columns 0..W when mx != 0, else
  // 0..W-1; rows 0..H when my != 0, else 0..H-1.
  void (*bilinear[kVp8BlockSizes])(const uint8_t *src, int src_stride, int mx, int my,
                                   uint8_t *dst, int dst_stride);

  // Normal loop filter across one edge of `count` samples: 16 (luma) or 8
  // (chroma), no other value. `s` points at the first sample after the
  // edge (q0); for the _h forms the edge is horizontal (filtering down a
  // column, neighbours at multiples of stride, successive segments at
  // s + 1, s + 2 ...), for the _v forms vertical (neighbours at s[-1],
  // s[-2] ... in a row, successive segments at s + stride ...).
  //
  // Each segment across the edge is p3 p2 p1 p0 | q0 q1 q2 q3, with q0 at
  // the segment's position; all eight are read, and only a segment that
  // passes the filter test is changed. The limits, as the caller derives
  // them from the filter level and sharpness, are compared as follows
  // (each 0..255):
  //   edge:     the segment is filtered only if
  //             |p0 - q0| * 2 + |p1 - q1| / 2 <= edge   (integer halving)
  //   interior: ... and every one of |p3 - p2|, |p2 - p1|, |p1 - p0|,
  //             |q1 - q0|, |q2 - q1|, |q3 - q2| is <= interior
  //   hev:      the segment has high edge variance if
  //             |p1 - p0| > hev or |q1 - q0| > hev
  // The macroblock-edge filter changes p2..q2 (only p0 and q0 with high
  // edge variance); the inner-edge filter changes p1..q1 (only p0 and q0
  // with high edge variance).
  //
  // The arithmetic, on samples recentred to -128..127 (v - 128), with c()
  // clamping to that range and >> flooring:
  //   common adjustment: a = c(c(p1 - q1) + 3 * (q0 - p0)) with the outer
  //     taps, a = c(3 * (q0 - p0)) without; then q0 = c(q0 - f) and
  //     p0 = c(p0 + g) with f = c(a + 4) >> 3, g = c(a + 3) >> 3.
  //   high edge variance (both filters): the common adjustment with the
  //     outer taps, nothing else.
  //   macroblock edge otherwise: w = c(c(p1 - q1) + 3 * (q0 - p0)); the
  //     pairs p0/q0, p1/q1, p2/q2 move by c((27 * w + 63) >> 7),
  //     c((18 * w + 63) >> 7) and c((9 * w + 63) >> 7), added on the p side
  //     and subtracted on the q side, each result clamped by c().
  //   inner edge otherwise: the common adjustment without the outer taps,
  //     then q1 = c(q1 - u), p1 = c(p1 + u) with u = (f + 1) >> 1.
  void (*mb_edge_h)(uint8_t *s, int stride, int edge, int interior, int hev, int count);
  void (*mb_edge_v)(uint8_t *s, int stride, int edge, int interior, int hev, int count);
  void (*inner_edge_h)(uint8_t *s, int stride, int edge, int interior, int hev, int count);
  void (*inner_edge_v)(uint8_t *s, int stride, int edge, int interior, int hev, int count);
  // The same four filters on the chroma edge of one macroblock in both
  // planes at once: each gives exactly what the count-8 form gives at u and
  // then at v (same stride, same limits). The planes must not overlap
  // within the samples read.
  void (*mb_edge_h_uv)(uint8_t *u, uint8_t *v, int stride, int edge, int interior, int hev);
  void (*mb_edge_v_uv)(uint8_t *u, uint8_t *v, int stride, int edge, int interior, int hev);
  void (*inner_edge_h_uv)(uint8_t *u, uint8_t *v, int stride, int edge, int interior, int hev);
  void (*inner_edge_v_uv)(uint8_t *u, uint8_t *v, int stride, int edge, int interior, int hev);
  // The macroblock-edge filter of one macroblock in all three planes at
  // once: exactly mb_edge_v(y, ys, ..., 16) then mb_edge_v_uv(u, v, uvs,
  // ...) with the same limits (or the _h forms). The _v form reads and
  // writes back the 8 samples of every row across the edge (s[-4 .. 3]),
  // the unchanged outer ones too; the _h form writes only what may change.
  void (*mb_edge_v_yuv)(uint8_t *y, int ys, uint8_t *u, uint8_t *v, int uvs, int edge,
                        int interior, int hev);
  void (*mb_edge_h_yuv)(uint8_t *y, int ys, uint8_t *u, uint8_t *v, int uvs, int edge,
                        int interior, int hev);
  // The inner vertical edges of one macroblock in all three planes:
  // exactly inner_edge_v(y + 4 * k, ys, ..., 16) for k = 1, 2, 3 in that
  // order and inner_edge_v_uv(u + 4, v + 4, uvs, ...). Reads and writes
  // back the whole 16x16 luma block and the 8 samples of every chroma row
  // (u[0 .. 7]), the unchanged ones too.
  void (*inner_edges_v_yuv)(uint8_t *y, int ys, uint8_t *u, uint8_t *v, int uvs, int edge,
                            int interior, int hev);
  // Intra prediction of one 4x4 luma sub-block in place at dst, in sub-block
  // mode 0..9 (DC, TM, VE, HE, LD, RD, VR, VL, HD, HU: the format's order).
  // Reads the row above from the corner (dst[-stride - 1] .. dst[-stride +
  // 3]), the four samples at above_right and the column left of the block
  // (dst[-1], dst[stride - 1] ...); writes the 4x4 samples at dst.
  void (*intra4x4)(uint8_t *dst, int stride, const uint8_t *above_right, int mode);

  // Simple loop filter (luma only), 16 samples along the edge, same
  // geometry as above. Each segment is p1 p0 | q0 q1 (all four read); it is
  // filtered only if |p0 - q0| * 2 + |p1 - q1| / 2 <= edge (0..255), where
  // edge is the same macroblock-edge or subblock-edge limit the normal
  // filter gets, and then takes the common adjustment with the outer taps
  // (changing p0 and q0).
  void (*simple_h)(uint8_t *s, int stride, int edge);
  void (*simple_v)(uint8_t *s, int stride, int edge);
};

// The plain reference, always available.
const Vp8Dsp &vp8_dsp_reference();
namespace detail {
// The table for the running CPU once it is filled (null before), read
// inline: prediction asks for it for every block.
extern std::atomic<const Vp8Dsp *> vp8_dsp_for_cpu;
const Vp8Dsp &fill_vp8_dsp();
}  // namespace detail

// The table for the running CPU: the reference with vector versions
// substituted where the CPU has the instructions (as lowered by QEL_CPU,
// see cpu.h). Filled once.
inline const Vp8Dsp &vp8_dsp() {
  const Vp8Dsp *table = detail::vp8_dsp_for_cpu.load(std::memory_order_acquire);
  return table ? *table : detail::fill_vp8_dsp();
}
// The table with vector versions up to `level`, never above what the CPU
// has; for tests and benchmarks that compare the levels side by side.
Vp8Dsp vp8_dsp_for_level(CpuLevel level);

}  // namespace qel::dsp

#endif  // QEL_DSP_VP8_DSP_H
