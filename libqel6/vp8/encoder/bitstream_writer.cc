#include "libqel6/vp8/encoder/bitstream_writer.h"

#include <cstdlib>
#include <cstring>

#include "libqel6/util/bool_encoder.h"
#include "libqel6/vp8/common/mv_prediction.h"
#include "libqel6/vp8/common/tables.h"
#include "libqel6/vp8/common/token_context.h"

namespace qel::vp8 {

namespace {

bool fail(std::string *error, const std::string &text) {
  *error = text;
  return false;
}

std::string mb_name(int row, int col) {
  return "macroblock at row " + std::to_string(row) + ", column " + std::to_string(col);
}

// Where a record sits, for refusal texts: the text is made only when a
// refusal needs it, not for every macroblock written.
struct mb_place {
  int row, col;
};
std::string operator+(const mb_place &p, const char *text) { return mb_name(p.row, p.col) + text; }

std::string mv_text(motion_vector v) {
  return "(" + std::to_string(v.row) + ", " + std::to_string(v.col) + ")";
}

template <size_t N>
void put_tree(bool_encoder *e, const int8_t (&tree)[N], const uint8_t *probs, int symbol,
              int start = 0) {
  // The callers check the symbol range first, so the path always exists.
  write_tree(e, tree, static_cast<int>(N), probs, symbol, start);
}

// ---- Frame header ------------------------------------------------------------

bool in_range(int v, int lo, int hi) { return v >= lo && v <= hi; }

bool check_header(const frame_header &h, std::string *error) {
  if (!in_range(h.width, 1, max_dimension) || !in_range(h.height, 1, max_dimension))
    return fail(error, "frame size " + std::to_string(h.width) + "x" + std::to_string(h.height) +
                           " is outside 1..16383");
  if (h.version > 3)
    return fail(error, "version " + std::to_string(h.version) + " is not defined (0..3)");
  if (h.horizontal_scale > 3 || h.vertical_scale > 3)
    return fail(error, "scaling codes must be 0..3");
  if (h.color_space > 1 || h.clamping_type > 1)
    return fail(error, "colour space and clamping type are single bits");
  const segmentation_params &s = h.segmentation;
  if (s.enabled) {
    for (int i = 0; i < max_segments; ++i) {
      if (!in_range(s.quantizer[i], -127, 127))
        return fail(error, "segment " + std::to_string(i) + " quantizer value " +
                               std::to_string(s.quantizer[i]) + " is outside -127..127");
      if (!in_range(s.filter_level[i], -63, 63))
        return fail(error, "segment " + std::to_string(i) + " filter value " +
                               std::to_string(s.filter_level[i]) + " is outside -63..63");
    }
  }
  if (h.filter_type > 1) return fail(error, "filter type must be 0 or 1");
  if (h.filter_level > max_filter_level) return fail(error, "filter level is above 63");
  if (h.sharpness > max_sharpness) return fail(error, "sharpness is above 7");
  if (h.lf_deltas_enabled && h.lf_deltas_update) {
    for (int i = 0; i < 4; ++i) {
      if ((h.ref_lf_delta_update[i] && !in_range(h.ref_lf_deltas[i], -63, 63)) ||
          (h.mode_lf_delta_update[i] && !in_range(h.mode_lf_deltas[i], -63, 63)))
        return fail(error, "loop filter deltas must be within -63..63");
    }
  } else {
    for (int i = 0; i < 4; ++i) {
      if (h.ref_lf_delta_update[i] || h.mode_lf_delta_update[i])
        return fail(error, "a loop filter delta is marked for update, but the frame sends none");
    }
  }
  if (h.partition_count_log2 > 3) return fail(error, "more than 8 token partitions");
  if (h.y_ac_qi > max_qindex) return fail(error, "quantizer index is above 127");
  for (int d : {h.y_dc_delta, h.y2_dc_delta, h.y2_ac_delta, h.uv_dc_delta, h.uv_ac_delta}) {
    if (!in_range(d, -15, 15)) return fail(error, "quantizer deltas must be within -15..15");
  }
  if (h.key_frame) {
    // A key frame replaces every reference and codes none of these; a
    // decoder takes them as below whatever the record says.
    if (!h.refresh_golden || !h.refresh_altref || !h.refresh_last || h.copy_to_golden ||
        h.copy_to_altref || h.sign_bias_golden || h.sign_bias_altref)
      return fail(error, "a key frame refreshes every reference, with no copies and no sign bias");
    if (h.ymode_probs_update || h.uv_mode_probs_update)
      return fail(error, "a key frame cannot update the intra mode probabilities");
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < mv_prob_count; ++j)
        if (h.mv_prob_update[i][j])
          return fail(error, "a key frame cannot update motion vector probabilities");
  } else {
    if (!h.refresh_golden && h.copy_to_golden > 2)
      return fail(error, "golden copy code must be 0..2");
    if (!h.refresh_altref && h.copy_to_altref > 2)
      return fail(error, "altref copy code must be 0..2");
    for (int i = 0; i < 2; ++i) {
      for (int j = 0; j < mv_prob_count; ++j) {
        uint8_t p = h.mv_prob_values[i][j];
        if (h.mv_prob_update[i][j] && mv_prob_from_update(mv_update_from_prob(p)) != p)
          return fail(error, "motion vector probability " + std::to_string(p) +
                                 " cannot be sent (only 1 and even values 2..254)");
      }
    }
  }
  return true;
}

void write_header(bool_encoder *e, const frame_header &h) {
  if (h.key_frame) {
    write_literal(e, h.color_space, 1);
    write_literal(e, h.clamping_type, 1);
  }
  const segmentation_params &s = h.segmentation;
  write_bool(e, 128, s.enabled);
  if (s.enabled) {
    write_bool(e, 128, s.update_map);
    write_bool(e, 128, s.update_data);
    if (s.update_data) {
      write_bool(e, 128, s.absolute_values);
      // A value of 0 is sent as "no value"; others as magnitude and sign.
      for (int i = 0; i < max_segments; ++i) {
        write_bool(e, 128, s.quantizer[i] != 0);
        if (s.quantizer[i]) write_signed_magnitude(e, s.quantizer[i], 7);
      }
      for (int i = 0; i < max_segments; ++i) {
        write_bool(e, 128, s.filter_level[i] != 0);
        if (s.filter_level[i]) write_signed_magnitude(e, s.filter_level[i], 6);
      }
    }
    if (s.update_map) {
      // A probability of 255 is what an absent one means, so it is not sent.
      for (int i = 0; i < 3; ++i) {
        write_bool(e, 128, s.tree_probs[i] != 255);
        if (s.tree_probs[i] != 255) write_literal(e, s.tree_probs[i], 8);
      }
    }
  }
  write_literal(e, h.filter_type, 1);
  write_literal(e, h.filter_level, 6);
  write_literal(e, h.sharpness, 3);
  write_bool(e, 128, h.lf_deltas_enabled);
  if (h.lf_deltas_enabled) {
    write_bool(e, 128, h.lf_deltas_update);
    if (h.lf_deltas_update) {
      for (int i = 0; i < 4; ++i) {
        write_bool(e, 128, h.ref_lf_delta_update[i]);
        if (h.ref_lf_delta_update[i]) write_signed_magnitude(e, h.ref_lf_deltas[i], 6);
      }
      for (int i = 0; i < 4; ++i) {
        write_bool(e, 128, h.mode_lf_delta_update[i]);
        if (h.mode_lf_delta_update[i]) write_signed_magnitude(e, h.mode_lf_deltas[i], 6);
      }
    }
  }
  write_literal(e, h.partition_count_log2, 2);
  write_literal(e, h.y_ac_qi, 7);
  for (int d : {h.y_dc_delta, h.y2_dc_delta, h.y2_ac_delta, h.uv_dc_delta, h.uv_ac_delta}) {
    write_bool(e, 128, d != 0);
    if (d) write_signed_magnitude(e, d, 4);
  }
  if (h.key_frame) {
    write_bool(e, 128, h.refresh_entropy_probs);
  } else {
    write_bool(e, 128, h.refresh_golden);
    write_bool(e, 128, h.refresh_altref);
    if (!h.refresh_golden) write_literal(e, h.copy_to_golden, 2);
    if (!h.refresh_altref) write_literal(e, h.copy_to_altref, 2);
    write_bool(e, 128, h.sign_bias_golden);
    write_bool(e, 128, h.sign_bias_altref);
    write_bool(e, 128, h.refresh_entropy_probs);
    write_bool(e, 128, h.refresh_last);
  }
  for (int t = 0; t < num_block_types; ++t)
    for (int b = 0; b < num_coeff_bands; ++b)
      for (int c = 0; c < num_prev_coeff_contexts; ++c)
        for (int n = 0; n < num_entropy_nodes; ++n) {
          bool update = h.coeff_prob_update[t][b][c][n];
          write_bool(e, coeff_update_probs[t][b][c][n], update);
          if (update) write_literal(e, h.coeff_prob_values[t][b][c][n], 8);
        }
  write_bool(e, 128, h.mb_no_coeff_skip);
  if (h.mb_no_coeff_skip) write_literal(e, h.prob_skip_false, 8);
  if (!h.key_frame) {
    write_literal(e, h.prob_intra, 8);
    write_literal(e, h.prob_last, 8);
    write_literal(e, h.prob_golden, 8);
    write_bool(e, 128, h.ymode_probs_update);
    if (h.ymode_probs_update)
      for (int i = 0; i < 4; ++i) write_literal(e, h.ymode_probs[i], 8);
    write_bool(e, 128, h.uv_mode_probs_update);
    if (h.uv_mode_probs_update)
      for (int i = 0; i < 3; ++i) write_literal(e, h.uv_mode_probs[i], 8);
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < mv_prob_count; ++j) {
        bool update = h.mv_prob_update[i][j];
        write_bool(e, mv_update_probs[i][j], update);
        if (update) write_literal(e, mv_update_from_prob(h.mv_prob_values[i][j]), 7);
      }
  }
}

