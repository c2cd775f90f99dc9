// Dequantisation factors of a macroblock, from the frame's quantizer
// indices and its segment.
#ifndef QEL_VP8_COMMON_QUANT_H
#define QEL_VP8_COMMON_QUANT_H

#include <cstdint>

#include "libqel6/vp8/common/frame_header.h"

namespace qel::vp8 {

struct dequant_factors {
  int16_t y_dc, y_ac;    // luma
  int16_t y2_dc, y2_ac;  // second-order block
  int16_t uv_dc, uv_ac;  // chroma
};

// The base quantizer index of a segment: the segment's value when the
// frame's segmentation gives absolute values, the frame's luma AC index
// plus the segment's value when it gives deltas, the frame's index without
// segmentation. Not yet limited to 0..127: each factor's index (base plus
// that factor's delta) is limited on its own.
int segment_qindex(const frame_header &header, int segment_id);

// The six factors for a base index (each index limited to 0..127; Y2 DC
// doubled, Y2 AC scaled by 155/100 and at least 8, chroma DC at most 132).
dequant_factors dequant_factors_for(const frame_header &header, int base_qindex);

}  // namespace qel::vp8

#endif  // QEL_VP8_COMMON_QUANT_H
