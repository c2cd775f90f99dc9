// SSE2 block metrics. Rows are loaded at their own width (4, 8 or 16
// bytes, wider rows 16 at a time), so no sample outside a block is read. Sums of samples come from
// _mm_sad_epu8 against zero, which keeps the sum of the difference exact
// as sum(a) - sum(b).
#include <emmintrin.h>

#include <cstddef>
#include <cstring>

#include "libqel6/dsp/sad_init.h"

namespace qel::dsp {

namespace {

// Width 4 blocks gather four rows into one register; wider ones go row by
// row with the low 8 or all 16 bytes of a register.
template <int W>
inline __m128i load_row(const uint8_t *p) {
  // The 8-byte load clears the high half of the register, so _mm_sad_epu8 adds nothing there and
  // squares_8 may leave that half out.
  if constexpr (W == 16) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
  } else {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
  }
}

// memcpy takes exactly four bytes from each row at any alignment. Both blocks are packed in the
// same row order, so byte k of one register always faces byte k of the other.
inline __m128i load_4x4(const uint8_t *p, int stride) {
  int32_t rows[4];
  for (int r = 0; r < 4; ++r) std::memcpy(&rows[r], p + r * stride, 4);
  return _mm_setr_epi32(rows[0], rows[1], rows[2], rows[3]);
}

// _mm_sad_epu8 leaves one sum in each 64-bit half. Reading only the low 32 bits of each loses
// nothing: the largest block here, 64x64, sums to at most 4096 * 255 = 1044480.
inline uint32_t sum_epi64_halves(__m128i v) {
  return static_cast<uint32_t>(_mm_cvtsi128_si32(v) +
                               _mm_cvtsi128_si32(_mm_srli_si128(v, 8)));
}

// Folds the upper two lanes onto the lower two, then lane 1 onto lane 0. Lanes {1, 2, 3, 4} become
// {4, 6, ...} and then 10 in lane 0, the only lane returned.
inline uint32_t sum_epi32(__m128i v) {
  v = _mm_add_epi32(v, _mm_srli_si128(v, 8));
  v = _mm_add_epi32(v, _mm_srli_si128(v, 4));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(v));
}

// Squared differences of 16 byte pairs, as four 32-bit partial sums.
inline __m128i squares_16(__m128i a, __m128i b) {
  // Bytes are widened to 16 bits before subtracting so that differences of -255..255 keep their
  // sign. _mm_madd_epi16 squares them and adds neighbouring pairs into 32 bits, at most 2 * 65025
  // = 130050 for each lane.
  const __m128i zero = _mm_setzero_si128();
  const __m128i d_lo = _mm_sub_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
  const __m128i d_hi = _mm_sub_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
  return _mm_add_epi32(_mm_madd_epi16(d_lo, d_lo), _mm_madd_epi16(d_hi, d_hi));
}

// The same for the low 8 byte pairs (the high halves of a and b are zero).
inline __m128i squares_8(__m128i a, __m128i b) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i d = _mm_sub_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
  return _mm_madd_epi16(d, d);
}

// Totals for one block. A field that measure was not asked for stays 0, and sum is signed because
// it is the total of a minus the total of b.
struct block_sums {
  uint32_t sad = 0;
  uint32_t sse = 0;
  int32_t sum = 0;
};