// ---- Macroblock modes -----------------------------------------------------------

// The sub-block mode a key-frame neighbour stands for.
int context_bmode(const macroblock_info *mb, int b) {
  if (!mb) return b_dc_pred;
  if (mb->y_mode == b_pred) return mb->b_modes[b];
  return ymode_to_bmode[mb->y_mode];
}

bool check_intra_record(const macroblock_info &mb, const mb_place &where,
                        std::string *error) {
  if (mb.y_mode > b_pred)
    return fail(error, where + ": luma mode " + std::to_string(mb.y_mode) + " is not intra");
  if (mb.uv_mode > tm_pred)
    return fail(error, where + ": chroma mode " + std::to_string(mb.uv_mode) + " is not 0..3");
  if (mb.y_mode == b_pred) {
    for (int b = 0; b < 16; ++b)
      if (mb.b_modes[b] >= num_intra_bmodes)
        return fail(error, where + ": sub-block " + std::to_string(b) + " mode " +
                               std::to_string(mb.b_modes[b]) + " is not an intra mode");
  }
  // Neighbours read the vectors of intra macroblocks as zero.
  if (!is_zero(mb.mv)) return fail(error, where + ": an intra macroblock has a motion vector");
  for (int b = 0; b < 16; ++b)
    if (!is_zero(mb.sub_mvs[b]))
      return fail(error, where + ": an intra macroblock has a sub-block motion vector");
  return true;
}

