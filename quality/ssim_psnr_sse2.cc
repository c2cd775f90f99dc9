// SSE2 versions of the quality measures' sums. Block sums and error sums
// are exact integers; window similarities are added to the total one at a
// time in window order, as the reference does.
#include <emmintrin.h>

#include "quality/ssim_psnr_kernels.h"
#include "quality/ssim_psnr_scalar.h"

namespace {

// [l0+l1, l2+l3, h0+h1, h2+h3] of two vectors of four 32-bit lanes.
inline __m128i add_adjacent_pairs(__m128i lo, __m128i hi) {
  const __m128 l = _mm_castsi128_ps(lo), h = _mm_castsi128_ps(hi);
  const __m128i even = _mm_castps_si128(_mm_shuffle_ps(l, h, _MM_SHUFFLE(2, 0, 2, 0)));
  const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(l, h, _MM_SHUFFLE(3, 1, 3, 1)));
  return _mm_add_epi32(even, odd);
}

// Stores the low two lanes of v at p and the high two at q.
inline void store_halves(uint32_t *p, uint32_t *q, __m128i v) {
  _mm_storel_epi64(reinterpret_cast<__m128i *>(p), v);
  _mm_storel_epi64(reinterpret_cast<__m128i *>(q), _mm_unpackhi_epi64(v, v));
}

// Two blocks (8 columns) per step. Column sums of 4 rows of bytes fit 16
// bits; products are paired into 32 bits by madd, exactly, as every
// operand is below 2^8.
void band_sums_8(const uint8_t *a, ptrdiff_t stride_a, const uint8_t *b, ptrdiff_t stride_b,
                 int block_count, const block_sums *out) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i ones = _mm_set1_epi16(1);
  int block = 0;
  for (; block + 2 <= block_count; block += 2) {
    const ptrdiff_t x = static_cast<ptrdiff_t>(block) * 4;
    __m128i sum_a = zero, sum_b = zero, sum_aa = zero, sum_bb = zero, sum_ab = zero;
    for (int row = 0; row < 4; ++row) {
      const __m128i va = _mm_unpacklo_epi8(
          _mm_loadl_epi64(reinterpret_cast<const __m128i *>(a + row * stride_a + x)), zero);
      const __m128i vb = _mm_unpacklo_epi8(
          _mm_loadl_epi64(reinterpret_cast<const __m128i *>(b + row * stride_b + x)), zero);
      sum_a = _mm_add_epi16(sum_a, va);
      sum_b = _mm_add_epi16(sum_b, vb);
      sum_aa = _mm_add_epi32(sum_aa, _mm_madd_epi16(va, va));
      sum_bb = _mm_add_epi32(sum_bb, _mm_madd_epi16(vb, vb));
      sum_ab = _mm_add_epi32(sum_ab, _mm_madd_epi16(va, vb));
    }
    const __m128i s_r =
        add_adjacent_pairs(_mm_madd_epi16(sum_a, ones), _mm_madd_epi16(sum_b, ones));
    const __m128i ss_rr = add_adjacent_pairs(sum_aa, sum_bb);
    const __m128i sr = add_adjacent_pairs(sum_ab, sum_ab);
    store_halves(out->s + block, out->r + block, s_r);
    store_halves(out->ss + block, out->rr + block, ss_rr);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out->sr + block), sr);
  }
  scalar_block_sums(a, stride_a, b, stride_b, block, block_count, out);
}

// 32-bit products of unsigned 16-bit lanes: products of lanes 0-3 in lo,
// of lanes 4-7 in hi. A 16-bit square does not fit madd's signed pairs.
inline void multiply_u16(__m128i x, __m128i y, __m128i *lo, __m128i *hi) {
  const __m128i low_half = _mm_mullo_epi16(x, y);
  const __m128i high_half = _mm_mulhi_epu16(x, y);
  *lo = _mm_unpacklo_epi16(low_half, high_half);
  *hi = _mm_unpackhi_epi16(low_half, high_half);
}

