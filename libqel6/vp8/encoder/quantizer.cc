#include "libqel6/vp8/encoder/quantizer.h"

#include <algorithm>
#include <cstdlib>

#include "libqel6/vp8/common/tables.h"

namespace qel::vp8 {

block_quantizer make_block_quantizer(int16_t dc_step, int16_t ac_step, quantizer_rounding r) {
  block_quantizer q;
  const int16_t steps[2] = {dc_step, ac_step};
  const int fractions[2] = {r.dc, r.ac};
  for (int i = 0; i < 2; ++i) {
    q.step[i] = steps[i];
    q.rounding[i] = static_cast<uint16_t>((steps[i] * fractions[i]) >> 7);
    q.reciprocal[i] = ((uint64_t{1} << 32) + steps[i] - 1) / steps[i];
    // l = ceil(log2(step)); multiplier = floor(2^16 * (2^l - step) / step) + 1.
    int l = 0;
    while ((1 << l) < steps[i]) ++l;
    q.multiplier[i] = static_cast<uint16_t>(((uint64_t{1} << 16) * ((uint64_t{1} << l) - steps[i])) / steps[i] + 1);
    q.shift[i] = static_cast<uint8_t>(l > 0 ? l - 1 : 0);
  }
  return q;
}

mb_quantizer make_mb_quantizer(const dequant_factors &f, quantizer_rounding luma,
                               quantizer_rounding y2, quantizer_rounding chroma) {
  mb_quantizer q;
  q.y = make_block_quantizer(f.y_dc, f.y_ac, luma);
  q.y2 = make_block_quantizer(f.y2_dc, f.y2_ac, y2);
  q.uv = make_block_quantizer(f.uv_dc, f.uv_ac, chroma);
  return q;
}

int quantize_block(const int16_t coeffs[16], const block_quantizer &q, int first,
                   int16_t levels[16], int16_t dequantized[16]) {
  int eob = 0;
  if (first > 0) levels[0] = dequantized[0] = 0;
  for (int pos = first; pos < 16; ++pos) {
    const int i = zigzag[pos];
    const int k = i == 0 ? 0 : 1;
    const int c = coeffs[i];
    // |c| is at most 32768 and the offset below one step, so the sum stays
    // under 2^16 where the reciprocal gives the exact quotient.
    const uint32_t magnitude = static_cast<uint32_t>(std::abs(c)) + q.rounding[k];
    int level = static_cast<int>((magnitude * q.reciprocal[k]) >> 32);
    level = std::min(level, max_quantized_magnitude);
    if (c < 0) level = -level;
    levels[i] = static_cast<int16_t>(level);
    dequantized[i] = static_cast<int16_t>(level * q.step[k]);
    if (level != 0) eob = pos + 1;
  }
  return eob;
}

void dequantize_block(const int16_t levels[16], const block_quantizer &q, int16_t out[16]) {
  for (int i = 0; i < 16; ++i) out[i] = static_cast<int16_t>(levels[i] * q.step[i == 0 ? 0 : 1]);
}

}  // namespace qel::vp8