void write_key_frame_modes(bool_encoder *e, const macroblock_info &mb,
                           const macroblock_info *above, const macroblock_info *left) {
  put_tree(e, kf_ymode_tree, kf_ymode_probs, mb.y_mode);
  if (mb.y_mode == b_pred) {
    for (int b = 0; b < 16; ++b) {
      int a = b >= 4 ? mb.b_modes[b - 4] : context_bmode(above, b + 12);
      int l = (b & 3) ? mb.b_modes[b - 1] : context_bmode(left, b + 3);
      put_tree(e, bmode_tree, kf_bmode_probs[a][l], mb.b_modes[b]);
    }
  }
  put_tree(e, uv_mode_tree, kf_uv_mode_probs, mb.uv_mode);
}

void write_inter_frame_intra_modes(bool_encoder *e, const macroblock_info &mb,
                                   const entropy_context &probs) {
  put_tree(e, ymode_tree, probs.ymode_probs, mb.y_mode);
  if (mb.y_mode == b_pred)
    for (int b = 0; b < 16; ++b) put_tree(e, bmode_tree, bmode_probs, mb.b_modes[b]);
  put_tree(e, uv_mode_tree, probs.uv_mode_probs, mb.uv_mode);
}

bool mv_delta_fits(motion_vector v, motion_vector base) {
  return std::abs(v.row - base.row) <= 1023 && std::abs(v.col - base.col) <= 1023;
}

