// Small integer helpers shared by the post-processing filters.
#ifndef QEL_POSTPROC_SAMPLE_MATH_H
#define QEL_POSTPROC_SAMPLE_MATH_H

#include <cstdint>

namespace qel::postproc {

inline uint8_t clamp_sample(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// a / n rounded to nearest, halves away from zero (n > 0). Symmetric in the
// sign of a, so a filter treats a rising and a falling edge alike and a
// mirrored picture gives the mirrored result.
inline int div_round(int a, int n) { return a >= 0 ? (a + n / 2) / n : -((-a + n / 2) / n); }

}  // namespace qel::postproc

#endif  // QEL_POSTPROC_SAMPLE_MATH_H