// The shared loop behind the SAD, SSE and variance entries. The flags are template arguments, so
// work that is not wanted is dropped at compile time. 32-bit lanes are wide enough for the
// squares: even the whole of a 64x64 block reaches only 4096 * 65025 = 266342400.
template <int W, int H, bool want_sad, bool want_sse, bool want_sum>
block_sums measure(const uint8_t *a, int a_stride, const uint8_t *b, int b_stride) {
  const __m128i zero = _mm_setzero_si128();
  __m128i sad = zero, sse = zero, sum_a = zero, sum_b = zero;
  if constexpr (W == 4) {
    // Each turn consumes four rows, so H must be a multiple of 4 here: 4x4 takes one turn and 4x8
    // two. Any other height would read rows below the block.
    for (int r = 0; r < H; r += 4, a += 4 * a_stride, b += 4 * b_stride) {
      const __m128i va = load_4x4(a, a_stride), vb = load_4x4(b, b_stride);
      if constexpr (want_sad) sad = _mm_add_epi64(sad, _mm_sad_epu8(va, vb));
      if constexpr (want_sse) sse = _mm_add_epi32(sse, squares_16(va, vb));
      if constexpr (want_sum) {
        sum_a = _mm_add_epi64(sum_a, _mm_sad_epu8(va, zero));
        sum_b = _mm_add_epi64(sum_b, _mm_sad_epu8(vb, zero));
      }
    }
  } else if constexpr (W > 16) {
    for (int r = 0; r < H; ++r, a += a_stride, b += b_stride)
      for (int c = 0; c < W; c += 16) {
        const __m128i va = load_row<16>(a + c), vb = load_row<16>(b + c);
        if constexpr (want_sad) sad = _mm_add_epi64(sad, _mm_sad_epu8(va, vb));
        if constexpr (want_sse) sse = _mm_add_epi32(sse, squares_16(va, vb));
        if constexpr (want_sum) {
          sum_a = _mm_add_epi64(sum_a, _mm_sad_epu8(va, zero));
          sum_b = _mm_add_epi64(sum_b, _mm_sad_epu8(vb, zero));
        }
      }
  } else {
    for (int r = 0; r < H; ++r, a += a_stride, b += b_stride) {
      const __m128i va = load_row<W>(a), vb = load_row<W>(b);
      if constexpr (want_sad) sad = _mm_add_epi64(sad, _mm_sad_epu8(va, vb));
      if constexpr (want_sse) sse = _mm_add_epi32(sse, W == 16 ? squares_16(va, vb) : squares_8(va, vb));
      if constexpr (want_sum) {
        sum_a = _mm_add_epi64(sum_a, _mm_sad_epu8(va, zero));
        sum_b = _mm_add_epi64(sum_b, _mm_sad_epu8(vb, zero));
      }
    }
  }
  block_sums out;
  if constexpr (want_sad) out.sad = sum_epi64_halves(sad);
  if constexpr (want_sse) out.sse = sum_epi32(sse);
  // Both totals are made signed before the subtraction, as the result may be negative: a 4x4 block
  // of 10s against one of 12s gives 160 - 192 = -32.
  if constexpr (want_sum)
    out.sum = static_cast<int32_t>(sum_epi64_halves(sum_a)) -
              static_cast<int32_t>(sum_epi64_halves(sum_b));
  return out;
}

template <int W, int H>
uint32_t sad_sse2(const uint8_t *a, int a_stride, const uint8_t *b, int b_stride) {
  return measure<W, H, true, false, false>(a, a_stride, b, b_stride).sad;
}

template <int W, int H>
uint32_t sse_sse2(const uint8_t *a, int a_stride, const uint8_t *b, int b_stride) {
  return measure<W, H, false, true, false>(a, a_stride, b, b_stride).sse;
}

template <int W, int H>
uint32_t variance_sse2(const uint8_t *a, int a_stride, const uint8_t *b, int b_stride,
                       uint32_t *sse) {
  // The caller gets the raw SSE through *sse as well as the variance, both from one pass over the
  // samples.
  const block_sums s = measure<W, H, false, true, true>(a, a_stride, b, b_stride);
  *sse = s.sse;
  // Variance here is SSE - sum * sum / (W * H), not divided by the sample count. Sixteen
  // differences of 2 give 64 - 32 * 32 / 16 = 0. The product needs 64 bits, since a 64x64 sum can
  // reach 1044480. The subtracted term never exceeds the SSE, so the unsigned result cannot wrap.
  return s.sse - static_cast<uint32_t>(
                     static_cast<uint64_t>(static_cast<int64_t>(s.sum) * s.sum) / (W * H));
}

// The quick sub-sample prediction: _mm_avg_epu8 is the average rounding up.
template <int F>
inline __m128i between(__m128i a, __m128i b) {
  // F counts quarters of the way from a to b. Quarters are made by averaging with the half, so
  // they round up twice: for 10 and 13 the half is 12, F = 1 gives 11 and F = 3 gives 13, although
  // the exact value is 12.25. A single weighted average would therefore change results.
  if constexpr (F == 0) {
    return a;
  } else {
    const __m128i half = _mm_avg_epu8(a, b);
    if constexpr (F == 1) return _mm_avg_epu8(a, half);
    if constexpr (F == 2) return half;
    return _mm_avg_epu8(half, b);
  }
}