void write_mv_component(bool_encoder *e, int value, const uint8_t *p) {
  int a = std::abs(value);
  if (a < mv_short_count) {
    write_bool(e, p[mvp_is_short], false);
    put_tree(e, small_mv_tree, p + mvp_short, a);
  } else {
    write_bool(e, p[mvp_is_short], true);
    // Every bit but bit 3, in the order read; bit 3 last, and only when
    // the magnitude does not already say it (below 16 it must be 1).
    for (int step = 0; step < mv_long_bits - 1; ++step) {
      int bit = mv_long_bit_order[step];
      write_bool(e, p[mvp_long + bit], (a >> bit) & 1);
    }
    if (a & 0xfff0) write_bool(e, p[mvp_long + 3], (a >> 3) & 1);
  }
  if (a) write_bool(e, p[mvp_sign], value < 0);
}

void write_mv(bool_encoder *e, motion_vector v, motion_vector base, const entropy_context &probs) {
  write_mv_component(e, v.row - base.row, probs.mv_probs[0]);
  write_mv_component(e, v.col - base.col, probs.mv_probs[1]);
}

// Checks an inter macroblock against what a decoder will derive, and writes
// its reference frame, mode and vectors.
bool write_inter_modes(bool_encoder *e, const frame_header &h, const macroblock_info &mb,
                       const macroblock_info *above, const macroblock_info *left,
                       const macroblock_info *above_left, int row, int col,
                       const entropy_context &probs, std::string *error) {
  const mb_place where{row, col};
  if (mb.ref_frame < last_frame || mb.ref_frame > altref_frame)
    return fail(error, where + ": reference frame " + std::to_string(mb.ref_frame) +
                           " is not last, golden or altref");
  if (mb.y_mode < nearest_mv || mb.y_mode > split_mv)
    return fail(error, where + ": mode " + std::to_string(mb.y_mode) + " is not an inter mode");

  write_bool(e, h.prob_last, mb.ref_frame != last_frame);
  if (mb.ref_frame != last_frame) write_bool(e, h.prob_golden, mb.ref_frame == altref_frame);

  const bool sign_bias[4] = {false, false, h.sign_bias_golden, h.sign_bias_altref};
  const mv_bounds bounds = mv_bounds_for_mb(row, col, h.mb_rows(), h.mb_cols());
  const near_mvs near = find_near_mvs(above, left, above_left, mb.ref_frame, sign_bias, bounds);
  uint8_t mode_probs[4];
  mv_ref_probs(near, mode_probs);

  if (mb.y_mode != split_mv) {
    motion_vector expected;
    switch (mb.y_mode) {
      case nearest_mv: expected = near.nearest; break;
      case near_mv: expected = near.near; break;
      case zero_mv: expected = motion_vector{}; break;
      default: expected = mb.mv; break;
    }
    if (mb.mv != expected)
      return fail(error, where + ": vector " + mv_text(mb.mv) + " is not the mode's vector " +
                             mv_text(expected));
    if (mb.y_mode == new_mv && !mv_delta_fits(mb.mv, near.best))
      return fail(error, where + ": vector " + mv_text(mb.mv) + " is more than 1023 from " +
                             mv_text(near.best));
    for (int b = 0; b < 16; ++b)
      if (mb.sub_mvs[b] != mb.mv)
        return fail(error, where + ": sub-block " + std::to_string(b) +
                               " vector differs from the macroblock's");
    put_tree(e, mv_ref_tree, mode_probs, mb.y_mode);
    if (mb.y_mode == new_mv) write_mv(e, mb.mv, near.best, probs);
    return true;
  }

  if (mb.partitioning > split_4x4)
    return fail(error, where + ": partitioning " + std::to_string(mb.partitioning) +
                           " is not 0..3");
  const uint8_t *parts = split_mv_parts[mb.partitioning];
  for (int b = 0; b < 16; ++b) {
    // Every sub-block of a part shares the part's mode and vector.
    int first = 0;
    while (parts[first] != parts[b]) ++first;
    if (mb.b_modes[b] != mb.b_modes[first] || mb.sub_mvs[b] != mb.sub_mvs[first])
      return fail(error, where + ": sub-block " + std::to_string(b) +
                             " differs from the rest of its part");
    if (mb.b_modes[b] < left_4x4 || mb.b_modes[b] > new_4x4)
      return fail(error, where + ": sub-block " + std::to_string(b) + " mode " +
                             std::to_string(mb.b_modes[b]) + " is not a split vector mode");
  }
  if (mb.mv != mb.sub_mvs[15])
    return fail(error, where + ": a split macroblock's vector must be that of sub-block 15");

  put_tree(e, mv_ref_tree, mode_probs, split_mv);
  put_tree(e, split_mv_tree, split_mv_probs, mb.partitioning);
  // The context of a part reads the sub-blocks left of and above its first
  // sub-block; inside this macroblock those belong to earlier parts, so
  // the record's vectors are what a decoder has filled in by then.
  for (int part = 0; part < split_mv_part_count[mb.partitioning]; ++part) {
    int first = 0;
    while (parts[first] != part) ++first;
    motion_vector l = left_sub_mv(mb, left, first);
    motion_vector a = above_sub_mv(mb, above, first);
    int mode = mb.b_modes[first];
    motion_vector v = mb.sub_mvs[first];
    motion_vector expected = v;
    if (mode == left_4x4) expected = l;
    if (mode == above_4x4) expected = a;
    if (mode == zero_4x4) expected = motion_vector{};
    if (v != expected)
      return fail(error, where + ": part " + std::to_string(part) + " vector " + mv_text(v) +
                             " is not its mode's vector " + mv_text(expected));
    if (mode == new_4x4 && !mv_delta_fits(v, near.best))
      return fail(error, where + ": part " + std::to_string(part) + " vector " + mv_text(v) +
                             " is more than 1023 from " + mv_text(near.best));
    put_tree(e, sub_mv_ref_tree, sub_mv_ref_probs[sub_mv_context(l, a)], mode);
    if (mode == new_4x4) write_mv(e, v, near.best, probs);
  }
  return true;
}

