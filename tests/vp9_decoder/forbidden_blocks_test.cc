// Blocks whose syntax decodes but which the format forbids are corrupt
// frames, not something to guess at: an inter block below 8x8 in a segment
// with the skip feature, and a new vector that its difference takes out of
// range. Each case is an 8x8 inter frame of one block whose tile data is
// coded bool by bool here (the bitstream writer refuses such blocks), next
// to the same frame with the block made legal.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/qel_codec.h"
#include "libqel6/util/bit_writer.h"
#include "libqel6/util/bool_encoder.h"
#include "libqel6/vp9/common/mv_prediction.h"
#include "libqel6/vp9/common/reference_contexts.h"
#include "libqel6/vp9/encoder/bitstream_writer.h"

namespace {

using namespace qel;
using namespace qel::vp9;

frame_header header_8x8(bool key) {
  frame_header h;
  h.key_frame = key;
  h.width = h.height = 8;
  h.quant.base_q_idx = 60;
  if (!key) {
    // Error resilient: default probabilities and no previous vectors, so
    // that the bools below are all the frame depends on.
    h.error_resilient_mode = true;
    h.refresh_frame_flags = 0;
    h.interp_filter = eighttap_regular;
  }
  return h;
}

compressed_header default_compressed() {
  compressed_header c{};
  c.tx_mode = only_4x4;
  c.reference_mode = single_reference;
  set_default_probabilities(&c.probs);
  return c;
}

// A key frame of one skipped DC-predicted block.
std::vector<uint8_t> key_frame() {
  const frame_header h = header_8x8(true);
  const compressed_header c = default_compressed();
  block_info b;
  b.size = block_8x8;
  b.skip = true;
  b.tx_size = tx_4x4;
  const block_info *mi[1] = {&b};
  frame_to_write f;
  f.header = &h;
  f.compressed = &c;
  f.saved = &c.probs;
  f.mi = mi;
  std::vector<uint8_t> out;
  std::string error;
  EXPECT_TRUE(write_frame(f, &out, nullptr, &error)) << error;
  return out;
}

// An inter frame of header h whose single tile holds what `tile` writes
// after the marker bit.
std::vector<uint8_t> inter_frame(const frame_header &h,
                                 const std::function<void(bool_encoder *, const probability_context &)> &tile) {
  const compressed_header c = default_compressed();
  bool_encoder compressed;
  bool_encoder_init(&compressed);
  write_bool(&compressed, 128, 0);
  std::string error;
  EXPECT_TRUE(write_compressed_header(h, c, c.probs, &compressed, &error)) << error;
  bool_encoder_flush(&compressed);
  bit_writer header;
  EXPECT_TRUE(write_uncompressed_header(h, static_cast<int>(compressed.data.size()), &header, &error))
      << error;
  bool_encoder t;
  bool_encoder_init(&t);
  write_bool(&t, 128, 0);
  tile(&t, c.probs);
  bool_encoder_flush(&t);
  std::vector<uint8_t> out = header.data;
  out.insert(out.end(), compressed.data.begin(), compressed.data.end());
  out.insert(out.end(), t.data.begin(), t.data.end());
  return out;
}

struct decoder {
  qel_codec_ctx ctx{};
  decoder() {
    EXPECT_EQ(qel_codec_dec_init_ver(&ctx, qel_codec_vp9_dx(), nullptr, 0, QEL_DECODER_ABI_VERSION),
              QEL_CODEC_OK);
  }
  ~decoder() { qel_codec_destroy(&ctx); }
  qel_codec_err_t decode(const std::vector<uint8_t> &d) {
    return qel_codec_decode(&ctx, d.data(), static_cast<unsigned int>(d.size()), nullptr, 0);
  }
  std::string detail() const { return ctx.err_detail ? ctx.err_detail : ""; }
};

// Decodes the key frame, then `frame`; the status and detail of the latter.
qel_codec_err_t decode_after_key_frame(const std::vector<uint8_t> &frame, std::string *detail) {
  decoder d;
  EXPECT_EQ(d.decode(key_frame()), QEL_CODEC_OK) << d.detail();
  const qel_codec_err_t status = d.decode(frame);
  *detail = d.detail();
  return status;
}

TEST(Vp9ForbiddenBlocks, InterBlocksBelow8x8InASkippedSegmentAreCorrupt) {
  // Segment 0 skips its blocks and predicts them from last: the block's
  // mode info needs no bools, only its partition does.
  frame_header h = header_8x8(false);
  segmentation_params &s = h.segmentation;
  s.enabled = true;
  s.update_data = true;
  s.feature_enabled[0][seg_lvl_skip] = true;
  s.feature_enabled[0][seg_lvl_ref_frame] = true;
  s.feature_data[0][seg_lvl_ref_frame] = last_frame;
  struct {
    int partition;
    qel_codec_err_t status;
    const char *detail;
  } cases[] = {
      {partition_none, QEL_CODEC_OK, ""},
      {partition_split, QEL_CODEC_CORRUPT_FRAME,
       "block at mode-info row 0, column 0: an inter block smaller than 8x8 in segment 0, whose "
       "blocks are skipped"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.partition);
    const std::vector<uint8_t> frame = inter_frame(h, [&](bool_encoder *e, const probability_context &p) {
      // The 64x64 to 16x16 levels split without a symbol in an 8x8 frame.
      write_tree(e, partition_tree, 6, p.partition[0], c.partition);
    });
    std::string detail;
    EXPECT_EQ(decode_after_key_frame(frame, &detail), c.status) << detail;
    if (c.status != QEL_CODEC_OK) {
      EXPECT_EQ(detail, c.detail);
    }
  }
}

// Writes one vector component difference v (non-zero, even: quarter
// samples) with the frame's default probabilities.
void write_component(bool_encoder *e, const mv_component_probs &m, int v) {
  const int z = (v < 0 ? -v : v) - 1;
  int mv_class = 0;
  while (mv_class + 1 < num_mv_classes && z >= (mv_class0_size << (mv_class + 3))) ++mv_class;
  const int offset = z - (mv_class ? mv_class0_size << (mv_class + 2) : 0);
  write_bool(e, m.sign, v < 0);
  write_tree(e, mv_class_tree, 20, m.classes, mv_class);
  if (mv_class == 0) {
    write_bool(e, m.class0_bit, offset >> 3);
    write_tree(e, mv_fr_tree, 6, m.class0_fr[offset >> 3], (offset >> 1) & 3);
  } else {
    for (int i = 0; i < mv_class; ++i) write_bool(e, m.bits[i], (offset >> (3 + i)) & 1);
    write_tree(e, mv_fr_tree, 6, m.fr, (offset >> 1) & 3);
  }
}

TEST(Vp9ForbiddenBlocks, VectorsOutOfRangeAreCorrupt) {
  // One skipped 8x8 block predicted from last with a new vector; its only
  // candidate is zero, so the difference is the vector. Differences reach
  // 2048 samples, one eighth further than a vector may.
  const frame_header h = header_8x8(false);
  struct {
    int row, col;
    qel_codec_err_t status;
  } cases[] = {
      {16382, 0, QEL_CODEC_OK},
      {0, -16382, QEL_CODEC_OK},
      {16384, 0, QEL_CODEC_CORRUPT_FRAME},
      {-16384, 2, QEL_CODEC_CORRUPT_FRAME},
      {6, 16384, QEL_CODEC_CORRUPT_FRAME},
      {0, -16384, QEL_CODEC_CORRUPT_FRAME},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.row) + "," + std::to_string(c.col));
    const std::vector<uint8_t> frame = inter_frame(h, [&](bool_encoder *e, const probability_context &p) {
      write_tree(e, partition_tree, 6, p.partition[0], partition_none);
      write_bool(e, p.skip[0], true);
      write_bool(e, p.is_inter[is_inter_context(nullptr, nullptr)], true);
      write_bool(e, p.single_ref[single_ref_p1_context(nullptr, nullptr)][0], false);  // last
      block_info grid[1];
      const bool sign_bias[num_ref_frame_kinds] = {};
      mv_search_area a;
      a.grid = grid;
      a.mi_cols = a.mi_rows = 1;
      a.tile_col_end = 1;
      a.sign_bias = sign_bias;
      motion_vector list[2];
      int mode_ctx = 0;
      find_mv_refs(a, last_frame, -1, list, &mode_ctx);
      ASSERT_TRUE(is_zero(list[0]));
      write_tree(e, inter_mode_tree, 6, p.inter_mode[mode_ctx], new_mv - nearest_mv);
      const int joint = (c.row ? mv_joint_hzvnz : 0) | (c.col ? mv_joint_hnzvz : 0);
      write_tree(e, mv_joint_tree, 6, p.mv_joint, joint);
      if (c.row) write_component(e, p.mv[0], c.row);
      if (c.col) write_component(e, p.mv[1], c.col);
    });
    std::string detail;
    EXPECT_EQ(decode_after_key_frame(frame, &detail), c.status) << detail;
    if (c.status != QEL_CODEC_OK) {
      EXPECT_EQ(detail, "block at mode-info row 0, column 0: motion vector (" + std::to_string(c.row) +
                            ", " + std::to_string(c.col) + ") lies outside +-16383 eighth samples");
    }
  }
}

}  // namespace
