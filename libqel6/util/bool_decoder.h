// The VP8 boolean entropy decoder: reads bools at 8-bit probabilities (the
// chance of a 0, out of 256) from one partition.
//
// The coded value is kept in a 64-bit window filled a byte at a time and
// renormalised with one shift per bool. Past the end of its data the
// decoder reads zero bytes: it never touches memory outside the partition,
// and a stream that ends early decodes to the same bools on every run. How
// far it went beyond the data tells the caller whether the partition was
// too short (bool_decoder_exhausted).
#ifndef QEL_UTIL_BOOL_DECODER_H
#define QEL_UTIL_BOOL_DECODER_H

#include <cstddef>
#include <cstdint>

namespace qel {

struct bool_decoder {
  const uint8_t *next = nullptr;  // next byte to load
  const uint8_t *end = nullptr;
  uint64_t value = 0;       // unread bits, most significant first
  int count = -8;           // bits in value beyond the top 8 (negative: top byte incomplete)
  uint32_t range = 255;     // 128..255 between calls
  size_t size = 0;          // bytes of the partition
  uint64_t bits_loaded = 0; // bits put into value so far, zeros past the end included
};

// Starts decoding `size` bytes at `data` (size 0 is allowed: all zeros).
void bool_decoder_init(bool_decoder *d, const uint8_t *data, size_t size);

// Loads bytes until value holds at least 8 bits beyond the top 8. Inline,
// so that a caller holding the decoder in a local copy keeps it in
// registers.
inline void bool_decoder_fill(bool_decoder *d) {
  // The next byte goes just below the count + 8 bits already loaded; the
  // window takes up to seven bytes, zeros past the end of the data.
  int shift = 48 - d->count;
  if (shift >= 0 && shift <= 56 && d->end - d->next >= 8) {
    // Away from the end, the whole bytes that fit come from one load.
    uint64_t bytes;
    __builtin_memcpy(&bytes, d->next, 8);
    bytes = __builtin_bswap64(bytes);
    const int n = (shift >> 3) + 1;
    // The last byte taken lands at bit shift & 7; the bits below stay clear.
    d->value |= (bytes >> (56 - shift)) & (~uint64_t{0} << (shift & 7));
    d->next += n;
    d->count += 8 * n;
    d->bits_loaded += 8 * static_cast<uint64_t>(n);
    return;
  }
  while (shift >= 0) {
    if (d->next < d->end) d->value |= static_cast<uint64_t>(*d->next++) << shift;
    shift -= 8;
    d->count += 8;
    d->bits_loaded += 8;
  }
}

// One bool whose probability of being 0 is prob/256. Always inlined, as
// read_tree below.
[[gnu::always_inline]] inline bool read_bool(bool_decoder *d, int prob) {
  uint32_t split = 1 + (((d->range - 1) * static_cast<uint32_t>(prob)) >> 8);
  if (d->count < 0) bool_decoder_fill(d);
  uint64_t big_split = static_cast<uint64_t>(split) << 56;
  bool bit;
  if (d->value >= big_split) {
    d->range -= split;
    d->value -= big_split;
    bit = true;
  } else {
    d->range = split;
    bit = false;
  }
  // range is 1..255 here; shift it back up to 128..255.
  int shift = __builtin_clz(d->range) - 24;
  d->range <<= shift;
  d->value <<= shift;
  d->count -= shift;
  return bit;
}

// An unsigned value of `bits` bits (0..32), most significant first, each at
// probability 128.
inline uint32_t read_literal(bool_decoder *d, int bits) {
  uint32_t v = 0;
  while (bits-- > 0) v = (v << 1) | (read_bool(d, 128) ? 1u : 0u);
  return v;
}

// A magnitude of `bits` bits followed by a sign bit (1 for negative).
inline int read_signed_magnitude(bool_decoder *d, int bits) {
  int v = static_cast<int>(read_literal(d, bits));
  return read_bool(d, 128) ? -v : v;
}

// A symbol of a tree laid out as pairs of entries (an entry > 0 is the
// position of the next pair, an entry <= 0 a leaf for the symbol -entry),
// node k coded with probs[k], walked from position `start`.
// Always inlined, so that a caller holding the decoder in a local copy
// keeps it in registers (and a caller built for LZCNT uses it here too).
[[gnu::always_inline]] inline int read_tree(bool_decoder *d, const int8_t *tree, const uint8_t *probs, int start = 0) {
  int i = start;
  while ((i = tree[i + (read_bool(d, probs[i >> 1]) ? 1 : 0)]) > 0) {
  }
  return -i;
}

// Bits the decoder has consumed (shifted past) so far.
inline uint64_t bool_decoder_bits_consumed(const bool_decoder &d) {
  return d.bits_loaded - static_cast<uint64_t>(d.count + 8);
}

// Whether the decoder consumed more than two bytes of the zeros it supplies
// past the end of its data. A partition written whole, with its final
// bytes, never gets there; one that was cut short does as soon as its
// missing part is read.
inline bool bool_decoder_exhausted(const bool_decoder &d) {
  return bool_decoder_bits_consumed(d) > static_cast<uint64_t>(d.size) * 8 + 16;
}

}  // namespace qel

#endif  // QEL_UTIL_BOOL_DECODER_H
