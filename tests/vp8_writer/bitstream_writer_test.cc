// The VP8 bitstream writer: headers read back by the decoder's header
// parser field for field, the frame layout (tag, key-frame chunk, partition
// sizes), the probabilities in force after a frame, and the records it
// refuses because a decoder would read something else.
#include "libqel6/vp8/encoder/bitstream_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "libqel6/util/bool_decoder.h"
#include "libqel6/vp8/common/tables.h"
#include "libqel6/vp8/decoder/frame_header_parse.h"

namespace {

using namespace qel::vp8;

struct frame_records {
  frame_header header;
  std::vector<macroblock_info> mbs;
  std::vector<macroblock_coeffs> coeffs;
  frame_to_write view() {
    frame_to_write f;
    f.header = &header;
    f.mbs = mbs.data();
    f.coeffs = coeffs.data();
    return f;
  }
};

// A frame of DC_PRED (key) or ZEROMV-from-last (inter) macroblocks with no
// coefficients.
frame_records plain_frame(const frame_header &h) {
  frame_records r;
  r.header = h;
  int count = h.mb_rows() * h.mb_cols();
  r.mbs.resize(count);
  r.coeffs.resize(count);
  if (!h.key_frame) {
    for (macroblock_info &mb : r.mbs) {
      mb.ref_frame = last_frame;
      mb.y_mode = zero_mv;
    }
  }
  return r;
}

frame_header key_header(int width, int height) {
  frame_header h = start_next_header(frame_header{}, true);
  h.width = static_cast<uint16_t>(width);
  h.height = static_cast<uint16_t>(height);
  return h;
}

frame_header inter_header(const frame_header &key) {
  frame_header h = start_next_header(key, false);
  h.prob_intra = 100;
  h.prob_last = 100;
  h.prob_golden = 100;
  return h;
}

// Every field a header carries, compared where the frame sends it.
void expect_same_header(const frame_header &w, const frame_header &r) {
  EXPECT_EQ(r.key_frame, w.key_frame);
  EXPECT_EQ(r.version, w.version);
  EXPECT_EQ(r.show_frame, w.show_frame);
  EXPECT_EQ(r.width, w.width);
  EXPECT_EQ(r.height, w.height);
  if (w.key_frame) {
    EXPECT_EQ(r.horizontal_scale, w.horizontal_scale);
    EXPECT_EQ(r.vertical_scale, w.vertical_scale);
    EXPECT_EQ(r.color_space, w.color_space);
    EXPECT_EQ(r.clamping_type, w.clamping_type);
  }
  const segmentation_params &ws = w.segmentation, &rs = r.segmentation;
  EXPECT_EQ(rs.enabled, ws.enabled);
  if (ws.enabled) {
    EXPECT_EQ(rs.update_map, ws.update_map);
    EXPECT_EQ(rs.update_data, ws.update_data);
    EXPECT_EQ(rs.absolute_values, ws.absolute_values);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(rs.quantizer[i], ws.quantizer[i]) << "segment " << i;
      EXPECT_EQ(rs.filter_level[i], ws.filter_level[i]) << "segment " << i;
    }
    if (ws.update_map) {
      for (int i = 0; i < 3; ++i) EXPECT_EQ(rs.tree_probs[i], ws.tree_probs[i]);
    }
  }
  EXPECT_EQ(r.filter_type, w.filter_type);
  EXPECT_EQ(r.filter_level, w.filter_level);
  EXPECT_EQ(r.sharpness, w.sharpness);
  EXPECT_EQ(r.lf_deltas_enabled, w.lf_deltas_enabled);
  if (w.lf_deltas_enabled) {
    EXPECT_EQ(r.lf_deltas_update, w.lf_deltas_update);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(r.ref_lf_delta_update[i], w.ref_lf_delta_update[i]);
      EXPECT_EQ(r.ref_lf_deltas[i], w.ref_lf_deltas[i]);
      EXPECT_EQ(r.mode_lf_delta_update[i], w.mode_lf_delta_update[i]);
      EXPECT_EQ(r.mode_lf_deltas[i], w.mode_lf_deltas[i]);
    }
  }
  EXPECT_EQ(r.partition_count_log2, w.partition_count_log2);
  EXPECT_EQ(r.y_ac_qi, w.y_ac_qi);
  EXPECT_EQ(r.y_dc_delta, w.y_dc_delta);
  EXPECT_EQ(r.y2_dc_delta, w.y2_dc_delta);
  EXPECT_EQ(r.y2_ac_delta, w.y2_ac_delta);
  EXPECT_EQ(r.uv_dc_delta, w.uv_dc_delta);
  EXPECT_EQ(r.uv_ac_delta, w.uv_ac_delta);
  EXPECT_EQ(r.refresh_entropy_probs, w.refresh_entropy_probs);
  if (!w.key_frame) {
    EXPECT_EQ(r.refresh_golden, w.refresh_golden);
    EXPECT_EQ(r.refresh_altref, w.refresh_altref);
    if (!w.refresh_golden) { EXPECT_EQ(r.copy_to_golden, w.copy_to_golden); }
    if (!w.refresh_altref) { EXPECT_EQ(r.copy_to_altref, w.copy_to_altref); }
    EXPECT_EQ(r.sign_bias_golden, w.sign_bias_golden);
    EXPECT_EQ(r.sign_bias_altref, w.sign_bias_altref);
    EXPECT_EQ(r.refresh_last, w.refresh_last);
  }
  for (int t = 0; t < 4; ++t)
    for (int b = 0; b < 8; ++b)
      for (int c = 0; c < 3; ++c)
        for (int n = 0; n < 11; ++n) {
          ASSERT_EQ(r.coeff_prob_update[t][b][c][n], w.coeff_prob_update[t][b][c][n]);
          if (w.coeff_prob_update[t][b][c][n]) {
            ASSERT_EQ(r.coeff_prob_values[t][b][c][n], w.coeff_prob_values[t][b][c][n]);
          }
        }
  EXPECT_EQ(r.mb_no_coeff_skip, w.mb_no_coeff_skip);
  if (w.mb_no_coeff_skip) { EXPECT_EQ(r.prob_skip_false, w.prob_skip_false); }
  if (!w.key_frame) {
    EXPECT_EQ(r.prob_intra, w.prob_intra);
    EXPECT_EQ(r.prob_last, w.prob_last);
    EXPECT_EQ(r.prob_golden, w.prob_golden);
    EXPECT_EQ(r.ymode_probs_update, w.ymode_probs_update);
    if (w.ymode_probs_update) {
      for (int i = 0; i < 4; ++i) EXPECT_EQ(r.ymode_probs[i], w.ymode_probs[i]);
    }
    EXPECT_EQ(r.uv_mode_probs_update, w.uv_mode_probs_update);
    if (w.uv_mode_probs_update) {
      for (int i = 0; i < 3; ++i) EXPECT_EQ(r.uv_mode_probs[i], w.uv_mode_probs[i]);
    }
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < mv_prob_count; ++j) {
        EXPECT_EQ(r.mv_prob_update[i][j], w.mv_prob_update[i][j]);
        if (w.mv_prob_update[i][j]) { EXPECT_EQ(r.mv_prob_values[i][j], w.mv_prob_values[i][j]); }
      }
  }
}