// ---- Residual tokens -------------------------------------------------------------

// More bools than any token of the coefficient tree takes.
constexpr int num_tokens_max_depth = 12;

int token_for(int magnitude) {
  if (magnitude <= 4) return magnitude;
  for (int cat = 5; cat >= 0; --cat)
    if (magnitude >= dct_cat_base[cat]) return token_cat1 + cat;
  return token_cat1;  // not reached: magnitudes 5 and up are category 1 or above
}

// The bools of each coefficient token, walked once out of the token tree:
// from the root, and from the node after the end-of-block branch (where a
// token after a zero starts).
struct token_path {
  int count = 0;
  uint8_t node[num_tokens_max_depth];  // the probability index of each bool
  uint8_t bit[num_tokens_max_depth];
};

struct token_paths {
  token_path from[2][token_eob + 1];  // [start at position 2][token]
};

bool find_token_path(int pos_pair, int token, token_path *path) {
  for (int bit = 0; bit < 2; ++bit) {
    const int pos = pos_pair + bit;
    if (path->count >= num_tokens_max_depth) return false;
    path->node[path->count] = static_cast<uint8_t>(pos >> 1);
    path->bit[path->count] = static_cast<uint8_t>(bit);
    ++path->count;
    const int entry = coeff_tree[pos];
    if (entry <= 0 ? -entry == token : find_token_path(entry, token, path)) return true;
    --path->count;
  }
  return false;
}

token_paths make_token_paths() {
  token_paths t;
  for (int s = 0; s < 2; ++s)
    for (int token = 0; token <= token_eob; ++token) {
      token_path &path = t.from[s][token];
      path.count = 0;
      if (!find_token_path(s ? 2 : 0, token, &path)) path.count = 0;
    }
  return t;
}

const token_paths &coeff_token_paths() {
  static const token_paths paths = make_token_paths();
  return paths;
}

// The same bools put_tree writes for a coefficient token, from the table.
inline void put_coeff_token(bool_encoder *e, const token_paths &paths, const uint8_t *probs,
                            int token, bool after_zero) {
  const token_path &path = paths.from[after_zero][token];
  for (int i = 0; i < path.count; ++i) write_bool(e, probs[path.node[i]], path.bit[i]);
}

