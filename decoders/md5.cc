#include "decoders/md5.h"

#include <cstring>

namespace {

constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
    0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
    0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
    0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
    0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
    0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
    0xeb86d391};

constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

uint32_t rotate_left(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void compress(uint32_t chaining[4], const uint8_t block[64]) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i)
    x[i] = uint32_t{block[4 * i]} | uint32_t{block[4 * i + 1]} << 8 |
           uint32_t{block[4 * i + 2]} << 16 | uint32_t{block[4 * i + 3]} << 24;
  uint32_t a = chaining[0], b = chaining[1], c = chaining[2], d = chaining[3];
  for (int step = 0; step < 64; ++step) {
    const int round = step / 16;
    uint32_t f;
    int k;
    switch (round) {
      case 0: f = (b & c) | (~b & d); k = step; break;
      case 1: f = (b & d) | (c & ~d); k = (5 * step + 1) & 15; break;
      case 2: f = b ^ c ^ d; k = (3 * step + 5) & 15; break;
      default: f = c ^ (b | ~d); k = (7 * step) & 15; break;
    }
    const uint32_t rotated = rotate_left(a + f + kSine[step] + x[k], kShift[round][step & 3]);
    a = d;
    d = c;
    c = b;
    b = b + rotated;
  }
  chaining[0] += a;
  chaining[1] += b;
  chaining[2] += c;
  chaining[3] += d;
}

}  // namespace

void md5_begin(md5_state *state) {
  state->chaining[0] = 0x67452301;
  state->chaining[1] = 0xefcdab89;
  state->chaining[2] = 0x98badcfe;
  state->chaining[3] = 0x10325476;
  state->count[0] = state->count[1] = 0;
}

void md5_add(md5_state *state, const void *bytes, uint32_t length) {
  const uint8_t *in = static_cast<const uint8_t *>(bytes);
  uint32_t used = state->count[0] & 63;
  state->count[0] += length;
  if (state->count[0] < length) state->count[1]++;  // carry into the high word

  if (used) {
    const uint32_t room = 64 - used;
    if (length < room) {
      memcpy(state->block + used, in, length);
      return;
    }
    memcpy(state->block + used, in, room);
    compress(state->chaining, state->block);
    in += room;
    length -= room;
  }
  for (; length >= 64; in += 64, length -= 64) compress(state->chaining, in);
  memcpy(state->block, in, length);
}

void md5_finish(uint8_t digest[16], md5_state *state) {
  uint32_t used = state->count[0] & 63;
  state->block[used++] = 0x80;
  if (used > 56) {
    memset(state->block + used, 0, 64 - used);
    compress(state->chaining, state->block);
    used = 0;
  }
  memset(state->block + used, 0, 56 - used);
  const uint32_t bits_low = state->count[0] << 3;
  const uint32_t bits_high = (state->count[1] << 3) | (state->count[0] >> 29);
  for (int i = 0; i < 4; ++i) {
    state->block[56 + i] = static_cast<uint8_t>(bits_low >> (8 * i));
    state->block[60 + i] = static_cast<uint8_t>(bits_high >> (8 * i));
  }
  compress(state->chaining, state->block);
  for (int w = 0; w < 4; ++w)
    for (int i = 0; i < 4; ++i) digest[4 * w + i] = static_cast<uint8_t>(state->chaining[w] >> (8 * i));
  memset(state, 0, sizeof *state);
}
