// SSE2 versions of the VP8 loop filters. Horizontal edges load one row per
// sample position across the edge; vertical edges load each row's samples
// across the edge and transpose them, 16 (or 8) rows at a time. Only the
// samples a filter may change are stored back.
#include <emmintrin.h>

#include <cstring>

#include "libqel6/dsp/vp8_dsp_init.h"
#include "libqel6/dsp/vp8_loop_filter_core_sse2.h"
#include "libqel6/dsp/vp8_simd_sse2.h"

namespace qel::dsp {
namespace {

using simd::load16;
using simd::load4;
using simd::load8;
using simd::Segments;
using simd::store16;
using simd::store4;
using simd::store8;

inline __m128i load_row(const uint8_t *p, int count) { return count == 16 ? load16(p) : load8(p); }
inline void store_row(uint8_t *p, __m128i v, int count) {
  if (count == 16) {
    store16(p, v);
  } else {
    store8(p, v);
  }
}
inline void store2(uint8_t *p, __m128i v) {
  const uint16_t x = static_cast<uint16_t>(_mm_cvtsi128_si32(v));
  std::memcpy(p, &x, 2);
}

Segments load_across_rows(const uint8_t *s, int stride, int count) {
  return {load_row(s - 4 * stride, count), load_row(s - 3 * stride, count),
          load_row(s - 2 * stride, count), load_row(s - stride, count),
          load_row(s, count),              load_row(s + stride, count),
          load_row(s + 2 * stride, count), load_row(s + 3 * stride, count)};
}

// Rows s[-4 .. 3] of `count` rows, transposed so that each vector holds
// one position across the edge; rows past `count` read as zero.
Segments load_across_columns(const uint8_t *s, int stride, int count) {
  __m128i a[8];
  for (int i = 0; i < 8; ++i) {
    const int r = 2 * i;
    const __m128i r0 = r < count ? load8(s + r * stride - 4) : _mm_setzero_si128();
    const __m128i r1 = r + 1 < count ? load8(s + (r + 1) * stride - 4) : _mm_setzero_si128();
    a[i] = _mm_unpacklo_epi8(r0, r1);  // byte pairs of rows r, r+1 for columns 0..7
  }
  __m128i b[8];
  for (int i = 0; i < 4; ++i) {
    b[2 * i] = _mm_unpacklo_epi16(a[2 * i], a[2 * i + 1]);      // rows 4i..4i+3, columns 0..3
    b[2 * i + 1] = _mm_unpackhi_epi16(a[2 * i], a[2 * i + 1]);  // columns 4..7
  }
  // c[k]: columns 2k', 2k'+1 of rows 0..7 (k < 4) or rows 8..15 (k >= 4).
  const __m128i c0 = _mm_unpacklo_epi32(b[0], b[2]), c1 = _mm_unpackhi_epi32(b[0], b[2]);
  const __m128i c2 = _mm_unpacklo_epi32(b[1], b[3]), c3 = _mm_unpackhi_epi32(b[1], b[3]);
  const __m128i c4 = _mm_unpacklo_epi32(b[4], b[6]), c5 = _mm_unpackhi_epi32(b[4], b[6]);
  const __m128i c6 = _mm_unpacklo_epi32(b[5], b[7]), c7 = _mm_unpackhi_epi32(b[5], b[7]);
  return {_mm_unpacklo_epi64(c0, c4), _mm_unpackhi_epi64(c0, c4), _mm_unpacklo_epi64(c1, c5),
          _mm_unpackhi_epi64(c1, c5), _mm_unpacklo_epi64(c2, c6), _mm_unpackhi_epi64(c2, c6),
          _mm_unpacklo_epi64(c3, c7), _mm_unpackhi_epi64(c3, c7)};
}

// The inverse for columns: v[0..n-1] are positions across the edge; row r
// gets its n bytes in the low bytes of out[r].
template <int N>
void transpose_to_rows(const __m128i *v, __m128i out[16]) {
  const __m128i z = _mm_setzero_si128();
  __m128i c[8];
  for (int k = 0; k < 8; ++k) c[k] = k < N ? v[k] : z;
  const __m128i a0 = _mm_unpacklo_epi8(c[0], c[1]), a1 = _mm_unpackhi_epi8(c[0], c[1]);
  const __m128i a2 = _mm_unpacklo_epi8(c[2], c[3]), a3 = _mm_unpackhi_epi8(c[2], c[3]);
  const __m128i a4 = _mm_unpacklo_epi8(c[4], c[5]), a5 = _mm_unpackhi_epi8(c[4], c[5]);
  const __m128i a6 = _mm_unpacklo_epi8(c[6], c[7]), a7 = _mm_unpackhi_epi8(c[6], c[7]);
  // Four bytes (positions 0..3, then 4..7) per row.
  const __m128i b0 = _mm_unpacklo_epi16(a0, a2), b1 = _mm_unpackhi_epi16(a0, a2);  // rows 0-3, 4-7
  const __m128i b2 = _mm_unpacklo_epi16(a1, a3), b3 = _mm_unpackhi_epi16(a1, a3);  // rows 8-11, 12-15
  const __m128i b4 = _mm_unpacklo_epi16(a4, a6), b5 = _mm_unpackhi_epi16(a4, a6);
  const __m128i b6 = _mm_unpacklo_epi16(a5, a7), b7 = _mm_unpackhi_epi16(a5, a7);
  // Eight bytes per row, two rows per vector.
  const __m128i d[8] = {_mm_unpacklo_epi32(b0, b4), _mm_unpackhi_epi32(b0, b4),
                        _mm_unpacklo_epi32(b1, b5), _mm_unpackhi_epi32(b1, b5),
                        _mm_unpacklo_epi32(b2, b6), _mm_unpackhi_epi32(b2, b6),
                        _mm_unpacklo_epi32(b3, b7), _mm_unpackhi_epi32(b3, b7)};
  for (int i = 0; i < 8; ++i) {
    out[2 * i] = d[i];
    out[2 * i + 1] = _mm_srli_si128(d[i], 8);
  }
}

void mb_edge_h_sse2(uint8_t *s, int stride, int edge, int interior, int hev, int count) {
  Segments g = load_across_rows(s, stride, count);
  simd::mb_filter(g, edge, interior, hev);
  store_row(s - 3 * stride, g.p2, count);
  store_row(s - 2 * stride, g.p1, count);
  store_row(s - stride, g.p0, count);
  store_row(s, g.q0, count);
  store_row(s + stride, g.q1, count);
  store_row(s + 2 * stride, g.q2, count);
}

void inner_edge_h_sse2(uint8_t *s, int stride, int edge, int interior, int hev, int count) {
  Segments g = load_across_rows(s, stride, count);
  simd::inner_filter(g, edge, interior, hev);
  store_row(s - 2 * stride, g.p1, count);
  store_row(s - stride, g.p0, count);
  store_row(s, g.q0, count);
  store_row(s + stride, g.q1, count);
}

void mb_edge_v_sse2(uint8_t *s, int stride, int edge, int interior, int hev, int count) {
  Segments g = load_across_columns(s, stride, count);
  simd::mb_filter(g, edge, interior, hev);
  const __m128i changed[6] = {g.p2, g.p1, g.p0, g.q0, g.q1, g.q2};
  __m128i rows[16];
  transpose_to_rows<6>(changed, rows);
  for (int r = 0; r < count; ++r) {
    uint8_t *p = s + r * stride;
    store4(p - 3, rows[r]);
    store2(p + 1, _mm_srli_si128(rows[r], 4));
  }
}

void inner_edge_v_sse2(uint8_t *s, int stride, int edge, int interior, int hev, int count) {
  Segments g = load_across_columns(s, stride, count);
  simd::inner_filter(g, edge, interior, hev);
  const __m128i changed[4] = {g.p1, g.p0, g.q0, g.q1};
  __m128i rows[16];
  transpose_to_rows<4>(changed, rows);
  for (int r = 0; r < count; ++r) store4(s + r * stride - 2, rows[r]);
}

void simple_h_sse2(uint8_t *s, int stride, int edge) {
  __m128i p0 = load16(s - stride), q0 = load16(s);
  simd::simple_filter(load16(s - 2 * stride), p0, q0, load16(s + stride), edge);
  store16(s - stride, p0);
  store16(s, q0);
}

void simple_v_sse2(uint8_t *s, int stride, int edge) {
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
  const __m128i p1 = _mm_unpacklo_epi64(b0, b2), q1_hold = _mm_unpackhi_epi64(b1, b3);
  __m128i p0 = _mm_unpackhi_epi64(b0, b2), q0 = _mm_unpacklo_epi64(b1, b3);
  simd::simple_filter(p1, p0, q0, q1_hold, edge);
  // Back to rows: the p0 q0 byte pair of each row.
  alignas(16) uint8_t pairs[32];
  store16(pairs, _mm_unpacklo_epi8(p0, q0));
  store16(pairs + 16, _mm_unpackhi_epi8(p0, q0));
  for (int r = 0; r < 16; ++r) std::memcpy(s + r * stride - 1, pairs + 2 * r, 2);
}

}  // namespace

void vp8_loop_filter_init_sse2(Vp8Dsp &dsp) {
  dsp.mb_edge_h = mb_edge_h_sse2;
  dsp.mb_edge_v = mb_edge_v_sse2;
  dsp.inner_edge_h = inner_edge_h_sse2;
  dsp.inner_edge_v = inner_edge_v_sse2;
  dsp.simple_h = simple_h_sse2;
  dsp.simple_v = simple_v_sse2;
}

}  // namespace qel::dsp
