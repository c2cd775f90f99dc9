// Fixed-point multipliers of the VP8 inverse DCT, shared by the plain and
// vector versions.
#ifndef QEL_DSP_VP8_IDCT_CONSTANTS_H
#define QEL_DSP_VP8_IDCT_CONSTANTS_H

namespace qel::dsp {

// round((sqrt(2) * cos(pi / 8) - 1) * 65536) and round(sqrt(2) * sin(pi / 8) * 65536).
inline constexpr int kVp8CosPi8Sqrt2Minus1 = 20091;
inline constexpr int kVp8SinPi8Sqrt2 = 35468;

}  // namespace qel::dsp

#endif  // QEL_DSP_VP8_IDCT_CONSTANTS_H
