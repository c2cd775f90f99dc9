// Quantisation of transform coefficients with dead-zone rounding, and the
// matching dequantisation the decoder will apply.
//
// A coefficient c with step d becomes sign(c) * floor((|c| + r) / d), where
// the rounding offset r is a fraction of d below one half: values just above
// a multiple of d fall back to it, which costs a little distortion and saves
// many bits (most of all the isolated small coefficients that would cost a
// whole token each). The fraction is chosen per block type.
#ifndef QEL_VP8_ENCODER_QUANTIZER_H
#define QEL_VP8_ENCODER_QUANTIZER_H

#include <cstdint>

#include "libqel6/vp8/common/quant.h"

namespace qel::vp8 {

// The largest magnitude a token can carry (the last category's base plus
// its 11 extra bits).
inline constexpr int max_quantized_magnitude = 67 + 2047;

// Quantising one kind of block: index 0 is the DC coefficient, 1 every AC one.
struct block_quantizer {
  int16_t step[2];        // the dequantisation factor
  uint16_t rounding[2];   // added to |c| before dividing
  uint64_t reciprocal[2]; // ceil(2^32 / step): exact floor division for |c| + r < 2^16
  // The same division in 16-bit lanes, for vector versions: with
  // t = (n * multiplier) >> 16, floor(n / step) = (t + ((n - t) >> 1)) >> shift
  // for every n < 2^16 (steps of at least 2).
  uint16_t multiplier[2];
  uint8_t shift[2];
};

struct mb_quantizer {
  block_quantizer y;   // luma blocks (with or without a Y2 block)
  block_quantizer y2;  // second-order block
  block_quantizer uv;  // chroma blocks
};

// Rounding offsets as fractions of the step, in 1/128: smaller for inter
// macroblocks, whose residual is mostly noise around a good prediction,
// than for intra ones.
struct quantizer_rounding {
  int dc;
  int ac;
};
inline constexpr quantizer_rounding intra_rounding = {48, 44};
inline constexpr quantizer_rounding inter_rounding = {44, 40};

block_quantizer make_block_quantizer(int16_t dc_step, int16_t ac_step, quantizer_rounding r);
mb_quantizer make_mb_quantizer(const dequant_factors &factors, quantizer_rounding luma,
                               quantizer_rounding y2, quantizer_rounding chroma);

// Quantises the 16 coefficients of one block (raster order) from position
// `first` of the zigzag scan on (0, or 1 for luma blocks whose DC went to
// the Y2 block; the skipped DC is set to 0). Writes the quantised values to
// `levels` and the dequantised ones (what the decoder will reconstruct from)
// to `dequantized`, both in raster order. Returns the end of block: one past
// the last non-zero position in zigzag order, or 0 for an empty block (a
// block starting at 1 with nothing in it also gives 0).
int quantize_block(const int16_t coeffs[16], const block_quantizer &q, int first,
                   int16_t levels[16], int16_t dequantized[16]);

// Dequantises levels (raster order), as the decoder does: the product kept
// in 16 bits.
void dequantize_block(const int16_t levels[16], const block_quantizer &q, int16_t out[16]);

}  // namespace qel::vp8

#endif  // QEL_VP8_ENCODER_QUANTIZER_H
