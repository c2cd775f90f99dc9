// AVX2 versions of the quality measures' sums. Block sums and error sums
// are exact integers; window similarities are added to the total one at a
// time in window order, as the reference does.
#include <immintrin.h>

#include "quality/ssim_psnr_kernels.h"
#include "quality/ssim_psnr_scalar.h"

namespace {

// After a per-lane horizontal add, the 64-bit halves come out as
// [x 0-1, y 0-1 | x 2-3, y 2-3]; this puts them in block order,
// [x 0-3 | y 0-3].
inline __m256i blocks_in_order(__m256i v) {
  return _mm256_permute4x64_epi64(v, _MM_SHUFFLE(3, 1, 2, 0));
}

inline void store_halves(uint32_t *p, uint32_t *q, __m256i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i *>(p), _mm256_castsi256_si128(v));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(q), _mm256_extracti128_si256(v, 1));
}

inline void store_low(uint32_t *p, __m256i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i *>(p), _mm256_castsi256_si128(v));
}

// Four blocks (16 columns) per step. Column sums of 4 rows of bytes fit 16
// bits; madd pairs products into 32 bits exactly, as every operand is below
// 2^8.
void band_sums_8(const uint8_t *a, ptrdiff_t stride_a, const uint8_t *b, ptrdiff_t stride_b,
                 int block_count, const block_sums *out) {
  const __m256i ones = _mm256_set1_epi16(1);
  int block = 0;
  for (; block + 4 <= block_count; block += 4) {
    const ptrdiff_t x = static_cast<ptrdiff_t>(block) * 4;
    __m256i sum_a = _mm256_setzero_si256(), sum_b = sum_a, sum_aa = sum_a, sum_bb = sum_a,
            sum_ab = sum_a;
    for (int row = 0; row < 4; ++row) {
      const __m256i va = _mm256_cvtepu8_epi16(
          _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + row * stride_a + x)));
      const __m256i vb = _mm256_cvtepu8_epi16(
          _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + row * stride_b + x)));
      sum_a = _mm256_add_epi16(sum_a, va);
      sum_b = _mm256_add_epi16(sum_b, vb);
      sum_aa = _mm256_add_epi32(sum_aa, _mm256_madd_epi16(va, va));
      sum_bb = _mm256_add_epi32(sum_bb, _mm256_madd_epi16(vb, vb));
      sum_ab = _mm256_add_epi32(sum_ab, _mm256_madd_epi16(va, vb));
    }
    const __m256i s_r = blocks_in_order(
        _mm256_hadd_epi32(_mm256_madd_epi16(sum_a, ones), _mm256_madd_epi16(sum_b, ones)));
    const __m256i ss_rr = blocks_in_order(_mm256_hadd_epi32(sum_aa, sum_bb));
    const __m256i sr = blocks_in_order(_mm256_hadd_epi32(sum_ab, sum_ab));
    store_halves(out->s + block, out->r + block, s_r);
    store_halves(out->ss + block, out->rr + block, ss_rr);
    store_low(out->sr + block, sr);
  }
  scalar_block_sums(a, stride_a, b, stride_b, block, block_count, out);
}

// 32-bit products of unsigned 16-bit lanes, in each 128-bit half: lanes
// 0-3 in lo, lanes 4-7 in hi. A 16-bit square does not fit madd's signed
// pairs.
inline void multiply_u16(__m256i x, __m256i y, __m256i *lo, __m256i *hi) {
  const __m256i low_half = _mm256_mullo_epi16(x, y);
  const __m256i high_half = _mm256_mulhi_epu16(x, y);
  *lo = _mm256_unpacklo_epi16(low_half, high_half);
  *hi = _mm256_unpackhi_epi16(low_half, high_half);
}

