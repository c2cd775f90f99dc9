// The VP9 1-D inverse transforms written once over vectors of 16-bit
// lanes, each lane an independent transform, for the vector versions of
// 8-bit pictures. Ops supplies the vector type V (16-bit lanes) and W (the
// same lanes widened to 32 bits) with:
//   add(a, b), sub(a, b), neg(a)     wrapping 16-bit arithmetic
//   mul(a, b, ka, kb)                a * ka + b * kb, exact in 32 bits
//   wadd(x, y), wsub(x, y)           on W
//   round(x)                         (x + 2^13) >> 14, wrapped to 16 bits
// With 16-bit inputs every product sum here stays below 2^31 (no four
// constants add up to 2^16), so this is exactly the reference's arithmetic.
//
// Everything is in an unnamed namespace: each vector file that includes it
// gets its own copy, compiled for its own instruction set.
#ifndef QEL_DSP_VP9_INV_TXFM_SIMD_H
#define QEL_DSP_VP9_INV_TXFM_SIMD_H

#include <initializer_list>

#include "libqel6/dsp/vp9_txfm_constants.h"

namespace qel::dsp {
namespace {

// Inverse DCTs of 4, 8, 16 and 32 points and inverse ADSTs of 4, 8 and 16, built from static
// butterflies that hold no state. Each DCT above 4 points passes its even-indexed inputs to the
// next smaller one, rotates the odd ones in pairs and joins the halves as mirrored sums and
// differences. The full and half-input forms of the 16- and 32-point DCTs share one finish
// routine. Lane width comes from Ops alone: Avx2HighOps and Sse2HighOps run the same code on
// 32-bit lanes. Each transform reads all its inputs before writing, so in and out may be the same
// array.
template <class Ops>
struct Vp9Txfm {
  using V = typename Ops::V;
  using W = typename Ops::W;

  // The transforms here use k from 1 to 31 only. c(32 - k) is the sine that goes with the cosine
  // c(k), which is why the two indices of a rotation add up to 32.
  static constexpr int c(int k) { return kVp9Cos64[k]; }
  // Both products are summed at full width and rounded once. Rounding each product by itself could
  // change the last bit of the result.
  static V rmul(V a, V b, int ka, int kb) { return Ops::round(Ops::mul(a, b, ka, kb)); }
  // a * ca - b * cb and a * cb + b * ca
  static void rotate(V a, V b, int ka, int kb, V &x, V &y) {
    // a and b are passed by value, so x or y may name the same variable as an input without
    // spoiling the second line.
    x = rmul(a, b, c(ka), -c(kb));
    y = rmul(a, b, c(kb), c(ka));
  }
  // (b - a) * cos(pi/4), (a + b) * cos(pi/4)
  static void half_turn(V a, V b, V &x, V &y) {
    // The sum is formed after the multiplications, not as Ops::add(a, b) first, which could wrap.
    // With 16-bit lanes and a = b = 20000, a + b would wrap to -25536, while y comes out as the
    // correct 28284.
    x = rmul(a, b, -c(16), c(16));
    y = rmul(a, b, c(16), c(16));
  }
  // rotate with b zero (rotate_a) or a zero (rotate_b): one product each,
  // rounded as rmul rounds it (Ops::mulr; only the transforms of blocks
  // whose upper inputs are known zero use these).
  static void rotate_a(V a, int ka, int kb, V &x, V &y) {
    // Members of a class template are instantiated only when used, so an Ops without mulr still
    // compiles as long as neither idct16_half nor idct32_half is used with it.
    x = Ops::mulr(a, c(ka));
    y = Ops::mulr(a, c(kb));
  }
  static void rotate_b(V b, int ka, int kb, V &x, V &y) {
    x = Ops::mulr(b, -c(kb));
    y = Ops::mulr(b, c(ka));
  }

