// AVX2 block metrics for the blocks 16 and more wide: two rows of 16 per
// 256-bit register, rows of 32 and 64 in one or two registers. The
// narrower blocks keep their SSE2 versions, which already take a whole
// block row (or four rows of 4) per instruction.
#include <immintrin.h>

#include <cstddef>

#include "libqel6/dsp/sad_init.h"

namespace qel::dsp {

namespace {

// Row 0 goes to the low half and row 1 to the high half. The cast leaves the high half undefined
// until the insert fills it. Two rows are always read, so callers step through blocks of even
// height.
inline __m256i load_two_rows(const uint8_t *p, int stride) {
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
  const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + stride));
  return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

// _mm256_sad_epu8 leaves its sums in four 64-bit lanes. Taking only the low 32 bits of each half
// is enough, since the sum over a 64x64 block is at most 1044480.
inline uint32_t sum_epi64(__m256i v) {
  const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(s) + _mm_cvtsi128_si32(_mm_srli_si128(s, 8)));
}

// Folds eight lanes to four, then two, then one; after the last addition the total sits in the
// lowest lane.
inline uint32_t sum_epi32(__m256i v) {
  __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  s = _mm_add_epi32(s, _mm_srli_si128(s, 8));
  s = _mm_add_epi32(s, _mm_srli_si128(s, 4));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(s));
}

// Returns eight 32-bit lanes, each the sum of four squared differences, at most 4 * 65025 =
// 260100. The samples are widened to 16 bits first because a difference spans -255 to 255.
// Unpacking works within each 128-bit half and so changes the sample order, but it does so equally
// for a and b, and only the total is used.
inline __m256i squares(__m256i a, __m256i b) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i d_lo = _mm256_sub_epi16(_mm256_unpacklo_epi8(a, zero), _mm256_unpacklo_epi8(b, zero));
  const __m256i d_hi = _mm256_sub_epi16(_mm256_unpackhi_epi8(a, zero), _mm256_unpackhi_epi8(b, zero));
  return _mm256_add_epi32(_mm256_madd_epi16(d_lo, d_lo), _mm256_madd_epi16(d_hi, d_hi));
}

inline __m256i load_32(const uint8_t *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }

// The SAD, squared differences and sums of a block W wide (32 or 64): a
// row is one or two registers. Either the SAD or the other three.
template <int W, int H, bool want_sad>
void measure_wide(const uint8_t *a, int a_stride, const uint8_t *b, int b_stride, uint32_t *sad_out,
                  uint32_t *sse_out, int32_t *sum_out) {
  const __m256i zero = _mm256_setzero_si256();
  __m256i sad = zero, sse = zero, sum_a = zero, sum_b = zero;
  for (int r = 0; r < H; ++r, a += a_stride, b += b_stride)
    for (int c = 0; c < W; c += 32) {
      const __m256i va = load_32(a + c), vb = load_32(b + c);
      // The mode is chosen at compile time, so the outputs of the other mode are not touched and
      // callers may pass null for them.
      if constexpr (want_sad) sad = _mm256_add_epi64(sad, _mm256_sad_epu8(va, vb));
      if constexpr (!want_sad) {
        // A 64x64 block adds 128 registers of at most 260100 per lane, about 33 million, well
        // within 32 bits.
        sse = _mm256_add_epi32(sse, squares(va, vb));
        // A SAD against zero is the plain sum of the bytes. The sum of a - b is then the
        // difference of the two sums, which avoids signed accumulation in the loop.
        sum_a = _mm256_add_epi64(sum_a, _mm256_sad_epu8(va, zero));
        sum_b = _mm256_add_epi64(sum_b, _mm256_sad_epu8(vb, zero));
      }
    }
  if constexpr (want_sad) {
    *sad_out = sum_epi64(sad);
  } else {
    *sse_out = sum_epi32(sse);
    *sum_out = static_cast<int32_t>(sum_epi64(sum_a)) - static_cast<int32_t>(sum_epi64(sum_b));
  }
}

template <int W, int H>
uint32_t sad_wide_avx2(const uint8_t *a, int a_stride, const uint8_t *b, int b_stride) {
  uint32_t sad = 0;
  measure_wide<W, H, true>(a, a_stride, b, b_stride, &sad, nullptr, nullptr);
  return sad;
}

template <int W, int H>
uint32_t variance_wide_avx2(const uint8_t *a, int a_stride, const uint8_t *b, int b_stride,
                            uint32_t *sse) {
  int32_t sum = 0;
  measure_wide<W, H, false>(a, a_stride, b, b_stride, nullptr, sse, &sum);
  // Reads back the squared sum that measure_wide has just stored, so sse must not be null. The
  // truncating division by the sample count is the one in variance_reference, which keeps the
  // results identical.
  return *sse - static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(sum) * sum) / (W * H));
}

