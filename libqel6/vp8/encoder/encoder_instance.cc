// The VP8 encoder behind the library's interface: checks what only the VP8
// encoder knows (image formats, the configuration features it has), turns
// the generic configuration into its settings, queues the pictures for
// look-ahead, places hidden alternate references, and hands out the
// packets: one frame packet per coded frame (none for a dropped one), a
// statistics packet per picture in the first of two passes.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "libqel6/api/codec_internal.h"
#include "libqel6/api/controls.h"
#include "libqel6/api/detail_text.h"
#include "libqel6/api/quality_packet.h"
#include "libqel6/ratecontrol/first_pass_stats.h"
#include "libqel6/ratecontrol/rate_settings.h"
#include "libqel6/ratecontrol/two_pass.h"
#include "libqel6/vp8/encoder/encoder.h"
#include "libqel6/vp8/encoder/encoder_instance.h"
#include "libqel6/vp8/encoder/lookahead.h"

namespace qel {

namespace {

// Frames between the periodic golden refreshes of a one-layer stream.
constexpr unsigned int kGoldenInterval = 16;
// The longest stretch of frames one alternate reference serves.
constexpr size_t kMaxAltRefGroup = 16;
// Pictures on each side of an alternate reference's own that its noise
// filter averages.
constexpr int kAltRefFilterRadius = 2;
// The largest mean share of moving macroblocks of a stretch that gets an
// alternate reference.
constexpr double kAltRefMaxMotion = 0.5;

qel_codec_err_t not_supported(std::string *detail, const std::string &what) {
  *detail = what + " is not supported by the VP8 encoder yet";
  return QEL_CODEC_INCAPABLE;
}

// Checks the features of the configuration this encoder has, and fills the
// settings from it.
qel_codec_err_t invalid(std::string *detail, std::string text) {
  *detail = std::move(text);
  return QEL_CODEC_INVALID_PARAM;
}

// The temporal layers of the configuration: counts and pattern were checked
// by the api layer; the rates and decimators must also describe streams
// that grow from layer to layer.
qel_codec_err_t layers_from_config(const qel_enc_config &c, vp8::encoder_settings *s,
                                   std::string *detail) {
  const unsigned int layers = c.temporal_layer_count ? c.temporal_layer_count : 1;
  s->temporal_layers = static_cast<int>(layers);
  if (layers == 1) return QEL_CODEC_OK;
  if (c.rate_mode == QEL_RATE_Q)
    return invalid(detail, "temporal layers need a bitrate per layer; constant-quantizer mode "
                           "has none");
  for (unsigned int i = 0; i < layers; ++i) {
    if (c.temporal_layer_bitrate[i] == 0)
      return invalid(detail, detail_text("temporal_layer_bitrate[%u] 0 is invalid", i));
    if (i > 0 && c.temporal_layer_bitrate[i] < c.temporal_layer_bitrate[i - 1])
      return invalid(detail, detail_text("temporal_layer_bitrate[%u] %u kbit/s is below layer "
                                         "%u's %u (the rates are cumulative)",
                                         i, c.temporal_layer_bitrate[i], i - 1,
                                         c.temporal_layer_bitrate[i - 1]));
    if (i > 0 && c.temporal_decimator[i] >= c.temporal_decimator[i - 1])
      return invalid(detail, detail_text("temporal_decimator[%u] %u is not below layer %u's %u "
                                         "(each layer adds frames)",
                                         i, c.temporal_decimator[i], i - 1,
                                         c.temporal_decimator[i - 1]));
    s->layer_bps[i] = static_cast<int64_t>(c.temporal_layer_bitrate[i]) * 1000;
    s->layer_decimator[i] = c.temporal_decimator[i];
  }
  s->layer_period = c.temporal_period;
  for (unsigned int j = 0; j < c.temporal_period && j < QEL_TS_MAX_PERIODICITY; ++j)
    s->layer_pattern[j] = static_cast<int>(c.temporal_pattern[j]);
  return QEL_CODEC_OK;
}

qel_codec_err_t settings_from_config(const qel_enc_config &c, vp8::encoder_settings *s,
                                     std::string *detail) {
  qel_codec_err_t status = layers_from_config(c, s, detail);
  if (status != QEL_CODEC_OK) return status;
  s->width = static_cast<int>(c.frame_width);
  s->height = static_cast<int>(c.frame_height);
  s->rate = rc::rate_settings_from_config(c, 127, 0, &s->constant_quantizer);
  s->key_frames_auto = c.keyframe_mode == QEL_KF_AUTO;
  s->key_frame_min_interval = c.keyframe_min_interval;
  s->key_frame_max_interval = c.keyframe_max_interval;
  // resize_enabled is accepted but changes nothing: the encoder always
  // codes at the configured size.
  s->error_resilient = (c.resilience_flags & QEL_RESILIENCE_DEFAULT) != 0;
  s->independent_partitions = (c.resilience_flags & QEL_RESILIENCE_PARTITIONS) != 0;
  s->threads = static_cast<int>(std::min(c.thread_count, 64u));
  // A one-layer stream refreshes its golden reference now and then, so that
  // it holds a picture nearer than the last key frame.
  s->golden_interval = s->temporal_layers > 1 ? 0 : kGoldenInterval;
  return QEL_CODEC_OK;
}

class vp8_encoder_instance final : public EncoderInstance {
 public:
  qel_codec_err_t init(const qel_enc_config &config, long flags, std::string *detail) {
    vp8::encoder_settings settings;
    qel_codec_err_t status = settings_from_config(config, &settings, detail);
    if (status != QEL_CODEC_OK) return status;
    pass_mode_ = config.pass_mode;
    // The first pass looks at each picture once and codes nothing.
    depth_ = pass_mode_ == QEL_PASS_FIRST ? 0 : config.lookahead_frames;
    if (pass_mode_ == QEL_PASS_LAST) {
      std::vector<rc::first_pass_frame> frames;
      std::string why;
      if (!rc::read_first_pass_stats(config.first_pass_stats.buf, config.first_pass_stats.size,
                                     &frames, &why))
        return invalid(detail, why);
      rc::make_two_pass_plan(frames, rc::two_pass_settings_from_config(config), &plan_);
    }
    two_pass_targets_ = pass_mode_ == QEL_PASS_LAST && config.rate_mode != QEL_RATE_CBR &&
                        config.rate_mode != QEL_RATE_Q;
    quality_packets_ = (flags & QEL_CODEC_USE_PSNR) != 0;
    apply_controls(&settings);
    if (!vp8::encoder_init(&state_, settings, detail)) return QEL_CODEC_MEM_ERROR;
    vp8::lookahead_init(&queue_, settings.width, settings.height);
    if (!vp8::allocate_frame(&alt_ref_picture_, settings.width, settings.height))
      return out_of_memory(detail);
    return QEL_CODEC_OK;
  }

