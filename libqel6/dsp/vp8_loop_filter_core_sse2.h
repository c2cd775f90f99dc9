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

#include <cstdint>
#include <cstring>

#include "libqel6/dsp/vp8_simd_sse2.h"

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

// The three macroblock-filter adjustments clamp((k * w + 63) >> 7) for
// k = 27, 18, 9, on signed bytes w, through 16-bit lanes.
struct MbWeights {
  __m128i a27, a18, a9;
};

static inline __m128i weighted_s8(__m128i w_lo, __m128i w_hi, int k) {
  const __m128i kk = _mm_set1_epi16(static_cast<short>(k));
  const __m128i r = _mm_set1_epi16(63);
  const __m128i lo = _mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(w_lo, kk), r), 7);
  const __m128i hi = _mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(w_hi, kk), r), 7);
  return _mm_packs_epi16(lo, hi);
}

static inline MbWeights mb_weights_sse2(__m128i w) {
  const __m128i z = _mm_setzero_si128();
  const __m128i w_lo = _mm_srai_epi16(_mm_unpacklo_epi8(z, w), 8);
  const __m128i w_hi = _mm_srai_epi16(_mm_unpackhi_epi8(z, w), 8);
  return {weighted_s8(w_lo, w_hi, 27), weighted_s8(w_lo, w_hi, 18), weighted_s8(w_lo, w_hi, 9)};
}

