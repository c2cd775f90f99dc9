// AVX2 versions of the VP8 loop filters. The filter arithmetic is the
// 16-lane byte code shared with SSE2 (an edge has at most 16 segments),
// built here with VEX encoding; what AVX2 adds is the macroblock filter's
// 16-bit weighting in one 256-bit vector and, for the 16 rows of a
// vertical luma edge (or the U and V edges of a macroblock together),
// transposes that handle rows 0..7 and 8..15 in the two lanes of each
// vector. Only the samples a filter may change are stored.
#include <immintrin.h>

#include "libqel6/dsp/vp8_dsp_init.h"
#include "libqel6/dsp/vp8_loop_filter_core_sse2.h"
#include "libqel6/dsp/vp8_simd_sse2.h"

namespace qel::dsp {
namespace {

using simd::load8;
using simd::MbWeights;
using simd::Segments;

MbWeights mb_weights_avx2(__m128i w) {
  const __m256i w16 = _mm256_cvtepi8_epi16(w);
  const __m256i r = _mm256_set1_epi16(63);
  auto weigh = [&](int k) {
    const __m256i v = _mm256_srai_epi16(_mm256_add_epi16(_mm256_mullo_epi16(w16, _mm256_set1_epi16(static_cast<short>(k))), r), 7);
    return _mm_packs_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  };
  return {weigh(27), weigh(18), weigh(9)};
}

inline __m256i two_lanes(__m128i lo, __m128i hi) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

// Sixteen rows s[-4 .. 3] transposed into one vector per position across
// the edge; rows r (from `top`) and r + 8 (from `bottom`) share a vector,
// one per lane.
Segments load_across_columns16(const uint8_t *top, const uint8_t *bottom, int stride) {
  auto rows = [&](int r) { return two_lanes(load8(top + r * stride - 4), load8(bottom + r * stride - 4)); };
  const __m256i a0 = _mm256_unpacklo_epi8(rows(0), rows(1));
  const __m256i a1 = _mm256_unpacklo_epi8(rows(2), rows(3));
  const __m256i a2 = _mm256_unpacklo_epi8(rows(4), rows(5));
  const __m256i a3 = _mm256_unpacklo_epi8(rows(6), rows(7));
  const __m256i b0 = _mm256_unpacklo_epi16(a0, a1), b1 = _mm256_unpackhi_epi16(a0, a1);  // rows 0-3
  const __m256i b2 = _mm256_unpacklo_epi16(a2, a3), b3 = _mm256_unpackhi_epi16(a2, a3);  // rows 4-7
  // Positions 2k and 2k + 1, rows 0..7 in the low lane and 8..15 in the
  // high one; reordered so each position's 16 rows fill one lane.
  auto split = [](__m256i c, __m128i &even, __m128i &odd) {
    const __m256i p = _mm256_permute4x64_epi64(c, 0xd8);
    even = _mm256_castsi256_si128(p);
    odd = _mm256_extracti128_si256(p, 1);
  };
  Segments g;
  split(_mm256_unpacklo_epi32(b0, b2), g.p3, g.p2);
  split(_mm256_unpackhi_epi32(b0, b2), g.p1, g.p0);
  split(_mm256_unpacklo_epi32(b1, b3), g.q0, g.q1);
  split(_mm256_unpackhi_epi32(b1, b3), g.q2, g.q3);
  return g;
}

// Sixteen rows take the two-lane transpose, eight the shared one.
Segments load_across_columns(const uint8_t *s, int stride, int count) {
  return count == 16 ? load_across_columns16(s, s + 8 * stride, stride) : simd::load_across_columns8(s, stride);
}

void mb_edge_h_avx2(uint8_t *s, int stride, int edge, int interior, int hev, int count) {
  simd::mb_edge_h(s, stride, edge, interior, hev, count, mb_weights_avx2);
}
void inner_edge_h_avx2(uint8_t *s, int stride, int edge, int interior, int hev, int count) {
  simd::inner_edge_h(s, stride, edge, interior, hev, count);
}
void mb_edge_v_avx2(uint8_t *s, int stride, int edge, int interior, int hev, int count) {
  simd::mb_edge_v(s, stride, edge, interior, hev, count, load_across_columns, mb_weights_avx2);
}
void inner_edge_v_avx2(uint8_t *s, int stride, int edge, int interior, int hev, int count) {
  simd::inner_edge_v(s, stride, edge, interior, hev, count, load_across_columns);
}
void mb_edge_h_uv_avx2(uint8_t *u, uint8_t *v, int stride, int edge, int interior, int hev) {
  simd::mb_edge_h_uv(u, v, stride, edge, interior, hev, mb_weights_avx2);
}
void inner_edge_h_uv_avx2(uint8_t *u, uint8_t *v, int stride, int edge, int interior, int hev) {
  simd::inner_edge_h_uv(u, v, stride, edge, interior, hev);
}
void mb_edge_v_uv_avx2(uint8_t *u, uint8_t *v, int stride, int edge, int interior, int hev) {
  simd::mb_edge_v_uv(u, v, stride, edge, interior, hev, load_across_columns16, mb_weights_avx2);
}
void inner_edge_v_uv_avx2(uint8_t *u, uint8_t *v, int stride, int edge, int interior, int hev) {
  simd::inner_edge_v_uv(u, v, stride, edge, interior, hev, load_across_columns16);
}
void simple_h_avx2(uint8_t *s, int stride, int edge) { simd::simple_h(s, stride, edge); }
void simple_v_avx2(uint8_t *s, int stride, int edge) { simd::simple_v(s, stride, edge); }

}  // namespace

void vp8_loop_filter_init_avx2(Vp8Dsp &dsp) {
  dsp.mb_edge_h = mb_edge_h_avx2;
  dsp.mb_edge_v = mb_edge_v_avx2;
  dsp.inner_edge_h = inner_edge_h_avx2;
  dsp.inner_edge_v = inner_edge_v_avx2;
  dsp.mb_edge_h_uv = mb_edge_h_uv_avx2;
  dsp.mb_edge_v_uv = mb_edge_v_uv_avx2;
  dsp.inner_edge_h_uv = inner_edge_h_uv_avx2;
  dsp.inner_edge_v_uv = inner_edge_v_uv_avx2;
  dsp.simple_h = simple_h_avx2;
  dsp.simple_v = simple_v_avx2;
}

}  // namespace qel::dsp