  qel_codec_err_t encode(const qel_image *image, int64_t pts, unsigned long duration, long flags,
                         unsigned long deadline, std::string *detail) override {
    packets_.clear();
    data_.clear();
    speed_ = deadline == QEL_DL_BEST_QUALITY ? vp8::encode_speed::best
             : deadline < QEL_DL_GOOD_QUALITY ? vp8::encode_speed::realtime
                                               : vp8::encode_speed::good;
    if (image) {
      vp8::picture_planes picture;
      qel_codec_err_t status = planes_of_image(*image, &picture, detail);
      if (status != QEL_CODEC_OK) return status;
      int layer = next_layer_;
      next_layer_ = -1;
      if (layer < 0) {
        const vp8::encoder_settings &s = state_.settings;
        layer = s.temporal_layers > 1 ? s.layer_pattern[pictures_in_ % std::max(1u, s.layer_period)]
                                      : 0;
      }
      // Real time spends less on the look at each picture; the first of
      // two passes and the slower deadlines measure it in full.
      const bool quick = speed_ == vp8::encode_speed::realtime && pass_mode_ != QEL_PASS_FIRST;
      if (!vp8::lookahead_push(&queue_, picture, pts, duration, flags, layer, quick))
        return out_of_memory(detail);
      pictures_in_ += 1;
      if (pass_mode_ == QEL_PASS_FIRST) {
        emit_statistics();
        return QEL_CODEC_OK;
      }
    } else if (pass_mode_ == QEL_PASS_FIRST) {
      if (!summary_sent_) {
        uint8_t record[rc::first_pass_record_size];
        rc::write_first_pass_summary(static_cast<uint32_t>(stats_frames_), record);
        add_packet_data(QEL_PACKET_STATS, record, sizeof record);
        summary_sent_ = true;
      }
      finish_packets();
      return QEL_CODEC_OK;
    }
    // Code what the look-ahead no longer needs to hold; a flush codes all.
    while (!queue_.pictures.empty() && (!image || queue_.pictures.size() > depth_)) {
      qel_codec_err_t status = code_next(detail);
      if (status != QEL_CODEC_OK) return status;
    }
    finish_packets();
    return QEL_CODEC_OK;
  }