template <int FX>
inline __m128i quick_row(const uint8_t *p) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
  // Without a horizontal offset only 16 bytes are read. With one, the second load starts at p + 1,
  // so column 16 is read too.
  if constexpr (FX == 0) {
    return a;
  } else {
    return between<FX>(a, _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 1)));
  }
}

template <int FX, int FY>
uint32_t quick_subpel_sad_sse2(const uint8_t *a, int a_stride, const uint8_t *b, int b_stride) {
  __m128i total = _mm_setzero_si128();
  // The horizontally filtered row is carried from one turn to the next, so each row of b is
  // filtered once even though a vertical offset uses it in two predictions.
  __m128i above = quick_row<FX>(b);
  for (int r = 0; r < 16; ++r, a += a_stride) {
    __m128i prediction = above;
    if constexpr (FY != 0) {
      // A vertical offset needs 17 rows of b, as the last prediction blends rows 15 and 16.
      const __m128i below = quick_row<FX>(b + static_cast<std::ptrdiff_t>(r + 1) * b_stride);
      prediction = between<FY>(above, below);
      above = below;
    } else if (r < 15) {
      // Without a vertical offset the next row is fetched only while one remains, so row 16 of b
      // is never touched.
      above = quick_row<FX>(b + static_cast<std::ptrdiff_t>(r + 1) * b_stride);
    }
    total = _mm_add_epi64(total, _mm_sad_epu8(load_row<16>(a), prediction));
  }
  return sum_epi64_halves(total);
}

using quick_sad_fixed = uint32_t (*)(const uint8_t *, int, const uint8_t *, int);

uint32_t quick_subpel_sad16x16_sse2(const uint8_t *a, int a_stride, const uint8_t *b, int b_stride,
                                    int fx, int fy) {
  // One loop for each pair of offsets, so that none of them branches.
  static constexpr quick_sad_fixed table[4][4] = {
      {quick_subpel_sad_sse2<0, 0>, quick_subpel_sad_sse2<1, 0>, quick_subpel_sad_sse2<2, 0>,
       quick_subpel_sad_sse2<3, 0>},
      {quick_subpel_sad_sse2<0, 1>, quick_subpel_sad_sse2<1, 1>, quick_subpel_sad_sse2<2, 1>,
       quick_subpel_sad_sse2<3, 1>},
      {quick_subpel_sad_sse2<0, 2>, quick_subpel_sad_sse2<1, 2>, quick_subpel_sad_sse2<2, 2>,
       quick_subpel_sad_sse2<3, 2>},
      {quick_subpel_sad_sse2<0, 3>, quick_subpel_sad_sse2<1, 3>, quick_subpel_sad_sse2<2, 3>,
       quick_subpel_sad_sse2<3, 3>}};
  // Only the low two bits of each offset count, which keeps the index inside the table. Rows are
  // chosen by fy and columns by fx, while the template arguments run the other way: fx = 3, fy = 1
  // picks table[1][3], which is <3, 1>.
  return table[fy & 3][fx & 3](a, a_stride, b, b_stride);
}

// Compares one block with four candidates that share a stride. Each row of a is loaded once and
// used four times, and sads[k] equals what sad_sse2<16, 16> gives for b[k].
void sad16x16_x4_sse2(const uint8_t *a, int a_stride, const uint8_t *const b[4], int b_stride,
                      uint32_t sads[4]) {
  // Four named sums and row pointers, so that all stay in registers.
  const uint8_t *b0 = b[0], *b1 = b[1], *b2 = b[2], *b3 = b[3];
  __m128i s0 = _mm_setzero_si128(), s1 = s0, s2 = s0, s3 = s0;
  for (int r = 0; r < 16; ++r) {
    const __m128i row = load_row<16>(a);
    s0 = _mm_add_epi64(s0, _mm_sad_epu8(row, load_row<16>(b0)));
    s1 = _mm_add_epi64(s1, _mm_sad_epu8(row, load_row<16>(b1)));
    s2 = _mm_add_epi64(s2, _mm_sad_epu8(row, load_row<16>(b2)));
    s3 = _mm_add_epi64(s3, _mm_sad_epu8(row, load_row<16>(b3)));
    a += a_stride;
    b0 += b_stride;
    b1 += b_stride;
    b2 += b_stride;
    b3 += b_stride;
  }
  sads[0] = sum_epi64_halves(s0);
  sads[1] = sum_epi64_halves(s1);
  sads[2] = sum_epi64_halves(s2);
  sads[3] = sum_epi64_halves(s3);
}

