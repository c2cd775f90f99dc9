// SSE2 versions of the VP8 inverse DCT with prediction add.
//
// The column pass runs in 16-bit lanes: its results are stored as int16
// anyway, and wrapping addition agrees with that storage for every input.
// (x * 35468) >> 16 does not fit a signed 16-bit multiplier, so it is
// computed as ((x * (35468 - 65536)) >> 16) + x, which is the same floor.
// The row pass needs more than 16 bits before its final shift (a sum can
// reach about 2^17), so it widens to 32-bit lanes.
#include <emmintrin.h>

#include "libqel6/dsp/vp8_dsp_init.h"
#include "libqel6/dsp/vp8_idct_constants.h"
#include "libqel6/dsp/vp8_simd_sse2.h"

namespace qel::dsp {
namespace {

using simd::load16;
using simd::load4;
using simd::store16;
using simd::store4;

inline __m128i mul_sin16(__m128i x) {
  return _mm_add_epi16(_mm_mulhi_epi16(x, _mm_set1_epi16(kVp8SinPi8Sqrt2 - 65536)), x);
}
inline __m128i mul_cos_part16(__m128i x) {
  return _mm_mulhi_epi16(x, _mm_set1_epi16(kVp8CosPi8Sqrt2Minus1));
}

// Sign-extends the low or high four int16 lanes to int32.
inline __m128i widen_lo(__m128i x) { return _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16); }
inline __m128i widen_hi(__m128i x) { return _mm_srai_epi32(_mm_unpackhi_epi16(x, x), 16); }

// Transposes a 4x4 int16 block held as [row0 | row1], [row2 | row3] into
// [col0 | col1], [col2 | col3].
inline void transpose4x4(__m128i &r01, __m128i &r23) {
  const __m128i a = _mm_unpacklo_epi16(r01, r23);  // r0c0 r2c0 r0c1 r2c1 ...
  const __m128i b = _mm_unpackhi_epi16(r01, r23);  // r1c0 r3c0 r1c1 r3c1 ...
  r01 = _mm_unpacklo_epi16(a, b);
  r23 = _mm_unpackhi_epi16(a, b);
}

void idct4x4_add_sse2(const int16_t coeffs[16], uint8_t *dst, int stride) {
  const __m128i in01 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(coeffs));
  const __m128i in23 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(coeffs + 8));

  // Column pass, lanes are columns: rows 0 and 2 give a1, b1; rows 1 and 3
  // give c1, d1.
  const __m128i sum = _mm_add_epi16(in01, in23);                       // [x0+x2 | x1+x3]
  const __m128i dif = _mm_sub_epi16(in01, in23);                       // [x0-x2 | x1-x3]
  const __m128i ab = _mm_unpacklo_epi64(sum, dif);                     // [a1 | b1]
  const __m128i odd = _mm_unpackhi_epi64(in01, in23);                  // [x1 | x3]
  const __m128i s = mul_sin16(odd);                                    // [sin x1 | sin x3]
  const __m128i c = _mm_add_epi16(odd, mul_cos_part16(odd));           // [cos x1 | cos x3]
  const __m128i t1 = _mm_unpacklo_epi64(c, s);                         // [cos x1 | sin x1]
  const __m128i t2 = _mm_unpackhi_epi64(s, c);                         // [sin x3 | cos x3]
  const __m128i neg_hi = _mm_set_epi32(-1, -1, 0, 0);
  const __m128i dc = _mm_add_epi16(t1, _mm_sub_epi16(_mm_xor_si128(t2, neg_hi), neg_hi));  // [d1 | c1]
  __m128i r01 = _mm_add_epi16(ab, dc);                                 // [row0 | row1]
  __m128i r23 = _mm_shuffle_epi32(_mm_sub_epi16(ab, dc), 0x4e);        // [row2 | row3]

  // Row pass, lanes are rows.
  transpose4x4(r01, r23);                                              // [y0 | y1], [y2 | y3]
  const __m128i odd2 = _mm_unpackhi_epi64(r01, r23);                   // [y1 | y3]
  const __m128i s2 = mul_sin16(odd2);
  const __m128i m2 = mul_cos_part16(odd2);
  const __m128i y0 = widen_lo(r01), y1 = widen_hi(r01);
  const __m128i y2 = widen_lo(r23), y3 = widen_hi(r23);
  const __m128i a1 = _mm_add_epi32(y0, y2);
  const __m128i b1 = _mm_sub_epi32(y0, y2);
  const __m128i c1 = _mm_sub_epi32(_mm_sub_epi32(widen_lo(s2), y3), widen_hi(m2));
  const __m128i d1 = _mm_add_epi32(_mm_add_epi32(y1, widen_lo(m2)), widen_hi(s2));
  const __m128i four = _mm_set1_epi32(4);
  const __m128i o0 = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(a1, d1), four), 3);
  const __m128i o1 = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(b1, c1), four), 3);
  const __m128i o2 = _mm_srai_epi32(_mm_add_epi32(_mm_sub_epi32(b1, c1), four), 3);
  const __m128i o3 = _mm_srai_epi32(_mm_add_epi32(_mm_sub_epi32(a1, d1), four), 3);
  // The residues fit in int16, so the saturating pack is exact.
  __m128i res01 = _mm_packs_epi32(o0, o1);                             // [col0 | col1]
  __m128i res23 = _mm_packs_epi32(o2, o3);                             // [col2 | col3]
  transpose4x4(res01, res23);                                          // [row0 | row1], [row2 | row3]

  const __m128i z = _mm_setzero_si128();
  const __m128i p01 = _mm_unpacklo_epi8(_mm_unpacklo_epi32(load4(dst), load4(dst + stride)), z);
  const __m128i p23 =
      _mm_unpacklo_epi8(_mm_unpacklo_epi32(load4(dst + 2 * stride), load4(dst + 3 * stride)), z);
  // Prediction plus residue fits in int16; the unsigned pack clamps.
  const __m128i out = _mm_packus_epi16(_mm_add_epi16(p01, res01), _mm_add_epi16(p23, res23));
  store4(dst, out);
  store4(dst + stride, _mm_srli_si128(out, 4));
  store4(dst + 2 * stride, _mm_srli_si128(out, 8));
  store4(dst + 3 * stride, _mm_srli_si128(out, 12));
}