  const qel_packet *next_packet(size_t *index) override {
    if (*index >= packets_.size()) return nullptr;
    return &packets_[(*index)++];
  }

  qel_codec_err_t control(int id, ControlArg arg, std::string *detail) override {
    switch (id) {
      case CTRL_SET_CPU_USED:
        cpu_used_ = arg.value;
        return QEL_CODEC_OK;
      case CTRL_SET_TOKEN_PARTITIONS:
        state_.settings.token_partitions_log2 = arg.value;
        return QEL_CODEC_OK;
      case CTRL_SET_REFERENCE:
        return set_reference(*static_cast<const qel_reference_frame *>(arg.ptr), detail);
      case CTRL_SET_ROI_MAP: {
        const auto &roi = *static_cast<const qel_roi_map *>(arg.ptr);
        for (int s = 0; s < 8; ++s)
          if (roi.ref_frame[s])
            return not_supported(detail, detail_text("a reference frame for segment %d (VP8 "
                                                     "segments carry no reference)",
                                                     s));
        vp8::roi_request request;
        request.map = roi.segment_map;
        request.rows = roi.map_rows;
        request.cols = roi.map_cols;
        request.delta_q = roi.segment_delta_q;
        request.delta_lf = roi.segment_delta_lf;
        request.static_threshold = roi.static_threshold;
        request.skip = roi.skip;
        return vp8::set_roi_map(&state_.maps, request, detail) ? QEL_CODEC_OK
                                                                : QEL_CODEC_INVALID_PARAM;
      }
      case CTRL_SET_ACTIVE_MAP: {
        const auto &map = *static_cast<const qel_active_map *>(arg.ptr);
        return vp8::set_active_map(&state_.maps, map.active_map, map.map_rows, map.map_cols,
                                   detail)
                   ? QEL_CODEC_OK
                   : QEL_CODEC_INVALID_PARAM;
      }
      case CTRL_SET_STATIC_THRESHOLD:
        state_.maps.static_threshold = static_cast<uint32_t>(arg.value);
        return QEL_CODEC_OK;
      case CTRL_SET_SCREEN_CONTENT_MODE:
        screen_content_ = arg.value;
        return reapply_controls();
      case CTRL_SET_NOISE_SENSITIVITY:
        noise_sensitivity_ = arg.value;
        return reapply_controls();
      case CTRL_SET_MAX_INTRA_BITRATE_PCT:
        max_intra_percent_ = static_cast<unsigned int>(arg.value);
        return reapply_controls();
      case CTRL_SET_VP8_GOLDEN_CBR_BOOST_PCT:
        golden_boost_percent_ = static_cast<unsigned int>(arg.value);
        return reapply_controls();
      case CTRL_SET_AUTO_ALT_REF:
        auto_alt_ref_ = arg.value != 0;
        return QEL_CODEC_OK;
      case CTRL_SET_TEMPORAL_LAYER_ID:
        if (arg.value >= state_.settings.temporal_layers)
          return invalid(detail, detail_text("CTRL_SET_TEMPORAL_LAYER_ID %d names no layer of %d",
                                             arg.value, state_.settings.temporal_layers));
        next_layer_ = arg.value;
        return QEL_CODEC_OK;
      default: {
        const ControlInfo *info = find_control(id);
        return not_supported(detail, info ? info->name : detail_text("control %d", id));
      }
    }
  }