// Writes one block's tokens and returns whether its first token was not the
// end of block, which is what the neighbours' contexts see.
bool write_block_tokens(bool_encoder *e, const int16_t coeffs[16], bool zeros_to_end, int type,
                        int context, const entropy_context &probs) {
  const int first = first_coeff(type);
  int end = first;  // one past the last non-zero coefficient, in scan order
  for (int i = first; i < 16; ++i)
    if (coeffs[zigzag[i]]) end = i + 1;
  if (zeros_to_end) end = 16;

  const token_paths &paths = coeff_token_paths();
  bool after_zero = false;
  for (int i = first; i < end; ++i) {
    const uint8_t *p = probs.coeff_probs[type][coeff_bands[i]][context];
    int value = coeffs[zigzag[i]];
    int magnitude = std::abs(value);
    int token = token_for(magnitude);
    // After a zero the end-of-block branch is not coded: start one node in.
    put_coeff_token(e, paths, p, token, after_zero);
    if (token >= token_cat1) {
      int cat = token - token_cat1;
      int extra = magnitude - dct_cat_base[cat];
      for (int bit = dct_cat_extra_bits[cat] - 1, k = 0; bit >= 0; --bit, ++k)
        write_bool(e, dct_cat_probs[cat][k], (extra >> bit) & 1);
    }
    if (magnitude) write_bool(e, 128, value < 0);
    after_zero = magnitude == 0;
    context = next_token_context(magnitude);
  }
  if (end < 16) {
    const uint8_t *p = probs.coeff_probs[type][coeff_bands[end]][context];
    put_coeff_token(e, paths, p, token_eob, false);
  }
  return end > first;
}

bool check_coeffs(const macroblock_info &mb, const macroblock_coeffs &c, bool coded,
                  const mb_place &where, std::string *error) {
  const bool y2 = has_y2(mb);
  for (int b = 0; b < blocks_per_mb; ++b) {
    // Most blocks are all zero, which breaks no rule: the block's 32 bytes
    // read as four words find them before each coefficient is looked at.
    uint64_t words[4];
    static_assert(sizeof words == sizeof c.coeffs[b]);
    std::memcpy(words, c.coeffs[b], sizeof words);
    if ((words[0] | words[1] | words[2] | words[3]) == 0) continue;
    for (int i = 0; i < 16; ++i) {
      int v = c.coeffs[b][i];
      if (!v) continue;
      auto block = [&] { return where + ", block " + std::to_string(b); };
      if (!coded) return fail(error, block() + ": a skipped macroblock has a coefficient");
      if (std::abs(v) > max_coeff_magnitude)
        return fail(error, block() + ": coefficient " + std::to_string(v) + " is beyond +-2114");
      if (b == y2_block && !y2)
        return fail(error, block() + ": the macroblock's mode has no second-order block");
      if (b < first_u_block && y2 && i == 0)
        return fail(error, block() + ": the luma DC belongs in the second-order block");
    }
  }
  return true;
}

void write_mb_tokens(bool_encoder *e, const macroblock_info &mb, const macroblock_coeffs &c,
                     const entropy_context &probs, token_context *above, token_context *left) {
  int y_type = block_y_with_dc;
  if (has_y2(mb)) {
    int ctx = above->y2 + left->y2;
    above->y2 = left->y2 =
        write_block_tokens(e, c.coeffs[y2_block], c.zeros_to_end[y2_block], block_y2, ctx, probs);
    y_type = block_y_after_y2;
  }
  for (int b = 0; b < 16; ++b) {
    uint8_t *a = &above->y[b & 3], *l = &left->y[b >> 2];
    *a = *l = write_block_tokens(e, c.coeffs[b], c.zeros_to_end[b], y_type, *a + *l, probs);
  }
  for (int plane = 0; plane < 2; ++plane) {
    uint8_t *a_row = plane ? above->v : above->u, *l_row = plane ? left->v : left->u;
    int base = plane ? first_v_block : first_u_block;
    for (int b = 0; b < 4; ++b) {
      uint8_t *a = &a_row[b & 1], *l = &l_row[b >> 1];
      *a = *l = write_block_tokens(e, c.coeffs[base + b], c.zeros_to_end[base + b], block_uv,
                                   *a + *l, probs);
    }
  }
}