// `weigh` computes the MbWeights of a vector of w (mb_weights_sse2 or a
// wider equivalent).
template <typename Weigh>
static inline void mb_filter(Segments &s, int edge, int interior, int hev, Weigh weigh) {
  __m128i filter, high_variance;
  normal_masks(s, edge, interior, hev, filter, high_variance);
  __m128i p2 = to_signed(s.p2), p1 = to_signed(s.p1), p0 = to_signed(s.p0);
  __m128i q0 = to_signed(s.q0), q1 = to_signed(s.q1), q2 = to_signed(s.q2);
  // Both branches start from the same w; each lane takes one of them.
  const __m128i w = _mm_and_si128(base_adjust(p1, p0, q0, q1, _mm_set1_epi8(-1)), filter);
  apply_common_adjust(_mm_and_si128(w, high_variance), p0, q0);
  const MbWeights a = weigh(_mm_andnot_si128(high_variance, w));
  q0 = _mm_subs_epi8(q0, a.a27);
  p0 = _mm_adds_epi8(p0, a.a27);
  q1 = _mm_subs_epi8(q1, a.a18);
  p1 = _mm_adds_epi8(p1, a.a18);
  q2 = _mm_subs_epi8(q2, a.a9);
  p2 = _mm_adds_epi8(p2, a.a9);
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

// ---- Moving segments between memory and vectors. ----

static inline __m128i load_row(const uint8_t *p, int count) { return count == 16 ? load16(p) : load8(p); }
static inline void store_row(uint8_t *p, __m128i v, int count) {
  if (count == 16) {
    store16(p, v);
  } else {
    store8(p, v);
  }
}

static inline Segments load_across_rows(const uint8_t *s, int stride, int count) {
  return {load_row(s - 4 * stride, count), load_row(s - 3 * stride, count),
          load_row(s - 2 * stride, count), load_row(s - stride, count),
          load_row(s, count),              load_row(s + stride, count),
          load_row(s + 2 * stride, count), load_row(s + 3 * stride, count)};
}

// One row per position across a horizontal edge for both chroma planes: U's
// 8 segments in the low lanes, V's in the high ones.
static inline Segments load_across_rows_uv(const uint8_t *u, const uint8_t *v, int stride) {
  auto row = [&](int k) { return _mm_unpacklo_epi64(load8(u + k * stride), load8(v + k * stride)); };
  return {row(-4), row(-3), row(-2), row(-1), row(0), row(1), row(2), row(3)};
}
static inline void store_row_uv(uint8_t *u, uint8_t *v, int stride, int k, __m128i x) {
  store8(u + k * stride, x);
  store8(v + k * stride, _mm_unpackhi_epi64(x, x));
}

// Rows s[-4 .. 3] of 16 rows, transposed so that each vector holds one
// position across the edge. Rows 0..7 start at `top`, rows 8..15 at
// `bottom` (top + 8 * stride for one plane, the other plane for U and V).
static inline Segments load_across_columns16(const uint8_t *top, const uint8_t *bottom, int stride) {
  __m128i a[8];
  for (int i = 0; i < 8; ++i) {
    // Byte pairs of rows 2i and 2i + 1 for columns 0..7.
    const uint8_t *s = i < 4 ? top + 2 * i * stride : bottom + 2 * (i - 4) * stride;
    a[i] = _mm_unpacklo_epi8(load8(s - 4), load8(s + stride - 4));
  }
  __m128i b[8];
  for (int i = 0; i < 4; ++i) {
    b[2 * i] = _mm_unpacklo_epi16(a[2 * i], a[2 * i + 1]);      // rows 4i..4i+3, columns 0..3
    b[2 * i + 1] = _mm_unpackhi_epi16(a[2 * i], a[2 * i + 1]);  // columns 4..7
  }
  // Two columns of rows 0..7 (c0..c3) or rows 8..15 (c4..c7) each.
  const __m128i c0 = _mm_unpacklo_epi32(b[0], b[2]), c1 = _mm_unpackhi_epi32(b[0], b[2]);
  const __m128i c2 = _mm_unpacklo_epi32(b[1], b[3]), c3 = _mm_unpackhi_epi32(b[1], b[3]);
  const __m128i c4 = _mm_unpacklo_epi32(b[4], b[6]), c5 = _mm_unpackhi_epi32(b[4], b[6]);
  const __m128i c6 = _mm_unpacklo_epi32(b[5], b[7]), c7 = _mm_unpackhi_epi32(b[5], b[7]);
  return {_mm_unpacklo_epi64(c0, c4), _mm_unpackhi_epi64(c0, c4), _mm_unpacklo_epi64(c1, c5),
          _mm_unpackhi_epi64(c1, c5), _mm_unpacklo_epi64(c2, c6), _mm_unpackhi_epi64(c2, c6),
          _mm_unpacklo_epi64(c3, c7), _mm_unpackhi_epi64(c3, c7)};
}

// The same for 8 rows, in the low eight lanes (the high lanes hold copies
// of other positions, filtered but never stored).
static inline Segments load_across_columns8(const uint8_t *s, int stride) {
  auto pair = [&](int r) { return _mm_unpacklo_epi8(load8(s + r * stride - 4), load8(s + (r + 1) * stride - 4)); };
  const __m128i a0 = pair(0), a1 = pair(2), a2 = pair(4), a3 = pair(6);
  const __m128i b0 = _mm_unpacklo_epi16(a0, a1), b1 = _mm_unpackhi_epi16(a0, a1);  // rows 0-3
  const __m128i b2 = _mm_unpacklo_epi16(a2, a3), b3 = _mm_unpackhi_epi16(a2, a3);  // rows 4-7
  const __m128i c0 = _mm_unpacklo_epi32(b0, b2), c1 = _mm_unpackhi_epi32(b0, b2);
  const __m128i c2 = _mm_unpacklo_epi32(b1, b3), c3 = _mm_unpackhi_epi32(b1, b3);
  return {c0, _mm_unpackhi_epi64(c0, c0), c1, _mm_unpackhi_epi64(c1, c1),
          c2, _mm_unpackhi_epi64(c2, c2), c3, _mm_unpackhi_epi64(c3, c3)};
}

// Writes positions across the edge back into `rows` rows (8 or 16): v[0..3]
// as four bytes at s[offset .. offset + 3] of each row, and with six
// positions v[4..5] as the two bytes after them. Of 16 rows, rows 8..15
// start at `bottom`.
template <int N>
static inline void store_across_columns(uint8_t *s, uint8_t *bottom, int stride, int offset,
                                        const __m128i *v, int rows) {
  alignas(16) uint32_t four[16];
  alignas(16) uint16_t two[16];
  const __m128i a0 = _mm_unpacklo_epi8(v[0], v[1]), a2 = _mm_unpacklo_epi8(v[2], v[3]);
  _mm_store_si128(reinterpret_cast<__m128i *>(four), _mm_unpacklo_epi16(a0, a2));
  _mm_store_si128(reinterpret_cast<__m128i *>(four + 4), _mm_unpackhi_epi16(a0, a2));
  if (N == 6) _mm_store_si128(reinterpret_cast<__m128i *>(two), _mm_unpacklo_epi8(v[4], v[5]));
  if (rows == 16) {
    const __m128i a1 = _mm_unpackhi_epi8(v[0], v[1]), a3 = _mm_unpackhi_epi8(v[2], v[3]);
    _mm_store_si128(reinterpret_cast<__m128i *>(four + 8), _mm_unpacklo_epi16(a1, a3));
    _mm_store_si128(reinterpret_cast<__m128i *>(four + 12), _mm_unpackhi_epi16(a1, a3));
    if (N == 6) _mm_store_si128(reinterpret_cast<__m128i *>(two + 8), _mm_unpackhi_epi8(v[4], v[5]));
  }
  for (int r = 0; r < rows; ++r) {
    uint8_t *p = (r < 8 ? s + r * stride : bottom + (r - 8) * stride) + offset;
    std::memcpy(p, &four[r], 4);
    if (N == 6) std::memcpy(p + 4, &two[r], 2);
  }
}
template <int N>
static inline void store_across_columns(uint8_t *s, int stride, int offset, const __m128i *v, int rows) {
  store_across_columns<N>(s, s + 8 * stride, stride, offset, v, rows);
}

// ---- Whole entries, given the pieces a vector file chooses: `weigh` for
// the macroblock filter, `load_columns(s, stride, count)` for vertical edges.

template <typename Weigh>
static inline void mb_edge_h(uint8_t *s, int stride, int edge, int interior, int hev, int count, Weigh weigh) {
  Segments g = load_across_rows(s, stride, count);
  mb_filter(g, edge, interior, hev, weigh);
  store_row(s - 3 * stride, g.p2, count);
  store_row(s - 2 * stride, g.p1, count);
  store_row(s - stride, g.p0, count);
  store_row(s, g.q0, count);
  store_row(s + stride, g.q1, count);
  store_row(s + 2 * stride, g.q2, count);
}

static inline void inner_edge_h(uint8_t *s, int stride, int edge, int interior, int hev, int count) {
  Segments g = load_across_rows(s, stride, count);
  inner_filter(g, edge, interior, hev);
  store_row(s - 2 * stride, g.p1, count);
  store_row(s - stride, g.p0, count);
  store_row(s, g.q0, count);
  store_row(s + stride, g.q1, count);
}

template <typename LoadColumns, typename Weigh>
static inline void mb_edge_v(uint8_t *s, int stride, int edge, int interior, int hev, int count,
                             LoadColumns load_columns, Weigh weigh) {
  Segments g = load_columns(s, stride, count);
  mb_filter(g, edge, interior, hev, weigh);
  const __m128i changed[6] = {g.p2, g.p1, g.p0, g.q0, g.q1, g.q2};
  store_across_columns<6>(s, stride, -3, changed, count);
}

template <typename LoadColumns>
static inline void inner_edge_v(uint8_t *s, int stride, int edge, int interior, int hev, int count,
                                LoadColumns load_columns) {
  Segments g = load_columns(s, stride, count);
  inner_filter(g, edge, interior, hev);
  const __m128i changed[4] = {g.p1, g.p0, g.q0, g.q1};
  store_across_columns<4>(s, stride, -2, changed, count);
}

static inline Segments load_across_columns(const uint8_t *s, int stride, int count) {
  return count == 16 ? load_across_columns16(s, s + 8 * stride, stride) : load_across_columns8(s, stride);
}

// Both chroma planes' edges of a macroblock as one 16-segment edge;
// `load_columns16(top, bottom, stride)` transposes 16 rows.
template <typename Weigh>
static inline void mb_edge_h_uv(uint8_t *u, uint8_t *v, int stride, int edge, int interior, int hev,
                                Weigh weigh) {
  Segments g = load_across_rows_uv(u, v, stride);
  mb_filter(g, edge, interior, hev, weigh);
  store_row_uv(u, v, stride, -3, g.p2);
  store_row_uv(u, v, stride, -2, g.p1);
  store_row_uv(u, v, stride, -1, g.p0);
  store_row_uv(u, v, stride, 0, g.q0);
  store_row_uv(u, v, stride, 1, g.q1);
  store_row_uv(u, v, stride, 2, g.q2);
}

static inline void inner_edge_h_uv(uint8_t *u, uint8_t *v, int stride, int edge, int interior, int hev) {
  Segments g = load_across_rows_uv(u, v, stride);
  inner_filter(g, edge, interior, hev);
  store_row_uv(u, v, stride, -2, g.p1);
  store_row_uv(u, v, stride, -1, g.p0);
  store_row_uv(u, v, stride, 0, g.q0);
  store_row_uv(u, v, stride, 1, g.q1);
}

template <typename LoadColumns16, typename Weigh>
static inline void mb_edge_v_uv(uint8_t *u, uint8_t *v, int stride, int edge, int interior, int hev,
                                LoadColumns16 load_columns16, Weigh weigh) {
  Segments g = load_columns16(u, v, stride);
  mb_filter(g, edge, interior, hev, weigh);
  const __m128i changed[6] = {g.p2, g.p1, g.p0, g.q0, g.q1, g.q2};
  store_across_columns<6>(u, v, stride, -3, changed, 16);
}

template <typename LoadColumns16>
static inline void inner_edge_v_uv(uint8_t *u, uint8_t *v, int stride, int edge, int interior, int hev,
                                   LoadColumns16 load_columns16) {
  Segments g = load_columns16(u, v, stride);
  inner_filter(g, edge, interior, hev);
  const __m128i changed[4] = {g.p1, g.p0, g.q0, g.q1};
  store_across_columns<4>(u, v, stride, -2, changed, 16);
}

static inline void simple_h(uint8_t *s, int stride, int edge) {
  __m128i p0 = load16(s - stride), q0 = load16(s);
  simple_filter(load16(s - 2 * stride), p0, q0, load16(s + stride), edge);
  store16(s - stride, p0);
  store16(s, q0);
}

static inline void simple_v(uint8_t *s, int stride, int edge) {
  // Four samples per row: p1 p0 q0 q1.
  __m128i a[4];
  for (int i = 0; i < 4; ++i) {
    const uint8_t *r = s + 4 * i * stride - 2;
    const __m128i r01 = _mm_unpacklo_epi8(load4(r), load4(r + stride));
    const __m128i r23 = _mm_unpacklo_epi8(load4(r + 2 * stride), load4(r + 3 * stride));
    a[i] = _mm_unpacklo_epi16(r01, r23);  // positions 0..3 of rows 4i..4i+3, as 32-bit groups
  }
  const __m128i b0 = _mm_unpacklo_epi32(a[0], a[1]), b1 = _mm_unpackhi_epi32(a[0], a[1]);
  const __m128i b2 = _mm_unpacklo_epi32(a[2], a[3]), b3 = _mm_unpackhi_epi32(a[2], a[3]);
  __m128i p0 = _mm_unpackhi_epi64(b0, b2), q0 = _mm_unpacklo_epi64(b1, b3);
  simple_filter(_mm_unpacklo_epi64(b0, b2), p0, q0, _mm_unpackhi_epi64(b1, b3), edge);
  // Back to rows: the p0 q0 byte pair of each row.
  alignas(16) uint8_t pairs[32];
  store16(pairs, _mm_unpacklo_epi8(p0, q0));
  store16(pairs + 16, _mm_unpackhi_epi8(p0, q0));
  for (int r = 0; r < 16; ++r) std::memcpy(s + r * stride - 1, pairs + 2 * r, 2);
}

}  // namespace qel::dsp::simd

#endif  // QEL_DSP_VP8_LOOP_FILTER_CORE_SSE2_H