  qel_codec_err_t set_config(const qel_enc_config &config, std::string *detail) override {
    if (static_cast<int>(config.frame_width) != state_.settings.width ||
        static_cast<int>(config.frame_height) != state_.settings.height)
      return not_supported(detail, detail_text("changing the frame size (%ux%u to %ux%u)",
                                               state_.settings.width, state_.settings.height,
                                               config.frame_width, config.frame_height));
    if (config.pass_mode != pass_mode_)
      return not_supported(detail, detail_text("changing the pass mode (%d to %d) of a running "
                                               "encoder",
                                               pass_mode_, config.pass_mode));
    const unsigned int depth = pass_mode_ == QEL_PASS_FIRST ? 0 : config.lookahead_frames;
    if (depth != depth_)
      return not_supported(detail, detail_text("changing the look-ahead (%u to %u frames) of a "
                                               "running encoder",
                                               static_cast<unsigned int>(depth_),
                                               config.lookahead_frames));
    vp8::encoder_settings settings;
    qel_codec_err_t status = settings_from_config(config, &settings, detail);
    if (status != QEL_CODEC_OK) return status;
    settings.token_partitions_log2 = state_.settings.token_partitions_log2;
    apply_controls(&settings);
    vp8::encoder_reconfigure(&state_, settings);
    return QEL_CODEC_OK;
  }

  const vp8::encoder_state &state() const { return state_; }

 private:
  static qel_codec_err_t out_of_memory(std::string *detail) {
    *detail = "out of memory for the encoder's picture queue";
    return QEL_CODEC_MEM_ERROR;
  }

  static qel_codec_err_t planes_of_image(const qel_image &image, vp8::picture_planes *picture,
                                         std::string *detail) {
    if (image.format & QEL_IMG_FMT_HIGHBITDEPTH) {
      *detail = detail_text("VP8 takes only 8-bit pictures (image format 0x%x has 16-bit samples)",
                            image.format);
      return QEL_CODEC_INCAPABLE;
    }
    if (image.format != QEL_IMG_FMT_I420 && image.format != QEL_IMG_FMT_YV12) {
      *detail = detail_text("image format 0x%x is not one the VP8 encoder takes (0x102 I420 or "
                            "0x301 YV12)",
                            image.format);
      return QEL_CODEC_INVALID_PARAM;
    }
    // YV12 stores V before U in memory, but its plane pointers name Y, U
    // and V like every other format's.
    for (int p = 0; p < 3; ++p) {
      picture->plane[p] = image.plane[p];
      picture->stride[p] = image.pitch[p];
      if (!picture->plane[p]) {
        *detail = detail_text("image plane %d has no samples", p);
        return QEL_CODEC_INVALID_PARAM;
      }
    }
    return QEL_CODEC_OK;
  }

  // The values the controls set, into settings made from a configuration.
  void apply_controls(vp8::encoder_settings *s) const {
    s->rate.max_intra_percent = max_intra_percent_;
    s->golden_boost_percent = golden_boost_percent_;
    s->screen_content = screen_content_;
    s->noise_sensitivity = noise_sensitivity_;
  }

  // Keeps a copy of a picture the caller gives for a reference; the next
  // frame coded brings it into the stream first (see code_given_references).
  qel_codec_err_t set_reference(const qel_reference_frame &ref, std::string *detail) {
    const qel_image &image = ref.image;
    const vp8::encoder_settings &s = state_.settings;
    vp8::picture_planes picture;
    qel_codec_err_t status = planes_of_image(image, &picture, detail);
    if (status != QEL_CODEC_OK) {
      *detail = "the reference picture: " + *detail;
      return status;
    }
    if (static_cast<int>(image.display_width) != s.width ||
        static_cast<int>(image.display_height) != s.height) {
      *detail = detail_text("the reference picture is %ux%u, the frames are %dx%d",
                            image.display_width, image.display_height, s.width, s.height);
      return QEL_CODEC_INVALID_PARAM;
    }
    const int slot = ref.frame_type == QEL_LAST_FRAME ? 0 : ref.frame_type == QEL_GOLDEN_FRAME ? 1 : 2;
    vp8::frame_buffer &given = given_references_[slot];
    if (!given.y.storage && !vp8::allocate_frame(&given, s.width, s.height)) {
      *detail = detail_text("out of memory for a %dx%d reference picture", s.width, s.height);
      return QEL_CODEC_MEM_ERROR;
    }
    vp8::copy_picture_in(picture, s.width, s.height, &given);
    reference_given_[slot] = true;
    return QEL_CODEC_OK;
  }