  // With only in[0] set, s2 and s3 are zero and all four outputs equal round(in[0] * c(16)): 100
  // gives 71 everywhere. The larger DCTs inherit this through their even halves, which is what
  // lets a DC-only block be filled with one value.
  static void idct4(const V *in, V *out) {
    const V s0 = rmul(in[0], in[2], c(16), c(16));
    const V s1 = rmul(in[0], in[2], c(16), -c(16));
    const V s2 = rmul(in[1], in[3], c(24), -c(8));
    const V s3 = rmul(in[1], in[3], c(8), c(24));
    out[0] = Ops::add(s0, s3);
    out[1] = Ops::add(s1, s2);
    out[2] = Ops::sub(s1, s2);
    out[3] = Ops::sub(s0, s3);
  }

  static void idct8(const V *in, V *out) {
    const V even_in[4] = {in[0], in[2], in[4], in[6]};
    V e[4];
    idct4(even_in, e);
    V s4, s5, s6, s7;
    // In the first rotations of the odd inputs, in[j] is paired with in[8 - j] and the second
    // index is 4 * j: 4 for in[1], 20 for in[5]. The 16- and 32-point versions follow the same
    // pattern with 2 * j and j.
    rotate(in[1], in[7], 28, 4, s4, s7);
    rotate(in[5], in[3], 12, 20, s5, s6);
    const V t4 = Ops::add(s4, s5), t5 = Ops::sub(s4, s5);
    const V t6 = Ops::sub(s7, s6), t7 = Ops::add(s6, s7);
    V u5, u6;
    half_turn(t5, t6, u5, u6);
    // The odd half is listed in the order in which it meets e[0..3], so out[0] and out[7] are e[0]
    // plus and minus t7.
    const V o[4] = {t7, u6, u5, t4};
    #pragma GCC unroll 16
    for (int i = 0; i < 4; ++i) {
      out[i] = Ops::add(e[i], o[i]);
      out[7 - i] = Ops::sub(e[i], o[i]);
    }
  }

  static void idct16(const V *in, V *out) {
    V even_in[8], e[8];
    #pragma GCC unroll 16
    for (int i = 0; i < 8; ++i) even_in[i] = in[2 * i];
    idct8(even_in, e);
    // Only a[8..15] is set and read; the indices match the stage arrays of idct16_finish, and
    // a[0..7] stays uninitialized.
    V a[16];
    rotate(in[1], in[15], 30, 2, a[8], a[15]);
    rotate(in[9], in[7], 14, 18, a[9], a[14]);
    rotate(in[5], in[11], 22, 10, a[10], a[13]);
    rotate(in[13], in[3], 6, 26, a[11], a[12]);
    idct16_finish(e, a, out);
  }

  // idct16 of inputs whose entries 8..15 are zero.
  static void idct16_half(const V *in, V *out) {
    // Ops has no operation that makes a zero vector, so one is made by subtracting a value from
    // itself.
    const V zero = Ops::sub(in[0], in[0]);
    const V even_in[8] = {in[0], in[2], in[4], in[6], zero, zero, zero, zero};
    V e[8];
    idct8(even_in, e);
    V a[16];
    // In each pair one input has an index of 8 or more and is zero. In[1] and in[5] are the first
    // operands of their pairs and take rotate_a; in[7] and in[3] are the second and take rotate_b.
    rotate_a(in[1], 30, 2, a[8], a[15]);
    rotate_b(in[7], 14, 18, a[9], a[14]);
    rotate_a(in[5], 22, 10, a[10], a[13]);
    rotate_b(in[3], 6, 26, a[11], a[12]);
    idct16_finish(e, a, out);
  }

