// The VP9 loop-filter arithmetic over vectors of 16-bit lanes, one lane
// per position along the edge, for the SSE2 and AVX2 versions. O supplies
// the vector type V and its 16-bit lane operations (add, sub, max, min,
// gt, band, bandnot, bor, srai, srli, slli, set1, zero, abs), any(mask)
// and blend(mask, a, b) (a where the lane's mask is set, else b).
//
// All arithmetic fits 16 bits exactly at every bit depth up to 12: the
// differences and the filter4 terms stay within +-2^14 and are clamped as
// the reference clamps them; the smoothing sums (up to 16 samples of 12
// bits, below 2^16) are kept modulo 2^16 and shifted logically, which is
// exact because every running sum ends non-negative and below 2^16.
//
// Everything is in an unnamed namespace: each vector file that includes it
// gets its own copy, compiled for its own instruction set.
#ifndef QEL_DSP_VP9_LOOP_FILTER_SIMD_H
#define QEL_DSP_VP9_LOOP_FILTER_SIMD_H

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "libqel6/dsp/vp9_dsp.h"
#include "libqel6/dsp/vp9_simd_sse2.h"

namespace qel::dsp {
namespace {

template <class O, typename V = typename O::V>
inline V absdiff(V a, V b) { return O::abs(O::sub(a, b)); }
template <class O, typename V = typename O::V>
inline V select(V mask, V a, V b) {
  return O::blend(mask, a, b);
}

template <class O>
struct Params {
  using V = typename O::V;
  V limit, blimit, thresh, one, offset, lo, hi;
};

template <class O>
inline Params<O> make_params(const Vp9LoopFilterLimits &lim, int bd) {
  const int shift = bd - 8;
  return {O::set1(static_cast<int16_t>(lim.limit << shift)),
          O::set1(static_cast<int16_t>(lim.blimit << shift)),
          O::set1(static_cast<int16_t>(lim.thresh << shift)),
          O::set1(static_cast<int16_t>(1 << shift)),
          O::set1(static_cast<int16_t>(0x80 << shift)),
          O::set1(static_cast<int16_t>(-(1 << (bd - 1)))),
          O::set1(static_cast<int16_t>((1 << (bd - 1)) - 1))};
}

// The vectors a filter of width kWidth reads and writes: x[first_lane ..
// 15 - first_lane] (p7..q7 for the wide filter, p3..q3 for the others).
template <int kWidth>
inline constexpr int first_lane = kWidth == kVp9Lf16 ? 0 : 4;

// x[8 + i] is q_i, x[7 - i] is p_i (16 vectors, lanes = positions); the
// filter of width kWidth updates them in place, touching only its lanes.
// Always inlined: passed through memory to a call of its own, the vectors
// would be stored and reloaded around every edge.
template <class O, int kWidth, typename V = typename O::V>
[[gnu::always_inline]] inline void filter_lanes(V *x, const Params<O> &k) {
  constexpr int lo = first_lane<kWidth>, hi = 16 - lo;
  auto p = [&](int i) -> V & { return x[7 - i]; };
  auto q = [&](int i) -> V & { return x[8 + i]; };
  // mask: every interior step within limit and the edge within blimit.
  V m = O::max(absdiff<O>(p(3), p(2)), absdiff<O>(p(2), p(1)));
  const V dp1p0 = absdiff<O>(p(1), p(0)), dq1q0 = absdiff<O>(q(1), q(0));
  m = O::max(m, O::max(dp1p0, dq1q0));
  m = O::max(m, O::max(absdiff<O>(q(2), q(1)), absdiff<O>(q(3), q(2))));
  const V edge = O::add(O::add(absdiff<O>(p(0), q(0)), absdiff<O>(p(0), q(0))),
                                     O::srli(absdiff<O>(p(1), q(1)), 1));
  const V mask = O::bandnot(O::bor(O::gt(m, k.limit), O::gt(edge, k.blimit)),
                                        O::set1(-1));
  if (!O::any(mask)) return;

  // flat (within mask) and flat2 (within flat) first: where every filtered
  // lane is flat2, or flat without any flat2, the one smoothing that
  // applies is all there is to compute.
  V flat = O::zero(), flat2 = O::zero();
  if (kWidth != kVp9Lf4) {
    V f = O::max(O::max(dp1p0, dq1q0),
                              O::max(absdiff<O>(p(2), p(0)), absdiff<O>(q(2), q(0))));
    f = O::max(f, O::max(absdiff<O>(p(3), p(0)), absdiff<O>(q(3), q(0))));
    flat = O::band(O::gt(O::add(k.one, O::set1(1)), f), mask);
    if (kWidth == kVp9Lf16 && O::any(flat)) {
      V g = O::max(absdiff<O>(p(4), p(0)), absdiff<O>(q(4), q(0)));
      #pragma GCC unroll 16
      for (int i = 5; i < 8; ++i) g = O::max(g, O::max(absdiff<O>(p(i), p(0)), absdiff<O>(q(i), q(0))));
      flat2 = O::band(O::gt(O::add(k.one, O::set1(1)), g), flat);
    }
  }
  const bool any_flat = kWidth != kVp9Lf4 && O::any(flat);
  const bool any_flat2 = kWidth == kVp9Lf16 && any_flat && O::any(flat2);
  // Lanes of mask outside flat (outside flat2) exist.
  const bool some_not_flat = kWidth == kVp9Lf4 || O::any(O::bandnot(flat, mask));
  const bool some_not_flat2 = !any_flat2 || O::any(O::bandnot(flat2, mask));

  V r[16];
  #pragma GCC unroll 16
  for (int i = lo; i < hi; ++i) r[i] = x[i];
  // filter4 on the recentred samples, unless every lane it would change is
  // smoothed instead. Every later result is selected by a mask within
  // `mask`, so only the filter4 results need it.
  if (some_not_flat) {
    const V hev = O::bor(O::gt(dp1p0, k.thresh), O::gt(dq1q0, k.thresh));
    auto c = [&](V v) { return O::min(O::max(v, k.lo), k.hi); };
    const V ps1 = O::sub(p(1), k.offset), ps0 = O::sub(p(0), k.offset);
    const V qs0 = O::sub(q(0), k.offset), qs1 = O::sub(q(1), k.offset);
    const V d = O::sub(qs0, ps0);
    V a = O::band(c(O::sub(ps1, qs1)), hev);
    a = c(O::add(a, O::add(d, O::add(d, d))));
    const V f1 = O::srai(c(O::add(a, O::set1(4))), 3);
    const V f2 = O::srai(c(O::add(a, O::set1(3))), 3);
    const V u = O::srai(O::add(f1, O::set1(1)), 1);
    r[8] = select<O>(mask, O::add(c(O::sub(qs0, f1)), k.offset), q(0));
    r[7] = select<O>(mask, O::add(c(O::add(ps0, f2)), k.offset), p(0));
    r[9] = select<O>(O::bandnot(hev, mask), O::add(c(O::sub(qs1, u)), k.offset), q(1));
    r[6] = select<O>(O::bandnot(hev, mask), O::add(c(O::add(ps1, u)), k.offset), p(1));
  }

  if (any_flat && some_not_flat2) {
    // 7-tap: each output the rounded mean of the 7 samples around it
    // (clamped to p3..q3) with the centre twice, as a running sum.
    V s = O::add(O::add(p(3), p(3)), O::add(p(3), p(2)));
    s = O::add(s, O::add(O::add(p(2), p(1)), O::add(p(0), q(0))));
    s = O::add(s, O::set1(4));  // 3 p3 + 2 p2 + p1 + p0 + q0 + 4
    V f8[6];
    f8[0] = s;
    s = O::add(s, O::sub(O::add(p(1), q(1)), O::add(p(3), p(2))));
    f8[1] = s;
    s = O::add(s, O::sub(O::add(p(0), q(2)), O::add(p(3), p(1))));
    f8[2] = s;
    s = O::add(s, O::sub(O::add(q(0), q(3)), O::add(p(3), p(0))));
    f8[3] = s;
    s = O::add(s, O::sub(O::add(q(1), q(3)), O::add(p(2), q(0))));
    f8[4] = s;
    s = O::add(s, O::sub(O::add(q(2), q(3)), O::add(p(1), q(1))));
    f8[5] = s;
    #pragma GCC unroll 16
    for (int i = 0; i < 6; ++i) r[5 + i] = select<O>(flat, O::srli(f8[i], 3), r[5 + i]);
  }

  if (any_flat2) {
    // 15-tap, the same running sum over x[0 .. 15].
    V t = O::sub(O::slli(x[0], 3), x[0]);  // 7 p7
    t = O::add(t, O::add(x[1], x[1]));
    #pragma GCC unroll 16
    for (int i = 2; i <= 8; ++i) t = O::add(t, x[i]);
    t = O::add(t, O::set1(8));
    #pragma GCC unroll 16
    for (int i = 1; i <= 14; ++i) {
      if (i > 1) {
        // Moving from output i - 1 to i: the window gains x[i + 7]
        // (clamped to x[15]) and the doubled centre moves on; it
        // loses x[i - 8] (clamped to x[0]).
        const V in = x[i + 7 > 15 ? 15 : i + 7];
        const V out = x[i - 8 < 0 ? 0 : i - 8];
        t = O::add(t, O::sub(O::add(in, x[i]), O::add(out, x[i - 1])));
      }
      r[i] = select<O>(flat2, O::srli(t, 4), r[i]);
    }
  }
  #pragma GCC unroll 16
  for (int i = lo; i < hi; ++i) x[i] = r[i];
}

// The SSE2 edges: eight positions at a time, horizontal edges loading
// each row across the edge directly, vertical edges transposing 8x8 tiles
// in and out.

struct Sse2Ops {
  using V = __m128i;
  static V add(V a, V b) { return _mm_add_epi16(a, b); }
  static V sub(V a, V b) { return _mm_sub_epi16(a, b); }
  static V max(V a, V b) { return _mm_max_epi16(a, b); }
  static V min(V a, V b) { return _mm_min_epi16(a, b); }
  static V gt(V a, V b) { return _mm_cmpgt_epi16(a, b); }
  static V band(V a, V b) { return _mm_and_si128(a, b); }
  static V bandnot(V a, V b) { return _mm_andnot_si128(a, b); }
  static V bor(V a, V b) { return _mm_or_si128(a, b); }
  static V srai(V a, int k) { return _mm_srai_epi16(a, k); }
  static V srli(V a, int k) { return _mm_srli_epi16(a, k); }
  static V slli(V a, int k) { return _mm_slli_epi16(a, k); }
  static V set1(int16_t v) { return _mm_set1_epi16(v); }
  static V zero() { return _mm_setzero_si128(); }
  static bool any(V m) { return _mm_movemask_epi8(m) != 0; }
  static V blend(V mask, V a, V b) { return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b)); }
  static V abs(V a) { return _mm_max_epi16(a, _mm_sub_epi16(_mm_setzero_si128(), a)); }
};