// Four blocks (16 columns) per step, every sum kept in 32-bit lanes (that
// wrap the same way as the reference's 32-bit sums). The "lo" vectors hold
// the columns of blocks 0 and 2, the "hi" vectors those of blocks 1 and 3.
void band_sums_16(const uint16_t *a, ptrdiff_t stride_a, const uint16_t *b, ptrdiff_t stride_b,
                  int block_count, const block_sums *out) {
  const __m256i zero = _mm256_setzero_si256();
  int block = 0;
  for (; block + 4 <= block_count; block += 4) {
    const ptrdiff_t x = static_cast<ptrdiff_t>(block) * 4;
    __m256i s_lo = zero, s_hi = zero, r_lo = zero, r_hi = zero;
    __m256i ss_lo = zero, ss_hi = zero, rr_lo = zero, rr_hi = zero, sr_lo = zero, sr_hi = zero;
    for (int row = 0; row < 4; ++row) {
      const __m256i va =
          _mm256_loadu_si256(reinterpret_cast<const __m256i *>(a + row * stride_a + x));
      const __m256i vb =
          _mm256_loadu_si256(reinterpret_cast<const __m256i *>(b + row * stride_b + x));
      s_lo = _mm256_add_epi32(s_lo, _mm256_unpacklo_epi16(va, zero));
      s_hi = _mm256_add_epi32(s_hi, _mm256_unpackhi_epi16(va, zero));
      r_lo = _mm256_add_epi32(r_lo, _mm256_unpacklo_epi16(vb, zero));
      r_hi = _mm256_add_epi32(r_hi, _mm256_unpackhi_epi16(vb, zero));
      __m256i lo, hi;
      multiply_u16(va, va, &lo, &hi);
      ss_lo = _mm256_add_epi32(ss_lo, lo);
      ss_hi = _mm256_add_epi32(ss_hi, hi);
      multiply_u16(vb, vb, &lo, &hi);
      rr_lo = _mm256_add_epi32(rr_lo, lo);
      rr_hi = _mm256_add_epi32(rr_hi, hi);
      multiply_u16(va, vb, &lo, &hi);
      sr_lo = _mm256_add_epi32(sr_lo, lo);
      sr_hi = _mm256_add_epi32(sr_hi, hi);
    }
    // Two rounds of horizontal adds: the first sums column pairs, the
    // second completes each block.
    const __m256i s_r = blocks_in_order(
        _mm256_hadd_epi32(_mm256_hadd_epi32(s_lo, s_hi), _mm256_hadd_epi32(r_lo, r_hi)));
    const __m256i ss_rr = blocks_in_order(
        _mm256_hadd_epi32(_mm256_hadd_epi32(ss_lo, ss_hi), _mm256_hadd_epi32(rr_lo, rr_hi)));
    const __m256i sr_pairs = _mm256_hadd_epi32(sr_lo, sr_hi);
    const __m256i sr = blocks_in_order(_mm256_hadd_epi32(sr_pairs, sr_pairs));
    store_halves(out->s + block, out->r + block, s_r);
    store_halves(out->ss + block, out->rr + block, ss_rr);
    store_low(out->sr + block, sr);
  }
  scalar_block_sums(a, stride_a, b, stride_b, block, block_count, out);
}

// Sums of four windows i..i+3, converted exactly from unsigned 32 bits to
// double.
inline __m256d window_sums(const uint32_t *upper, const uint32_t *lower, int i) {
  const auto load = [](const uint32_t *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
  };
  const __m128i sums = _mm_add_epi32(_mm_add_epi32(load(upper + i), load(upper + i + 1)),
                                     _mm_add_epi32(load(lower + i), load(lower + i + 1)));
  const __m128i flipped = _mm_xor_si128(sums, _mm_set1_epi32(INT32_MIN));
  return _mm256_add_pd(_mm256_cvtepi32_pd(flipped), _mm256_set1_pd(2147483648.0));
}

// The similarity formula on four windows with the reference's operations
// (the factors are exact, see block_similarity).
inline __m256d similarity(__m256d s, __m256d r, __m256d ss, __m256d rr, __m256d sr, __m256d c1,
                          __m256d c2) {
  const __m256d s_r2 = _mm256_mul_pd(_mm256_mul_pd(_mm256_set1_pd(2.0), s), r);
  const __m256d s_s = _mm256_mul_pd(s, s), r_r = _mm256_mul_pd(r, r);
  const __m256d numerator = _mm256_mul_pd(
      _mm256_add_pd(s_r2, c1),
      _mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(_mm256_set1_pd(128.0), sr), s_r2), c2));
  const __m256d variance =
      _mm256_sub_pd(_mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(_mm256_set1_pd(64.0), ss), s_s),
                                  _mm256_mul_pd(_mm256_set1_pd(64.0), rr)),
                    r_r);
  const __m256d denominator =
      _mm256_mul_pd(_mm256_add_pd(_mm256_add_pd(s_s, r_r), c1), _mm256_add_pd(variance, c2));
  return _mm256_div_pd(numerator, denominator);
}

double window_row(const block_sums *upper, const block_sums *lower, int window_count, double c1,
                  double c2, double total) {
  const __m256d vc1 = _mm256_set1_pd(c1), vc2 = _mm256_set1_pd(c2);
  int i = 0;
  for (; i + 4 <= window_count; i += 4) {
    alignas(32) double values[4];
    _mm256_store_pd(values, similarity(window_sums(upper->s, lower->s, i),
                                       window_sums(upper->r, lower->r, i),
                                       window_sums(upper->ss, lower->ss, i),
                                       window_sums(upper->rr, lower->rr, i),
                                       window_sums(upper->sr, lower->sr, i), vc1, vc2));
    total += values[0];
    total += values[1];
    total += values[2];
    total += values[3];
  }
  for (; i < window_count; ++i) total += scalar_window_similarity(upper, lower, i, c1, c2);
  return total;
}

