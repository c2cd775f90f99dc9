// Interpolation filters of VP8 inter prediction, indexed by the offset in
// eighths of a sample; tap t weights the sample at t - 2 from the output
// position. Every row sums to 128 (7-bit precision). Shared by the plain
// and vector versions.
#ifndef QEL_DSP_VP8_SUBPIXEL_FILTERS_H
#define QEL_DSP_VP8_SUBPIXEL_FILTERS_H

#include <cstdint>

namespace qel::dsp {

// The odd offsets (used by chroma only) have zero outer taps.
inline constexpr int16_t kVp8SixtapFilters[8][6] = {
    {0, 0, 128, 0, 0, 0},     {0, -6, 123, 12, -1, 0}, {2, -11, 108, 36, -8, 1},
    {0, -9, 93, 50, -6, 0},   {3, -16, 77, 77, -16, 3}, {0, -6, 50, 93, -9, 0},
    {1, -8, 36, 108, -11, 2}, {0, -1, 12, 123, -6, 0}};

// Linear interpolation between the sample (tap 2) and the next (tap 3).
inline constexpr int16_t kVp8BilinearFilters[8][6] = {
    {0, 0, 128, 0, 0, 0}, {0, 0, 112, 16, 0, 0}, {0, 0, 96, 32, 0, 0}, {0, 0, 80, 48, 0, 0},
    {0, 0, 64, 64, 0, 0}, {0, 0, 48, 80, 0, 0},  {0, 0, 32, 96, 0, 0}, {0, 0, 16, 112, 0, 0}};

}  // namespace qel::dsp

#endif  // QEL_DSP_VP8_SUBPIXEL_FILTERS_H
