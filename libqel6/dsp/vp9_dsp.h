// The VP9 signal-processing stages behind function tables: inverse
// transforms, intra predictors, sub-pixel (and scaled) inter prediction and
// the loop-filter edge kernels. One table per sample type: uint8_t samples
// for 8-bit pictures, uint16_t samples for 10- and 12-bit ones. The plain
// C++ reference fills the tables first; vector versions (SSE2, AVX2)
// replace entries when the running CPU has them and must give bit-identical
// results for every input.
//
// Strides are counted in samples (not bytes) and may be negative. Every
// entry touches only the samples its comment names, vector versions
// included, so callers need no extra margin. No pointer needs alignment.
// `bd` is the bit depth (8 for uint8_t tables; 8, 10 or 12 for uint16_t).
#ifndef QEL_DSP_VP9_DSP_H
#define QEL_DSP_VP9_DSP_H

#include <cstddef>
#include <cstdint>

#include "libqel6/util/cpu.h"

namespace qel::dsp {

// Transform sizes and types, numbered as the bitstream numbers them.
enum Vp9TxSize { kVp9Tx4x4 = 0, kVp9Tx8x8 = 1, kVp9Tx16x16 = 2, kVp9Tx32x32 = 3, kVp9TxSizes = 4 };
// The first word names the vertical (column) transform, the second the
// horizontal (row) one: ADST_DCT is ADST down the columns, DCT along rows.
enum Vp9TxType {
  kVp9DctDct = 0,
  kVp9AdstDct = 1,
  kVp9DctAdst = 2,
  kVp9AdstAdst = 3,
  kVp9TxTypes = 4
};

// Intra predictors: the ten prediction modes in their bitstream numbering,
// then the three DC variants for missing edges.
enum Vp9IntraPredictor {
  kVp9DcPred = 0,
  kVp9VPred = 1,
  kVp9HPred = 2,
  kVp9D45Pred = 3,
  kVp9D135Pred = 4,
  kVp9D117Pred = 5,
  kVp9D153Pred = 6,
  kVp9D207Pred = 7,
  kVp9D63Pred = 8,
  kVp9TmPred = 9,
  kVp9DcTopPred = 10,   // DC from the above row only (no left column)
  kVp9DcLeftPred = 11,  // DC from the left column only (no above row)
  kVp9Dc128Pred = 12,   // neither edge: every sample 1 << (bd - 1)
  kVp9IntraPredictors = 13
};

// Sub-pixel filter kinds in the bitstream's interpolation-filter numbering.
enum Vp9Filter {
  kVp9FilterRegular = 0,
  kVp9FilterSmooth = 1,
  kVp9FilterSharp = 2,
  kVp9FilterBilinear = 3,
  kVp9Filters = 4
};

enum Vp9ConvolveKind { kVp9ConvolvePut = 0, kVp9ConvolveAvg = 1, kVp9ConvolveKinds = 2 };

// Loop-filter widths: filter4 changes up to 2 samples either side of the
// edge, filter8 up to 3, filter16 up to 7.
enum Vp9LoopFilterWidth { kVp9Lf4 = 0, kVp9Lf8 = 1, kVp9Lf16 = 2, kVp9LfWidths = 3 };
// Edge direction: a horizontal edge (filtering down the columns across it)
// or a vertical edge (filtering along the rows across it).
enum Vp9EdgeDir { kVp9EdgeHorizontal = 0, kVp9EdgeVertical = 1, kVp9EdgeDirs = 2 };

// The largest scaled step (in sixteenths of a sample) the convolution takes.
inline constexpr int kVp9MaxConvolveStep = 80;
inline constexpr int kVp9MaxBlockSide = 64;

// Limits for one loop-filter level, at 8-bit scale (the kernels shift them
// by bd - 8 themselves).
struct Vp9LoopFilterLimits {
  int limit = 0;   // largest interior step |p3-p2|, |p2-p1|, ... that still filters
  int blimit = 0;  // largest |p0-q0| * 2 + |p1-q1| / 2 that still filters
  int thresh = 0;  // |p1-p0| or |q1-q0| above this is high edge variance
};

// The limits for a filter level (0..63) and sharpness (0..7).
Vp9LoopFilterLimits vp9_loop_filter_limits(int level, int sharpness);

template <typename Pixel>
struct Vp9DspTable {
  // Inverse transform of one square block of dequantised coefficients
  // (raster order: coeffs[row * n + col], n = 4 << tx_size), added to the
  // prediction in the n x n samples at dst and clipped to 0..(1 << bd) - 1.
  // `eob` is the number of coefficients, in scan order, up to and including
  // the last non-zero one (1 means only the DC may be non-zero); vector
  // versions may use it to skip work, the result is always that of the full
  // transform. coeffs is not changed.
  //
  // Arithmetic: a 1-D transform along every row (DCT, or ADST for
  // DCT_ADST and ADST_ADST), then along every column (ADST for ADST_DCT
  // and ADST_ADST); the column results are rounded by 4, 5, 6 and 6 bits
  // for 4x4, 8x8, 16x16 and 32x32 ((x + half) >> shift) and added to the
  // prediction. The 1-D transforms are the format's butterflies with the
  // 14-bit cosine and sine constants; every rotation is rounded by 14 bits
  // where the format rounds it. Products and sums are exact (64-bit); what
  // each butterfly stage stores, the row results, and the coefficients
  // themselves are wrapped to 16 bits for 8-bit pictures and to 32 bits for
  // deeper ones. Valid streams never reach the wrap (their values fit in
  // 8 + bd bits); it only makes corrupt input give defined results.
  using InvTxfmAddFn = void (*)(const int32_t *coeffs, Pixel *dst, ptrdiff_t stride, int eob,
                                int bd);
  InvTxfmAddFn inv_txfm_add[kVp9TxSizes][kVp9TxTypes];
  // The 4x4 Walsh-Hadamard transform of lossless blocks: rows (with the
  // input shifted right by 2 bits), then columns, no final rounding; the
  // same wrapping of stored values as above.
  InvTxfmAddFn iwht4x4_add;