// 16 samples of a row of the bilinear prediction as 16-bit lanes: between
// p and p + 1 at fx (p alone at 0).
inline __m256i bilinear_row16(const uint8_t *p, int fx, __m256i w0, __m256i w1) {
  const __m256i s0 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
  // Leaving here at offset 0 saves work and also avoids loading p + 1, which would reach one
  // column past the block.
  if (!fx) return s0;
  const __m256i s1 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 1)));
  // The largest value before the shift is 16 * 255 + 8 = 4088, so 16-bit lanes hold the products
  // and their sum without overflow.
  return _mm256_srli_epi16(
      _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(s0, w0), _mm256_mullo_epi16(s1, w1)), _mm256_set1_epi16(8)),
      4);
}

// Blocks 16 or more wide, 16 columns at a time down all rows; the
// differences stay 16-bit and are summed into 32-bit lanes row by row.
template <int W, int H>
uint32_t bilinear_sad_avx2(const uint8_t *a, int a_stride, const uint8_t *b, int b_stride, int fx, int fy) {
  // Each pair of weights adds up to 16, matching the shift by 4 that follows.
  const __m256i hx0 = _mm256_set1_epi16(static_cast<int16_t>(16 - fx)), hx1 = _mm256_set1_epi16(static_cast<int16_t>(fx));
  const __m256i vy0 = _mm256_set1_epi16(static_cast<int16_t>(16 - fy)), vy1 = _mm256_set1_epi16(static_cast<int16_t>(fy));
  const __m256i ones = _mm256_set1_epi16(1), round = _mm256_set1_epi16(8);
  __m256i total = _mm256_setzero_si256();
  for (int c = 0; c < W; c += 16) {
    // The horizontally filtered row is carried down the strip: each `below` becomes the next
    // `above`, so a row is loaded and filtered once per strip, not twice.
    __m256i above = bilinear_row16(b + c, fx, hx0, hx1);
    for (int r = 0; r < H; ++r) {
      // At fy = 0 this copy is the prediction itself; it has to be taken before `above` moves on
      // to the next row.
      __m256i prediction = above;
      // On the last row with fy = 0, row H is not needed and may lie beyond the buffer, so it is
      // not loaded. On earlier rows the load is needed even at fy = 0, to supply the next
      // prediction.
      if (fy || r + 1 < H) {
        const __m256i below = bilinear_row16(b + static_cast<std::ptrdiff_t>(r + 1) * b_stride + c, fx, hx0, hx1);
        if (fy)
          prediction = _mm256_srli_epi16(
              _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(above, vy0), _mm256_mullo_epi16(below, vy1)), round),
              4);
        above = below;
      }
      const __m256i row =
          _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(a + static_cast<std::ptrdiff_t>(r) * a_stride + c)));
      // Multiplying by ones adds neighbouring 16-bit differences into 32-bit lanes. Each lane
      // grows by at most 510 per row, so even a strip of 64 rows repeated four times stays small.
      total = _mm256_add_epi32(total, _mm256_madd_epi16(_mm256_abs_epi16(_mm256_sub_epi16(row, prediction)), ones));
    }
  }
  return sum_epi32(total);
}

// For blocks 16 wide; H must be even because each step takes two rows of both blocks. With H = 8
// the loop runs four times.
template <int H>
uint32_t sad_avx2(const uint8_t *a, int a_stride, const uint8_t *b, int b_stride) {
  __m256i sad = _mm256_setzero_si256();
  for (int r = 0; r < H; r += 2, a += 2 * a_stride, b += 2 * b_stride)
    sad = _mm256_add_epi64(sad, _mm256_sad_epu8(load_two_rows(a, a_stride),
                                                load_two_rows(b, b_stride)));
  return sum_epi64(sad);
}

template <int H>
uint32_t sse_avx2(const uint8_t *a, int a_stride, const uint8_t *b, int b_stride) {
  __m256i sse = _mm256_setzero_si256();
  for (int r = 0; r < H; r += 2, a += 2 * a_stride, b += 2 * b_stride)
    sse = _mm256_add_epi32(sse, squares(load_two_rows(a, a_stride), load_two_rows(b, b_stride)));
  return sum_epi32(sse);
}

// Gathers the squares and both sample sums in one pass over a block 16 wide, two rows at a time,
// so H must be even here too.
template <int H>
uint32_t variance_avx2(const uint8_t *a, int a_stride, const uint8_t *b, int b_stride,
                       uint32_t *sse_out) {
  const __m256i zero = _mm256_setzero_si256();
  __m256i sse = zero, sum_a = zero, sum_b = zero;
  for (int r = 0; r < H; r += 2, a += 2 * a_stride, b += 2 * b_stride) {
    const __m256i va = load_two_rows(a, a_stride), vb = load_two_rows(b, b_stride);
    sse = _mm256_add_epi32(sse, squares(va, vb));
    sum_a = _mm256_add_epi64(sum_a, _mm256_sad_epu8(va, zero));
    sum_b = _mm256_add_epi64(sum_b, _mm256_sad_epu8(vb, zero));
  }
  const uint32_t squares_total = sum_epi32(sse);
  // Each sum is at most 32 * 16 * 255 = 130560 for the tallest block used here, so both fit
  // int32_t and the difference may be negative.
  const int32_t sum = static_cast<int32_t>(sum_epi64(sum_a)) - static_cast<int32_t>(sum_epi64(sum_b));
  *sse_out = squares_total;
  return squares_total -
         static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(sum) * sum) / (16 * H));
}

