/*
 * Decodes one macroblock's prediction record from the bool decoder: segment, skip flag, reference
 * frame, prediction modes and motion vectors. A context is made once per frame, then
 * parse_mb_modes runs for the macroblocks in row order, left to right, because they share one
 * decoder and their contexts come from the records above and to the left. It picks one of two
 * builds of parse_modes, which branches to the key-frame, intra or inter reader. The order and
 * conditions of the reads are the bitstream's own: one bool too many or too few garbles everything
 * after it. Records persist between frames, so a field left unassigned keeps its old value.
 */
#include "libqel6/vp8/decoder/mode_parse.h"

#include <cstring>

#include "libqel6/vp8/common/mv_prediction.h"
#include "libqel6/vp8/common/tables.h"
#include "libqel6/vp8/decoder/mode_trees.h"

namespace qel::vp8 {

// The context keeps pointers to the header and the entropy state, not copies, so both must outlive
// it. One context serves a whole frame.
mode_parse_context make_mode_parse_context(const frame_header &header,
                                           const entropy_context &entropy) {
  mode_parse_context c;
  c.header = &header;
  c.entropy = &entropy;
  // Only the golden and altref frames have a sign bias in the header; the other two entries are
  // fixed at false so that the array can be indexed by any reference frame.
  c.sign_bias[intra_frame] = false;
  c.sign_bias[last_frame] = false;
  c.sign_bias[golden_frame] = header.sign_bias_golden;
  c.sign_bias[altref_frame] = header.sign_bias_altref;
  c.mb_rows = header.mb_rows();
  c.mb_cols = header.mb_cols();
  // Looked up here once, so that parse_mb_modes only compares a stored value for each macroblock.
  c.level = cpu_level();
  return c;
}

namespace {

// Everything below is inlined into parse_mb_modes, which holds the decoder
// in a local copy: through the caller's pointer its state would go back to
// memory after every bool.
[[gnu::always_inline]] inline int read_mv_component(bool_decoder *d, const uint8_t *p) {
  int a = 0;
  if (read_bool(d, p[mvp_is_short])) {
    // Long form: bits 0, 1, 2, then 9 down to 4, then 3 - which is only
    // coded when a higher bit is set, since a long value is at least 8.
    for (int i = 0; i < 3; ++i) a += read_bool(d, p[mvp_long + i]) << i;
    for (int i = mv_long_bits - 1; i > 3; --i) a += read_bool(d, p[mvp_long + i]) << i;
    // The mask tests bits 4 and up. Low bits 1, 0, 1 with nothing above give 5, so bit 3 is
    // implied without a read and the result is 13; with bit 4 also set the value is 21, and the
    // bool read here chooses between 21 and 29.
    if (!(a & 0xfff0) || read_bool(d, p[mvp_long + 3])) a += 8;
  } else {
    a = read_short_mv(d, p + mvp_short);
  }
  // A zero has no sign in the stream, so the test of a must come first to keep the sign bool from
  // being read.
  return a && read_bool(d, p[mvp_sign]) ? -a : a;
}

// The row component is coded before the column, each with its own set of probabilities. Separate
// statements fix the order of the two reads.
[[gnu::always_inline]] inline motion_vector read_mv(bool_decoder *d,
                                                   const uint8_t probs[2][mv_prob_count]) {
  motion_vector v;
  v.row = static_cast<int16_t>(read_mv_component(d, probs[0]));
  v.col = static_cast<int16_t>(read_mv_component(d, probs[1]));
  return v;
}

// Sums wrap to 16 bits, as vectors are stored.
motion_vector add_mv(motion_vector a, motion_vector b) {
  // The sum is formed as int and then narrowed: 32767 + 1 becomes -32768.
  return {static_cast<int16_t>(a.row + b.row), static_cast<int16_t>(a.col + b.col)};
}

// Clears the vectors the record may still hold from an earlier frame, both the macroblock's own
// and those of its 16 sub-blocks.
void set_intra_vectors(macroblock_info *mb) {
  mb->ref_frame = intra_frame;
  mb->mv = motion_vector{};
  for (motion_vector &v : mb->sub_mvs) v = motion_vector{};
}

// The intra sub-block mode a neighbour shows to key-frame contexts;
// outside the picture that is b_dc_pred.
uint8_t above_bmode(const macroblock_info &mb, const macroblock_info *above, int b) {
  // Sub-block 6 looks at sub-block 2 of the same record, which must be parsed already; sub-block 2
  // is in the top row and looks at sub-block 14 of the macroblock above.
  if (b >= 4) return mb.b_modes[b - 4];
  return above ? above->b_modes[b + 12] : uint8_t{b_dc_pred};
}
uint8_t left_bmode(const macroblock_info &mb, const macroblock_info *left, int b) {
  // Sub-block 6 looks at sub-block 5 of the same record; sub-block 4 is in the left column and
  // looks at sub-block 7 of the macroblock to the left.
  if (b & 3) return mb.b_modes[b - 1];
  return left ? left->b_modes[b + 3] : uint8_t{b_dc_pred};
}

// Key frames use fixed probability tables, not the frame's entropy state.
[[gnu::always_inline]] inline void parse_key_frame_modes(bool_decoder *d,
                                                         const macroblock_info *above,
                                                         const macroblock_info *left,
                                                         macroblock_info *mb) {
  mb->y_mode = static_cast<uint8_t>(read_kf_ymode(d, kf_ymode_probs));
  if (mb->y_mode == b_pred) {
    // Raster order matters: the contexts read entries of b_modes that earlier turns of this loop
    // wrote.
    for (int b = 0; b < 16; ++b) {
      const uint8_t *probs = kf_bmode_probs[above_bmode(*mb, above, b)][left_bmode(*mb, left, b)];
      mb->b_modes[b] = static_cast<uint8_t>(read_bmode(d, probs));
    }
  } else {
    // A whole-block mode is spread over all 16 entries as its sub-block equivalent, since
    // neighbours parsed later index the context table with them.
    std::memset(mb->b_modes, ymode_to_bmode[mb->y_mode], sizeof(mb->b_modes));
  }
  mb->uv_mode = static_cast<uint8_t>(read_uv_mode(d, kf_uv_mode_probs));
  set_intra_vectors(mb);
}

[[gnu::always_inline]] inline void parse_intra_modes(bool_decoder *d, const entropy_context &e,
                                                     macroblock_info *mb) {
  mb->y_mode = static_cast<uint8_t>(read_ymode(d, e.ymode_probs));
  if (mb->y_mode == b_pred) {
    // Unlike in key frames, neighbours play no part here: one set of probabilities serves all 16
    // sub-blocks.
    for (int b = 0; b < 16; ++b)
      mb->b_modes[b] = static_cast<uint8_t>(read_bmode(d, bmode_probs));
  } else {
    std::memset(mb->b_modes, ymode_to_bmode[mb->y_mode], sizeof(mb->b_modes));
  }
  mb->uv_mode = static_cast<uint8_t>(read_uv_mode(d, e.uv_mode_probs));
  set_intra_vectors(mb);
}

// Reads one vector per part of the split. The part's first sub-block in raster order supplies the
// left and above vectors, which select the probabilities and are also candidates for the vector
// itself.
[[gnu::always_inline]] inline void parse_split_mvs(bool_decoder *d, const mode_parse_context &c,
                                                   const near_mvs &near,
                                                   const macroblock_info *above,
                                                   const macroblock_info *left,
                                                   macroblock_info *mb) {
  const int partitioning = read_split_partitioning(d, split_mv_probs);
  mb->partitioning = static_cast<uint8_t>(partitioning);
  const uint8_t *parts = split_mv_parts[partitioning];
  for (int k = 0; k < split_mv_part_count[partitioning]; ++k) {
    int first = 0;
    while (parts[first] != k) ++first;
    // The current record is passed too, because the neighbour may be a sub-block of an earlier
    // part of this macroblock.
    const motion_vector left_mv = left_sub_mv(*mb, left, first);
    const motion_vector above_mv = above_sub_mv(*mb, above, first);
    const uint8_t *probs = sub_mv_ref_probs[sub_mv_context(left_mv, above_mv)];
    const int sub_mode = read_sub_mv_ref(d, probs);
    motion_vector v;
    switch (sub_mode) {
      case left_4x4:
        v = left_mv;
        break;
      case above_4x4:
        v = above_mv;
        break;
      case zero_4x4:
        v = motion_vector{};
        break;
      default:
        // The coded difference is relative to the macroblock's best vector, not to the left or
        // above sub-block's.
        v = add_mv(read_mv(d, c.entropy->mv_probs), near.best);
        break;
    }
    // Every sub-block of the part gets its vector now: the next parts'
    // neighbours may lie in it.
    for (int b = first; b < 16; ++b)
      if (parts[b] == k) {
        mb->sub_mvs[b] = v;
        mb->b_modes[b] = static_cast<uint8_t>(sub_mode);
      }
  }
  // The bottom-right sub-block's vector stands for the whole macroblock.
  mb->mv = mb->sub_mvs[15];
}

[[gnu::always_inline]] inline void parse_inter_modes(bool_decoder *d, const mode_parse_context &c,
                                                     int mb_row, int mb_col,
                                                     const macroblock_info *above,
                                                     const macroblock_info *left,
                                                     const macroblock_info *above_left,
                                                     macroblock_info *mb) {
  const frame_header &h = *c.header;
  // A 0 means the last frame and ends the choice; after a 1, a second bool selects golden (0) or
  // altref (1).
  if (read_bool(d, h.prob_last))
    mb->ref_frame = read_bool(d, h.prob_golden) ? altref_frame : golden_frame;
  else
    mb->ref_frame = last_frame;
  mb->uv_mode = dc_pred;

  // The candidates depend on the reference frame, so this has to follow its parsing. They also
  // determine the probabilities the mode is read with.
  const near_mvs near = find_near_mvs(above, left, above_left, mb->ref_frame, c.sign_bias,
                                      mv_bounds_for_mb(mb_row, mb_col, c.mb_rows, c.mb_cols));
  uint8_t probs[4];
  mv_ref_probs(near, probs);
  mb->y_mode = static_cast<uint8_t>(read_mv_ref(d, probs));
  // Removes sub-block modes left from an earlier frame; a split macroblock fills in its own
  // afterwards.
  std::memset(mb->b_modes, 0, sizeof(mb->b_modes));
  motion_vector mv;
  switch (mb->y_mode) {
    case nearest_mv:
      mv = near.nearest;
      break;
    case near_mv:
      mv = near.near;
      break;
    case zero_mv:
      mv = motion_vector{};
      break;
    case new_mv:
      mv = add_mv(read_mv(d, c.entropy->mv_probs), near.best);
      break;
    default:
      // The split reader stores mv and all the sub_mvs itself, so returning here keeps the common
      // store below from overwriting them.
      parse_split_mvs(d, c, near, above, left, mb);
      return;
  }
  // From a local: read back from the record, the vector would be loaded
  // again after every store.
  mb->mv = mv;
  for (motion_vector &v : mb->sub_mvs) v = mv;
}

[[gnu::always_inline]] inline void parse_modes(bool_decoder *d, const mode_parse_context &c,
                                               int mb_row, int mb_col, const macroblock_info *above,
                                               const macroblock_info *left,
                                               const macroblock_info *above_left,
                                               macroblock_info *mb) {
  const frame_header &h = *c.header;
  // Three cases: a map update reads a new id, disabled segmentation resets it to 0, and enabled
  // segmentation without an update keeps the id from an earlier frame. The last case relies on the
  // records surviving between frames.
  if (h.segmentation.update_map)
    mb->segment_id = static_cast<uint8_t>(read_segment_id(d, h.segmentation.tree_probs));
  else if (!h.segmentation.enabled)
    mb->segment_id = 0;
  // Without the header flag no bool is read and the macroblock counts as not skipped.
  mb->skip = h.mb_no_coeff_skip ? read_bool(d, h.prob_skip_false) : false;
  mb->partitioning = split_16x8;
  // A key frame has no intra/inter bool, so the key_frame test must come before that read.
  if (h.key_frame)
    parse_key_frame_modes(d, above, left, mb);
  else if (read_bool(d, h.prob_intra))
    parse_inter_modes(d, c, mb_row, mb_col, above, left, above_left, mb);
  else
    parse_intra_modes(d, *c.entropy, mb);
}

// The parser compiled twice, as the token reader is: as it is, and with
// LZCNT for the CPUs of the AVX2 level.
void parse_mb_modes_plain(bool_decoder *d, const mode_parse_context &c, int mb_row, int mb_col,
                          const macroblock_info *above, const macroblock_info *left,
                          const macroblock_info *above_left, macroblock_info *mb) {
  // Until the copy is stored back at the end, *d is out of date; storing it lets the next
  // macroblock continue where this one stopped.
  bool_decoder local = *d;
  parse_modes(&local, c, mb_row, mb_col, above, left, above_left, mb);
  *d = local;
}

// The parsing helpers must be inlined here to be compiled for this target. A CPU without LZCNT
// runs the instruction as BSR, with different results, so this is reached only through the level
// check in parse_mb_modes.
[[gnu::target("lzcnt")]] void parse_mb_modes_lzcnt(bool_decoder *d, const mode_parse_context &c,
                                                   int mb_row, int mb_col,
                                                   const macroblock_info *above,
                                                   const macroblock_info *left,
                                                   const macroblock_info *above_left,
                                                   macroblock_info *mb) {
  bool_decoder local = *d;
  parse_modes(&local, c, mb_row, mb_col, above, left, above_left, mb);
  *d = local;
}

}  // namespace

// Both branches read the same bools and fill the record alike; the level affects only the
// instructions used. A neighbour outside the picture is passed as null.
void parse_mb_modes(bool_decoder *d, const mode_parse_context &c, int mb_row, int mb_col,
                    const macroblock_info *above, const macroblock_info *left,
                    const macroblock_info *above_left, macroblock_info *mb) {
  if (c.level >= kCpuAvx2)
    parse_mb_modes_lzcnt(d, c, mb_row, mb_col, above, left, above_left, mb);
  else
    parse_mb_modes_plain(d, c, mb_row, mb_col, above, left, above_left, mb);
}

}  // namespace qel::vp8