// Parses what the writer wrote, the way a decoder starts a frame.
void parse_written(const std::vector<uint8_t> &data, const frame_header &previous, bool key,
                   frame_header *parsed) {
  *parsed = start_next_header(previous, key);
  std::string detail;
  ASSERT_EQ(parse_uncompressed_chunk(data.data(), data.size(), parsed, &detail), QEL_CODEC_OK)
      << detail;
  size_t chunk = parsed->key_frame ? key_frame_chunk_size : frame_tag_size;
  qel::bool_decoder d;
  qel::bool_decoder_init(&d, data.data() + chunk, parsed->first_partition_size);
  ASSERT_EQ(parse_frame_header(&d, parsed, &detail), QEL_CODEC_OK) << detail;
}

TEST(BitstreamWriter, HeadersReadBackFieldForField) {
  // A key frame with every optional part present.
  frame_header key = key_header(33, 47);
  key.version = 3;
  key.show_frame = false;
  key.horizontal_scale = 2;
  key.vertical_scale = 3;
  key.color_space = 1;
  key.clamping_type = 1;
  key.segmentation.enabled = true;
  key.segmentation.update_map = true;
  key.segmentation.update_data = true;
  key.segmentation.absolute_values = true;
  const int8_t seg_q[4] = {0, 127, -127, 5}, seg_lf[4] = {-63, 0, 63, 1};
  for (int i = 0; i < 4; ++i) {
    key.segmentation.quantizer[i] = seg_q[i];
    key.segmentation.filter_level[i] = seg_lf[i];
  }
  key.segmentation.tree_probs[0] = 1;
  key.segmentation.tree_probs[1] = 255;
  key.segmentation.tree_probs[2] = 0;
  key.filter_type = 1;
  key.filter_level = 63;
  key.sharpness = 7;
  key.lf_deltas_enabled = true;
  key.lf_deltas_update = true;
  key.ref_lf_delta_update[0] = key.ref_lf_delta_update[3] = true;
  key.ref_lf_deltas[0] = -63;
  key.ref_lf_deltas[3] = 63;
  key.mode_lf_delta_update[1] = true;
  key.mode_lf_deltas[1] = -1;
  key.partition_count_log2 = 3;
  key.y_ac_qi = 127;
  key.y_dc_delta = -15;
  key.y2_dc_delta = 15;
  key.y2_ac_delta = 1;
  key.uv_dc_delta = -1;
  key.uv_ac_delta = 0;
  key.refresh_entropy_probs = false;
  key.coeff_prob_update[0][0][0][0] = true;
  key.coeff_prob_values[0][0][0][0] = 0;
  key.coeff_prob_update[3][7][2][10] = true;
  key.coeff_prob_values[3][7][2][10] = 255;
  key.coeff_prob_update[1][4][1][5] = true;
  key.coeff_prob_values[1][4][1][5] = 77;
  key.mb_no_coeff_skip = true;
  key.prob_skip_false = 201;

  // An inter frame that keeps the segment values and updates the rest.
  frame_header inter = inter_header(key);
  inter.show_frame = true;
  inter.segmentation.enabled = true;
  inter.segmentation.update_map = false;
  inter.segmentation.update_data = false;
  inter.lf_deltas_enabled = true;
  inter.lf_deltas_update = false;
  inter.partition_count_log2 = 1;
  inter.y_ac_qi = 0;
  inter.refresh_golden = false;
  inter.copy_to_golden = 1;
  inter.refresh_altref = true;
  inter.sign_bias_golden = true;
  inter.sign_bias_altref = false;
  inter.refresh_entropy_probs = true;
  inter.refresh_last = false;
  inter.mb_no_coeff_skip = false;
  inter.prob_intra = 0;
  inter.prob_last = 255;
  inter.prob_golden = 9;
  inter.ymode_probs_update = true;
  const uint8_t ymode[4] = {1, 2, 254, 255}, uvmode[3] = {0, 128, 3};
  for (int i = 0; i < 4; ++i) inter.ymode_probs[i] = ymode[i];
  inter.uv_mode_probs_update = true;
  for (int i = 0; i < 3; ++i) inter.uv_mode_probs[i] = uvmode[i];
  inter.mv_prob_update[0][0] = true;
  inter.mv_prob_values[0][0] = 1;
  inter.mv_prob_update[1][18] = true;
  inter.mv_prob_values[1][18] = 254;
  inter.mv_prob_update[1][3] = true;
  inter.mv_prob_values[1][3] = 2;

  // A second inter frame: altref copied from golden, golden refreshed.
  frame_header inter2 = inter_header(inter);
  inter2.refresh_golden = true;
  inter2.refresh_altref = false;
  inter2.copy_to_altref = 2;
  inter2.sign_bias_altref = true;

  // The smallest frame, nothing optional.
  frame_header tiny = key_header(1, 1);

  struct step {
    const char *name;
    frame_header header;
    frame_header previous;
  } steps[] = {{"key frame", key, frame_header{}},
               {"inter frame", inter, key},
               {"second inter frame", inter2, inter},
               {"1x1 key frame", tiny, frame_header{}}};
  entropy_context entropy;
  set_default_entropy(&entropy);
  for (const step &s : steps) {
    SCOPED_TRACE(s.name);
    frame_records r = plain_frame(s.header);
    std::vector<uint8_t> data;
    std::string error;
    ASSERT_TRUE(write_frame(r.view(), &entropy, &data, &error)) << error;
    frame_header parsed;
    parse_written(data, s.previous, s.header.key_frame, &parsed);
    expect_same_header(s.header, parsed);
  }
}

