// The VP8 loop-filter arithmetic on 16 segments at once, one byte lane per
// segment, shared by the SSE2 and AVX2 files (each compiles its own static
// copy). Lanes whose segment fails the filter test get a zero adjustment,
// so every lane can be computed and written back.
//
// Samples are recentred to signed bytes (xor 0x80); the saturating signed
// byte operations are exactly the 8-bit clamps of the filter arithmetic.
// In particular clamp(f + 3 * d) is computed as three saturating additions
// of clamp(d): with d of one sign the running sum moves one way only, and
// when |d| > 127 both forms saturate.
#ifndef QEL_DSP_VP8_LOOP_FILTER_CORE_SSE2_H
#define QEL_DSP_VP8_LOOP_FILTER_CORE_SSE2_H

#include <emmintrin.h>

namespace qel::dsp::simd {

struct Segments {
  __m128i p3, p2, p1, p0, q0, q1, q2, q3;
};

static inline __m128i abs_diff(__m128i a, __m128i b) {
  return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
}

// 0xff where x <= limit (unsigned bytes).
static inline __m128i at_most(__m128i x, __m128i limit) {
  return _mm_cmpeq_epi8(_mm_subs_epu8(x, limit), _mm_setzero_si128());
}

// 0xff where |p0 - q0| * 2 + |p1 - q1| / 2 <= edge, for any edge 0..255.
// The sum can reach 637, beyond a byte, so the test is halved:
// 2a + x <= E holds exactly when a + ceil(x / 2) <= E / 2 for even E and
// a + floor(x / 2) <= (E - 1) / 2 for odd E. With E / 2 at most 127 a
// saturated byte sum can only fail the test, as the true sum would.
static inline __m128i edge_mask(__m128i p1, __m128i p0, __m128i q0, __m128i q1, int edge) {
  const __m128i low7 = _mm_set1_epi8(0x7f);
  const __m128i a = abs_diff(p0, q0);
  const __m128i x = _mm_and_si128(_mm_srli_epi16(abs_diff(p1, q1), 1), low7);
  const __m128i round = _mm_set1_epi8(static_cast<char>((edge & 1) ? 0 : 1));
  const __m128i half_x = _mm_and_si128(_mm_srli_epi16(_mm_add_epi8(x, round), 1), low7);
  return at_most(_mm_adds_epu8(a, half_x), _mm_set1_epi8(static_cast<char>(edge >> 1)));
}

static inline __m128i to_signed(__m128i v) { return _mm_xor_si128(v, _mm_set1_epi8(-128)); }

// Arithmetic shift right by 3 of signed bytes, through 16-bit lanes.
static inline __m128i shift_right3_s8(__m128i v) {
  const __m128i z = _mm_setzero_si128();
  const __m128i lo = _mm_srai_epi16(_mm_unpacklo_epi8(z, v), 11);
  const __m128i hi = _mm_srai_epi16(_mm_unpackhi_epi8(z, v), 11);
  return _mm_packs_epi16(lo, hi);
}

// clamp(clamp(p1 - q1) * outer + 3 * (q0 - p0)) on signed bytes, where
// `outer` selects per lane whether the outer taps count.
static inline __m128i base_adjust(__m128i p1, __m128i p0, __m128i q0, __m128i q1, __m128i outer) {
  const __m128i d = _mm_subs_epi8(q0, p0);
  __m128i f = _mm_and_si128(_mm_subs_epi8(p1, q1), outer);
  f = _mm_adds_epi8(f, d);
  f = _mm_adds_epi8(f, d);
  return _mm_adds_epi8(f, d);
}

// Moves p0 and q0 by the rounded eighths of a (signed bytes) and returns
// what was taken from q0.
static inline __m128i apply_common_adjust(__m128i a, __m128i &p0, __m128i &q0) {
  const __m128i taken = shift_right3_s8(_mm_adds_epi8(a, _mm_set1_epi8(4)));
  const __m128i given = shift_right3_s8(_mm_adds_epi8(a, _mm_set1_epi8(3)));
  q0 = _mm_subs_epi8(q0, taken);
  p0 = _mm_adds_epi8(p0, given);
  return taken;
}

// The test every normal-filter segment must pass, and high edge variance.
static inline void normal_masks(const Segments &s, int edge, int interior, int hev,
                                __m128i &filter, __m128i &high_variance) {
  const __m128i d_p1p0 = abs_diff(s.p1, s.p0);
  const __m128i d_q1q0 = abs_diff(s.q1, s.q0);
  __m128i m = _mm_max_epu8(abs_diff(s.p3, s.p2), abs_diff(s.p2, s.p1));
  m = _mm_max_epu8(m, _mm_max_epu8(d_p1p0, d_q1q0));
  m = _mm_max_epu8(m, _mm_max_epu8(abs_diff(s.q2, s.q1), abs_diff(s.q3, s.q2)));
  filter = _mm_and_si128(at_most(m, _mm_set1_epi8(static_cast<char>(interior))),
                         edge_mask(s.p1, s.p0, s.q0, s.q1, edge));
  const __m128i ones = _mm_set1_epi8(-1);
  high_variance = _mm_xor_si128(
      at_most(_mm_max_epu8(d_p1p0, d_q1q0), _mm_set1_epi8(static_cast<char>(hev))), ones);
}

// clamp((k * w + 63) >> 7) for signed bytes w, through 16-bit lanes.
static inline __m128i weighted_s8(__m128i w_lo, __m128i w_hi, int k) {
  const __m128i kk = _mm_set1_epi16(static_cast<short>(k));
  const __m128i r = _mm_set1_epi16(63);
  const __m128i lo = _mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(w_lo, kk), r), 7);
  const __m128i hi = _mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(w_hi, kk), r), 7);
  return _mm_packs_epi16(lo, hi);
}