  // The stages of idct16 after the first rotations of the odd inputs
  // (a[8..15]), with e the idct8 of the even ones.
  static void idct16_finish(const V *e, const V *a, V *out) {
    // Each array holds one stage, and only entries 8..15 are used. Every rotation rounds, so
    // merging or reordering stages would change the output bits.
    V b[16], d[16], f[16], g[16];
    b[8] = Ops::add(a[8], a[9]);
    b[9] = Ops::sub(a[8], a[9]);
    b[10] = Ops::sub(a[11], a[10]);
    b[11] = Ops::add(a[10], a[11]);
    b[12] = Ops::add(a[12], a[13]);
    b[13] = Ops::sub(a[12], a[13]);
    b[14] = Ops::sub(a[15], a[14]);
    b[15] = Ops::add(a[14], a[15]);
    d[8] = b[8];
    d[11] = b[11];
    d[12] = b[12];
    d[15] = b[15];
    // This pair is neg_rot with indices 8 and 24, and the next pair is neg_neg_rot with 24 and 8,
    // written out.
    d[9] = rmul(b[9], b[14], -c(8), c(24));
    d[14] = rmul(b[9], b[14], c(24), c(8));
    d[10] = rmul(b[10], b[13], -c(24), -c(8));
    d[13] = rmul(b[10], b[13], -c(8), c(24));
    f[8] = Ops::add(d[8], d[11]);
    f[9] = Ops::add(d[9], d[10]);
    f[10] = Ops::sub(d[9], d[10]);
    f[11] = Ops::sub(d[8], d[11]);
    f[12] = Ops::sub(d[15], d[12]);
    f[13] = Ops::sub(d[14], d[13]);
    f[14] = Ops::add(d[13], d[14]);
    f[15] = Ops::add(d[12], d[15]);
    g[8] = f[8];
    g[9] = f[9];
    g[14] = f[14];
    g[15] = f[15];
    half_turn(f[10], f[13], g[10], g[13]);
    half_turn(f[11], f[12], g[11], g[12]);
    #pragma GCC unroll 16
    for (int i = 0; i < 8; ++i) {
      out[i] = Ops::add(e[i], g[15 - i]);
      out[15 - i] = Ops::sub(e[i], g[15 - i]);
    }
  }

  // -x * c(k1) + y * c(k2), x * c(k2) + y * c(k1)
  static void neg_rot(V x, V y, int k1, int k2, V &ox, V &oy) {
    // The constant is negated, not the rounded result, because halves round upward: a sum of 8192
    // rounds to 1, but -8192 rounds to 0, not -1.
    ox = rmul(x, y, -c(k1), c(k2));
    oy = rmul(x, y, c(k2), c(k1));
  }
  // -x * c(k1) - y * c(k2), -x * c(k2) + y * c(k1)
  static void neg_neg_rot(V x, V y, int k1, int k2, V &ox, V &oy) {
    ox = rmul(x, y, -c(k1), -c(k2));
    oy = rmul(x, y, -c(k2), c(k1));
  }

  static void idct32(const V *in, V *out) {
    V even_in[16], e[16];
    #pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) even_in[i] = in[2 * i];
    idct16(even_in, e);
    V a[32];
    rotate(in[1], in[31], 31, 1, a[16], a[31]);
    rotate(in[17], in[15], 15, 17, a[17], a[30]);
    rotate(in[9], in[23], 23, 9, a[18], a[29]);
    rotate(in[25], in[7], 7, 25, a[19], a[28]);
    rotate(in[5], in[27], 27, 5, a[20], a[27]);
    rotate(in[21], in[11], 11, 21, a[21], a[26]);
    rotate(in[13], in[19], 19, 13, a[22], a[25]);
    rotate(in[29], in[3], 3, 29, a[23], a[24]);
    idct32_finish(e, a, out);
  }

  // idct32 of inputs whose entries 16..31 are zero.
  static void idct32_half(const V *in, V *out) {
    // Only the even inputs 0 to 14 are gathered; inputs 16 to 30 are zero, which is just what
    // idct16_half assumes of its own upper half.
    V even_in[8], e[16];
    #pragma GCC unroll 16
    for (int i = 0; i < 8; ++i) even_in[i] = in[2 * i];
    idct16_half(even_in, e);
    V a[32];
    rotate_a(in[1], 31, 1, a[16], a[31]);
    rotate_b(in[15], 15, 17, a[17], a[30]);
    rotate_a(in[9], 23, 9, a[18], a[29]);
    rotate_b(in[7], 7, 25, a[19], a[28]);
    rotate_a(in[5], 27, 5, a[20], a[27]);
    rotate_b(in[11], 11, 21, a[21], a[26]);
    rotate_a(in[13], 19, 13, a[22], a[25]);
    rotate_b(in[3], 3, 29, a[23], a[24]);
    idct32_finish(e, a, out);
  }

