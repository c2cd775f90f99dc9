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
using simd::load_across_rows;
using simd::Segments;
using simd::store16;
using simd::store4;
using simd::store_row;

void mb_edge_h_sse2(uint8_t *s, int stride, int edge, int interior, int hev, int count) {
  Segments g = load_across_rows(s, stride, count);
  simd::mb_filter(g, edge, interior, hev, simd::mb_weights_sse2);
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

Segments load_across_columns(const uint8_t *s, int stride, int count) {
  return count == 16 ? simd::load_across_columns16(s, stride) : simd::load_across_columns8(s, stride);
}

void mb_edge_v_sse2(uint8_t *s, int stride, int edge, int interior, int hev, int count) {
  Segments g = load_across_columns(s, stride, count);
  simd::mb_filter(g, edge, interior, hev, simd::mb_weights_sse2);
  const __m128i changed[6] = {g.p2, g.p1, g.p0, g.q0, g.q1, g.q2};
  simd::store_across_columns<6>(s, stride, -3, changed, count);
}

void inner_edge_v_sse2(uint8_t *s, int stride, int edge, int interior, int hev, int count) {
  Segments g = load_across_columns(s, stride, count);
  simd::inner_filter(g, edge, interior, hev);
  const __m128i changed[4] = {g.p1, g.p0, g.q0, g.q1};
  simd::store_across_columns<4>(s, stride, -2, changed, count);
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