  // The decoder's references can only change through the stream: each
  // picture given for a reference is coded as a hidden frame that refreshes
  // that reference alone, before the frame that is to predict from it. So
  // the encoder predicts from exactly what a decoder holds.
  qel_codec_err_t code_given_references(int64_t pts, std::string *detail) {
    for (int slot = 0; slot < 3; ++slot) {
      if (!reference_given_[slot]) continue;
      reference_given_[slot] = false;
      vp8::frame_request request;
      request.hidden = true;
      request.keep_last = slot != 0;
      request.keep_golden = slot != 1;
      request.keep_altref = slot != 2;
      if (slot == 2) altref_in_future_ = false;
      request.speed = speed_;
      request.cpu_used = cpu_used_;
      vp8::coded_frame frame;
      if (!vp8::encode_picture(&state_, vp8::planes_of(given_references_[slot]), request, &frame,
                               detail))
        return QEL_CODEC_ERROR;
      if (two_pass_targets_)
        rc::two_pass_frame_done(&plan_, SIZE_MAX, static_cast<int64_t>(frame.data.size()) * 8);
      add_frame_packet(frame, pts, 0);
    }
    return QEL_CODEC_OK;
  }

  qel_codec_err_t reapply_controls() {
    vp8::encoder_settings settings = state_.settings;
    apply_controls(&settings);
    vp8::encoder_reconfigure(&state_, settings);
    return QEL_CODEC_OK;
  }

  // The first pass: the figures of the picture just queued.
  void emit_statistics() {
    std::unique_ptr<vp8::queued_picture> p = vp8::lookahead_pop(&queue_);
    const rc::first_pass_frame f =
        rc::first_pass_frame_of(p->analysis, static_cast<uint32_t>(stats_frames_++), p->pts, p->scene_cut);
    uint8_t record[rc::first_pass_record_size];
    rc::write_first_pass_frame(f, record);
    add_packet_data(QEL_PACKET_STATS, record, sizeof record);
    vp8::lookahead_recycle(&queue_, std::move(p));
    finish_packets();
  }

  // Whether the picture k places ahead in the queue will be a key frame,
  // `since_key` frames after the last one when its turn comes.
  bool becomes_key(size_t k, int64_t since_key) const {
    const vp8::queued_picture &p = *queue_.pictures[k];
    const vp8::encoder_settings &s = state_.settings;
    if (p.flags & EFLAG_FORCE_KEY) return true;
    if (pass_mode_ == QEL_PASS_LAST) {
      const size_t index = pictures_coded_ + k;
      return index < plan_.key.size() && plan_.key[index];
    }
    if (!s.key_frames_auto) return false;
    if (s.key_frame_max_interval > 0 && since_key >= s.key_frame_max_interval) return true;
    return p.scene_cut && since_key >= s.key_frame_min_interval;
  }