  // The stages of idct32 after the first rotations of the odd inputs
  // (a[16..31]), with e the idct16 of the even ones.
  static void idct32_finish(const V *e, const V *a, V *out) {
    V b[32], d[32], f[32], g[32], h[32], k[32];
    #pragma GCC unroll 16
    // Within each group of four, the second difference is taken in reverse, a[i + 3] - a[i + 2].
    // The signs of the rotations below depend on that.
    for (int i = 16; i < 32; i += 4) {
      b[i] = Ops::add(a[i], a[i + 1]);
      b[i + 1] = Ops::sub(a[i], a[i + 1]);
      b[i + 2] = Ops::sub(a[i + 3], a[i + 2]);
      b[i + 3] = Ops::add(a[i + 2], a[i + 3]);
    }
    // These entries pass through unchanged. The other eight are rotated in pairs whose indices add
    // up to 47, such as 17 with 30; each index must be in exactly one of the two sets.
    for (int i : {16, 19, 20, 23, 24, 27, 28, 31}) d[i] = b[i];
    neg_rot(b[17], b[30], 4, 28, d[17], d[30]);
    neg_neg_rot(b[18], b[29], 28, 4, d[18], d[29]);
    neg_rot(b[21], b[26], 20, 12, d[21], d[26]);
    neg_neg_rot(b[22], b[25], 12, 20, d[22], d[25]);
    #pragma GCC unroll 16
    for (int i = 16; i < 32; i += 8) {
      f[i] = Ops::add(d[i], d[i + 3]);
      f[i + 1] = Ops::add(d[i + 1], d[i + 2]);
      f[i + 2] = Ops::sub(d[i + 1], d[i + 2]);
      f[i + 3] = Ops::sub(d[i], d[i + 3]);
      f[i + 4] = Ops::sub(d[i + 7], d[i + 4]);
      f[i + 5] = Ops::sub(d[i + 6], d[i + 5]);
      f[i + 6] = Ops::add(d[i + 5], d[i + 6]);
      f[i + 7] = Ops::add(d[i + 4], d[i + 7]);
    }
    for (int i : {16, 17, 22, 23, 24, 25, 30, 31}) g[i] = f[i];
    neg_rot(f[18], f[29], 8, 24, g[18], g[29]);
    neg_rot(f[19], f[28], 8, 24, g[19], g[28]);
    neg_neg_rot(f[20], f[27], 24, 8, g[20], g[27]);
    neg_neg_rot(f[21], f[26], 24, 8, g[21], g[26]);
    #pragma GCC unroll 16
    // The lower half folds 16..23 and the upper half 24..31, with the differences of the upper
    // half reversed. For i = 0, h[23] = g[16] - g[23] but h[24] = g[31] - g[24].
    for (int i = 0; i < 4; ++i) {
      h[16 + i] = Ops::add(g[16 + i], g[23 - i]);
      h[23 - i] = Ops::sub(g[16 + i], g[23 - i]);
      h[24 + i] = Ops::sub(g[31 - i], g[24 + i]);
      h[31 - i] = Ops::add(g[24 + i], g[31 - i]);
    }
    for (int i : {16, 17, 18, 19, 28, 29, 30, 31}) k[i] = h[i];
    #pragma GCC unroll 16
    for (int i = 0; i < 4; ++i) half_turn(h[20 + i], h[27 - i], k[20 + i], k[27 - i]);
    #pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) {
      out[i] = Ops::add(e[i], k[31 - i]);
      out[31 - i] = Ops::sub(e[i], k[31 - i]);
    }
  }

  static void iadst4(const V *in, V *out) {
    const int s1 = kVp9SinPi1_9, s2 = kVp9SinPi2_9, s3 = kVp9SinPi3_9, s4 = kVp9SinPi4_9;
    const V x0 = in[0], x1 = in[1], x2 = in[2], x3 = in[3];
    // Each output sums four products at full width and rounds once. The folded constants, such as
    // s1 + s2, must still fit in 16 signed bits, because the SSE2 mul packs ka and kb into 16-bit
    // halves.
    out[0] = Ops::round(Ops::wadd(Ops::mul(x0, x2, s1, s4), Ops::mul(x3, x1, s2, s3)));
    out[1] = Ops::round(Ops::wadd(Ops::mul(x0, x2, s2, -s1), Ops::mul(x3, x1, -s4, s3)));
    out[2] = Ops::round(Ops::wadd(Ops::mul(x0, x2, s3, -s3), Ops::mul(x3, x1, s3, 0)));
    out[3] = Ops::round(Ops::wadd(Ops::mul(x0, x2, s1 + s2, s4 - s1), Ops::mul(x3, x1, s2 - s4, -s3)));
  }

