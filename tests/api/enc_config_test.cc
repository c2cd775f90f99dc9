// Encoder configuration checks: every refusal names the offending value,
// and the defaults of both codecs pass them.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/qel_codec.h"
#include "libqel6/api/enc_config.h"
#include "libqel6/api/iface.h"
#include "tests/api/fake_codec.h"

namespace {

using qel::Codec;

// Checks encoder configurations by taking a codec's defaults, changing a few fields and comparing
// the status and the whole detail text. Most of the work is one table of ConfigCase rows, run
// straight against the internal check with no context. A later test repeats a few refusals through
// init and reconfiguration, using a fake encoder to show that a bad configuration never reaches
// the codec. The last test covers requests for defaults that must be refused. The table relies on
// the defaults being valid, as otherwise a row could fail for a field it never touched.
struct ConfigCase {
  const char *what;
  Codec codec;
  // Edits a fresh default configuration in place. A row should leave everything but its subject
  // consistent, so that no other check answers first.
  std::function<void(qel_enc_config &)> change;
  qel_codec_err_t status;
  const char *detail;  // the whole detail text; empty for an accepted configuration
};

// Fills the configuration through the internal function, so the table needs no interface and a
// fault in the public call cannot upset it.
qel_enc_config defaults(Codec codec) {
  qel_enc_config config;
  qel::default_enc_config(codec, &config);
  return config;
}

// Refusal rows mostly use the first value past a limit, such as 65 threads where 64 is the top,
// and some limits also have an accepted row. INVALID_PARAM marks a value that is wrong in itself,
// INCAPABLE one that VP8 cannot do.
TEST(EncConfigCheck, RefusalsNameTheValue) {
  // Static, so the lambdas can name it without capturing it. The check needs only a buffer with a
  // size above 0; the zero bytes in it are not judged.
  static char stats[64];
  const ConfigCase cases[] = {
      {"defaults VP8", Codec::vp8, [](qel_enc_config &) {}, QEL_CODEC_OK, ""},
      {"defaults VP9", Codec::vp9, [](qel_enc_config &) {}, QEL_CODEC_OK, ""},
      {"usage", Codec::vp8, [](qel_enc_config &c) { c.usage = 1; }, QEL_CODEC_INVALID_PARAM,
       "usage 1 is not supported (only 0)"},
      {"width 0", Codec::vp8, [](qel_enc_config &c) { c.frame_width = 0; },
       QEL_CODEC_INVALID_PARAM, "frame width 0 is invalid (1 to 16383 for VP8)"},
      {"VP8 width limit", Codec::vp8, [](qel_enc_config &c) { c.frame_width = 16384; },
       QEL_CODEC_INVALID_PARAM, "frame width 16384 is invalid (1 to 16383 for VP8)"},
      {"VP9 takes wider", Codec::vp9, [](qel_enc_config &c) { c.frame_width = 16384; },
       QEL_CODEC_OK, ""},
      {"height 0", Codec::vp9, [](qel_enc_config &c) { c.frame_height = 0; },
       QEL_CODEC_INVALID_PARAM, "frame height 0 is invalid (1 to 65536 for VP9)"},
      {"time base den 0", Codec::vp8, [](qel_enc_config &c) { c.time_base = {1, 0}; },
       QEL_CODEC_INVALID_PARAM, "time base 1/0 is invalid (both parts must be positive)"},
      {"time base num negative", Codec::vp9, [](qel_enc_config &c) { c.time_base = {-1, 30}; },
       QEL_CODEC_INVALID_PARAM, "time base -1/30 is invalid (both parts must be positive)"},
      {"threads", Codec::vp9, [](qel_enc_config &c) { c.thread_count = 65; },
       QEL_CODEC_INVALID_PARAM, "thread count 65 is above 64"},
      {"bit depth 9", Codec::vp9, [](qel_enc_config &c) { c.stream_bit_depth = 9; },
       QEL_CODEC_INVALID_PARAM, "stream bit depth 9 is invalid (8, 10 or 12)"},
      {"VP8 10-bit", Codec::vp8,
       [](qel_enc_config &c) {
         // Source depth and profile are raised along with the stream depth, the same combination
         // VP9 accepts in the next row. What remains to refuse is the codec.
         c.stream_bit_depth = 10;
         c.source_bit_depth = 10;
         c.profile_index = 2;
       },
       QEL_CODEC_INCAPABLE, "VP8 codes only 8-bit streams (stream bit depth 10)"},
      {"VP9 profile 2 at 10 bits", Codec::vp9,
       [](qel_enc_config &c) {
         // Ten bits need all three fields: with the profile left at 0, the row after this one is
         // refused.
         c.stream_bit_depth = 10;
         c.source_bit_depth = 10;
         c.profile_index = 2;
       },
       QEL_CODEC_OK, ""},
      {"VP9 profile 0 at 10 bits", Codec::vp9, [](qel_enc_config &c) { c.stream_bit_depth = 10; },
       QEL_CODEC_INVALID_PARAM,
       "profile 0 carries only 8-bit streams (stream bit depth 10 needs profile 2 or 3)"},
      {"VP9 profile 3 at 8 bits", Codec::vp9, [](qel_enc_config &c) { c.profile_index = 3; },
       QEL_CODEC_INVALID_PARAM,
       "profile 3 carries only 10- and 12-bit streams (stream bit depth 8 needs profile 0 or 1)"},
      {"profile 4", Codec::vp8, [](qel_enc_config &c) { c.profile_index = 4; },
       QEL_CODEC_INVALID_PARAM, "profile 4 is invalid (0 to 3)"},
      {"source deeper than stream", Codec::vp9,
       [](qel_enc_config &c) {
         // Profile 2 suits a 10-bit stream, so the only conflict left is the source, 12 bits
         // against 10.
         c.stream_bit_depth = 10;
         c.source_bit_depth = 12;
         c.profile_index = 2;
       },
       QEL_CODEC_INVALID_PARAM, "source bit depth 12 is above the stream bit depth 10"},
      {"resilience bits", Codec::vp8, [](qel_enc_config &c) { c.resilience_flags = 5; },
       QEL_CODEC_INVALID_PARAM, "error-resilience flags 0x5 have unknown bits (known: 0x1, 0x2)"},
      {"pass mode", Codec::vp8, [](qel_enc_config &c) { c.pass_mode = 3; },
       QEL_CODEC_INVALID_PARAM, "pass mode 3 is invalid (0 one pass, 1 first, 2 last)"},
      {"last pass without stats", Codec::vp9, [](qel_enc_config &c) { c.pass_mode = 2; },
       QEL_CODEC_INVALID_PARAM,
       "the last pass needs the first-pass statistics (first_pass_stats is empty)"},
      {"last pass with empty stats", Codec::vp8,
       [](qel_enc_config &c) {
         c.pass_mode = 2;
         // The pointer is valid but the size is 0. This must count as empty statistics, so testing
         // the pointer alone would not do.
         c.first_pass_stats = {stats, 0};
       },
       QEL_CODEC_INVALID_PARAM,
       "the last pass needs the first-pass statistics (first_pass_stats is empty)"},
      {"last pass with stats", Codec::vp8,
       [](qel_enc_config &c) {
         c.pass_mode = 2;
         // The same buffer with its size of 64 bytes is accepted, which pins the refusal above on
         // the size.
         c.first_pass_stats = {stats, sizeof stats};
       },
       QEL_CODEC_OK, ""},
      {"look-ahead", Codec::vp9, [](qel_enc_config &c) { c.lookahead_frames = 26; },
       QEL_CODEC_INVALID_PARAM, "look-ahead of 26 frames is above the limit of 25"},
      {"drop threshold", Codec::vp8, [](qel_enc_config &c) { c.drop_threshold = 101; },
       QEL_CODEC_INVALID_PARAM, "drop threshold 101 is above 100 percent"},
      {"rate mode", Codec::vp8, [](qel_enc_config &c) { c.rate_mode = 4; },
       QEL_CODEC_INVALID_PARAM, "rate mode 4 is invalid (0 VBR, 1 CBR, 2 CQ, 3 Q)"},
      {"bitrate 0 in CBR", Codec::vp8,
       [](qel_enc_config &c) {
         // The mode is set explicitly so that the row does not depend on the default one.
         c.rate_mode = QEL_RATE_CBR;
         c.bitrate_kbps = 0;
       },
       QEL_CODEC_INVALID_PARAM, "bitrate 0 kbps is invalid"},
      {"bitrate 0 in Q mode", Codec::vp9,
       [](qel_enc_config &c) {
         // Q mode does not need a bitrate, so the 0 that CBR refuses is accepted here. The two
         // rows together show that the check depends on the rate mode.
         c.rate_mode = QEL_RATE_Q;
         c.bitrate_kbps = 0;
       },
       QEL_CODEC_OK, ""},
      {"quantizer max", Codec::vp9, [](qel_enc_config &c) { c.quantizer_max = 64; },
       QEL_CODEC_INVALID_PARAM, "quantizer_max 64 is above 63"},
      {"quantizer min above max", Codec::vp8,
       [](qel_enc_config &c) {
         // Both values are within the limit of 63, so only their order is wrong. Equal values are
         // allowed, as the next row shows.
         c.quantizer_min = 40;
         c.quantizer_max = 30;
       },
       QEL_CODEC_INVALID_PARAM, "quantizer_min 40 is above quantizer_max 30"},
      {"quantizer min equal max", Codec::vp8,
       [](qel_enc_config &c) { c.quantizer_min = c.quantizer_max = 63; }, QEL_CODEC_OK, ""},
      {"cq level", Codec::vp9, [](qel_enc_config &c) { c.cq_level = 64; },
       QEL_CODEC_INVALID_PARAM, "cq_level 64 is above 63"},
      {"undershoot", Codec::vp8, [](qel_enc_config &c) { c.undershoot_percent = 101; },
       QEL_CODEC_INVALID_PARAM, "undershoot of 101 percent is above 100"},
      {"key-frame mode", Codec::vp8, [](qel_enc_config &c) { c.keyframe_mode = 2; },
       QEL_CODEC_INVALID_PARAM, "key-frame mode 2 is invalid (0 disabled, 1 automatic)"},
      {"key-frame interval order", Codec::vp9,
       [](qel_enc_config &c) {
         // The minimum has to be no more than the maximum; 50 against 30 breaks that, and the text
         // names both.
         c.keyframe_min_interval = 50;
         c.keyframe_max_interval = 30;
       },
       QEL_CODEC_INVALID_PARAM, "keyframe_min_interval 50 is above keyframe_max_interval 30"},
      {"VP8 spatial layers", Codec::vp8, [](qel_enc_config &c) { c.spatial_layer_count = 2; },
       QEL_CODEC_INCAPABLE, "VP8 has no spatial layers (spatial layer count 2)"},
      {"spatial layers", Codec::vp9, [](qel_enc_config &c) { c.spatial_layer_count = 6; },
       QEL_CODEC_INVALID_PARAM, "spatial layer count 6 is above 5"},
      {"temporal layers", Codec::vp8, [](qel_enc_config &c) { c.temporal_layer_count = 6; },
       QEL_CODEC_INVALID_PARAM, "temporal layer count 6 is above 5"},
      {"layer product", Codec::vp9,
       [](qel_enc_config &c) {
         // Each count is within its own limit of 5, but 3 x 5 = 15 layers exceed the total of 12,
         // which is a separate check.
         c.spatial_layer_count = 3;
         c.temporal_layer_count = 5;
         // Gives each of the five layers a valid decimator, so that a 0 among them cannot be
         // refused in place of the product.
         for (int i = 0; i < 5; ++i) c.temporal_decimator[i] = 1;
       },
       QEL_CODEC_INVALID_PARAM, "3 spatial x 5 temporal layers are above the limit of 12 layers"},
      {"decimator 0", Codec::vp8,
       [](qel_enc_config &c) {
         c.temporal_layer_count = 2;
         c.temporal_decimator[0] = 2;
         // Entry 0 is valid, so the text must name index 1: the check has to look at each layer in
         // use, not just the first.
         c.temporal_decimator[1] = 0;
       },
       QEL_CODEC_INVALID_PARAM, "temporal_decimator[1] 0 is invalid"},
      {"pattern names no layer", Codec::vp8,
       [](qel_enc_config &c) {
         c.temporal_layer_count = 2;
         c.temporal_decimator[0] = 2;
         c.temporal_decimator[1] = 1;
         c.temporal_period = 2;
         // Two layers have the ids 0 and 1, so 2 is the first id that names none. The period of 2
         // brings entry 1 into use.
         c.temporal_pattern[1] = 2;
       },
       QEL_CODEC_INVALID_PARAM, "temporal_pattern[1] 2 names no layer of 2"},
      {"period too long", Codec::vp8, [](qel_enc_config &c) { c.temporal_period = 17; },
       QEL_CODEC_INVALID_PARAM, "temporal period 17 is above 16"},
      // Five temporal layers, the deepest layering any mode uses.
      {"five temporal layers", Codec::vp8,
       [](qel_enc_config &c) {
         // Within 16 frames the layers 0 to 4 occur 1, 1, 2, 4 and 8 times, so layers 0..i
         // together hold 1, 2, 4, 8 and 16 frames.
         static const unsigned ids[16] = {0, 4, 3, 4, 2, 4, 3, 4, 1, 4, 3, 4, 2, 4, 3, 4};
         c.temporal_layer_count = 5;
         // Gives 16, 8, 4, 2, 1. These match the pattern: layers 0..2 hold 4 of the 16 frames, one
         // in 4, and decimator 2 is 4.
         for (int i = 0; i < 5; ++i) c.temporal_decimator[i] = 16u >> i;
         c.temporal_period = 16;
         for (int j = 0; j < 16; ++j) c.temporal_pattern[j] = ids[j];
       },
       QEL_CODEC_OK, ""},
  };
  for (const ConfigCase &c : cases) {
    SCOPED_TRACE(c.what);
    // Taken anew for each row, so changes from one row cannot leak into the next.
    qel_enc_config config = defaults(c.codec);
    c.change(config);
    // Starts empty and must still be empty after an accepted configuration, which the comparison
    // with "" checks.
    std::string detail;
    EXPECT_EQ(qel::check_enc_config(c.codec, config, &detail), c.status);
    EXPECT_EQ(detail, c.detail);
  }
}

// The checks run inside initialisation and reconfiguration, and their detail
// reaches the caller through the context.
TEST(EncConfigCheck, ReportedThroughTheContext) {
  qel_enc_config config;
  // ASSERT, because the steps below would otherwise work on a configuration that was never filled
  // in.
  ASSERT_EQ(qel_codec_enc_config_default(qel_codec_vp8_cx(), &config, 0), QEL_CODEC_OK);
  config.frame_width = 0;
  qel_codec_ctx ctx = {};
  EXPECT_EQ(qel_codec_enc_init_ver(&ctx, qel_codec_vp8_cx(), &config, 0, QEL_ENCODER_ABI_VERSION),
            QEL_CODEC_INVALID_PARAM);
  EXPECT_STREQ(qel_codec_error(&ctx), "Invalid parameter");
  EXPECT_EQ(qel_test::detail_of(ctx), "frame width 0 is invalid (1 to 16383 for VP8)");
  // The failed init never opened the context, so destroy reports INVALID_PARAM even though it
  // cleans up; open_fake can then use the same context.
  EXPECT_EQ(qel_codec_destroy(&ctx), QEL_CODEC_INVALID_PARAM);  // frees the failed state

  // Reconfiguring an open encoder: refused before the codec sees it.
  qel_test::FakeLog log;
  qel_test::open_fake(&ctx, qel_codec_vp9_cx(), 0, &log);
  ASSERT_EQ(qel_codec_enc_config_default(qel_codec_vp9_cx(), &config, 0), QEL_CODEC_OK);
  // 50 and 20 are both legal quantizers in the wrong order, so the refusal must come from
  // comparing them.
  config.quantizer_min = 50;
  config.quantizer_max = 20;
  EXPECT_EQ(qel_codec_enc_config_set(&ctx, &config), QEL_CODEC_INVALID_PARAM);
  EXPECT_EQ(qel_test::detail_of(ctx), "quantizer_min 50 is above quantizer_max 20");
  // The fake saw no call, so the encoder keeps running with its earlier configuration.
  EXPECT_EQ(log.set_config_calls, 0);
  // Only the minimum needs correcting: the maximum is still 20, and 10 is below it.
  config.quantizer_min = 10;
  config.frame_width = 640;
  EXPECT_EQ(qel_codec_enc_config_set(&ctx, &config), QEL_CODEC_OK);
  EXPECT_EQ(log.set_config_calls, 1);
  // Reads the configuration held by the context, so an accepted change must be stored there as
  // well as passed to the codec.
  EXPECT_EQ(ctx.priv->config.frame_width, 640u);  // the new size applies to later pictures
  EXPECT_EQ(qel_codec_destroy(&ctx), QEL_CODEC_OK);
}

// Each call has one thing wrong: a usage other than 0, a decoder interface, no interface, or
// nowhere to write the result. config may stay unset, since nothing here reads it.
TEST(EncConfigDefault, RefusesWhatIsNotAnEncoderDefault) {
  qel_enc_config config;
  EXPECT_EQ(qel_codec_enc_config_default(qel_codec_vp8_cx(), &config, 1), QEL_CODEC_INVALID_PARAM);
  EXPECT_EQ(qel_codec_enc_config_default(qel_codec_vp8_dx(), &config, 0), QEL_CODEC_INVALID_PARAM);
  EXPECT_EQ(qel_codec_enc_config_default(nullptr, &config, 0), QEL_CODEC_INVALID_PARAM);
  EXPECT_EQ(qel_codec_enc_config_default(qel_codec_vp9_cx(), nullptr, 0), QEL_CODEC_INVALID_PARAM);
}

}  // namespace