// The bilinear prediction of 8 samples from p (and p + 1 with fx) as
// 16-bit lanes.
inline __m128i bilinear_row8(const uint8_t *p, bool fx, __m128i w0, __m128i w1) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i s0 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)), zero);
  // Weights of 16 and 0 would give (16 * s + 8) >> 4 = s, so returning the widened samples is
  // exact and also avoids reading p + 8.
  if (!fx) return s0;
  const __m128i s1 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + 1)), zero);
  // The two weights add up to 16, so the rounded sum is at most 255 * 16 + 8 = 4088 and fits a
  // 16-bit lane. Samples 10 and 20 with fx = 4 give (120 + 80 + 8) >> 4 = 13.
  return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(s0, w0), _mm_mullo_epi16(s1, w1)),
                                      _mm_set1_epi16(8)),
                        4);
}

// The same for 16 samples, as two registers of 8.
inline void bilinear_row16(const uint8_t *p, bool fx, __m128i w0, __m128i w1, __m128i *lo, __m128i *hi) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i s0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
  // As in bilinear_row8, no offset means no second load, so column 16 stays unread.
  if (!fx) {
    *lo = _mm_unpacklo_epi8(s0, zero);
    *hi = _mm_unpackhi_epi8(s0, zero);
    return;
  }
  const __m128i s1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 1));
  const __m128i round = _mm_set1_epi16(8);
  *lo = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(s0, zero), w0),
                                                   _mm_mullo_epi16(_mm_unpacklo_epi8(s1, zero), w1)),
                                     round),
                       4);
  *hi = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(s0, zero), w0),
                                                   _mm_mullo_epi16(_mm_unpackhi_epi8(s1, zero), w1)),
                                     round),
                       4);
}

// Blends two rows that the horizontal pass has already rounded to 0..255. The rounding thus
// happens twice, and swapping the passes could change the result. Values 13 and 20 with fy = 8
// give (104 + 160 + 8) >> 4 = 17.
inline __m128i vertical(__m128i above, __m128i below, __m128i w0, __m128i w1) {
  return _mm_srli_epi16(
      _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(above, w0), _mm_mullo_epi16(below, w1)), _mm_set1_epi16(8)), 4);
}

