// Small SSE2 helpers shared by the VP8 vector files: loads and stores of
// exactly as many bytes as the routines may touch, never more. Everything
// here is static: the AVX2 files include it too, and a shared inline
// definition could let the linker hand AVX-encoded code to the SSE2 path.
#ifndef QEL_DSP_VP8_SIMD_SSE2_H
#define QEL_DSP_VP8_SIMD_SSE2_H

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

namespace qel::dsp::simd {

static inline __m128i load4(const uint8_t *p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}
static inline void store4(uint8_t *p, __m128i v) {
  const int32_t x = _mm_cvtsi128_si32(v);
  std::memcpy(p, &x, 4);
}
static inline __m128i load8(const uint8_t *p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)); }
static inline void store8(uint8_t *p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i *>(p), v); }
static inline __m128i load16(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
static inline void store16(uint8_t *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }

// Bytes p[0 .. N-1] in the low N bytes (the rest zero), for 8 < N <= 16,
// from two overlapping 8-byte loads; the overlap holds equal bytes, so
// or-ing the two is exact.
template <int N>
static inline __m128i load_exact(const uint8_t *p) {
  static_assert(N > 8 && N <= 16, "two 8-byte loads");
  return _mm_or_si128(load8(p), _mm_slli_si128(load8(p + N - 8), N - 8));
}

}  // namespace qel::dsp::simd

#endif  // QEL_DSP_VP8_SIMD_SSE2_H
