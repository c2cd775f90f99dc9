#include "libqel6/vp8/decoder/tokens.h"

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

bool read_mb_tokens(bool_decoder *d, const entropy_context &e, const dequant_factors &q,
                    bool has_y2, token_context *above, token_context *left, mb_residual *r) {
  bool_decoder local = *d;  // see read_block_tokens
  std::memset(r, 0, sizeof(*r));
  bool any = false;
  int luma_type = block_y_with_dc;
  if (has_y2) {
    int eob = read_tokens(&local, e.coeff_probs[block_y2], 0, above->y2 + left->y2, q.y2_dc,
                                q.y2_ac, r->coeffs[y2_block]);
    r->eob[y2_block] = static_cast<uint8_t>(eob);
    above->y2 = left->y2 = eob > 0;
    any |= eob > 0;
    luma_type = block_y_after_y2;
  }
  const int luma_first = first_coeff(luma_type);
  for (int b = 0; b < 16; ++b) {
    uint8_t *a = &above->y[b & 3], *l = &left->y[b >> 2];
    int eob = read_tokens(&local, e.coeff_probs[luma_type], luma_first, *a + *l, q.y_dc, q.y_ac,
                                r->coeffs[b]);
    r->eob[b] = static_cast<uint8_t>(eob);
    *a = *l = eob > 0;
    any |= eob > 0;
  }
  for (int plane = 0; plane < 2; ++plane) {
    uint8_t *ac = plane == 0 ? above->u : above->v;
    uint8_t *lc = plane == 0 ? left->u : left->v;
    for (int b = 0; b < 4; ++b) {
      const int index = 16 + plane * 4 + b;
      uint8_t *a = &ac[b & 1], *l = &lc[b >> 1];
      int eob = read_tokens(&local, e.coeff_probs[block_uv], 0, *a + *l, q.uv_dc, q.uv_ac,
                                  r->coeffs[index]);
      r->eob[index] = static_cast<uint8_t>(eob);
      *a = *l = eob > 0;
      any |= eob > 0;
    }
  }
  *d = local;
  return any;
}

}  // namespace qel::vp8