  // Intra prediction of an n x n block (n = 4 << tx_size) into dst.
  // above[0 .. 2n-1] is the row above the block and its continuation to the
  // above-right, above[-1] the sample above-left, left[0 .. n-1] the column
  // to the left, top to bottom. The caller builds these arrays with the
  // format's rules for missing neighbours (replicated above-right, the
  // 1 << (bd - 1) - 1 and + 1 fill values, ...); the predictors use them
  // as given. Each predictor reads only what it needs: V and DC_TOP above[0
  // .. n-1]; H, DC_LEFT and D207 only left; DC both; D45 and D63 above[0 ..
  // 2n-1]; TM, D117, D135 and D153 above[-1 .. n-1] and left; DC_128
  // nothing. Writes exactly the n x n block.
  using IntraPredFn = void (*)(Pixel *dst, ptrdiff_t stride, const Pixel *above,
                               const Pixel *left, int bd);
  IntraPredFn intra_pred[kVp9TxSizes][kVp9IntraPredictors];

  // Inter prediction of a w x h block (each 1..64) with an 8-tap filter of
  // kind `filter`, from the reference samples around src.
  //
  // Output column c samples the reference at x = x_q4 + c * x_step_q4
  // sixteenths of a sample to the right of src (0 <= x_q4 < 16), row r at
  // y = y_q4 + r * y_step_q4 (0 <= y_q4 < 16); the steps are 16 for an
  // unscaled reference and 1..kVp9MaxConvolveStep for a scaled one. The
  // filter phase of a position is its fraction (pos & 15), its taps apply
  // to the samples at (pos >> 4) - 3 .. (pos >> 4) + 4.
  //
  // Two passes: horizontally over every reference row the vertical pass
  // needs (from row -3 to row ((y_q4 + (h - 1) * y_step_q4) >> 4) + 4), then
  // vertically over those results. Each output of each pass is
  // (sum of taps * samples + 64) >> 7 clipped to 0..(1 << bd) - 1. The
  // phase-0 kernel is the identity, so an all-integer pass may be skipped;
  // results are the same. The Avg kind then averages with what dst holds,
  // (dst + pred + 1) >> 1, for the second prediction of a compound block.
  //
  // Samples read: columns -3 .. ((x_q4 + (w - 1) * x_step_q4) >> 4) + 4 and
  // rows -3 .. ((y_q4 + (h - 1) * y_step_q4) >> 4) + 4 relative to src (the
  // caller provides those samples, extending the picture's edges as the
  // format does); with both steps 16, a whole-sample pass reads only the
  // block's own columns 0 .. w - 1 (x_q4 0) or rows 0 .. h - 1 (y_q4 0), so
  // a block copied from inside the picture needs no extended edges. dst
  // must not overlap them.
  using ConvolveFn = void (*)(const Pixel *src, ptrdiff_t src_stride, Pixel *dst,
                              ptrdiff_t dst_stride, int filter, int x_q4, int x_step_q4,
                              int y_q4, int y_step_q4, int w, int h, int bd);
  ConvolveFn convolve[kVp9ConvolveKinds];

