// The VP8 boolean entropy encoder: writes bools at 8-bit probabilities
// (the chance of a 0, out of 256) into one partition, byte by byte, with
// carries propagated into the bytes already written.
#ifndef QEL_UTIL_BOOL_ENCODER_H
#define QEL_UTIL_BOOL_ENCODER_H

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qel {

struct bool_encoder {
  std::vector<uint8_t> data;  // bytes written so far
  uint32_t range = 255;       // 128..255 between calls
  uint32_t bottom = 0;        // low end of the interval, not yet written
  int bit_count = 24;         // shifts left before the next byte is complete
  bool flushed = false;
};

// Starts an empty partition (also makes a used encoder reusable).
void bool_encoder_init(bool_encoder *e);

// Adds one to the bytes already written, for a carry out of `bottom`.
void bool_encoder_carry(std::vector<uint8_t> *data);

// Shifts the interval's low end left by s (1..7, at most bit_count) bits:
// each bit shifted out of the top is a carry into the bytes written, and a
// byte completes when bit_count reaches 0.
inline void bool_encoder_shift(bool_encoder *e, int s) {
  for (int k = __builtin_popcount(e->bottom >> (32 - s)); k > 0; --k) bool_encoder_carry(&e->data);
  e->bottom <<= s;
  e->bit_count -= s;
  if (e->bit_count == 0) {
    e->data.push_back(static_cast<uint8_t>(e->bottom >> 24));
    e->bottom &= (1u << 24) - 1;
    e->bit_count = 8;
  }
}

// Writes one bool whose probability of being 0 is prob/256. prob 0 is legal
// (the split then takes its smallest value). Inline: the token writer calls
// it for every bool of a frame.
inline void write_bool(bool_encoder *e, int prob, bool value) {
  assert(!e->flushed && prob >= 0 && prob <= 255);
  // split lies strictly inside (0, range) for every prob, so both halves
  // stay non-empty.
  uint32_t split = 1 + (((e->range - 1) * static_cast<uint32_t>(prob)) >> 8);
  if (value) {
    e->bottom += split;
    e->range -= split;
  } else {
    e->range = split;
  }
  if (e->range < 128) {
    // Back to 128..255 in one step (range is 1..127 here), the low end in
    // at most two: up to the next whole byte, then the rest.
    const int shift = __builtin_clz(e->range) - 24;
    e->range <<= shift;
    const int first = shift < e->bit_count ? shift : e->bit_count;
    bool_encoder_shift(e, first);
    if (shift > first) bool_encoder_shift(e, shift - first);
  }
}

// An unsigned value of `bits` bits (0..32), most significant first, each at
// probability 128.
void write_literal(bool_encoder *e, uint32_t value, int bits);

// A magnitude of `bits` bits followed by a sign bit (1 for negative), the
// form the frame header uses for its signed fields. The magnitude must fit.
void write_signed_magnitude(bool_encoder *e, int value, int bits);

// Writes `symbol` with a tree laid out as pairs of entries: an entry > 0 is
// the position of the next pair, an entry <= 0 a leaf for the symbol -entry.
// Node k (positions 2k, 2k+1) is coded with probs[k]. `start` is the
// position of the first pair to walk from (0 for the whole tree). Returns
// false, writing nothing, when the symbol is not reachable from `start`.
bool write_tree(bool_encoder *e, const int8_t *tree, int tree_size, const uint8_t *probs,
                int symbol, int start = 0);

// The path write_tree codes `symbol` along: branches[i] holds the position
// of the i-th entry taken and its bit (the node is the position / 2).
// Returns the number of branches, or -1 when the symbol is not reachable
// from `start` (branches then holds at most 64 entries of the search).
int tree_path(const int8_t *tree, int tree_size, int symbol, int start, int (*branches)[2]);

// Writes out what is left of the interval (exactly once, after the last
// bool); the data then decodes to the same bools however far a decoder
// reads past it, as long as it reads zeros there.
void bool_encoder_flush(bool_encoder *e);

}  // namespace qel

#endif  // QEL_UTIL_BOOL_ENCODER_H