  static void iadst8(const V *in, V *out) {
    // Inputs are taken alternately from the two ends so that each pair adds up to index 7. With
    // only in[0] = 100, out[0] is 10 and out[7] is 100: the basis rises along the block, unlike
    // the flat DCT one.
    const V x0 = in[7], x1 = in[0], x2 = in[5], x3 = in[2];
    const V x4 = in[3], x5 = in[4], x6 = in[1], x7 = in[6];
    const W s0 = Ops::mul(x0, x1, c(2), c(30)), s1 = Ops::mul(x0, x1, c(30), -c(2));
    const W s2 = Ops::mul(x2, x3, c(10), c(22)), s3 = Ops::mul(x2, x3, c(22), -c(10));
    const W s4 = Ops::mul(x4, x5, c(18), c(14)), s5 = Ops::mul(x4, x5, c(14), -c(18));
    const W s6 = Ops::mul(x6, x7, c(26), c(6)), s7 = Ops::mul(x6, x7, c(6), -c(26));
    // The products stay wide until after this butterfly, so each sum of four products is rounded
    // once. Rounding s0 and s4 separately would give other low bits.
    const V a0 = Ops::round(Ops::wadd(s0, s4)), a1 = Ops::round(Ops::wadd(s1, s5));
    const V a2 = Ops::round(Ops::wadd(s2, s6)), a3 = Ops::round(Ops::wadd(s3, s7));
    const V a4 = Ops::round(Ops::wsub(s0, s4)), a5 = Ops::round(Ops::wsub(s1, s5));
    const V a6 = Ops::round(Ops::wsub(s2, s6)), a7 = Ops::round(Ops::wsub(s3, s7));

    const W t4 = Ops::mul(a4, a5, c(8), c(24)), t5 = Ops::mul(a4, a5, c(24), -c(8));
    const W t6 = Ops::mul(a6, a7, -c(24), c(8)), t7 = Ops::mul(a6, a7, c(8), c(24));
    const V b0 = Ops::add(a0, a2), b1 = Ops::add(a1, a3);
    const V b2 = Ops::sub(a0, a2), b3 = Ops::sub(a1, a3);
    const V b4 = Ops::round(Ops::wadd(t4, t6)), b5 = Ops::round(Ops::wadd(t5, t7));
    const V b6 = Ops::round(Ops::wsub(t4, t6)), b7 = Ops::round(Ops::wsub(t5, t7));

    const V d2 = rmul(b2, b3, c(16), c(16)), d3 = rmul(b2, b3, c(16), -c(16));
    const V d6 = rmul(b6, b7, c(16), c(16)), d7 = rmul(b6, b7, c(16), -c(16));
    out[0] = b0;
    out[1] = Ops::neg(b4);
    out[2] = d6;
    out[3] = Ops::neg(d2);
    out[4] = d3;
    out[5] = Ops::neg(d7);
    out[6] = b5;
    out[7] = Ops::neg(b1);
  }

