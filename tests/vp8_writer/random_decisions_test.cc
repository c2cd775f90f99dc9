// Randomised streams: the decoder reads back exactly what was decided
// (headers, every macroblock record, every coefficient, the probabilities
// kept between frames), the generator reaches every coding tool, and a
// seed always gives the same stream.
#include "libqel6/vp8/encoder/bitstream_writer.h"
#include "libqel6/vp8/encoder/random_decisions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "libqel6/util/bool_decoder.h"
#include "libqel6/vp8/common/quant.h"
#include "libqel6/vp8/decoder/tokens.h"
#include "libqel6/vp8/decoder/vp8_decoder.h"

namespace {

using namespace qel::vp8;

// Used only in the failure message of the record comparison. It prints the macroblock's vector and
// sub-block modes but not sub_mvs, which same_record does compare, so two identical texts in a
// failure point to the sub-block vectors.
std::string record_text(const macroblock_info &m) {
  std::string t = "seg " + std::to_string(m.segment_id) + " skip " + std::to_string(m.skip) +
                  " ref " + std::to_string(m.ref_frame) + " y " + std::to_string(m.y_mode) +
                  " uv " + std::to_string(m.uv_mode) + " part " + std::to_string(m.partitioning) +
                  " mv " + std::to_string(m.mv.row) + "," + std::to_string(m.mv.col) + " b";
  for (int b = 0; b < 16; ++b) t += " " + std::to_string(m.b_modes[b]);
  return t;
}

// The fields of a record that the frame codes or derives.
bool same_record(const macroblock_info &w, const macroblock_info &r, bool segment_ids) {
  // Segment ids count only when the caller says segmentation is enabled for the frame; otherwise a
  // difference in them is ignored.
  if (segment_ids && w.segment_id != r.segment_id) return false;
  if (w.skip != r.skip || w.ref_frame != r.ref_frame || w.y_mode != r.y_mode) return false;
  // Vectors are compared for intra macroblocks too, so generator and decoder must leave the same
  // values there even though an intra macroblock predicts from no vector.
  if (w.mv != r.mv) return false;
  for (int b = 0; b < 16; ++b)
    if (w.sub_mvs[b] != r.sub_mvs[b]) return false;
  // The sub-block modes are checked for any intra luma mode, not just b_pred. Both sides therefore
  // have to fill b_modes in the same way when one mode covers the whole macroblock.
  if (w.ref_frame == intra_frame) {
    if (w.uv_mode != r.uv_mode) return false;
    for (int b = 0; b < 16; ++b)
      if (w.b_modes[b] != r.b_modes[b]) return false;
  }
  // In a split macroblock b_modes holds the per-block vector modes. For the other inter modes
  // neither b_modes nor partitioning is compared, so they may differ freely.
  if (w.y_mode == split_mv) {
    if (w.partitioning != r.partitioning) return false;
    for (int b = 0; b < 16; ++b)
      if (w.b_modes[b] != r.b_modes[b]) return false;
  }
  return true;
}

// Re-reads every macroblock's tokens from the frame's token partitions with
// unit dequantisation factors, so the values read are the coefficients as
// decided.
void expect_same_coefficients(const std::vector<uint8_t> &data, const frame_header &h,
                              const entropy_context &frame_probs,
                              const std::vector<macroblock_info> &mbs,
                              const std::vector<macroblock_coeffs> &decided) {
  // Token data starts after the uncompressed bytes, which are more numerous on a key frame, and
  // the first partition. At this point the offset is that of the partition size table.
  size_t at = (h.key_frame ? key_frame_chunk_size : frame_tag_size) + h.first_partition_size;
  const int partitions = h.partition_count();
  size_t table = at;
  // The table has a three-byte entry for each partition but the last: four partitions take 9
  // bytes, and a single partition has no table, so the offset stays put.
  at += 3 * static_cast<size_t>(partitions - 1);
  ASSERT_LE(at, data.size());
  std::vector<qel::bool_decoder> decoders(partitions);
  for (int p = 0; p < partitions; ++p) {
    // The last partition has no stored size and takes whatever remains. The others have a 24-bit
    // little-endian size: bytes 0x10 0x02 0x00 give 0x210, or 528.
    size_t size = data.size() - at;
    if (p + 1 < partitions) {
      size = data[table + 3 * p] | data[table + 3 * p + 1] << 8 | data[table + 3 * p + 2] << 16;
    }
    // Checked before the decoder is set up, so that it is not given a range beyond the data. A
    // failed ASSERT here leaves only this helper; the calling test carries on with its remaining
    // checks.
    ASSERT_LE(at + size, data.size());
    qel::bool_decoder_init(&decoders[p], data.data() + at, size);
    at += size;
  }
  dequant_factors unit = {1, 1, 1, 1, 1, 1};
  // One context per macroblock column, carried from each row to the next and cleared once for the
  // frame. The left context, by contrast, starts afresh on each row.
  std::vector<token_context> above(h.mb_cols());
  for (token_context &t : above) clear_token_context(&t);
  for (int row = 0; row < h.mb_rows(); ++row) {
    token_context left;
    clear_token_context(&left);
    for (int col = 0; col < h.mb_cols(); ++col) {
      const int i = row * h.mb_cols() + col;
      const macroblock_info &mb = mbs[i];
      // A skipped macroblock has no tokens in the partition, so reading some would consume those
      // of the next one. The contexts must still be updated, because later macroblocks choose
      // their probabilities from them. The decided coefficients of a skipped macroblock are not
      // compared.
      if (mb.skip) {
        clear_token_context_for_skipped_mb(has_y2(mb), &above[col], &left);
        continue;
      }
      mb_residual residual;
      // Rows are dealt out to the partitions in turn: with four partitions, row 5 reads from
      // decoder 1. Each decoder keeps its position between its rows, so macroblocks have to be
      // visited in raster order.
      read_mb_tokens(&decoders[row % partitions], frame_probs, unit, has_y2(mb), &above[col],
                     &left, &residual);
      // Covers the Y2 block even where the macroblock has none, so both sides must agree on its
      // contents in that case as well.
      for (int b = 0; b < blocks_per_mb; ++b)
        for (int k = 0; k < 16; ++k)
          ASSERT_EQ(residual.coeffs[b][k], decided[i].coeffs[b][k])
              << "macroblock " << i << " block " << b << " coefficient " << k;
    }
  }
  // Matching values alone would not reveal a partition that is too short, since the decoder
  // supplies zeros once its data runs out.
  for (int p = 0; p < partitions; ++p)
    EXPECT_FALSE(qel::bool_decoder_exhausted(decoders[p])) << "partition " << p;
}

// Also with every restriction lifted (vectors far outside the frame, state
// left to persist, ...): the syntax must still come back as written.
TEST(RandomStreams, DecoderReadsBackEveryDecision) {
  int frames_checked = 0;
  for (uint64_t seed = 1; seed <= 32; ++seed) {
    random_stream_options options;
    options.seed = seed;
    options.max_random_dimension = 72;
    // Seeds 25 to 32 set every bit of the explore mask; the first 24 keep its default.
    if (seed > 24) options.explore = ~0u;
    random_stream s;
    start_random_stream(options, &s);
    // The decoder and the kept probabilities last for all ten frames of a seed, because inter
    // frames build on what earlier frames left behind. Frames must be decoded in the order they
    // were generated.
    decoder_state decoder;
    entropy_context kept;  // the probabilities in force between frames
    set_default_entropy(&kept);
    for (int f = 0; f < 10; ++f) {
      SCOPED_TRACE("seed " + std::to_string(seed) + " frame " + std::to_string(f));
      std::vector<uint8_t> data;
      std::string error;
      ASSERT_TRUE(next_random_frame(&s, &data, &error)) << error;
      // A reference into the generator's state, describing the frame just made. All comparisons
      // with it have to finish before the next call to next_random_frame.
      const random_frame_record &w = s.last;

      const frame_buffer *shown = nullptr;
      ASSERT_EQ(decode_frame(&decoder, data.data(), data.size(), &shown, &error), QEL_CODEC_OK)
          << error;
      // A hidden frame must decode successfully yet hand back no picture, so the pointer is null
      // exactly when show_frame is false.
      EXPECT_EQ(shown != nullptr, w.header.show_frame);
      const frame_header &r = decoder.header;
      EXPECT_EQ(r.key_frame, w.header.key_frame);
      EXPECT_EQ(r.width, w.header.width);
      EXPECT_EQ(r.height, w.header.height);
      EXPECT_EQ(r.y_ac_qi, w.header.y_ac_qi);
      EXPECT_EQ(r.segmentation.enabled, w.header.segmentation.enabled);
      // Compared on each frame, including those that send no new values, so what is kept from
      // earlier frames is tested too. The memcmp length is in bytes: 4 covers four entries only
      // while each is one byte wide.
      EXPECT_EQ(0, memcmp(r.segmentation.quantizer, w.header.segmentation.quantizer, 4));
      EXPECT_EQ(0, memcmp(r.ref_lf_deltas, w.header.ref_lf_deltas, 4));
      EXPECT_EQ(0, memcmp(r.mode_lf_deltas, w.header.mode_lf_deltas, 4));
      // Must hold before the loop, which indexes both vectors with the same i.
      ASSERT_EQ(decoder.mbs.size(), w.mbs.size());
      for (size_t i = 0; i < w.mbs.size(); ++i) {
        ASSERT_TRUE(same_record(w.mbs[i], decoder.mbs[i], w.header.segmentation.enabled))
            << "macroblock " << i << "\n decided " << record_text(w.mbs[i]) << "\n read    "
            << record_text(decoder.mbs[i]);
      }

      // The test tracks the probabilities by itself, as a third copy beside the decoder's and the
      // generator's. A key frame first goes back to the defaults, and only then is the saved copy
      // taken. A key frame that does not refresh the probabilities thus leaves the defaults in
      // force, not those from before it.
      entropy_context frame_probs = kept;
      if (r.key_frame) set_default_entropy(&frame_probs);
      entropy_context before = frame_probs;
      // The updates apply to the tokens of this same frame, so they have to be in place before the
      // coefficients are read back.
      apply_probability_updates(r, &frame_probs);
      expect_same_coefficients(data, r, frame_probs, w.mbs, w.coeffs);
      kept = r.refresh_entropy_probs ? frame_probs : before;
      // Compares the whole structure, so any probability kept wrongly shows up here, not just
      // those used for coefficients.
      EXPECT_EQ(0, memcmp(&kept, &decoder.entropy, sizeof kept));
      EXPECT_EQ(0, memcmp(&kept, &s.entropy, sizeof kept));
      ++frames_checked;
    }
  }
  // 32 seeds of 10 frames each. Change this number together with the loop bounds.
  EXPECT_EQ(frames_checked, 320);
}

// Joins the bytes of six frames into one string per seed. Equal output from two separate runs
// shows that nothing outside the options influences the generator, and the differing output of
// seed 6 shows that the seed is really used.
TEST(RandomStreams, SameSeedSameStream) {
  auto stream_of = [](uint64_t seed) {
    random_stream_options options;
    options.seed = seed;
    random_stream s;
    start_random_stream(options, &s);
    std::vector<uint8_t> all;
    for (int f = 0; f < 6; ++f) {
      std::vector<uint8_t> data;
      std::string error;
      // EXPECT rather than ASSERT, because a failing ASSERT executes a plain return, which does
      // not compile in a lambda that returns a vector.
      EXPECT_TRUE(next_random_frame(&s, &data, &error)) << error;
      all.insert(all.end(), data.begin(), data.end());
    }
    return all;
  };
  EXPECT_EQ(stream_of(5), stream_of(5));
  EXPECT_NE(stream_of(5), stream_of(6));
}

// Over a few dozen short streams every mode, partitioning, token category
// and header feature turns up at least once.
TEST(RandomStreams, ExerciseEveryCodingTool) {
  // Each feature is recorded as a text label, and repeats collapse in the set. The labels built
  // here and those in the expected list must match to the letter, including the space that ends
  // the frame kind.
  std::set<std::string> seen;
  auto saw = [&](const std::string &what) { seen.insert(what); };
  for (uint64_t seed = 1; seed <= 60; ++seed) {
    random_stream_options options;
    options.seed = seed;
    options.max_random_dimension = 64;
    random_stream s;
    start_random_stream(options, &s);
    int last_width = 0, last_height = 0;
    for (int f = 0; f < 12; ++f) {
      std::vector<uint8_t> data;
      std::string error;
      ASSERT_TRUE(next_random_frame(&s, &data, &error)) << error;
      const frame_header &h = s.last.header;
      const std::string kind = h.key_frame ? "key " : "inter ";
      // The first frame is left out, since its size would differ from the initial 0 by 0 and count
      // as a change.
      if (h.key_frame && f && (h.width != last_width || h.height != last_height))
        saw("size change");
      last_width = h.width;
      last_height = h.height;
      if (h.width % 16 && h.height % 16) saw("partial macroblocks");
      if (h.width <= 4 && h.height <= 4) saw("tiny frame");
      saw("version " + std::to_string(h.version));
      if (!h.show_frame) saw(kind + "hidden");
      if (h.horizontal_scale || h.vertical_scale) saw("scaling");
      if (h.clamping_type) saw("no clamping");
      const segmentation_params &g = h.segmentation;
      if (g.enabled) {
        saw(kind + "segmentation");
        saw(std::string("segment map ") + (g.update_map ? "sent" : "kept"));
        saw(std::string("segment data ") + (g.update_data ? "sent" : "kept"));
        // Counted only when values are sent, so a frame that merely keeps older segment data does
        // not satisfy either label.
        if (g.update_data) saw(g.absolute_values ? "absolute segment data" : "segment deltas");
      }
      saw("filter type " + std::to_string(h.filter_type));
      if (h.filter_level == 0) saw("no loop filter");
      if (h.sharpness == 7) saw("sharpness 7");
      if (h.lf_deltas_enabled) saw(h.lf_deltas_update ? "filter deltas sent" : "filter deltas kept");
      if (h.lf_deltas_update && !h.ref_lf_delta_update[2]) saw("filter deltas partly sent");
      saw("partitions " + std::to_string(h.partition_count()));
      // All five deltas must be nonzero in the same frame; finding them one at a time in different
      // frames is not enough.
      if (h.y_dc_delta && h.y2_dc_delta && h.y2_ac_delta && h.uv_dc_delta && h.uv_ac_delta)
        saw("every quantizer delta");
      if (h.y_dc_delta < 0 || h.uv_ac_delta < 0) saw("negative quantizer delta");
      if (!h.refresh_entropy_probs) saw(kind + "probabilities for one frame");
      if (!h.mb_no_coeff_skip) saw("no skip flags");
      for (int t = 0; t < 4; ++t)
        for (int b = 0; b < 8; ++b)
          for (int c = 0; c < 3; ++c)
            for (int n = 0; n < 11; ++n)
              if (h.coeff_prob_update[t][b][c][n]) saw("coefficient probability update");
      // These fields are coded only in inter frames, so whatever a key frame's header holds in
      // them must not count as coverage.
      if (!h.key_frame) {
        if (h.refresh_golden) saw("golden refresh");
        if (h.refresh_altref) saw("altref refresh");
        if (h.copy_to_golden) saw("copy to golden " + std::to_string(h.copy_to_golden));
        if (h.copy_to_altref) saw("copy to altref " + std::to_string(h.copy_to_altref));
        if (h.sign_bias_golden) saw("golden sign bias");
        if (h.sign_bias_altref) saw("altref sign bias");
        if (!h.refresh_last) saw("last kept");
        if (h.ymode_probs_update) saw("luma mode probabilities");
        if (h.uv_mode_probs_update) saw("chroma mode probabilities");
        for (int i = 0; i < 2; ++i)
          for (int j = 0; j < mv_prob_count; ++j)
            if (h.mv_prob_update[i][j]) saw("vector probability update");
      }
      for (size_t i = 0; i < s.last.mbs.size(); ++i) {
        const macroblock_info &m = s.last.mbs[i];
        // Ids count only when the map is sent in this frame, not when they are carried over from
        // an earlier one.
        if (g.enabled && g.update_map) saw("segment " + std::to_string(m.segment_id));
        if (m.skip) saw("skipped macroblock");
        if (m.ref_frame == intra_frame) {
          saw(kind + "luma mode " + std::to_string(m.y_mode));
          saw(kind + "chroma mode " + std::to_string(m.uv_mode));
          // Only b_pred codes a mode for each sub-block; with the other luma modes they follow
          // from the macroblock's mode and would prove nothing.
          if (m.y_mode == b_pred)
            for (int b = 0; b < 16; ++b) saw(kind + "sub-block mode " + std::to_string(m.b_modes[b]));
        } else {
          saw("reference " + std::to_string(m.ref_frame));
          saw("inter mode " + std::to_string(m.y_mode));
          if (m.y_mode == split_mv) {
            saw("partitioning " + std::to_string(m.partitioning));
            for (int b = 0; b < 16; ++b) saw("split mode " + std::to_string(m.b_modes[b]));
          }
          // Only these two modes can code a new vector; the others reuse one from the neighbours
          // or zero.
          if (m.y_mode == new_mv || m.y_mode == split_mv) {
            // Vectors are in quarter pixels, so the low two bits are the fraction. This also works
            // for negative values: -5 & 3 is 3, while -8 & 3 is 0. Both components must be
            // fractional at once.
            if ((m.mv.row & 3) && (m.mv.col & 3)) saw("fractional vector");
            if (m.mv.row < 0 || m.mv.col < 0) saw("negative vector");
          }
        }
        const macroblock_coeffs &c = s.last.coeffs[i];
        for (int b = 0; b < blocks_per_mb; ++b) {
          if (c.zeros_to_end[b] && !m.skip) saw("zeros to the end");
          for (int k = 0; k < 16; ++k) {
            int v = c.coeffs[b][k] < 0 ? -c.coeffs[b][k] : c.coeffs[b][k];
            if (!v) continue;
            if (b == 24) saw("Y2 coefficient");
            if (c.coeffs[b][k] < 0) saw("negative coefficient");
            // Magnitudes 1 to 4 have tokens of their own, numbered by the value. For larger ones
            // the last category whose base is not above the magnitude wins, which needs ascending
            // bases: 8 reaches the bases 5 and 7 but not 11, giving token_cat1 + 1.
            int token = v <= 4 ? v : 0;
            for (int cat = 0; cat < 6; ++cat)
              if (v >= dct_cat_base[cat]) token = token_cat1 + cat;
            saw("token " + std::to_string(token));
          }
        }
      }
    }
  }
  // Only a missing label fails the test; labels seen but not listed here are ignored. A new coding
  // tool therefore needs both a saw call above and an entry here or in the loops below.
  std::vector<std::string> expected = {
      "size change", "partial macroblocks", "tiny frame", "key hidden", "inter hidden", "scaling",
      "no clamping", "key segmentation", "inter segmentation", "segment map sent",
      "segment map kept", "segment data sent", "segment data kept", "absolute segment data",
      "segment deltas", "filter type 0", "filter type 1", "no loop filter", "sharpness 7",
      "filter deltas sent", "filter deltas kept", "filter deltas partly sent",
      "every quantizer delta", "negative quantizer delta", "key probabilities for one frame",
      "inter probabilities for one frame", "no skip flags", "coefficient probability update",
      "golden refresh", "altref refresh", "copy to golden 1", "copy to golden 2",
      "copy to altref 1", "copy to altref 2", "golden sign bias", "altref sign bias",
      "last kept", "luma mode probabilities", "chroma mode probabilities",
      "vector probability update", "skipped macroblock", "fractional vector", "negative vector",
      "zeros to the end", "Y2 coefficient", "negative coefficient"};
  for (int i = 0; i < 4; ++i) {
    expected.push_back("version " + std::to_string(i));
    expected.push_back("segment " + std::to_string(i));
    expected.push_back("partitioning " + std::to_string(i));
    // Partition counts are powers of two: 1, 2, 4 and 8.
    expected.push_back("partitions " + std::to_string(1 << i));
  }
  for (const char *kind : {"key ", "inter "}) {
    for (int i = 0; i < num_intra_ymodes; ++i)
      expected.push_back(std::string(kind) + "luma mode " + std::to_string(i));
    for (int i = 0; i < num_uv_modes; ++i)
      expected.push_back(std::string(kind) + "chroma mode " + std::to_string(i));
    for (int i = 0; i < num_intra_bmodes; ++i)
      expected.push_back(std::string(kind) + "sub-block mode " + std::to_string(i));
  }
  // These loops rely on the enumerators between the two ends being consecutive; inserting one in
  // between makes it required as well.
  for (int r = last_frame; r <= altref_frame; ++r) expected.push_back("reference " + std::to_string(r));
  for (int m = nearest_mv; m <= split_mv; ++m) expected.push_back("inter mode " + std::to_string(m));
  for (int m = left_4x4; m <= new_4x4; ++m) expected.push_back("split mode " + std::to_string(m));
  for (int t = token_one; t <= token_cat6; ++t) expected.push_back("token " + std::to_string(t));
  // EXPECT lets the loop go on after a failure, so one run names all the missing labels.
  for (const std::string &e : expected) EXPECT_TRUE(seen.count(e)) << "never generated: " << e;
}

}  // namespace