  // Codes the oldest queued picture, after an alternate reference when a
  // new stretch of frames starts that one can serve.
  qel_codec_err_t code_next(std::string *detail) {
    const bool first = !state_.have_last;
    const bool key = first || becomes_key(0, state_.frames_since_key);
    if (key) alt_ref_left_ = 0;
    if (!key && alt_ref_left_ == 0 && auto_alt_ref_ && depth_ >= 3 &&
        state_.settings.temporal_layers == 1 && !state_.settings.error_resilient) {
      // The stretch ends before the next key frame, and within the queue.
      const size_t limit = std::min(queue_.pictures.size(), kMaxAltRefGroup);
      size_t group = 1;
      while (group < limit && !becomes_key(group, state_.frames_since_key + group)) ++group;
      // Only a mostly still stretch gains: with the whole picture moving,
      // a reference from its far end predicts the frames before it no
      // better than the last frame does, and its bits are lost.
      double moving = 0;
      for (size_t k = 0; k < group; ++k) moving += queue_.pictures[k]->analysis.motion_fraction;
      if (group >= 4 && moving < kAltRefMaxMotion * group) {
        qel_codec_err_t status = code_alt_ref(group - 1, detail);
        if (status != QEL_CODEC_OK) return status;
        alt_ref_left_ = group;
        altref_in_future_ = true;
      }
    }
    if (alt_ref_left_ > 0) --alt_ref_left_;
    if (key) {
      // A key frame replaces every reference by itself.
      for (bool &given : reference_given_) given = false;
    } else {
      qel_codec_err_t status = code_given_references(queue_.pictures.front()->pts, detail);
      if (status != QEL_CODEC_OK) return status;
    }

    std::unique_ptr<vp8::queued_picture> p = vp8::lookahead_pop(&queue_);
    vp8::frame_request request = request_for(*p);
    request.force_key = key;
    // The stretch's last frame shows the alternate reference's own picture.
    request.altref_in_future = altref_in_future_ && alt_ref_left_ > 0;
    // A key frame codes the picture alone: the estimate to scale its model
    // by is the intra one, as for the first frame the model learnt from.
    if (key) request.complexity = p->analysis.intra_bits;
    if (two_pass_targets_) request.target_bits = rc::two_pass_target(plan_, pictures_coded_);
    vp8::coded_frame frame;
    const vp8::picture_planes planes = vp8::planes_of(p->picture);
    if (!vp8::encode_picture(&state_, planes, request, &frame, detail)) return QEL_CODEC_ERROR;
    if (two_pass_targets_ && !frame.dropped)
      rc::two_pass_frame_done(&plan_, pictures_coded_, static_cast<int64_t>(frame.data.size()) * 8);
    pictures_coded_ += 1;
    if (!frame.dropped) {
      add_frame_packet(frame, p->pts, p->duration);
      if (quality_packets_) add_quality_packet(planes);
    }
    vp8::lookahead_recycle(&queue_, std::move(p));
    return QEL_CODEC_OK;
  }

  // A hidden frame from the picture `index` places ahead, noise filtered,
  // that refreshes only the alternate reference.
  qel_codec_err_t code_alt_ref(size_t index, std::string *detail) {
    vp8::build_alt_ref_picture(queue_, index, kAltRefFilterRadius, &alt_ref_picture_);
    vp8::frame_request request;
    request.alt_ref_frame = true;
    request.speed = speed_;
    request.cpu_used = cpu_used_;
    request.complexity = queue_.pictures[index]->analysis.intra_bits;
    if (two_pass_targets_) {
      // What the stretch it serves would have spent on a frame, twice over;
      // the plan of the frames after it pays it back.
      request.target_bits = 2 * rc::two_pass_target(plan_, pictures_coded_ + index);
    }
    vp8::coded_frame frame;
    if (!vp8::encode_picture(&state_, vp8::planes_of(alt_ref_picture_), request, &frame, detail))
      return QEL_CODEC_ERROR;
    if (two_pass_targets_)
      rc::two_pass_frame_done(&plan_, SIZE_MAX, static_cast<int64_t>(frame.data.size()) * 8);
    // Its time is that of the frame coded next, which it comes with.
    add_frame_packet(frame, queue_.pictures.front()->pts, 0);
    return QEL_CODEC_OK;
  }

  vp8::frame_request request_for(const vp8::queued_picture &p) const {
    vp8::frame_request request;
    const long flags = p.flags;
    request.force_key = (flags & EFLAG_FORCE_KEY) != 0;
    request.no_reference = (flags & EFLAG_NO_REF_LAST) != 0;
    request.no_ref_golden = (flags & EFLAG_NO_REF_GOLDEN) != 0;
    request.no_ref_altref = (flags & EFLAG_NO_REF_ALTREF) != 0;
    request.keep_last = (flags & EFLAG_NO_UPD_LAST) != 0;
    request.keep_golden = (flags & EFLAG_NO_UPD_GOLDEN) != 0;
    request.keep_altref = (flags & EFLAG_NO_UPD_ALTREF) != 0;
    request.no_entropy_update = (flags & EFLAG_NO_UPD_ENTROPY) != 0;
    request.speed = speed_;
    request.cpu_used = cpu_used_;
    request.layer = p.layer;
    request.complexity = p.analysis.coded_bits;
    return request;
  }

