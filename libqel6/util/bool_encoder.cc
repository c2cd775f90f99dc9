#include "libqel6/util/bool_encoder.h"

#include <cassert>

namespace qel {

// Adds one to the number formed by the bytes already written. The value
// coded is always below one, so the carry stops before the first byte; the
// bound only keeps a broken caller from running off the front.
void bool_encoder_carry(std::vector<uint8_t> *data) {
  for (size_t i = data->size(); i-- > 0;) {
    if ((*data)[i] != 255) {
      ++(*data)[i];
      return;
    }
    (*data)[i] = 0;
  }
  assert(!"carry ran past the first byte of a partition");
}

void bool_encoder_init(bool_encoder *e) {
  e->data.clear();
  e->range = 255;
  e->bottom = 0;
  e->bit_count = 24;
  e->flushed = false;
}

void write_literal(bool_encoder *e, uint32_t value, int bits) {
  assert(bits >= 0 && bits <= 32);
  for (int b = bits - 1; b >= 0; --b) write_bool(e, 128, (value >> b) & 1);
}

void write_signed_magnitude(bool_encoder *e, int value, int bits) {
  uint32_t magnitude = static_cast<uint32_t>(value < 0 ? -value : value);
  assert(bits < 32 && magnitude < (1u << bits));
  write_literal(e, magnitude, bits);
  write_bool(e, 128, value < 0);
}

namespace {

// Finds the path from position `node` to the leaf of `symbol`: fills
// branches[] with (position, bit) steps and returns their count, or -1.
int find_tree_path(const int8_t *tree, int tree_size, int node, int symbol, int depth,
                   int (*branches)[2]) {
  if (depth > tree_size) return -1;  // a malformed tree with a cycle
  for (int bit = 0; bit < 2; ++bit) {
    int pos = node + bit;
    if (pos >= tree_size) return -1;
    int entry = tree[pos];
    branches[depth][0] = pos;
    branches[depth][1] = bit;
    if (entry <= 0) {
      if (-entry == symbol) return depth + 1;
    } else {
      int found = find_tree_path(tree, tree_size, entry, symbol, depth + 1, branches);
      if (found >= 0) return found;
    }
  }
  return -1;
}

}  // namespace

int tree_path(const int8_t *tree, int tree_size, int symbol, int start, int (*branches)[2]) {
  if (tree_size <= 0 || tree_size > 64 || start < 0 || (start & 1)) return -1;
  return find_tree_path(tree, tree_size, start, symbol, 0, branches);
}

bool write_tree(bool_encoder *e, const int8_t *tree, int tree_size, const uint8_t *probs,
                int symbol, int start) {
  int branches[64][2];
  const int steps = tree_path(tree, tree_size, symbol, start, branches);
  if (steps < 0) return false;
  for (int i = 0; i < steps; ++i) write_bool(e, probs[branches[i][0] >> 1], branches[i][1]);
  return true;
}

void bool_encoder_flush(bool_encoder *e) {
  assert(!e->flushed);
  // Shift the remaining bits of bottom up to a byte boundary as the next
  // bit_count shifts would, carrying into the written bytes first, then
  // write all four bytes so that the coded value is exactly bottom.
  int c = e->bit_count;
  uint32_t v = e->bottom;
  if (c < 32 && (v & (1u << (32 - c)))) bool_encoder_carry(&e->data);
  v <<= c & 7;
  for (c >>= 3; c > 0; --c) v <<= 8;
  for (int i = 0; i < 4; ++i) {
    e->data.push_back(static_cast<uint8_t>(v >> 24));
    v <<= 8;
  }
  e->flushed = true;
}

}  // namespace qel