const band_kernels avx2_bands = {band_sums_8, band_sums_16, window_row};

double ssim_8(const uint8_t *a, ptrdiff_t stride_a, const uint8_t *b, ptrdiff_t stride_b,
              int width, int height, double c1, double c2) {
  return banded_ssim_8(&avx2_bands, a, stride_a, b, stride_b, width, height, c1, c2);
}

double ssim_16(const uint16_t *a, ptrdiff_t stride_a, const uint16_t *b, ptrdiff_t stride_b,
               int width, int height, double c1, double c2) {
  return banded_ssim_16(&avx2_bands, a, stride_a, b, stride_b, width, height, c1, c2);
}

inline uint64_t sum_u64_lanes(__m256i v) {
  alignas(32) uint64_t lanes[4];
  _mm256_store_si256(reinterpret_cast<__m256i *>(lanes), v);
  return lanes[0] + lanes[1] + lanes[2] + lanes[3];
}

// Adds the eight unsigned 32-bit lanes of v to the four 64-bit lanes of acc.
inline __m256i widen_add(__m256i acc, __m256i v) {
  const __m256i zero = _mm256_setzero_si256();
  return _mm256_add_epi64(acc, _mm256_add_epi64(_mm256_unpacklo_epi32(v, zero),
                                                _mm256_unpackhi_epi32(v, zero)));
}

inline __m256i squared_differences_u8(__m256i x, __m256i y) {
  const __m256i d = _mm256_sub_epi16(x, y);
  return _mm256_madd_epi16(d, d);
}

// 32 samples per step. A 32-bit lane gains at most 4 * 255^2 per step, so
// it is folded into the 64-bit total every 4096 steps, long before it
// could wrap.
uint64_t sse_8(const uint8_t *a, ptrdiff_t stride_a, const uint8_t *b, ptrdiff_t stride_b,
               int width, int height) {
  const __m256i zero = _mm256_setzero_si256();
  __m256i total = zero;
  uint64_t tail = 0;
  for (int64_t y = 0; y < height; ++y) {
    const uint8_t *pa = a + y * stride_a;
    const uint8_t *pb = b + y * stride_b;
    int x = 0;
    while (x + 32 <= width) {
      __m256i part = zero;
      const int stop = width - x > 32 * 4096 ? x + 32 * 4096 : width;
      for (; x + 32 <= stop; x += 32) {
        const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(pa + x));
        const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(pb + x));
        part = _mm256_add_epi32(
            part, _mm256_add_epi32(squared_differences_u8(_mm256_unpacklo_epi8(va, zero),
                                                          _mm256_unpacklo_epi8(vb, zero)),
                                   squared_differences_u8(_mm256_unpackhi_epi8(va, zero),
                                                          _mm256_unpackhi_epi8(vb, zero))));
      }
      total = widen_add(total, part);
    }
    if (x + 16 <= width) {
      const __m256i va =
          _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(pa + x)));
      const __m256i vb =
          _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(pb + x)));
      total = widen_add(total, squared_differences_u8(va, vb));
      x += 16;
    }
    tail += scalar_row_sse(pa, pb, x, width);
  }
  return sum_u64_lanes(total) + tail;
}

// 16 samples per step; |a - b| squared can reach 2^32 - 2^17, so each
// product goes into 64 bits at once.
uint64_t sse_16(const uint16_t *a, ptrdiff_t stride_a, const uint16_t *b, ptrdiff_t stride_b,
                int width, int height) {
  __m256i total = _mm256_setzero_si256();
  uint64_t tail = 0;
  for (int64_t y = 0; y < height; ++y) {
    const uint16_t *pa = a + y * stride_a;
    const uint16_t *pb = b + y * stride_b;
    int x = 0;
    for (; x + 16 <= width; x += 16) {
      const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(pa + x));
      const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(pb + x));
      const __m256i d = _mm256_or_si256(_mm256_subs_epu16(va, vb), _mm256_subs_epu16(vb, va));
      __m256i lo, hi;
      multiply_u16(d, d, &lo, &hi);
      total = widen_add(widen_add(total, lo), hi);
    }
    tail += scalar_row_sse(pa, pb, x, width);
  }
  return sum_u64_lanes(total) + tail;
}

const ssim_psnr_kernels avx2_kernels = {"avx2", ssim_8, ssim_16, sse_8, sse_16};

}  // namespace

const ssim_psnr_kernels *avx2_ssim_psnr_kernels() { return &avx2_kernels; }