// Adding r and clamping is a saturating add of min(r, 255) or a saturating
// subtraction of min(-r, 255) on the bytes.
void idct4x4_dc_add_sse2(int16_t dc, uint8_t *dst, int stride) {
  const int r = (dc + 4) >> 3;
  const int magnitude = r < 0 ? (-r > 255 ? 255 : -r) : (r > 255 ? 255 : r);
  const __m128i m = _mm_set1_epi8(static_cast<char>(magnitude));
  const __m128i p = _mm_unpacklo_epi64(_mm_unpacklo_epi32(load4(dst), load4(dst + stride)),
                                       _mm_unpacklo_epi32(load4(dst + 2 * stride), load4(dst + 3 * stride)));
  const __m128i out = r < 0 ? _mm_subs_epu8(p, m) : _mm_adds_epu8(p, m);
  store4(dst, out);
  store4(dst + stride, _mm_srli_si128(out, 4));
  store4(dst + 2 * stride, _mm_srli_si128(out, 8));
  store4(dst + 3 * stride, _mm_srli_si128(out, 12));
}


// The four blocks' residues (dc + 4) >> 3 (worked out in 32 bits, as
// dc + 4 may not fit 16), each spread over its four columns, added to 16
// samples a row in 16 bits and clamped by the unsigned pack.
void idct4x4_dc_add4_sse2(const int16_t dc[4], uint8_t *dst, int stride) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i dc32 = _mm_srai_epi32(
      _mm_unpacklo_epi16(zero, _mm_loadl_epi64(reinterpret_cast<const __m128i *>(dc))), 16);
  const __m128i r32 = _mm_srai_epi32(_mm_add_epi32(dc32, _mm_set1_epi32(4)), 3);
  const __m128i r = _mm_packs_epi32(r32, r32);      // fits int16: -4096..4095
  const __m128i pairs = _mm_unpacklo_epi16(r, r);  // r0 r0 r1 r1 r2 r2 r3 r3
  const __m128i lo = _mm_unpacklo_epi32(pairs, pairs), hi = _mm_unpackhi_epi32(pairs, pairs);
  for (int i = 0; i < 4; ++i) {
    uint8_t *row = dst + i * stride;
    const __m128i p = load16(row);
    store16(row, _mm_packus_epi16(_mm_add_epi16(_mm_unpacklo_epi8(p, zero), lo),
                                  _mm_add_epi16(_mm_unpackhi_epi8(p, zero), hi)));
  }
}