// Two blocks (8 columns) per step, every sum kept in 32-bit lanes (that
// wrap the same way as the reference's 32-bit sums).
void band_sums_16(const uint16_t *a, ptrdiff_t stride_a, const uint16_t *b, ptrdiff_t stride_b,
                  int block_count, const block_sums *out) {
  const __m128i zero = _mm_setzero_si128();
  int block = 0;
  for (; block + 2 <= block_count; block += 2) {
    const ptrdiff_t x = static_cast<ptrdiff_t>(block) * 4;
    __m128i s0 = zero, s1 = zero, r0 = zero, r1 = zero;
    __m128i ss0 = zero, ss1 = zero, rr0 = zero, rr1 = zero, sr0 = zero, sr1 = zero;
    for (int row = 0; row < 4; ++row) {
      const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + row * stride_a + x));
      const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + row * stride_b + x));
      s0 = _mm_add_epi32(s0, _mm_unpacklo_epi16(va, zero));
      s1 = _mm_add_epi32(s1, _mm_unpackhi_epi16(va, zero));
      r0 = _mm_add_epi32(r0, _mm_unpacklo_epi16(vb, zero));
      r1 = _mm_add_epi32(r1, _mm_unpackhi_epi16(vb, zero));
      __m128i lo, hi;
      multiply_u16(va, va, &lo, &hi);
      ss0 = _mm_add_epi32(ss0, lo);
      ss1 = _mm_add_epi32(ss1, hi);
      multiply_u16(vb, vb, &lo, &hi);
      rr0 = _mm_add_epi32(rr0, lo);
      rr1 = _mm_add_epi32(rr1, hi);
      multiply_u16(va, vb, &lo, &hi);
      sr0 = _mm_add_epi32(sr0, lo);
      sr1 = _mm_add_epi32(sr1, hi);
    }
    // Each of x0 and x1 holds the four column sums of one block; two
    // rounds of pair sums give [s0, s1, r0, r1] per block.
    const __m128i s_r =
        add_adjacent_pairs(add_adjacent_pairs(s0, s1), add_adjacent_pairs(r0, r1));
    const __m128i ss_rr =
        add_adjacent_pairs(add_adjacent_pairs(ss0, ss1), add_adjacent_pairs(rr0, rr1));
    const __m128i sr_pairs = add_adjacent_pairs(sr0, sr1);
    const __m128i sr = add_adjacent_pairs(sr_pairs, sr_pairs);
    store_halves(out->s + block, out->r + block, s_r);
    store_halves(out->ss + block, out->rr + block, ss_rr);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out->sr + block), sr);
  }
  scalar_block_sums(a, stride_a, b, stride_b, block, block_count, out);
}

// Sums of four windows i..i+3 from the blocks of the two bands.
inline __m128i window_sums(const uint32_t *upper, const uint32_t *lower, int i) {
  const auto load = [](const uint32_t *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
  };
  return _mm_add_epi32(_mm_add_epi32(load(upper + i), load(upper + i + 1)),
                       _mm_add_epi32(load(lower + i), load(lower + i + 1)));
}

// Unsigned 32-bit lanes 0 and 1 as doubles, exactly.
inline __m128d low_to_double(__m128i v) {
  const __m128i flipped = _mm_xor_si128(v, _mm_set1_epi32(INT32_MIN));
  return _mm_add_pd(_mm_cvtepi32_pd(flipped), _mm_set1_pd(2147483648.0));
}

// The similarity formula on two windows; every step is the reference's
// (the factors are exact, see block_similarity).
inline __m128d similarity(__m128d s, __m128d r, __m128d ss, __m128d rr, __m128d sr, __m128d c1,
                          __m128d c2) {
  const __m128d s_r2 = _mm_mul_pd(_mm_mul_pd(_mm_set1_pd(2.0), s), r);
  const __m128d s_s = _mm_mul_pd(s, s), r_r = _mm_mul_pd(r, r);
  const __m128d numerator =
      _mm_mul_pd(_mm_add_pd(s_r2, c1),
                 _mm_add_pd(_mm_sub_pd(_mm_mul_pd(_mm_set1_pd(128.0), sr), s_r2), c2));
  const __m128d variance =
      _mm_sub_pd(_mm_add_pd(_mm_sub_pd(_mm_mul_pd(_mm_set1_pd(64.0), ss), s_s),
                            _mm_mul_pd(_mm_set1_pd(64.0), rr)),
                 r_r);
  const __m128d denominator =
      _mm_mul_pd(_mm_add_pd(_mm_add_pd(s_s, r_r), c1), _mm_add_pd(variance, c2));
  return _mm_div_pd(numerator, denominator);
}

double window_row(const block_sums *upper, const block_sums *lower, int window_count, double c1,
                  double c2, double total) {
  const __m128d vc1 = _mm_set1_pd(c1), vc2 = _mm_set1_pd(c2);
  int i = 0;
  for (; i + 4 <= window_count; i += 4) {
    const __m128i s = window_sums(upper->s, lower->s, i);
    const __m128i r = window_sums(upper->r, lower->r, i);
    const __m128i ss = window_sums(upper->ss, lower->ss, i);
    const __m128i rr = window_sums(upper->rr, lower->rr, i);
    const __m128i sr = window_sums(upper->sr, lower->sr, i);
    const auto high = [](__m128i v) { return _mm_unpackhi_epi64(v, v); };
    alignas(16) double values[4];
    _mm_store_pd(values, similarity(low_to_double(s), low_to_double(r), low_to_double(ss),
                                    low_to_double(rr), low_to_double(sr), vc1, vc2));
    _mm_store_pd(values + 2,
                 similarity(low_to_double(high(s)), low_to_double(high(r)),
                            low_to_double(high(ss)), low_to_double(high(rr)),
                            low_to_double(high(sr)), vc1, vc2));
    total += values[0];
    total += values[1];
    total += values[2];
    total += values[3];
  }
  for (; i < window_count; ++i) total += scalar_window_similarity(upper, lower, i, c1, c2);
  return total;
}