// The frame tag's partition size and the partition size table account for
// every byte of the frame, whatever the number of partitions.
TEST(BitstreamWriter, PartitionsAccountForEveryByte) {
  for (int log2 = 0; log2 < 4; ++log2) {
    frame_header h = key_header(40, 150);  // ten macroblock rows
    h.partition_count_log2 = static_cast<uint8_t>(log2);
    frame_records r = plain_frame(h);
    for (size_t i = 0; i < r.coeffs.size(); ++i) r.coeffs[i].coeffs[24][0] = int16_t(i % 7 - 3);
    entropy_context entropy;
    std::vector<uint8_t> data;
    std::string error;
    ASSERT_TRUE(write_frame(r.view(), &entropy, &data, &error)) << error;
    frame_header parsed = start_next_header(frame_header{}, true);
    ASSERT_EQ(parse_uncompressed_chunk(data.data(), data.size(), &parsed, &error), QEL_CODEC_OK);
    size_t at = key_frame_chunk_size + parsed.first_partition_size;
    int partitions = 1 << log2;
    size_t table = 3 * static_cast<size_t>(partitions - 1);
    ASSERT_LE(at + table, data.size());
    size_t sum = 0;
    for (int p = 0; p + 1 < partitions; ++p) {
      size_t size = data[at + 3 * p] | data[at + 3 * p + 1] << 8 | data[at + 3 * p + 2] << 16;
      EXPECT_GT(size, 0u) << "partition " << p;
      sum += size;
    }
    ASSERT_LT(at + table + sum, data.size()) << "the last partition is empty";
  }
}