template <typename Pixel, int kWidth>
void loop_filter_h_sse2(Pixel *s, ptrdiff_t stride, int count, const Vp9LoopFilterLimits &lim, int bd) {
  const Params<Sse2Ops> k = make_params<Sse2Ops>(lim, bd);
  constexpr int reach = kWidth == kVp9Lf16 ? 8 : 4;
  constexpr int changed = kWidth == kVp9Lf16 ? 7 : (kWidth == kVp9Lf8 ? 3 : 2);
  for (int i = 0; i < count; i += 8, s += 8) {
    __m128i x[16];
    #pragma GCC unroll 16
    for (int t = 8 - reach; t < 8 + reach; ++t) x[t] = load8(s + (t - 8) * stride);
    filter_lanes<Sse2Ops, kWidth>(x, k);
    #pragma GCC unroll 16
    for (int t = 8 - changed; t < 8 + changed; ++t) store8(s + (t - 8) * stride, x[t]);
  }
}

// The samples across a vertical edge in eight rows from s, transposed into
// x (x[t] holds position t - 8 of every row, 16-bit lanes; only p3..q3
// for the narrow filters).
template <typename Pixel, int kWidth>
inline void load_vertical_edge(const Pixel *s, ptrdiff_t stride, __m128i x[16]) {
  __m128i left[8], right[8];
  #pragma GCC unroll 16
  for (int r = 0; r < 8; ++r) {
    const Pixel *row = s + r * stride;
    left[r] = load8(kWidth == kVp9Lf16 ? row - 8 : row - 4);
    if (kWidth == kVp9Lf16) right[r] = load8(row);
  }
  transpose8x8(left);
  if (kWidth == kVp9Lf16) {
    transpose8x8(right);
    #pragma GCC unroll 16
    for (int t = 0; t < 8; ++t) {
      x[t] = left[t];
      x[8 + t] = right[t];
    }
  } else {
    // left holds p3 p2 p1 p0 q0 q1 q2 q3.
    #pragma GCC unroll 16
    for (int t = 0; t < 8; ++t) x[4 + t] = left[t];
  }
}