// Blocks 8 or more wide; 8 columns at a time (16 from 16 wide on), each
// column strip down all its rows with the filtered row above kept.
template <int W, int H>
uint32_t bilinear_sad_sse2(const uint8_t *a, int a_stride, const uint8_t *b, int b_stride, int fx, int fy) {
  // Offsets are in sixteenths of a sample, and each weight is copied to all eight lanes once,
  // ahead of the loops.
  const __m128i hx0 = _mm_set1_epi16(static_cast<int16_t>(16 - fx)), hx1 = _mm_set1_epi16(static_cast<int16_t>(fx));
  const __m128i vy0 = _mm_set1_epi16(static_cast<int16_t>(16 - fy)), vy1 = _mm_set1_epi16(static_cast<int16_t>(fy));
  __m128i total = _mm_setzero_si128();
  if constexpr (W == 8) {
    __m128i above = bilinear_row8(b, fx, hx0, hx1);
    for (int r = 0; r < H; ++r) {
      __m128i prediction = above;
      // Row r + 1 is needed for blending, or as the next turn's row. With fy = 0 the last turn
      // needs neither, so row H of b is read only when fy is not zero.
      if (fy || r + 1 < H) {
        const __m128i below = bilinear_row8(b + static_cast<std::ptrdiff_t>(r + 1) * b_stride, fx, hx0, hx1);
        if (fy) prediction = vertical(above, below, vy0, vy1);
        above = below;
      }
      const __m128i row = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(a + static_cast<std::ptrdiff_t>(r) * a_stride));
      // Predictions are within 0..255, so packing to bytes only narrows them and never clamps.
      total = _mm_add_epi64(total, _mm_sad_epu8(row, _mm_packus_epi16(prediction, prediction)));
    }
    // The low half holds the rows' SADs (the high one the predictions'
    // own sums against the zeros above each row).
    return static_cast<uint32_t>(_mm_cvtsi128_si32(total));
  } else {
    // Each strip starts again at row 0 with its own carried row. With fx set, a strip also reads
    // the first column of the next one, and the last strip reads column W.
    for (int c = 0; c < W; c += 16) {
      __m128i above_lo, above_hi;
      bilinear_row16(b + c, fx, hx0, hx1, &above_lo, &above_hi);
      for (int r = 0; r < H; ++r) {
        __m128i lo = above_lo, hi = above_hi;
        if (fy || r + 1 < H) {
          __m128i below_lo, below_hi;
          bilinear_row16(b + static_cast<std::ptrdiff_t>(r + 1) * b_stride + c, fx, hx0, hx1, &below_lo, &below_hi);
          if (fy) {
            lo = vertical(above_lo, below_lo, vy0, vy1);
            hi = vertical(above_hi, below_hi, vy0, vy1);
          }
          // What is carried is the row before vertical blending. Keeping lo and hi instead would
          // feed an already blended row into the next prediction.
          above_lo = below_lo;
          above_hi = below_hi;
        }
        const __m128i row = load_row<16>(a + static_cast<std::ptrdiff_t>(r) * a_stride + c);
        total = _mm_add_epi64(total, _mm_sad_epu8(row, _mm_packus_epi16(lo, hi)));
      }
    }
    return sum_epi64_halves(total);
  }
}

// These small templates give fill_vp9_sizes the one shape it expects, a member fn for each width
// and height.
template <int W, int H>
struct sad_for {
  static constexpr block_sad_fn fn = sad_sse2<W, H>;
};
// Blocks 4 wide keep the reference.
template <int W, int H>
struct bilinear_for {
  static constexpr std::nullptr_t fn = nullptr;
};
// Chosen over the general template whenever W is at least 8. For 4x4 and 4x8 fn stays a
// std::nullptr_t, so fill_vp9_sizes skips the store and bilinear entries 0 and 1 keep what the
// table already held.
template <int W, int H>
  requires(W >= 8)
struct bilinear_for<W, H> {
  static constexpr bilinear_sad_fn fn = bilinear_sad_sse2<W, H>;
};
template <int W, int H>
struct variance_for {
  static constexpr block_variance_fn fn = variance_sse2<W, H>;
};

}  // namespace

// Overwrites only the entries assigned below, so the table must already be filled: anything left
// out, such as the bilinear SADs of 4 wide blocks, has to come from the earlier fill.
void block_metrics_init_sse2(block_metrics &t) {
  t.sad[metric_16x16] = sad_sse2<16, 16>;
  t.sad16x16_x4 = sad16x16_x4_sse2;
  t.sad[metric_16x8] = sad_sse2<16, 8>;
  t.sad[metric_8x16] = sad_sse2<8, 16>;
  t.sad[metric_8x8] = sad_sse2<8, 8>;
  t.sad[metric_4x4] = sad_sse2<4, 4>;
  t.sse[metric_16x16] = sse_sse2<16, 16>;
  t.sse[metric_16x8] = sse_sse2<16, 8>;
  t.sse[metric_8x16] = sse_sse2<8, 16>;
  t.sse[metric_8x8] = sse_sse2<8, 8>;
  t.sse[metric_4x4] = sse_sse2<4, 4>;
  t.variance[metric_16x16] = variance_sse2<16, 16>;
  t.variance[metric_16x8] = variance_sse2<16, 8>;
  t.variance[metric_8x16] = variance_sse2<8, 16>;
  t.variance[metric_8x8] = variance_sse2<8, 8>;
  t.variance[metric_4x4] = variance_sse2<4, 4>;
  t.quick_subpel_sad16x16 = quick_subpel_sad16x16_sse2;
  fill_vp9_sizes<sad_for, variance_for, bilinear_for>(t);
}

}  // namespace qel::dsp