// A key frame resets the probabilities; refresh_entropy_probs decides
// whether a frame's updates last beyond it.
TEST(BitstreamWriter, ProbabilitiesInForceAfterAFrame) {
  entropy_context before;
  set_default_entropy(&before);
  before.coeff_probs[2][3][1][4] = 9;  // as left by some earlier frame
  before.mv_probs[0][5] = 44;

  for (bool key : {true, false}) {
    for (bool refresh : {true, false}) {
      SCOPED_TRACE(std::string(key ? "key" : "inter") + (refresh ? ", refresh" : ", no refresh"));
      frame_header h = key ? key_header(16, 16) : inter_header(key_header(16, 16));
      h.refresh_entropy_probs = refresh;
      h.coeff_prob_update[0][1][2][3] = true;
      h.coeff_prob_values[0][1][2][3] = 123;
      if (!key) {
        h.mv_prob_update[1][2] = true;
        h.mv_prob_values[1][2] = 8;
        h.ymode_probs_update = true;
        h.ymode_probs[0] = h.ymode_probs[1] = h.ymode_probs[2] = h.ymode_probs[3] = 7;
      }
      frame_records r = plain_frame(h);
      entropy_context entropy = before;
      std::vector<uint8_t> data;
      std::string error;
      ASSERT_TRUE(write_frame(r.view(), &entropy, &data, &error)) << error;

      entropy_context base = before;
      if (key) set_default_entropy(&base);
      entropy_context expected = base;
      if (refresh) apply_probability_updates(h, &expected);
      EXPECT_EQ(0, memcmp(&entropy, &expected, sizeof entropy));
      EXPECT_EQ(entropy.coeff_probs[0][1][2][3], refresh ? 123 : base.coeff_probs[0][1][2][3]);
    }
  }
}