// Transposes x back and stores the eight rows: the samples the filter
// read, so those it left alone are written with the values they had.
template <typename Pixel, int kWidth>
inline void store_vertical_edge(Pixel *s, ptrdiff_t stride, const __m128i x[16]) {
  __m128i left[8], right[8];
  if (kWidth == kVp9Lf16) {
    #pragma GCC unroll 16
    for (int t = 0; t < 8; ++t) {
      left[t] = x[t];
      right[t] = x[8 + t];
    }
    transpose8x8(left);
    transpose8x8(right);
    #pragma GCC unroll 16
    for (int r = 0; r < 8; ++r) {
      store8(s + r * stride - 8, left[r]);
      store8(s + r * stride, right[r]);
    }
  } else {
    #pragma GCC unroll 16
    for (int t = 0; t < 8; ++t) left[t] = x[4 + t];
    transpose8x8(left);
    #pragma GCC unroll 16
    for (int r = 0; r < 8; ++r) store8(s + r * stride - 4, left[r]);
  }
}

template <typename Pixel, int kWidth>
void loop_filter_v_sse2(Pixel *s, ptrdiff_t stride, int count, const Vp9LoopFilterLimits &lim, int bd) {
  const Params<Sse2Ops> k = make_params<Sse2Ops>(lim, bd);
  for (int i = 0; i < count; i += 8, s += 8 * stride) {
    __m128i x[16];
    load_vertical_edge<Pixel, kWidth>(s, stride, x);
    filter_lanes<Sse2Ops, kWidth>(x, k);
    store_vertical_edge<Pixel, kWidth>(s, stride, x);
  }
}

}  // namespace
}  // namespace qel::dsp

#endif  // QEL_DSP_VP9_LOOP_FILTER_SIMD_H
