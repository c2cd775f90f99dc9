// The VP8 signal-processing stages behind one function table: inverse
// transforms, sub-pixel interpolation and loop filters. The plain C++
// reference fills the table first; vector versions (SSE2, AVX2) replace
// entries when the running CPU has them, and must give bit-identical
// results. All samples are 8-bit; strides are in bytes and may be negative.
#ifndef QEL_DSP_VP8_DSP_H
#define QEL_DSP_VP8_DSP_H

#include <cstdint>

namespace qel::dsp {

// Block sizes of the inter predictors, in this index order.
enum Vp8BlockSize { kVp8Block16x16 = 0, kVp8Block8x8 = 1, kVp8Block8x4 = 2, kVp8Block4x4 = 3,
                    kVp8BlockSizes = 4 };

struct Vp8Dsp {
  // Inverse DCT of one 4x4 block of dequantised coefficients (raster
  // order), added to the prediction already in dst and clamped to 0..255.
  void (*idct4x4_add)(const int16_t coeffs[16], uint8_t *dst, int stride);
  // The same for a block whose only non-zero coefficient is the DC.
  void (*idct4x4_dc_add)(int16_t dc, uint8_t *dst, int stride);
  // Inverse Walsh-Hadamard transform of the second-order block: the 16
  // outputs are the DC coefficients of the 16 luma blocks in raster order.
  void (*iwalsh4x4)(const int16_t in[16], int16_t out[16]);

  // Inter prediction at one-eighth-sample offsets mx, my (0..7, counted in
  // eighths; luma motion vectors are in quarter samples, so the caller
  // passes (mv & 7) after doubling for luma or uses chroma's eighths
  // directly). src points at the full-sample position; the six-tap
  // filters read 2 samples before and 3 after it in each filtered
  // direction. A zero offset in one direction filters only the other.
  void (*sixtap[kVp8BlockSizes])(const uint8_t *src, int src_stride, int mx, int my,
                                 uint8_t *dst, int dst_stride);
  void (*bilinear[kVp8BlockSizes])(const uint8_t *src, int src_stride, int mx, int my,
                                   uint8_t *dst, int dst_stride);

  // Normal loop filter across one edge of `count` samples (16 luma, 8
  // chroma). `s` points at the first sample after the edge (q0); for the
  // _h forms the edge is horizontal (filtering down a column, neighbours
  // at multiples of stride), for the _v forms vertical (neighbours at
  // s[-1], s[-2] ... in a row). edge, interior and hev are the limits
  // derived from the filter level and sharpness.
  void (*mb_edge_h)(uint8_t *s, int stride, int edge, int interior, int hev, int count);
  void (*mb_edge_v)(uint8_t *s, int stride, int edge, int interior, int hev, int count);
  void (*inner_edge_h)(uint8_t *s, int stride, int edge, int interior, int hev, int count);
  void (*inner_edge_v)(uint8_t *s, int stride, int edge, int interior, int hev, int count);
  // Simple loop filter (luma only), 16 samples along the edge.
  void (*simple_h)(uint8_t *s, int stride, int edge);
  void (*simple_v)(uint8_t *s, int stride, int edge);
};

// The plain reference, always available.
const Vp8Dsp &vp8_dsp_reference();
// The table for the running CPU: the reference with vector versions
// substituted where the CPU has the instructions. Filled once.
const Vp8Dsp &vp8_dsp();

}  // namespace qel::dsp

#endif  // QEL_DSP_VP8_DSP_H