  void add_packet_data(int kind, const uint8_t *data, size_t size) {
    data_.emplace_back(data, data + size);
    qel_packet packet{};
    packet.kind = kind;
    packet.size = size;
    packets_.push_back(packet);
  }

  void add_frame_packet(vp8::coded_frame &frame, int64_t pts, unsigned long duration) {
    data_.push_back(std::move(frame.data));
    qel_packet packet{};
    packet.kind = QEL_PACKET_FRAME;
    packet.size = data_.back().size();
    packet.pts = pts;
    packet.duration = duration;
    packet.flags = (frame.key_frame ? QEL_FRAME_IS_KEY : 0) |
                   (frame.shown ? 0 : QEL_FRAME_IS_HIDDEN) |
                   (frame.refreshes_nothing ? QEL_FRAME_IS_DROPPABLE : 0);
    packet.spatial_layer_encoded[0] = 1;
    packet.layer_sizes[0] = packet.size;
    packets_.push_back(packet);
  }

  // Points every packet at its bytes, once no more are added.
  void finish_packets() {
    size_t d = 0;
    for (qel_packet &packet : packets_)
      if (packet.kind != QEL_PACKET_QUALITY) packet.buf = data_[d++].data();
  }

  // The picture against the reconstruction of the frame just coded.
  void add_quality_packet(const vp8::picture_planes &picture) {
    const vp8::frame_buffer &rec = vp8::last_reconstruction(state_);
    picture_view source, coded;
    const vp8::plane_buffer *planes[3] = {&rec.y, &rec.u, &rec.v};
    for (int p = 0; p < 3; ++p) {
      source.plane[p] = picture.plane[p];
      source.stride[p] = picture.stride[p];
      coded.plane[p] = planes[p]->row(0);
      coded.stride[p] = planes[p]->stride;
    }
    packets_.push_back(make_quality_packet(source, coded, rec.width, rec.height));
  }

  vp8::encoder_state state_;
  vp8::lookahead_queue queue_;
  vp8::frame_buffer alt_ref_picture_;
  rc::two_pass_plan plan_;
  int pass_mode_ = QEL_PASS_ONE;
  size_t depth_ = 0;
  bool two_pass_targets_ = false;
  bool quality_packets_ = false;
  bool auto_alt_ref_ = false;
  bool summary_sent_ = false;
  int cpu_used_ = 0;
  int screen_content_ = 0;
  int noise_sensitivity_ = 0;
  // Pictures given for the last, golden and alternate references, not yet
  // in the stream.
  vp8::frame_buffer given_references_[3];
  bool reference_given_[3] = {};
  unsigned int max_intra_percent_ = 0;
  unsigned int golden_boost_percent_ = 0;
  int next_layer_ = -1;
  vp8::encode_speed speed_ = vp8::encode_speed::good;
  bool altref_in_future_ = false;  // the alternate reference came from a picture ahead
  size_t alt_ref_left_ = 0;  // frames still to code of the stretch the alternate reference serves
  int64_t pictures_in_ = 0;
  size_t pictures_coded_ = 0;
  size_t stats_frames_ = 0;
  std::vector<std::vector<uint8_t>> data_;
  std::vector<qel_packet> packets_;
};

}  // namespace

std::unique_ptr<EncoderInstance> create_vp8_encoder(const qel_enc_config &config, long flags,
                                                    qel_codec_err_t *status, std::string *detail) {
  auto instance = std::make_unique<vp8_encoder_instance>();
  *status = instance->init(config, flags, detail);
  if (*status != QEL_CODEC_OK) return nullptr;
  return instance;
}

namespace vp8 {

const frame_buffer *encoder_reconstruction(const EncoderInstance *instance) {
  auto *vp8 = dynamic_cast<const vp8_encoder_instance *>(instance);
  return vp8 ? &last_reconstruction(vp8->state()) : nullptr;
}

}  // namespace vp8

}  // namespace qel