static inline void mb_filter(Segments &s, int edge, int interior, int hev) {
  __m128i filter, high_variance;
  normal_masks(s, edge, interior, hev, filter, high_variance);
  __m128i p2 = to_signed(s.p2), p1 = to_signed(s.p1), p0 = to_signed(s.p0);
  __m128i q0 = to_signed(s.q0), q1 = to_signed(s.q1), q2 = to_signed(s.q2);
  // Both branches start from the same w; each lane takes one of them.
  const __m128i w = _mm_and_si128(base_adjust(p1, p0, q0, q1, _mm_set1_epi8(-1)), filter);
  apply_common_adjust(_mm_and_si128(w, high_variance), p0, q0);
  const __m128i wl = _mm_andnot_si128(high_variance, w);
  const __m128i z = _mm_setzero_si128();
  const __m128i w_lo = _mm_srai_epi16(_mm_unpacklo_epi8(z, wl), 8);
  const __m128i w_hi = _mm_srai_epi16(_mm_unpackhi_epi8(z, wl), 8);
  __m128i a = weighted_s8(w_lo, w_hi, 27);
  q0 = _mm_subs_epi8(q0, a);
  p0 = _mm_adds_epi8(p0, a);
  a = weighted_s8(w_lo, w_hi, 18);
  q1 = _mm_subs_epi8(q1, a);
  p1 = _mm_adds_epi8(p1, a);
  a = weighted_s8(w_lo, w_hi, 9);
  q2 = _mm_subs_epi8(q2, a);
  p2 = _mm_adds_epi8(p2, a);
  s.p2 = to_signed(p2);
  s.p1 = to_signed(p1);
  s.p0 = to_signed(p0);
  s.q0 = to_signed(q0);
  s.q1 = to_signed(q1);
  s.q2 = to_signed(q2);
}

static inline void inner_filter(Segments &s, int edge, int interior, int hev) {
  __m128i filter, high_variance;
  normal_masks(s, edge, interior, hev, filter, high_variance);
  __m128i p1 = to_signed(s.p1), p0 = to_signed(s.p0);
  __m128i q0 = to_signed(s.q0), q1 = to_signed(s.q1);
  const __m128i a = _mm_and_si128(base_adjust(p1, p0, q0, q1, high_variance), filter);
  const __m128i taken = apply_common_adjust(a, p0, q0);
  // (taken + 1) >> 1 on signed bytes: the unsigned average of the biased
  // value with 128 is ((taken + 1) >> 1) + 128.
  const __m128i bias = _mm_set1_epi8(-128);
  __m128i half = _mm_xor_si128(_mm_avg_epu8(_mm_xor_si128(taken, bias), bias), bias);
  half = _mm_andnot_si128(high_variance, half);
  q1 = _mm_subs_epi8(q1, half);
  p1 = _mm_adds_epi8(p1, half);
  s.p1 = to_signed(p1);
  s.p0 = to_signed(p0);
  s.q0 = to_signed(q0);
  s.q1 = to_signed(q1);
}

static inline void simple_filter(__m128i p1u, __m128i &p0u, __m128i &q0u, __m128i q1u, int edge) {
  const __m128i filter = edge_mask(p1u, p0u, q0u, q1u, edge);
  __m128i p0 = to_signed(p0u), q0 = to_signed(q0u);
  const __m128i a =
      _mm_and_si128(base_adjust(to_signed(p1u), p0, q0, to_signed(q1u), _mm_set1_epi8(-1)), filter);
  apply_common_adjust(a, p0, q0);
  p0u = to_signed(p0);
  q0u = to_signed(q0);
}

}  // namespace qel::dsp::simd

#endif  // QEL_DSP_VP8_LOOP_FILTER_CORE_SSE2_H
