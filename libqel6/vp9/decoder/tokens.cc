// Residual tokens of one transform block: the more_coefs / token tree walk
// with its band and neighbour contexts, extra bits, and dequantisation.
#include "libqel6/vp9/decoder/tile_decode.h"

namespace qel::vp9 {

namespace {

// What the token loop needs of each scan position, in one entry: the
// raster position, its two neighbours in the token cache (above and to the
// left, or only the one along the direction the scan runs: column scans
// look above, row scans to the left; position 0 has none), and its band as
// the index of the band's first context in a block's probabilities (so
// that a context's probabilities are one index away).
struct scan_entry {
  int16_t pos;
  int16_t above, left;
  uint16_t band_row;  // band * num_coef_contexts
};

struct scan_tables {
  // [tx size][0 default, 1 column scan, 2 row scan][scan position]
  scan_entry e[num_tx_sizes][3][1024];
};

scan_tables build_scan_tables() {
  scan_tables t{};
  for (int size = 0; size < num_tx_sizes; ++size) {
    const int w = 4 << size;
    const uint8_t *bands = size == tx_4x4 ? coefband_4x4 : coefband_8x8plus;
    for (int kind = 0; kind < 3; ++kind) {
      const int type = kind == 0 ? dct_dct : kind == 1 ? dct_adst : adst_dct;
      const int16_t *scan = scan_for(size, type);
      if (size == tx_32x32 && kind > 0) continue;
      for (int c = 0; c < w * w; ++c) {
        const int pos = scan[c], i = pos / w, j = pos % w;
        int a = 0, b = 0;
        if (c == 0) {
        } else if (i > 0 && j > 0) {
          if (kind == 1) {
            a = b = pos - w;
          } else if (kind == 2) {
            a = b = pos - 1;
          } else {
            a = pos - w;
            b = pos - 1;
          }
        } else if (i > 0) {
          a = b = pos - w;
        } else {
          a = b = pos - 1;
        }
        scan_entry &e = t.e[size][kind][c];
        e.pos = static_cast<int16_t>(pos);
        e.above = static_cast<int16_t>(a);
        e.left = static_cast<int16_t>(b);
        e.band_row = static_cast<uint16_t>(bands[c] * num_coef_contexts);
      }
    }
  }
  return t;
}

// Built when the library loads, so that the loop reaches it without a
// guard.
const scan_tables all_scans = build_scan_tables();

// The token tree's probabilities for each one-node probability, filled
// once: nodes 2..9 from the Pareto table, at their node numbers (nodes 0
// and 1 come from the context and stay unused here), so that a tree walk
// from node 2 indexes inside its row.
struct pareto_table_rows {
  uint8_t r[256][10];
};

pareto_table_rows build_pareto_rows() {
  pareto_table_rows t{};
  for (int p = 1; p < 256; ++p) pareto_probs(p, t.r[p] + 2);
  return t;
}

const pareto_table_rows pareto_rows = build_pareto_rows();

// The token loop, with or without counting the symbols for backward
// adaptation (a frame either counts every block or none), so that the loop
// that does not count carries no tests for it.
template <bool counting>
int read_tokens(const frame_decode &fd, tile_context *t, const block_info &b, int plane,
                int tx_size, int tx_type, int ctx, int32_t *coeffs) {
  // A local copy of the decoder stays in registers; stores to coeffs could
  // otherwise alias its fields.
  bool_decoder local = t->d;
  bool_decoder *d = &local;
  const uint8_t(*pareto)[10] = pareto_rows.r;
  const int plane_type = plane > 0;
  const int ref = b.is_inter;
  const int count = 16 << (tx_size << 1);
  const int kind = tx_size == tx_32x32 ? 0 : tx_type == dct_adst ? 1 : tx_type == adst_dct ? 2 : 0;
  const scan_entry *scan = all_scans.e[tx_size][kind];
  // Probabilities and counts by context row: band * num_coef_contexts + ctx.
  const uint8_t(*rows)[num_unconstrained_nodes] = fd.ch->probs.coef[tx_size][plane_type][ref][0];
  uint32_t(*count_rows)[4] = nullptr;
  uint32_t *eob_rows = nullptr;
  if constexpr (counting) {
    count_rows = t->counts->coef[tx_size][plane_type][ref][0];
    eob_rows = t->counts->eob_branch[tx_size][plane_type][ref][0];
  }
  const int bd = fd.h->bit_depth;
  const int32_t dc_q = fd.dequant[b.segment_id][plane_type][0];
  const int32_t ac_q = fd.dequant[b.segment_id][plane_type][1];
  const int shift = tx_size == tx_32x32 ? 1 : 0;
  // Only positions already decoded are read back as neighbours.
  uint8_t cache[1024];

  int c = 0;
  int row = scan[0].band_row + ctx;
  const uint8_t *p = rows[row];
  while (c < count) {
    // A token after a zero token has no end-of-block test.
    if constexpr (counting) ++eob_rows[row];
    if (!read_bool(d, p[0])) {
      if constexpr (counting) ++count_rows[row][3];
      break;
    }
    for (;;) {
      const int pos = scan[c].pos;
      if (read_bool(d, p[1])) {
        int value;
        if (!read_bool(d, p[2])) {
          // The commonest token, a one, needs no tables.
          if constexpr (counting) ++count_rows[row][1];
          cache[pos] = energy_class[one_token];
          value = 1;
        } else {
          if constexpr (counting) ++count_rows[row][2];
          // The tree walk from node 2 reads only the Pareto probabilities.
          const int token = read_tree(d, token_tree, pareto[p[2]], 4);
          cache[pos] = energy_class[token];
          value = token_extra_bits[token][2];
          const int category = token_extra_bits[token][0];
          if (category) {
            const int bits = token_extra_bits[token][1];
            const uint8_t *cat = cat_probs[category];
            int extra = 0;
            if (token == dct_val_cat6)
              for (int i = 0; i < bd - 8; ++i) extra = (extra << 1) | read_bool(d, 255);
            for (int i = 0; i < bits; ++i) extra = (extra << 1) | read_bool(d, cat[i]);
            value += extra;
          }
        }
        const int32_t q = c == 0 ? dc_q : ac_q;
        const int64_t magnitude = (static_cast<int64_t>(value) * q) >> shift;
        int32_t v = static_cast<int32_t>(read_bool(d, 128) ? -magnitude : magnitude);
        // 8-bit pictures keep coefficients in 16 bits; valid streams fit.
        if (bd == 8) v = static_cast<int16_t>(v);
        coeffs[pos] = v;
        ++c;
        if (c < count) {
          row = scan[c].band_row + ((1 + cache[scan[c].above] + cache[scan[c].left]) >> 1);
          p = rows[row];
        }
        break;
      }
      if constexpr (counting) ++count_rows[row][0];
      cache[pos] = 0;
      ++c;
      if (c == count) break;
      row = scan[c].band_row + ((1 + cache[scan[c].above] + cache[scan[c].left]) >> 1);
      p = rows[row];
    }
  }
  t->d = local;
  return c;
}

}  // namespace

int read_coefficients(const frame_decode &fd, tile_context *t, const block_info &b, int plane,
                      int tx_size, int tx_type, int ctx, int32_t *coeffs) {
  return t->counts ? read_tokens<true>(fd, t, b, plane, tx_size, tx_type, ctx, coeffs)
                   : read_tokens<false>(fd, t, b, plane, tx_size, tx_type, ctx, coeffs);
}

}  // namespace qel::vp9