const band_kernels sse2_bands = {band_sums_8, band_sums_16, window_row};

double ssim_8(const uint8_t *a, ptrdiff_t stride_a, const uint8_t *b, ptrdiff_t stride_b,
              int width, int height, double c1, double c2) {
  return banded_ssim_8(&sse2_bands, a, stride_a, b, stride_b, width, height, c1, c2);
}

double ssim_16(const uint16_t *a, ptrdiff_t stride_a, const uint16_t *b, ptrdiff_t stride_b,
               int width, int height, double c1, double c2) {
  return banded_ssim_16(&sse2_bands, a, stride_a, b, stride_b, width, height, c1, c2);
}

inline uint64_t sum_u64_lanes(__m128i v) {
  alignas(16) uint64_t lanes[2];
  _mm_store_si128(reinterpret_cast<__m128i *>(lanes), v);
  return lanes[0] + lanes[1];
}

// Adds the four unsigned 32-bit lanes of v to the two 64-bit lanes of acc.
inline __m128i widen_add(__m128i acc, __m128i v) {
  const __m128i zero = _mm_setzero_si128();
  return _mm_add_epi64(acc, _mm_add_epi64(_mm_unpacklo_epi32(v, zero),
                                          _mm_unpackhi_epi32(v, zero)));
}

// 16 samples per step. A 32-bit lane gains at most 4 * 255^2 per step, so
// it is folded into the 64-bit total every 4096 steps, long before it
// could wrap.
uint64_t sse_8(const uint8_t *a, ptrdiff_t stride_a, const uint8_t *b, ptrdiff_t stride_b,
               int width, int height) {
  const __m128i zero = _mm_setzero_si128();
  __m128i total = zero;
  uint64_t tail = 0;
  for (int64_t y = 0; y < height; ++y) {
    const uint8_t *pa = a + y * stride_a;
    const uint8_t *pb = b + y * stride_b;
    int x = 0;
    while (x + 16 <= width) {
      __m128i part = zero;
      const int stop = width - x > 16 * 4096 ? x + 16 * 4096 : width;
      for (; x + 16 <= stop; x += 16) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pa + x));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pb + x));
        const __m128i d_lo = _mm_sub_epi16(_mm_unpacklo_epi8(va, zero), _mm_unpacklo_epi8(vb, zero));
        const __m128i d_hi = _mm_sub_epi16(_mm_unpackhi_epi8(va, zero), _mm_unpackhi_epi8(vb, zero));
        part = _mm_add_epi32(part, _mm_add_epi32(_mm_madd_epi16(d_lo, d_lo),
                                                 _mm_madd_epi16(d_hi, d_hi)));
      }
      total = widen_add(total, part);
    }
    tail += scalar_row_sse(pa, pb, x, width);
  }
  return sum_u64_lanes(total) + tail;
}

// 8 samples per step; |a - b| squared can reach 2^32 - 2^17, so each
// product goes into 64 bits at once.
uint64_t sse_16(const uint16_t *a, ptrdiff_t stride_a, const uint16_t *b, ptrdiff_t stride_b,
                int width, int height) {
  __m128i total = _mm_setzero_si128();
  uint64_t tail = 0;
  for (int64_t y = 0; y < height; ++y) {
    const uint16_t *pa = a + y * stride_a;
    const uint16_t *pb = b + y * stride_b;
    int x = 0;
    for (; x + 8 <= width; x += 8) {
      const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pa + x));
      const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pb + x));
      const __m128i d = _mm_or_si128(_mm_subs_epu16(va, vb), _mm_subs_epu16(vb, va));
      __m128i lo, hi;
      multiply_u16(d, d, &lo, &hi);
      total = widen_add(widen_add(total, lo), hi);
    }
    tail += scalar_row_sse(pa, pb, x, width);
  }
  return sum_u64_lanes(total) + tail;
}

const ssim_psnr_kernels sse2_kernels = {"sse2", ssim_8, ssim_16, sse_8, sse_16};

}  // namespace

const ssim_psnr_kernels *sse2_ssim_psnr_kernels() { return &sse2_kernels; }