  // Loop filter across one edge, `count` samples along it (a multiple of
  // 8, at most 64). s points at the first sample after the edge (q0). For a
  // horizontal edge the samples across it are s[-stride], s[-2 * stride]
  // ... (p0, p1, ...) and s[0], s[stride] ... (q0, q1, ...), successive
  // positions along it at s + 1, s + 2 ...; for a vertical edge they are
  // s[-1], s[-2] ... and s[0], s[1] ..., successive positions at s + stride.
  //
  // At each position, with the limits of `lim` shifted left by bd - 8:
  //   mask: |p0-q0| * 2 + |p1-q1| / 2 <= blimit and each of |p3-p2|,
  //         |p2-p1|, |p1-p0|, |q1-q0|, |q2-q1|, |q3-q2| <= limit;
  //         otherwise nothing changes there.
  //   hev:  |p1-p0| > thresh or |q1-q0| > thresh.
  //   flat (filter8 and filter16): each of |p1-p0|, |q1-q0|, |p2-p0|,
  //         |q2-q0|, |p3-p0|, |q3-q0| <= 1 << (bd - 8).
  //   flat2 (filter16): each of |p4..p7 - p0| and |q4..q7 - q0| <= 1 << (bd - 8).
  // filter16 with flat2 and flat applies the 15-tap smoothing to p6..q6;
  // otherwise filter8 and filter16 with flat apply the 7-tap smoothing to
  // p2..q2; otherwise all three apply filter4: with samples recentred by
  // 0x80 << (bd - 8) and c() clamping to the signed range of bd bits,
  //   a = c((hev ? c(p1 - q1) : 0) + 3 * (q0 - p0)),
  //   q0 -= c(a + 4) >> 3, p0 += c(a + 3) >> 3 (each clamped), and without
  //   hev p1 += u, q1 -= u (clamped) with u = ((c(a + 4) >> 3) + 1) >> 1.
  // Reads p3..q3 (filter16: p7..q7) at every position.
  using LoopFilterFn = void (*)(Pixel *s, ptrdiff_t stride, int count,
                                const Vp9LoopFilterLimits &lim, int bd);
  LoopFilterFn loop_filter[kVp9LfWidths][kVp9EdgeDirs];
};

struct Vp9Dsp {
  Vp9DspTable<uint8_t> low;    // 8-bit pictures
  Vp9DspTable<uint16_t> high;  // 10- and 12-bit pictures (any bd 8..12)
};

// The table for a sample type, for code templated on it.
template <typename Pixel>
const Vp9DspTable<Pixel> &vp9_table(const Vp9Dsp &dsp);
template <>
inline const Vp9DspTable<uint8_t> &vp9_table<uint8_t>(const Vp9Dsp &dsp) { return dsp.low; }
template <>
inline const Vp9DspTable<uint16_t> &vp9_table<uint16_t>(const Vp9Dsp &dsp) { return dsp.high; }

// The plain reference, always available.
const Vp9Dsp &vp9_dsp_reference();
// The tables for the running CPU: the reference with vector versions
// substituted where the CPU has the instructions (as lowered by QEL_CPU,
// see cpu.h). Filled once.
const Vp9Dsp &vp9_dsp();
// The tables with vector versions up to `level`, never above what the CPU
// has; for tests and benchmarks that compare the levels side by side.
Vp9Dsp vp9_dsp_for_level(CpuLevel level);

// The 8-tap kernels by filter kind and phase (sixteenths), each summing to 128.
extern const int16_t kVp9SubpelFilters[kVp9Filters][16][8];

}  // namespace qel::dsp

#endif  // QEL_DSP_VP9_DSP_H
