// Vector 4x4 intra prediction (the AVX2 level's 128-bit byte shuffles).
//
// The edge goes into one vector, from the bottom of the left column round
// the corner to the end of the above-right samples, with the outermost
// sample at each end repeated once:
//   X = L3 L3 L2 L1 L0 C A0 A1 A2 A3 A4 A5 A6 A7 A7 0
// (L the left column from the top, C the corner, A the row above and
// above-right). Every directional mode's outputs are three-tap averages
// centred on one X sample (F3), two-tap averages of two neighbouring ones
// (F2) or samples of X itself, so each mode is three byte shuffles of those
// vectors, picked by a table worked out when compiling.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "libqel6/dsp/vp8_dsp_init.h"
#include "libqel6/dsp/vp8_simd_sse2.h"

namespace qel::dsp {
namespace {

using simd::store4;

enum { kDc, kTm, kVe, kHe, kLd, kRd, kVr, kVl, kHd, kHu, kModes };

// Output sample (row r, column c) of a mode, as 4r + c: which vector and
// which of its bytes. F3 j = avg3(X[j-1], X[j], X[j+1]), F2 j =
// avg2(X[j], X[j+1]), S j = X[j].
constexpr uint8_t F3(int j) { return static_cast<uint8_t>(j); }
constexpr uint8_t F2(int j) { return static_cast<uint8_t>(0x40 | j); }
constexpr uint8_t S(int j) { return static_cast<uint8_t>(0x80 | j); }

struct Layout {
  uint8_t at[16];
};

constexpr Layout kLayouts[kModes] = {
    {},  // DC: worked out on its own
    {},  // TM: worked out on its own
    // VE: every row the averages around the above samples.
    {{F3(6), F3(7), F3(8), F3(9), F3(6), F3(7), F3(8), F3(9), F3(6), F3(7), F3(8), F3(9), F3(6),
      F3(7), F3(8), F3(9)}},
    // HE: each row the average around its left sample (the last L3 twice).
    {{F3(4), F3(4), F3(4), F3(4), F3(3), F3(3), F3(3), F3(3), F3(2), F3(2), F3(2), F3(2), F3(1),
      F3(1), F3(1), F3(1)}},
    // LD: down and to the left along the above row.
    {{F3(7), F3(8), F3(9), F3(10), F3(8), F3(9), F3(10), F3(11), F3(9), F3(10), F3(11), F3(12),
      F3(10), F3(11), F3(12), F3(13)}},
    // RD: down and to the right from the corner.
    {{F3(5), F3(6), F3(7), F3(8), F3(4), F3(5), F3(6), F3(7), F3(3), F3(4), F3(5), F3(6), F3(2),
      F3(3), F3(4), F3(5)}},
    // VR
    {{F2(5), F2(6), F2(7), F2(8), F3(5), F3(6), F3(7), F3(8), F3(4), F2(5), F2(6), F2(7), F3(3),
      F3(5), F3(6), F3(7)}},
    // VL
    {{F2(6), F2(7), F2(8), F2(9), F3(7), F3(8), F3(9), F3(10), F2(7), F2(8), F2(9), F3(11), F3(8),
      F3(9), F3(10), F3(12)}},
    // HD
    {{F2(4), F3(5), F3(6), F3(7), F2(3), F3(4), F2(4), F3(5), F2(2), F3(3), F2(3), F3(4), F2(1),
      F3(2), F2(2), F3(3)}},
    // HU: up along the left column, then the last left sample.
    {{F2(3), F3(3), F2(2), F3(2), F2(2), F3(2), F2(1), F3(1), F2(1), F3(1), S(1), S(1), S(1), S(1),
      S(1), S(1)}},
};

// The three shuffles of a mode: from F3, from F2 and from X, each byte
// either an index or 0x80 (zero).
struct Shuffles {
  alignas(16) int8_t f3[16], f2[16], x[16];
};

constexpr Shuffles make_shuffles(const Layout &l) {
  Shuffles s{};
  for (int i = 0; i < 16; ++i) {
    const int kind = l.at[i] & 0xc0, j = l.at[i] & 0x3f;
    s.f3[i] = static_cast<int8_t>(kind == 0x00 ? j : -128);
    s.f2[i] = static_cast<int8_t>(kind == 0x40 ? j : -128);
    s.x[i] = static_cast<int8_t>(kind == 0x80 ? j : -128);
  }
  return s;
}

constexpr Shuffles make_all(int mode) { return make_shuffles(kLayouts[mode]); }

constexpr Shuffles kShuffles[kModes] = {make_all(0), make_all(1), make_all(2), make_all(3),
                                        make_all(4), make_all(5), make_all(6), make_all(7),
                                        make_all(8), make_all(9)};

inline __m128i load(const int8_t *p) { return _mm_load_si128(reinterpret_cast<const __m128i *>(p)); }

void store_block(uint8_t *dst, int stride, __m128i v) {
  store4(dst, v);
  store4(dst + stride, _mm_srli_si128(v, 4));
  store4(dst + 2 * stride, _mm_srli_si128(v, 8));
  store4(dst + 3 * stride, _mm_srli_si128(v, 12));
}

void intra4x4_avx2(uint8_t *dst, int stride, const uint8_t *above_right, int mode) {
  const uint8_t *a = dst - stride;
  const uint64_t l0 = dst[-1], l1 = dst[stride - 1], l2 = dst[2 * stride - 1],
                 l3 = dst[3 * stride - 1];
  uint32_t corner_row, right;  // C A0 A1 A2, and A4 .. A7
  std::memcpy(&corner_row, a - 1, 4);
  std::memcpy(&right, above_right, 4);
  // Bytes 0 ..: L3 L3 L2 L1 L0 C A0 A1, then A2 A3 A4 A5 A6 A7 A7 0 (A2 is
  // the last byte of corner_row).
  const uint64_t lo =
      l3 | l3 << 8 | l2 << 16 | l1 << 24 | l0 << 32 | static_cast<uint64_t>(corner_row) << 40;
  const uint64_t hi = (corner_row >> 24) | static_cast<uint64_t>(a[3]) << 8 |
                      static_cast<uint64_t>(right) << 16 | static_cast<uint64_t>(right >> 24) << 48;
  const __m128i x = _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo));
  if (mode == kDc) {
    // The four left samples are X[1..4], the above ones X[6..9].
    const __m128i keep = _mm_set_epi8(0, 0, 0, 0, 0, 0, -1, -1, -1, -1, 0, -1, -1, -1, -1, 0);
    const __m128i sum = _mm_sad_epu8(_mm_and_si128(x, keep), _mm_setzero_si128());
    const int v = (_mm_cvtsi128_si32(_mm_add_epi32(sum, _mm_unpackhi_epi64(sum, sum))) + 4) >> 3;
    store_block(dst, stride, _mm_set1_epi8(static_cast<char>(v)));
    return;
  }
  if (mode == kTm) {
    // Each row: its left sample minus the corner added to the above row, in
    // 16 bits, clamped by the unsigned pack.
    const __m128i zero = _mm_setzero_si128();
    // Eight bytes of X picked (byte k from X[index k]), widened to 16 bits.
    auto pick = [&](long long indices) {
      return _mm_unpacklo_epi8(_mm_shuffle_epi8(x, _mm_set_epi64x(-1, indices)), zero);
    };
    const __m128i above = pick(0x0908070609080706);  // A0..A3 twice
    const __m128i left01 = pick(0x0303030304040404);  // L0 four times, L1 four times
    const __m128i left23 = pick(0x0101010102020202);  // L2, L3
    const __m128i base = _mm_sub_epi16(above, _mm_set1_epi16(static_cast<short>(a[-1])));
    store_block(dst, stride, _mm_packus_epi16(_mm_add_epi16(base, left01), _mm_add_epi16(base, left23)));
    return;
  }
  const __m128i prev = _mm_slli_si128(x, 1), next = _mm_srli_si128(x, 1);
  // avg3 exactly: the floor of (prev + next) / 2 averaged up with x.
  const __m128i outer = _mm_sub_epi8(_mm_avg_epu8(prev, next),
                                     _mm_and_si128(_mm_xor_si128(prev, next), _mm_set1_epi8(1)));
  const __m128i f3 = _mm_avg_epu8(outer, x);
  const __m128i f2 = _mm_avg_epu8(x, next);
  const Shuffles &s = kShuffles[mode];
  const __m128i out = _mm_or_si128(
      _mm_or_si128(_mm_shuffle_epi8(f3, load(s.f3)), _mm_shuffle_epi8(f2, load(s.f2))),
      _mm_shuffle_epi8(x, load(s.x)));
  store_block(dst, stride, out);
}

}  // namespace

void vp8_intra_init_avx2(Vp8Dsp &dsp) { dsp.intra4x4 = intra4x4_avx2; }

}  // namespace qel::dsp