// Records the format cannot carry, or that a decoder would read as
// something else, are refused with a reason, and nothing changes.
TEST(BitstreamWriter, RefusesRecordsADecoderWouldReadDifferently) {
  const frame_header key = key_header(48, 32);  // 3 x 2 macroblocks
  const frame_header inter = inter_header(key);
  struct edit {
    const char *name;
    bool key;
    void (*spoil)(frame_records *);
    const char *reason;
  };
  const edit edits[] = {
      {"zero width", true, [](frame_records *r) { r->header.width = 0; }, "frame size"},
      {"undefined version", true, [](frame_records *r) { r->header.version = 4; }, "version"},
      {"sharpness", true, [](frame_records *r) { r->header.sharpness = 8; }, "sharpness"},
      {"quantizer delta", true, [](frame_records *r) { r->header.uv_dc_delta = 16; }, "-15..15"},
      {"segment quantizer", true,
       [](frame_records *r) {
         r->header.segmentation.enabled = true;
         r->header.segmentation.quantizer[2] = -128;
       },
       "-127..127"},
      {"delta flagged but not sent", true,
       [](frame_records *r) {
         r->header.lf_deltas_enabled = true;
         r->header.ref_lf_delta_update[1] = true;
       },
       "sends none"},
      {"copy code 3", false, [](frame_records *r) { r->header.copy_to_golden = 3; }, "copy code"},
      {"key frame keeping the last frame", true,
       [](frame_records *r) { r->header.refresh_last = false; }, "refreshes every reference"},
      {"key frame with a sign bias", true,
       [](frame_records *r) { r->header.sign_bias_altref = true; }, "refreshes every reference"},
      {"odd vector probability", false,
       [](frame_records *r) {
         r->header.mv_prob_update[0][4] = true;
         r->header.mv_prob_values[0][4] = 3;
       },
       "cannot be sent"},
      {"vector update on a key frame", true,
       [](frame_records *r) { r->header.mv_prob_update[0][4] = true; }, "key frame cannot"},
      {"inter macroblock in a key frame", true,
       [](frame_records *r) {
         r->mbs[1].ref_frame = last_frame;
         r->mbs[1].y_mode = zero_mv;
       },
       "only intra"},
      {"sub-block mode of a split part", true,
       [](frame_records *r) {
         r->mbs[0].y_mode = b_pred;
         r->mbs[0].b_modes[5] = 10;
       },
       "not an intra mode"},
      {"segment id", true,
       [](frame_records *r) {
         r->header.segmentation.enabled = r->header.segmentation.update_map = true;
         r->mbs[2].segment_id = 4;
       },
       "segment 4"},
      {"skip without skip flags", true, [](frame_records *r) { r->mbs[0].skip = true; },
       "codes no skip flags"},
      {"skipped macroblock with a coefficient", true,
       [](frame_records *r) {
         r->header.mb_no_coeff_skip = true;
         r->mbs[3].skip = true;
         r->coeffs[3].coeffs[17][5] = 1;
       },
       "skipped macroblock has a coefficient"},
      {"coefficient beyond the largest token", true,
       [](frame_records *r) { r->coeffs[0].coeffs[16][1] = -2115; }, "beyond"},
      {"luma DC beside a Y2 block", true, [](frame_records *r) { r->coeffs[0].coeffs[3][0] = 1; },
       "second-order block"},
      {"Y2 coefficient without a Y2 block", true,
       [](frame_records *r) {
         r->mbs[4].y_mode = b_pred;
         r->coeffs[4].coeffs[24][0] = 1;
       },
       "no second-order block"},
      {"intra macroblock with a vector", false,
       [](frame_records *r) {
         r->mbs[1].ref_frame = intra_frame;
         r->mbs[1].y_mode = dc_pred;
         r->mbs[1].mv = {4, 0};
       },
       "has a motion vector"},
      {"nearest vector that is not the predicted one", false,
       [](frame_records *r) {
         r->mbs[0].y_mode = nearest_mv;
         r->mbs[0].mv = {4, 4};
         for (auto &v : r->mbs[0].sub_mvs) v = {4, 4};
       },
       "not the mode's vector"},
      {"new vector too far from the best one", false,
       [](frame_records *r) {
         r->mbs[0].y_mode = new_mv;
         r->mbs[0].mv = {1024, 0};
         for (auto &v : r->mbs[0].sub_mvs) v = {1024, 0};
       },
       "more than 1023"},
      {"sub-block vectors of a whole-macroblock mode", false,
       [](frame_records *r) { r->mbs[5].sub_mvs[9] = {0, 2}; }, "differs from the macroblock's"},
      {"split part whose sub-blocks disagree", false,
       [](frame_records *r) {
         macroblock_info &mb = r->mbs[0];
         mb.y_mode = split_mv;
         mb.partitioning = split_16x8;
         for (int b = 0; b < 16; ++b) mb.b_modes[b] = zero_4x4;
         mb.b_modes[6] = new_4x4;
       },
       "rest of its part"},
      {"left copy that is not the left vector", false,
       [](frame_records *r) {
         macroblock_info &mb = r->mbs[0];
         mb.y_mode = split_mv;
         mb.partitioning = split_8x16;
         for (int b = 0; b < 16; ++b) {
           mb.b_modes[b] = left_4x4;
           mb.sub_mvs[b] = {0, 0};
         }
         // The right half copies the left half's vector, which is zero.
         for (int b : {2, 3, 6, 7, 10, 11, 14, 15}) mb.sub_mvs[b] = {8, 8};
         mb.mv = mb.sub_mvs[15];
       },
       "not its mode's vector"},
      {"split vector other than sub-block 15's", false,
       [](frame_records *r) {
         macroblock_info &mb = r->mbs[0];
         mb.y_mode = split_mv;
         mb.partitioning = split_4x4;
         for (int b = 0; b < 16; ++b) mb.b_modes[b] = zero_4x4;
         mb.mv = {0, 4};
       },
       "sub-block 15"},
  };
  for (const edit &e : edits) {
    SCOPED_TRACE(e.name);
    frame_records r = plain_frame(e.key ? key : inter);
    e.spoil(&r);
    entropy_context entropy;
    set_default_entropy(&entropy);
    entropy.mv_probs[0][0] = 99;
    const entropy_context before = entropy;
    std::vector<uint8_t> data = {1, 2, 3};
    std::string error;
    EXPECT_FALSE(write_frame(r.view(), &entropy, &data, &error));
    EXPECT_NE(error.find(e.reason), std::string::npos) << error;
    EXPECT_EQ(0, memcmp(&entropy, &before, sizeof entropy));
    EXPECT_EQ(data, (std::vector<uint8_t>{1, 2, 3}));
  }
}

}  // namespace