// The inverse Walsh-Hadamard transform of the second-order block, laid out
// as the inverse DCT is: the column pass in wrapping 16-bit lanes (it
// stores int16), the row pass widened to 32 bits before its shift, on the
// transposed block, whose results fit int16 again.
void iwalsh4x4_sse2(const int16_t in[16], int16_t out[16]) {
  const __m128i r0 = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(in));
  const __m128i r1 = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(in + 4));
  const __m128i r2 = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(in + 8));
  const __m128i r3 = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(in + 12));
  const __m128i a1 = _mm_add_epi16(r0, r3), b1 = _mm_add_epi16(r1, r2);
  const __m128i c1 = _mm_sub_epi16(r1, r2), d1 = _mm_sub_epi16(r0, r3);
  const __m128i t0 = _mm_add_epi16(a1, b1), t1 = _mm_add_epi16(c1, d1);
  const __m128i t2 = _mm_sub_epi16(a1, b1), t3 = _mm_sub_epi16(d1, c1);
  // Columns of the intermediate block: lane i of column k is row i's k-th.
  const __m128i t01 = _mm_unpacklo_epi16(t0, t1), t23 = _mm_unpacklo_epi16(t2, t3);
  const __m128i lo = _mm_unpacklo_epi32(t01, t23), hi = _mm_unpackhi_epi32(t01, t23);
  const __m128i c0 = _mm_unpacklo_epi64(lo, lo), cc1 = _mm_unpackhi_epi64(lo, lo);
  const __m128i cc2 = _mm_unpacklo_epi64(hi, hi), cc3 = _mm_unpackhi_epi64(hi, hi);
  const __m128i x0 = widen_lo(c0), x1 = widen_lo(cc1), x2 = widen_lo(cc2), x3 = widen_lo(cc3);
  const __m128i e1 = _mm_add_epi32(x0, x3), f1 = _mm_add_epi32(x1, x2);
  const __m128i g1 = _mm_sub_epi32(x1, x2), h1 = _mm_sub_epi32(x0, x3);
  const __m128i three = _mm_set1_epi32(3);
  const __m128i o0 = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(e1, f1), three), 3);
  const __m128i o1 = _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(g1, h1), three), 3);
  const __m128i o2 = _mm_srai_epi32(_mm_add_epi32(_mm_sub_epi32(e1, f1), three), 3);
  const __m128i o3 = _mm_srai_epi32(_mm_add_epi32(_mm_sub_epi32(h1, g1), three), 3);
  // Back to rows: out[4i + k] is lane i of o_k.
  const __m128i p01 = _mm_packs_epi32(o0, o1), p23 = _mm_packs_epi32(o2, o3);
  const __m128i q0 = _mm_unpacklo_epi16(p01, _mm_unpackhi_epi64(p01, p01));
  const __m128i q1 = _mm_unpacklo_epi16(p23, _mm_unpackhi_epi64(p23, p23));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_unpacklo_epi32(q0, q1));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 8), _mm_unpackhi_epi32(q0, q1));
}

}  // namespace

void vp8_idct_init_sse2(Vp8Dsp &dsp) {
  dsp.idct4x4_add = idct4x4_add_sse2;
  dsp.idct4x4_dc_add = idct4x4_dc_add_sse2;
  dsp.idct4x4_dc_add4 = idct4x4_dc_add4_sse2;
  dsp.iwalsh4x4 = iwalsh4x4_sse2;
}

}  // namespace qel::dsp