void put_le(std::vector<uint8_t> *out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

bool write_frame(const frame_to_write &frame, entropy_context *entropy, std::vector<uint8_t> *out,
                 std::string *error) {
  if (!frame.header || !frame.mbs || !frame.coeffs || !entropy || !out)
    return fail(error, "write_frame needs a header, macroblocks, coefficients and a context");
  const frame_header &h = *frame.header;
  if (!check_header(h, error)) return false;

  entropy_context saved;
  if (h.key_frame) set_default_entropy(&saved);
  else saved = *entropy;
  entropy_context probs = saved;
  apply_probability_updates(h, &probs);

  const int mb_rows = h.mb_rows(), mb_cols = h.mb_cols();
  const int partitions = h.partition_count();
  bool_encoder first;
  std::vector<bool_encoder> tokens(partitions);
  write_header(&first, h);

  std::vector<token_context> above_tokens(mb_cols);
  for (token_context &t : above_tokens) clear_token_context(&t);
  for (int row = 0; row < mb_rows; ++row) {
    token_context left_tokens;
    clear_token_context(&left_tokens);
    bool_encoder *part = &tokens[row & (partitions - 1)];
    for (int col = 0; col < mb_cols; ++col) {
      const int index = row * mb_cols + col;
      const macroblock_info &mb = frame.mbs[index];
      const macroblock_info *above = row ? &frame.mbs[index - mb_cols] : nullptr;
      const macroblock_info *left = col ? &frame.mbs[index - 1] : nullptr;
      const macroblock_info *above_left = row && col ? &frame.mbs[index - mb_cols - 1] : nullptr;
      const mb_place where{row, col};

      if (h.segmentation.enabled && h.segmentation.update_map) {
        if (mb.segment_id >= max_segments)
          return fail(error, where + ": segment " + std::to_string(mb.segment_id) + " is not 0..3");
        put_tree(&first, segment_id_tree, h.segmentation.tree_probs, mb.segment_id);
      }
      if (mb.skip && !h.mb_no_coeff_skip)
        return fail(error, where + ": skipped, but the frame codes no skip flags");
      if (h.mb_no_coeff_skip) write_bool(&first, h.prob_skip_false, mb.skip);

      const bool intra = mb.ref_frame == intra_frame;
      if (h.key_frame) {
        if (!intra) return fail(error, where + ": a key frame has only intra macroblocks");
        if (!check_intra_record(mb, where, error)) return false;
        write_key_frame_modes(&first, mb, above, left);
      } else {
        write_bool(&first, h.prob_intra, !intra);
        if (intra) {
          if (!check_intra_record(mb, where, error)) return false;
          write_inter_frame_intra_modes(&first, mb, probs);
        } else if (!write_inter_modes(&first, h, mb, above, left, above_left, row, col, probs,
                                      error)) {
          return false;
        }
      }

      const macroblock_coeffs &c = frame.coeffs[index];
      if (!check_coeffs(mb, c, !mb.skip, where, error)) return false;
      if (mb.skip) clear_token_context_for_skipped_mb(has_y2(mb), &above_tokens[col], &left_tokens);
      else write_mb_tokens(part, mb, c, probs, &above_tokens[col], &left_tokens);
    }
  }

  bool_encoder_flush(&first);
  for (bool_encoder &t : tokens) bool_encoder_flush(&t);
  if (first.data.size() > max_first_partition_size)
    return fail(error, "the first partition takes " + std::to_string(first.data.size()) +
                           " bytes, more than its 19-bit size field holds");
  for (int i = 0; i + 1 < partitions; ++i)
    if (tokens[i].data.size() > 0xffffff)
      return fail(error, "token partition " + std::to_string(i) +
                             " is too large for its 24-bit size field");

  std::vector<uint8_t> result;
  uint32_t tag = (h.key_frame ? 0u : 1u) | uint32_t(h.version) << 1 | uint32_t(h.show_frame) << 4 |
                 static_cast<uint32_t>(first.data.size()) << 5;
  put_le(&result, tag, 3);
  if (h.key_frame) {
    result.insert(result.end(), start_code, start_code + 3);
    put_le(&result, h.width | uint32_t(h.horizontal_scale) << 14, 2);
    put_le(&result, h.height | uint32_t(h.vertical_scale) << 14, 2);
  }
  result.insert(result.end(), first.data.begin(), first.data.end());
  for (int i = 0; i + 1 < partitions; ++i)
    put_le(&result, static_cast<uint32_t>(tokens[i].data.size()), 3);
  for (const bool_encoder &t : tokens) result.insert(result.end(), t.data.begin(), t.data.end());

  *entropy = h.refresh_entropy_probs ? probs : saved;
  out->swap(result);
  return true;
}

}  // namespace qel::vp8