  static void iadst16(const V *in, V *out) {
    static constexpr int kOrder[16] = {15, 0, 13, 2, 11, 4, 9, 6, 7, 8, 5, 10, 3, 12, 1, 14};
    V x[16];
    #pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) x[i] = in[kOrder[i]];
    W s[16];
    #pragma GCC unroll 16
    for (int i = 0; i < 8; ++i) {
      // x[2 * i] is in[15 - 2 * i] and x[2 * i + 1] is in[2 * i]. The index k runs 1, 5, up to 29;
      // for i = 1, in[13] and in[2] are rotated with c(5) and c(27).
      const int k = 4 * i + 1;
      s[2 * i] = Ops::mul(x[2 * i], x[2 * i + 1], c(k), c(32 - k));
      s[2 * i + 1] = Ops::mul(x[2 * i], x[2 * i + 1], c(32 - k), -c(k));
    }
    V a[16];
    #pragma GCC unroll 16
    for (int i = 0; i < 8; ++i) {
      a[i] = Ops::round(Ops::wadd(s[i], s[i + 8]));
      a[i + 8] = Ops::round(Ops::wsub(s[i], s[i + 8]));
    }
    W t[16];
    t[8] = Ops::mul(a[8], a[9], c(4), c(28));
    t[9] = Ops::mul(a[8], a[9], c(28), -c(4));
    t[10] = Ops::mul(a[10], a[11], c(20), c(12));
    t[11] = Ops::mul(a[10], a[11], c(12), -c(20));
    t[12] = Ops::mul(a[12], a[13], -c(28), c(4));
    t[13] = Ops::mul(a[12], a[13], c(4), c(28));
    t[14] = Ops::mul(a[14], a[15], -c(12), c(20));
    t[15] = Ops::mul(a[14], a[15], c(20), c(12));
    V b[16];
    #pragma GCC unroll 16
    for (int i = 0; i < 4; ++i) {
      b[i] = Ops::add(a[i], a[i + 4]);
      b[i + 4] = Ops::sub(a[i], a[i + 4]);
      b[i + 8] = Ops::round(Ops::wadd(t[i + 8], t[i + 12]));
      b[i + 12] = Ops::round(Ops::wsub(t[i + 8], t[i + 12]));
    }
    // t[12..15] is overwritten here, so the loop above must have finished reading its old values.
    // t[4..7] is set for the first time.
    for (int base : {4, 12}) {
      t[base] = Ops::mul(b[base], b[base + 1], c(8), c(24));
      t[base + 1] = Ops::mul(b[base], b[base + 1], c(24), -c(8));
      t[base + 2] = Ops::mul(b[base + 2], b[base + 3], -c(24), c(8));
      t[base + 3] = Ops::mul(b[base + 2], b[base + 3], c(8), c(24));
    }
    V d[16];
    for (int base : {0, 8}) {
      d[base] = Ops::add(b[base], b[base + 2]);
      d[base + 1] = Ops::add(b[base + 1], b[base + 3]);
      d[base + 2] = Ops::sub(b[base], b[base + 2]);
      d[base + 3] = Ops::sub(b[base + 1], b[base + 3]);
      d[base + 4] = Ops::round(Ops::wadd(t[base + 4], t[base + 6]));
      d[base + 5] = Ops::round(Ops::wadd(t[base + 5], t[base + 7]));
      d[base + 6] = Ops::round(Ops::wsub(t[base + 4], t[base + 6]));
      d[base + 7] = Ops::round(Ops::wsub(t[base + 5], t[base + 7]));
    }
    out[0] = d[0];
    out[1] = Ops::neg(d[8]);
    out[2] = d[12];
    out[3] = Ops::neg(d[4]);
    out[4] = rmul(d[6], d[7], c(16), c(16));
    // Some outputs negate the constants and others the rounded value, and the two are not
    // interchangeable. If d[14] + d[15] is 8192, the exact result is -5792.5: this form gives
    // -5792, while Ops::neg of the positive form would give -5793.
    out[5] = rmul(d[14], d[15], -c(16), -c(16));
    out[6] = rmul(d[10], d[11], c(16), c(16));
    out[7] = rmul(d[2], d[3], -c(16), -c(16));
    out[8] = rmul(d[2], d[3], c(16), -c(16));
    out[9] = rmul(d[10], d[11], -c(16), c(16));
    out[10] = rmul(d[14], d[15], c(16), -c(16));
    out[11] = rmul(d[6], d[7], -c(16), c(16));
    out[12] = d[5];
    out[13] = Ops::neg(d[13]);
    out[14] = d[9];
    out[15] = Ops::neg(d[1]);
  }
};

}  // namespace
}  // namespace qel::dsp

#endif  // QEL_DSP_VP9_INV_TXFM_SIMD_H