void sad16x16_x4_avx2(const uint8_t *a, int a_stride, const uint8_t *const b[4], int b_stride,
                      uint32_t sads[4]) {
  // Four named sums and row pointers, so that all stay in registers.
  const uint8_t *b0 = b[0], *b1 = b[1], *b2 = b[2], *b3 = b[3];
  __m256i s0 = _mm256_setzero_si256(), s1 = s0, s2 = s0, s3 = s0;
  for (int r = 0; r < 16; r += 2) {
    // The two rows of a are loaded once and compared with all four candidates, which is where this
    // gains over four separate calls.
    const __m256i rows = load_two_rows(a, a_stride);
    s0 = _mm256_add_epi64(s0, _mm256_sad_epu8(rows, load_two_rows(b0, b_stride)));
    s1 = _mm256_add_epi64(s1, _mm256_sad_epu8(rows, load_two_rows(b1, b_stride)));
    s2 = _mm256_add_epi64(s2, _mm256_sad_epu8(rows, load_two_rows(b2, b_stride)));
    s3 = _mm256_add_epi64(s3, _mm256_sad_epu8(rows, load_two_rows(b3, b_stride)));
    a += 2 * a_stride;
    b0 += 2 * b_stride;
    b1 += 2 * b_stride;
    b2 += 2 * b_stride;
    b3 += 2 * b_stride;
  }
  sads[0] = sum_epi64(s0);
  sads[1] = sum_epi64(s1);
  sads[2] = sum_epi64(s2);
  sads[3] = sum_epi64(s3);
}

}  // namespace

// Overwrites only the entries that have a version here, so the table must already hold usable
// functions for the rest. It does not test the CPU itself; block_metrics_for_level checks the
// level before calling it.
void block_metrics_init_avx2(block_metrics &t) {
  t.sad[metric_16x16] = sad_avx2<16>;
  t.sad16x16_x4 = sad16x16_x4_avx2;
  t.sad[metric_16x8] = sad_avx2<8>;
  t.sse[metric_16x16] = sse_avx2<16>;
  t.sse[metric_16x8] = sse_avx2<8>;
  t.variance[metric_16x16] = variance_avx2<16>;
  t.variance[metric_16x8] = variance_avx2<8>;
  // VP9's sizes from 16 wide up (indices as in vp9_metric_width).
  t.vp9_sad[5] = sad_avx2<8>;
  // The single template argument is the height, the width being fixed at 16: index 6 is 16x16 and
  // index 7 is 16x32.
  t.vp9_sad[6] = sad_avx2<16>;
  t.vp9_sad[7] = sad_avx2<32>;
  t.vp9_variance[5] = variance_avx2<8>;
  t.vp9_variance[6] = variance_avx2<16>;
  t.vp9_variance[7] = variance_avx2<32>;
  // Here the arguments are width, then height, and each pair must agree with vp9_metric_width and
  // vp9_metric_height at that index. Index 10 is 32x64 and index 11 is 64x32; swapping them would
  // measure the wrong area and could read outside the block.
  t.vp9_sad[8] = sad_wide_avx2<32, 16>;
  t.vp9_sad[9] = sad_wide_avx2<32, 32>;
  t.vp9_sad[10] = sad_wide_avx2<32, 64>;
  t.vp9_sad[11] = sad_wide_avx2<64, 32>;
  t.vp9_sad[12] = sad_wide_avx2<64, 64>;
  t.vp9_variance[8] = variance_wide_avx2<32, 16>;
  t.vp9_variance[9] = variance_wide_avx2<32, 32>;
  t.vp9_variance[10] = variance_wide_avx2<32, 64>;
  t.vp9_variance[11] = variance_wide_avx2<64, 32>;
  t.vp9_variance[12] = variance_wide_avx2<64, 64>;
  // One template serves all widths from 16 up, because it works in strips of 16 columns: one strip
  // for 16, two for 32 and four for 64.
  t.vp9_bilinear_sad[5] = bilinear_sad_avx2<16, 8>;
  t.vp9_bilinear_sad[6] = bilinear_sad_avx2<16, 16>;
  t.vp9_bilinear_sad[7] = bilinear_sad_avx2<16, 32>;
  t.vp9_bilinear_sad[8] = bilinear_sad_avx2<32, 16>;
  t.vp9_bilinear_sad[9] = bilinear_sad_avx2<32, 32>;
  t.vp9_bilinear_sad[10] = bilinear_sad_avx2<32, 64>;
  t.vp9_bilinear_sad[11] = bilinear_sad_avx2<64, 32>;
  t.vp9_bilinear_sad[12] = bilinear_sad_avx2<64, 64>;
}

}  // namespace qel::dsp
