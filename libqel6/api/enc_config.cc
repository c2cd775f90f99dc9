// Encoder configuration defaults and checks.
#include "libqel6/api/enc_config.h"

#include <cstring>
#include <utility>

#include "libqel6/api/detail_text.h"

namespace qel {

// Every value set here passes check_enc_config for either codec, so a caller may change only the
// fields it cares about. When a default or a limit changes, keep the two in step.
void default_enc_config(Codec codec, qel_enc_config *c) {
  // Clearing the whole structure first gives the fields not named below a defined value:
  // first_pass_stats becomes empty and temporal_pattern all zeros.
  memset(c, 0, sizeof *c);
  c->usage = 0;
  c->thread_count = 1;
  c->profile_index = 0;
  c->frame_width = 320;
  c->frame_height = 240;
  c->stream_bit_depth = 8;
  c->source_bit_depth = 8;
  c->time_base = qel_rational{1, 30};

  c->resilience_flags = 0;
  c->pass_mode = QEL_PASS_ONE;
  // VP9 holds frames back for its alternate references by default; VP8
  // answers frame by frame unless asked for look-ahead.
  c->lookahead_frames = codec == Codec::vp9 ? kMaxLookaheadFrames : 0;

  c->drop_threshold = 0;
  c->resize_enabled = 0;
  c->resize_up_threshold = 60;
  c->resize_down_threshold = 30;

  c->rate_mode = QEL_RATE_VBR;
  c->bitrate_kbps = 256;
  // VP8's finest quantizers cost many bits for little visible gain.
  c->quantizer_min = codec == Codec::vp8 ? 4 : 0;
  c->quantizer_max = kMaxQuantizer;
  c->cq_level = 10;
  c->undershoot_percent = 50;
  c->overshoot_percent = 50;
  c->buffer_ms = 6000;
  c->buffer_initial_ms = 4000;
  c->buffer_optimal_ms = 5000;
  c->vbr_bias_percent = 50;
  c->vbr_min_section_percent = 0;
  c->vbr_max_section_percent = 400;

  c->keyframe_mode = QEL_KF_AUTO;
  c->keyframe_min_interval = 0;
  c->keyframe_max_interval = 9999;

  c->spatial_layer_count = 1;
  c->temporal_layer_count = 1;
  // With one layer and a period of 1, the pattern entry left at zero by the memset names layer 0,
  // the only layer there is.
  c->temporal_decimator[0] = 1;
  c->temporal_period = 1;
  c->temporal_scheme = 0;
}

namespace {

// Bits outside this mask make check_passes_and_rate refuse the configuration, so a new resilience
// flag has to be added here and to the message there.
constexpr unsigned int kKnownResilience = QEL_RESILIENCE_DEFAULT | QEL_RESILIENCE_PARTITIONS;

// Stores the reason and returns the code together, so that a check can fail in a single return
// statement and never without a text.
qel_codec_err_t invalid(std::string *detail, std::string text) {
  *detail = std::move(text);
  return QEL_CODEC_INVALID_PARAM;
}

// The counterpart of invalid() for values that are well formed but ask for something this codec
// cannot do, such as a 10-bit VP8 stream.
qel_codec_err_t incapable(std::string *detail, std::string text) {
  *detail = std::move(text);
  return QEL_CODEC_INCAPABLE;
}

// The long parameter accepts both the signed stream depth and the unsigned source depth.
bool valid_depth(long depth) { return depth == 8 || depth == 10 || depth == 12; }

// The checks run from general to codec-specific and stop at the first failure. The depth and
// profile ranges come before the codec branches, which can therefore rely on depths of 8, 10 or 12
// and a profile of 0 to 3.
qel_codec_err_t check_size_and_format(Codec codec, const qel_enc_config &c, std::string *detail) {
  if (c.usage != 0) return invalid(detail, detail_text("usage %u is not supported (only 0)", c.usage));
  // The limit depends on the codec: a width of 20000 is refused for VP8, being above 16383, but
  // accepted for VP9, where 65536 itself is still allowed.
  unsigned int max_dimension = codec == Codec::vp8 ? kVp8MaxDimension : kVp9MaxDimension;
  if (c.frame_width == 0 || c.frame_width > max_dimension)
    return invalid(detail, detail_text("frame width %u is invalid (1 to %u for %s)", c.frame_width,
                                       max_dimension, codec_label(codec)));
  if (c.frame_height == 0 || c.frame_height > max_dimension)
    return invalid(detail, detail_text("frame height %u is invalid (1 to %u for %s)",
                                       c.frame_height, max_dimension, codec_label(codec)));
  // A zero denominator would make the time base meaningless, and a cleared configuration has one,
  // so it is refused here.
  if (c.time_base.num <= 0 || c.time_base.den <= 0)
    return invalid(detail, detail_text("time base %d/%d is invalid (both parts must be positive)",
                                       c.time_base.num, c.time_base.den));
  if (c.thread_count > kMaxThreads)
    return invalid(detail, detail_text("thread count %u is above %u", c.thread_count, kMaxThreads));

  if (!valid_depth(c.stream_bit_depth))
    return invalid(detail, detail_text("stream bit depth %d is invalid (8, 10 or 12)",
                                       c.stream_bit_depth));
  if (!valid_depth(c.source_bit_depth))
    return invalid(detail, detail_text("source bit depth %u is invalid (8, 10 or 12)",
                                       c.source_bit_depth));
  if (c.profile_index > 3)
    return invalid(detail, detail_text("profile %u is invalid (0 to 3)", c.profile_index));
  // VP8 is held to 8 bits on both sides whatever its profile; only VP9 ties the profile to the
  // depth.
  if (codec == Codec::vp8) {
    if (c.stream_bit_depth != 8)
      return incapable(detail, detail_text("VP8 codes only 8-bit streams (stream bit depth %d)",
                                           c.stream_bit_depth));
    if (c.source_bit_depth != 8)
      return incapable(detail, detail_text("VP8 takes only 8-bit pictures (source bit depth %u)",
                                           c.source_bit_depth));
  } else {
    // VP9 profiles 0 and 1 carry 8-bit streams, profiles 2 and 3 10- and 12-bit ones.
    bool high_profile = c.profile_index >= 2;
    // Profile 0 with a 10-bit stream fails here, while profile 2 with the same stream passes both
    // tests.
    if (!high_profile && c.stream_bit_depth != 8)
      return invalid(detail, detail_text("profile %u carries only 8-bit streams (stream bit depth "
                                         "%d needs profile 2 or 3)",
                                         c.profile_index, c.stream_bit_depth));
    // The depth is already known to be 8, 10 or 12, so excluding 8 leaves just the two high
    // depths.
    if (high_profile && c.stream_bit_depth == 8)
      return invalid(detail, detail_text("profile %u carries only 10- and 12-bit streams (stream "
                                         "bit depth 8 needs profile 0 or 1)",
                                         c.profile_index));
  }
  // A source may have fewer bits than the stream but not more: 8-bit pictures in a 10-bit stream
  // pass, 12-bit pictures in a 10-bit stream do not. The cast keeps the comparison signed.
  if (long(c.source_bit_depth) > c.stream_bit_depth)
    return invalid(detail, detail_text("source bit depth %u is above the stream bit depth %d",
                                       c.source_bit_depth, c.stream_bit_depth));
  return QEL_CODEC_OK;
}

// These rules are the same for both codecs, which is why no codec is passed in.
qel_codec_err_t check_passes_and_rate(const qel_enc_config &c, std::string *detail) {
  // Masking off the known bits leaves the unknown ones: 0x3 leaves nothing and passes, 0x5 leaves
  // 0x4 and fails.
  if (c.resilience_flags & ~kKnownResilience)
    return invalid(detail, detail_text("error-resilience flags 0x%x have unknown bits (known: "
                                       "0x1, 0x2)",
                                       c.resilience_flags));
  // A C caller can store any integer in the field, so the range is tested; this relies on the
  // modes being numbered without gaps.
  if (c.pass_mode < QEL_PASS_ONE || c.pass_mode > QEL_PASS_LAST)
    return invalid(detail, detail_text("pass mode %d is invalid (0 one pass, 1 first, 2 last)",
                                       c.pass_mode));
  // Both a pointer and a size are required, and only for the last pass; in the other modes the
  // buffer is not looked at.
  if (c.pass_mode == QEL_PASS_LAST && (!c.first_pass_stats.buf || c.first_pass_stats.size == 0))
    return invalid(detail, "the last pass needs the first-pass statistics (first_pass_stats is "
                           "empty)");
  if (c.lookahead_frames > kMaxLookaheadFrames)
    return invalid(detail, detail_text("look-ahead of %u frames is above the limit of %u",
                                       c.lookahead_frames, kMaxLookaheadFrames));
  if (c.drop_threshold > 100)
    return invalid(detail, detail_text("drop threshold %u is above 100 percent", c.drop_threshold));
  if (c.resize_enabled > 1)
    return invalid(detail, detail_text("resize_enabled %u is invalid (0 or 1)", c.resize_enabled));
  if (c.resize_up_threshold > 100 || c.resize_down_threshold > 100)
    return invalid(detail, detail_text("resize thresholds %u/%u are above 100 percent",
                                       c.resize_up_threshold, c.resize_down_threshold));

  if (c.rate_mode < QEL_RATE_VBR || c.rate_mode > QEL_RATE_Q)
    return invalid(detail, detail_text("rate mode %d is invalid (0 VBR, 1 CBR, 2 CQ, 3 Q)",
                                       c.rate_mode));
  // Constant-quantizer mode needs no bitrate; the other modes aim at one.
  if (c.rate_mode != QEL_RATE_Q && c.bitrate_kbps == 0)
    return invalid(detail, "bitrate 0 kbps is invalid");
  if (c.quantizer_max > kMaxQuantizer)
    return invalid(detail, detail_text("quantizer_max %u is above %u", c.quantizer_max,
                                       kMaxQuantizer));
  // Equal bounds are allowed and pin the quantizer to one value. As quantizer_max is already at
  // most 63, this test bounds quantizer_min as well.
  if (c.quantizer_min > c.quantizer_max)
    return invalid(detail, detail_text("quantizer_min %u is above quantizer_max %u",
                                       c.quantizer_min, c.quantizer_max));
  // Tested in every rate mode, so a VBR configuration with a cq_level of 64 is refused too.
  if (c.cq_level > kMaxQuantizer)
    return invalid(detail, detail_text("cq_level %u is above %u", c.cq_level, kMaxQuantizer));
  if (c.undershoot_percent > 100)
    return invalid(detail, detail_text("undershoot of %u percent is above 100",
                                       c.undershoot_percent));
  if (c.overshoot_percent > 1000)
    return invalid(detail, detail_text("overshoot of %u percent is above 1000",
                                       c.overshoot_percent));
  if (c.vbr_bias_percent > 100)
    return invalid(detail, detail_text("VBR bias of %u percent is above 100", c.vbr_bias_percent));
  if (c.vbr_min_section_percent > c.vbr_max_section_percent)
    return invalid(detail, detail_text("vbr_min_section_percent %u is above "
                                       "vbr_max_section_percent %u",
                                       c.vbr_min_section_percent, c.vbr_max_section_percent));

  if (c.keyframe_mode != QEL_KF_DISABLED && c.keyframe_mode != QEL_KF_AUTO)
    return invalid(detail, detail_text("key-frame mode %d is invalid (0 disabled, 1 automatic)",
                                       c.keyframe_mode));
  // The intervals are compared only in automatic mode; with key frames disabled any pair passes.
  // Equal values are accepted.
  if (c.keyframe_mode == QEL_KF_AUTO && c.keyframe_min_interval > c.keyframe_max_interval)
    return invalid(detail, detail_text("keyframe_min_interval %u is above keyframe_max_interval %u",
                                       c.keyframe_min_interval, c.keyframe_max_interval));
  return QEL_CODEC_OK;
}

// Works on the normalised counts rather than the raw fields, so a configuration with all layer
// fields at zero passes as a single layer.
qel_codec_err_t check_layers(Codec codec, const qel_enc_config &c, std::string *detail) {
  // A count of 0 means one layer, as in a cleared configuration.
  unsigned int spatial = c.spatial_layer_count ? c.spatial_layer_count : 1;
  unsigned int temporal = c.temporal_layer_count ? c.temporal_layer_count : 1;
  if (spatial > QEL_SS_MAX_LAYERS)
    return invalid(detail, detail_text("spatial layer count %u is above %d", spatial,
                                       QEL_SS_MAX_LAYERS));
  if (codec == Codec::vp8 && spatial > 1)
    return incapable(detail, detail_text("VP8 has no spatial layers (spatial layer count %u)",
                                         spatial));
  if (temporal > QEL_TS_MAX_LAYERS)
    return invalid(detail, detail_text("temporal layer count %u is above %d", temporal,
                                       QEL_TS_MAX_LAYERS));
  // Both counts were capped above, so the product cannot wrap around and slip under the limit.
  if (spatial * temporal > QEL_MAX_LAYERS)
    return invalid(detail, detail_text("%u spatial x %u temporal layers are above the limit of %d "
                                       "layers",
                                       spatial, temporal, QEL_MAX_LAYERS));
  // This applies with one layer too, and it must come before the pattern loop below, which uses
  // the period as its bound when indexing temporal_pattern.
  if (c.temporal_period > QEL_TS_MAX_PERIODICITY)
    return invalid(detail, detail_text("temporal period %u is above %d", c.temporal_period,
                                       QEL_TS_MAX_PERIODICITY));
  // The decimators and the pattern matter only with several temporal layers; with one they are not
  // examined and may hold anything.
  if (temporal > 1) {
    if (c.temporal_period == 0)
      return invalid(detail, detail_text("temporal period 0 is invalid with %u temporal layers",
                                         temporal));
    // Only the entries of layers in use are checked; those beyond the count may stay zero.
    for (unsigned int i = 0; i < temporal; ++i)
      if (c.temporal_decimator[i] == 0)
        return invalid(detail, detail_text("temporal_decimator[%u] 0 is invalid", i));
    // Layers are numbered from 0, so with two layers and a period of 2 the pattern 0, 1 passes,
    // while an entry of 2 is refused.
    for (unsigned int j = 0; j < c.temporal_period; ++j)
      if (c.temporal_pattern[j] >= temporal)
        return invalid(detail, detail_text("temporal_pattern[%u] %u names no layer of %u", j,
                                           c.temporal_pattern[j], temporal));
  }
  if (c.temporal_scheme < 0 || c.temporal_scheme > 3)
    return invalid(detail, detail_text("temporal scheme %d is invalid (0 to 3)",
                                       c.temporal_scheme));
  return QEL_CODEC_OK;
}

}  // namespace

// Each group runs only if the one before it passed, so *detail describes the first problem found.
// On success *detail is not written, so callers hand in an empty string.
qel_codec_err_t check_enc_config(Codec codec, const qel_enc_config &config, std::string *detail) {
  qel_codec_err_t status = check_size_and_format(codec, config, detail);
  if (status == QEL_CODEC_OK) status = check_passes_and_rate(config, detail);
  if (status == QEL_CODEC_OK) status = check_layers(codec, config, detail);
  return status;
}

}  // namespace qel
