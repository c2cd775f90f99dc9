#include "libqel6/vp8/decoder/tokens.h"

#include <cstddef>
#include <cstring>

#include "libqel6/vp8/common/tables.h"

namespace qel::vp8 {

namespace {

// Magnitude of a token past DCT_1, its extra bits included: the token tree
// from the node after DCT_1 written out, which spares the table walk on
// the most frequent path.
[[gnu::always_inline]] inline int read_large_magnitude(bool_decoder *d, const uint8_t *p) {
  if (!read_bool(d, p[3])) {
    if (!read_bool(d, p[4])) return 2;
    return read_bool(d, p[5]) ? 4 : 3;
  }
  int cat;
  if (!read_bool(d, p[6]))
    cat = read_bool(d, p[7]) ? 1 : 0;
  else if (!read_bool(d, p[8]))
    cat = read_bool(d, p[9]) ? 3 : 2;
  else
    cat = read_bool(d, p[10]) ? 5 : 4;
  const uint8_t *extra = dct_cat_probs[cat];
  int v = 0;
  for (int k = 0; k < dct_cat_extra_bits[cat]; ++k) v = (v << 1) | (read_bool(d, extra[k]) ? 1 : 0);
  return dct_cat_base[cat] + v;
}

// Inlined into its callers, which hold the decoder in a local copy.
[[gnu::always_inline]] inline int read_tokens(bool_decoder *d, const uint8_t (*probs)[3][11],
                                              int first, int ctx, int dc_factor, int ac_factor,
                                              int16_t out[16]) {
  int i = first;
  const uint8_t *p = probs[coeff_bands[i]][ctx];
  if (!read_bool(d, p[0])) return 0;  // end of block straight away
  for (;;) {
    // At position i, past the end-of-block branch.
    if (!read_bool(d, p[1])) {
      // DCT_0: the next token cannot end the block, so it starts past that
      // branch.
      if (++i == 16) return 16;
      p = probs[coeff_bands[i]][0];
      continue;
    }
    int magnitude;
    if (!read_bool(d, p[2])) {
      magnitude = 1;
      ctx = 1;
    } else {
      magnitude = read_large_magnitude(d, p);
      ctx = 2;
    }
    const int value = read_bool(d, 128) ? -magnitude : magnitude;
    out[zigzag[i]] = static_cast<int16_t>(value * (i > 0 ? ac_factor : dc_factor));
    if (++i == 16) return 16;
    p = probs[coeff_bands[i]][ctx];
    if (!read_bool(d, p[0])) return i;
  }
}

}  // namespace

int read_block_tokens(bool_decoder *d, const uint8_t (*probs)[3][11], int first, int ctx,
                      int dc_factor, int ac_factor, int16_t out[16]) {
  // The decoder's state in a local copy stays in registers between bools;
  // through the pointer it would be written back after every one.
  bool_decoder local = *d;
  const int end = read_tokens(&local, probs, first, ctx, dc_factor, ac_factor, out);
  *d = local;
  return end;
}

namespace {

// Where each of a macroblock's 24 Y, U and V blocks finds its neighbours'
// flags: the index into the above and the left token_context, read as
// bytes (y[4], u[2], v[2], y2).
struct block_contexts {
  uint8_t above[24], left[24];
};

constexpr block_contexts make_block_contexts() {
  block_contexts t{};
  for (int b = 0; b < 16; ++b) {
    t.above[b] = static_cast<uint8_t>(b & 3);
    t.left[b] = static_cast<uint8_t>(b >> 2);
  }
  for (int b = 0; b < 8; ++b) {
    const int plane = 4 + 2 * (b >> 2);  // u, then v
    t.above[16 + b] = static_cast<uint8_t>(plane + (b & 1));
    t.left[16 + b] = static_cast<uint8_t>(plane + ((b >> 1) & 1));
  }
  return t;
}

constexpr block_contexts kBlockContexts = make_block_contexts();
static_assert(sizeof(token_context) == 9 && offsetof(token_context, u) == 4 &&
                  offsetof(token_context, v) == 6 && offsetof(token_context, y2) == 8,
              "the flags are read as nine bytes");

[[gnu::always_inline]] inline bool read_all_tokens(bool_decoder *d, const entropy_context &e,
                                                   const dequant_factors &q, bool has_y2,
                                                   token_context *above, token_context *left,
                                                   mb_residual *r) {
  bool_decoder local = *d;  // see read_block_tokens
  // Each block is cleared just before its tokens (two stores), which costs
  // less than clearing the record in one go.
  int nonzero = 0;
  int luma_type = block_y_with_dc;
  std::memset(r->coeffs[y2_block], 0, sizeof(r->coeffs[y2_block]));
  r->eob[y2_block] = 0;
  if (has_y2) {
    const int eob = read_tokens(&local, e.coeff_probs[block_y2], 0, above->y2 + left->y2, q.y2_dc,
                                q.y2_ac, r->coeffs[y2_block]);
    r->eob[y2_block] = static_cast<uint8_t>(eob);
    above->y2 = left->y2 = eob > 0;
    nonzero |= eob;
    luma_type = block_y_after_y2;
  }
  // One loop over the luma blocks, then the chroma ones, with one copy of
  // the token reader: a copy per block type leaves too few registers for
  // the decoder's state.
  uint8_t *above_flags = reinterpret_cast<uint8_t *>(above);
  uint8_t *left_flags = reinterpret_cast<uint8_t *>(left);
  const uint8_t(*probs)[3][11] = e.coeff_probs[luma_type];
  int first = first_coeff(luma_type), dc_factor = q.y_dc, ac_factor = q.y_ac;
  for (int b = 0; b < 24; ++b) {
    if (b == 16) {
      probs = e.coeff_probs[block_uv];
      first = 0;
      dc_factor = q.uv_dc;
      ac_factor = q.uv_ac;
    }
    uint8_t *a = above_flags + kBlockContexts.above[b], *l = left_flags + kBlockContexts.left[b];
    std::memset(r->coeffs[b], 0, sizeof(r->coeffs[b]));
    const int eob = read_tokens(&local, probs, first, *a + *l, dc_factor, ac_factor, r->coeffs[b]);
    r->eob[b] = static_cast<uint8_t>(eob);
    *a = *l = eob > 0;
    nonzero |= eob;
  }
  *d = local;
  return nonzero != 0;
}

// The reader compiled twice: as it is, and with LZCNT, which every CPU of
// the AVX2 level has; renormalising after each bool then takes one
// instruction for the leading zeros where the other takes three.
bool read_mb_tokens_plain(bool_decoder *d, const entropy_context &e, const dequant_factors &q,
                          bool has_y2, token_context *above, token_context *left,
                          mb_residual *r) {
  return read_all_tokens(d, e, q, has_y2, above, left, r);
}

[[gnu::target("lzcnt")]] bool read_mb_tokens_lzcnt(bool_decoder *d, const entropy_context &e,
                                                   const dequant_factors &q, bool has_y2,
                                                   token_context *above, token_context *left,
                                                   mb_residual *r) {
  return read_all_tokens(d, e, q, has_y2, above, left, r);
}

}  // namespace

bool read_mb_tokens(bool_decoder *d, const entropy_context &e, const dequant_factors &q,
                    bool has_y2, token_context *above, token_context *left, mb_residual *r) {
  return read_mb_tokens_for_level(cpu_level(), d, e, q, has_y2, above, left, r);
}

bool read_mb_tokens_for_level(CpuLevel level, bool_decoder *d, const entropy_context &e,
                              const dequant_factors &q, bool has_y2, token_context *above,
                              token_context *left, mb_residual *r) {
  if (level >= kCpuAvx2) return read_mb_tokens_lzcnt(d, e, q, has_y2, above, left, r);
  return read_mb_tokens_plain(d, e, q, has_y2, above, left, r);
}

}  // namespace qel::vp8
