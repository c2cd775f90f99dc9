// The VP9 encoder behind the library's interface: checks what only the VP9
// encoder knows (the image formats and profiles it codes so far), queues
// the pictures for look-ahead, decides which become key frames (at the
// start, on request, by interval and at scene cuts), when the golden
// reference is refreshed and where a hidden alternate reference from a
// future picture goes, maps the per-frame flags onto references, and hands
// out one frame packet per shown picture (a hidden frame travels in a
// superframe with the shown frame after it), with a quality packet after
// it when asked for; in the first of two passes it codes nothing and sends
// one statistics packet per picture.
#include "libqel6/vp9/encoder/encoder_instance.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "libqel6/api/controls.h"
#include "libqel6/api/detail_text.h"
#include "libqel6/api/image_util.h"
#include "libqel6/api/quality_packet.h"
#include "libqel6/ratecontrol/first_pass_stats.h"
#include "libqel6/ratecontrol/picture_analysis.h"
#include "libqel6/ratecontrol/rate_settings.h"
#include "libqel6/ratecontrol/scene_cut.h"
#include "libqel6/ratecontrol/two_pass.h"
#include "libqel6/vp8/encoder/denoiser.h"
#include "libqel6/vp8/encoder/lookahead.h"
#include "libqel6/vp9/common/reference_picture.h"
#include "libqel6/vp9/encoder/encoder.h"
#include "libqel6/vp9/encoder/superframe.h"

namespace qel {

namespace {

// Frames between the periodic golden refreshes.
constexpr int kGoldenInterval = 16;
// The longest stretch of frames one alternate reference serves, and the
// shortest worth one.
constexpr size_t kMaxAltRefGroup = 16;
constexpr size_t kMinAltRefGroup = 4;
// Pictures on each side of an alternate reference's own that its noise
// filter averages.
constexpr int kAltRefFilterRadius = 2;
// The largest mean share of moving blocks of a stretch that gets an
// alternate reference: with the whole picture moving, a reference from
// the stretch's far end predicts the frames before it no better than the
// last frame does, and its bits are lost.
constexpr double kAltRefMaxMotion = 0.5;
// How much finer an alternate reference is coded than the shown frames
// (its quantizer step about 100 / (100 + this) of theirs): the frames of
// its stretch inherit its quality.
constexpr unsigned int kAltRefBoostPercent = 60;
// Extra target of the periodic golden refresh with frame-periodic boost on
// and no golden boost given.
constexpr unsigned int kPeriodicBoostPercent = 30;

// The configuration's 0..63 quantizer scale maps onto VP9's indices up to
// this one.
constexpr int max_qindex_scale = 255;

// More threads than this would only wait for each other.
constexpr unsigned max_threads = 64;

qel_codec_err_t status_with(std::string *detail, qel_codec_err_t status, std::string text) {
  *detail = std::move(text);
  return status;
}

// What the encoder codes so far: profile 0 with 8-bit samples (other
// stream formats are refused as parameters it cannot take) and one layer
// (a feature it lacks).
qel_codec_err_t check_config(const qel_enc_config &c, long flags, std::string *detail) {
  if (c.profile_index != 0)
    return status_with(detail, QEL_CODEC_INVALID_PARAM,
                       detail_text("profile %u is not supported by the VP9 encoder yet (profile 0 "
                                   "only: 8-bit 4:2:0)",
                                   c.profile_index));
  if (c.stream_bit_depth != 8)
    return status_with(detail, QEL_CODEC_INVALID_PARAM,
                       detail_text("%d-bit streams are not supported by the VP9 encoder yet "
                                   "(8-bit only)",
                                   c.stream_bit_depth));
  if (c.spatial_layer_count > 1 || c.temporal_layer_count > 1)
    return status_with(detail, QEL_CODEC_INCAPABLE,
                       "layers are not supported by the VP9 encoder yet (one layer only)");
  if (c.frame_width > 16384 || c.frame_height > 16384)
    return status_with(detail, QEL_CODEC_INVALID_PARAM,
                       detail_text("frame size %ux%u is larger than the VP9 encoder takes "
                                   "(16384 each way)",
                                   c.frame_width, c.frame_height));
  return QEL_CODEC_OK;
}

vp9::encoder_settings settings_from_config(const qel_enc_config &c) {
  vp9::encoder_settings s;
  s.width = static_cast<int>(c.frame_width);
  s.height = static_cast<int>(c.frame_height);
  // Index 0 would be lossless, which takes its own control
  // (CTRL_SET_LOSSLESS).
  s.rate = rc::rate_settings_from_config(c, max_qindex_scale, 1, &s.constant_quantizer);
  s.threads = static_cast<int>(std::min(c.thread_count, max_threads));
  return s;
}

class vp9_encoder_instance final : public EncoderInstance {
 public:
  qel_codec_err_t init(const qel_enc_config &config, long flags, std::string *detail) {
    qel_codec_err_t status = check_config(config, flags, detail);
    if (status != QEL_CODEC_OK) return status;
    apply_config(config);
    pass_mode_ = config.pass_mode;
    // The first pass looks at each picture once and codes nothing.
    depth_ = pass_mode_ == QEL_PASS_FIRST ? 0 : config.lookahead_frames;
    if (pass_mode_ == QEL_PASS_LAST) {
      if (!rc::read_first_pass_stats(config.first_pass_stats.buf, config.first_pass_stats.size,
                                     &stats_, detail))
        return QEL_CODEC_INVALID_PARAM;
      rc::make_two_pass_plan(stats_, rc::two_pass_settings_from_config(config), &plan_);
    }
    two_pass_targets_ = pass_mode_ == QEL_PASS_LAST && config.rate_mode != QEL_RATE_CBR &&
                        config.rate_mode != QEL_RATE_Q;
    quality_packets_ = (flags & QEL_CODEC_USE_PSNR) != 0;
    vp9::encoder_settings settings = settings_from_config(config);
    apply_controls(&settings);
    if (!vp9::encoder_init(&state_, settings, detail)) return QEL_CODEC_MEM_ERROR;
    vp8::lookahead_init(&queue_, settings.width, settings.height);
    if (!vp8::allocate_frame(&alt_ref_picture_, settings.width, settings.height)) return out_of_memory(detail);
    return QEL_CODEC_OK;
  }

  qel_codec_err_t encode(const qel_image *image, int64_t pts, unsigned long duration, long flags,
                         unsigned long deadline, std::string *detail) override {
    packets_.clear();
    data_.clear();
    speed_ = deadline == QEL_DL_BEST_QUALITY ? vp9::encode_speed::best
             : deadline < QEL_DL_GOOD_QUALITY ? vp9::encode_speed::realtime
                                               : vp9::encode_speed::good;
    if (pass_mode_ == QEL_PASS_FIRST) {
      if (image) {
        vp9::source_picture picture;
        qel_codec_err_t status = planes_of_image(*image, &picture, detail);
        if (status != QEL_CODEC_OK) return status;
        return analyse(picture, pts, detail);
      }
      // The flush ends the statistics.
      if (!summary_sent_) {
        uint8_t record[rc::first_pass_record_size];
        rc::write_first_pass_summary(static_cast<uint32_t>(frames_), record);
        add_stats_packet(record);
        summary_sent_ = true;
      }
      finish_packets();
      return QEL_CODEC_OK;
    }
    if (image) {
      vp9::source_picture picture;
      qel_codec_err_t status = planes_of_image(*image, &picture, detail);
      if (status != QEL_CODEC_OK) return status;
      vp8::picture_planes planes;
      for (int p = 0; p < 3; ++p) {
        planes.plane[p] = picture.plane[p];
        planes.stride[p] = picture.stride[p];
      }
      // Real time spends less on the look at each picture.
      const bool quick = speed_ == vp9::encode_speed::realtime;
      if (!vp8::lookahead_push(&queue_, planes, pts, duration, flags, -1, quick)) return out_of_memory(detail);
      ++pictures_in_;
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
      case CTRL_SET_REFERENCE: {
        // The slot's picture is replaced at once, as a decoder given the
        // same picture replaces its own, so that the frames coded next
        // (those still in the look-ahead too) predict from it on both sides.
        // Before the first frame there is no picture to replace.
        const auto &ref = *static_cast<const qel_reference_frame *>(arg.ptr);
        return vp9::replace_reference(state_.slots, ref.frame_type, ref.image, detail);
      }
      case CTRL_SET_TILE_COLUMNS:
        // Log2 of the count (the interface checks the range); more than the
        // picture width allows are fewer in the stream.
        state_.settings.tile_columns_log2 = arg.value;
        return QEL_CODEC_OK;
      case CTRL_SET_ROW_MT:
        state_.settings.row_mt = arg.value != 0;
        return QEL_CODEC_OK;
      case CTRL_SET_SVC:
        // One layer is the stream as it is; layered coding is not built yet.
        if (arg.value == 0) return QEL_CODEC_OK;
        *detail = "scalable coding (CTRL_SET_SVC 1) is not supported by the VP9 encoder yet (one "
                  "layer only)";
        return QEL_CODEC_INCAPABLE;
      case CTRL_SET_SVC_LAYER_ID: {
        // The one layer there is may be named.
        const auto &id = *static_cast<const qel_svc_layer_id *>(arg.ptr);
        if (id.spatial_id == 0 && id.temporal_id == 0) return QEL_CODEC_OK;
        *detail = detail_text("layer %d of spatial layer %d: the VP9 encoder codes one layer so far",
                              id.temporal_id, id.spatial_id);
        return QEL_CODEC_INCAPABLE;
      }
      case CTRL_GET_SVC_LAYER_ID: {
        // Every frame belongs to the one layer there is.
        auto &id = *static_cast<qel_svc_layer_id *>(arg.ptr);
        id = qel_svc_layer_id{};
        return QEL_CODEC_OK;
      }
      case CTRL_SET_SVC_PARAMETERS:
        return set_layer_parameters(*static_cast<const qel_svc_extra_config *>(arg.ptr), detail);
      case CTRL_SET_SVC_FRAME_DROP_LAYER: {
        // The one layer's threshold is the stream's.
        const auto &drop = *static_cast<const qel_svc_frame_drop *>(arg.ptr);
        if (drop.drop_thresholds[0] < 0 || drop.drop_thresholds[0] > 100 || drop.max_consecutive_drops < 0) {
          *detail = detail_text("frame dropping below %d%% of the buffer, at most %d in a row: the threshold "
                                "is 0 to 100 and the count not negative",
                                drop.drop_thresholds[0], drop.max_consecutive_drops);
          return QEL_CODEC_INVALID_PARAM;
        }
        drop_given_ = true;
        drop_percent_ = static_cast<unsigned int>(drop.drop_thresholds[0]);
        max_drops_ = drop.max_consecutive_drops;
        return reapply_controls();
      }
      case CTRL_SET_SVC_INTER_LAYER_PRED:
        // With one layer there is no layer below to predict from, whatever
        // the mode.
        return QEL_CODEC_OK;
      case CTRL_SET_AQ_MODE:
        // Mode 3 refreshes the picture in turn at a finer quantizer.
        if (arg.value != 0 && arg.value != 3) {
          *detail = detail_text("adaptive quantisation mode %d is not supported by the VP9 encoder yet (0 off "
                                "or 3 cyclic refresh)",
                                arg.value);
          return QEL_CODEC_INCAPABLE;
        }
        state_.maps.cyclic_refresh = arg.value == 3;
        return QEL_CODEC_OK;
      case CTRL_SET_VP9_NOISE_SENSITIVITY:
        // The shown pictures are denoised over time before they are coded.
        if (!vp8::denoiser_configure(&denoiser_, arg.value, state_.settings.width, state_.settings.height)) {
          *detail = "out of memory for the denoiser's picture";
          return QEL_CODEC_MEM_ERROR;
        }
        return QEL_CODEC_OK;
      case CTRL_SET_TUNE_CONTENT:
        return only_off(arg.value, "content tuning (CTRL_SET_TUNE_CONTENT %d: 1 screen, 2 film)", detail);
      case CTRL_SET_ACTIVE_MAP:
        return queue_active_map(*static_cast<const qel_active_map *>(arg.ptr), detail);
      case CTRL_SET_AUTO_ALT_REF:
        auto_alt_ref_ = arg.value != 0;
        return QEL_CODEC_OK;
      case CTRL_SET_MAX_INTRA_BITRATE_PCT:
        max_intra_percent_ = static_cast<unsigned int>(arg.value);
        return reapply_controls();
      case CTRL_SET_GOLDEN_CBR_BOOST_PCT:
        golden_boost_percent_ = static_cast<unsigned int>(arg.value);
        return QEL_CODEC_OK;
      case CTRL_SET_FRAME_PERIODIC_BOOST:
        periodic_boost_ = arg.value != 0;
        return QEL_CODEC_OK;
      case CTRL_SET_STATIC_THRESHOLD:
        state_.settings.static_threshold = static_cast<uint32_t>(arg.value);
        return QEL_CODEC_OK;
      case CTRL_SET_LOSSLESS:
        // From the next frame coded on, whatever the rate settings.
        lossless_ = arg.value != 0;
        return reapply_controls();
      case CTRL_SET_FRAME_PARALLEL_DECODING:
        frame_parallel_ = arg.value != 0;
        return QEL_CODEC_OK;
      case CTRL_GET_VP9_REFERENCE: {
        auto *ref = static_cast<qel_vp9_reference *>(arg.ptr);
        const vp9::frame_buffer *slot = state_.slots[ref->reference_index].get();
        if (!slot) {
          *detail = detail_text("reference slot %d holds no picture", ref->reference_index);
          return QEL_CODEC_INVALID_PARAM;
        }
        PlaneView planes{slot->planes[0].storage.get(), slot->planes[1].storage.get(),
                         slot->planes[2].storage.get(), static_cast<int>(slot->planes[0].stride),
                         static_cast<int>(slot->planes[1].stride)};
        describe_image(&ref->image, QEL_IMG_FMT_I420, slot->width, slot->height,
                       slot->planes[0].stored_width, slot->planes[0].stored_height, 8, planes);
        return QEL_CODEC_OK;
      }
      default: {
        const ControlInfo *info = find_control(id);
        *detail = (info ? std::string(info->name) : detail_text("control %d", id)) +
                  " is not supported by the VP9 encoder yet";
        return QEL_CODEC_INCAPABLE;
      }
    }
  }

  qel_codec_err_t set_config(const qel_enc_config &config, std::string *detail) override {
    if (static_cast<int>(config.frame_width) != state_.settings.width ||
        static_cast<int>(config.frame_height) != state_.settings.height)
      return status_with(detail, QEL_CODEC_INCAPABLE,
                         detail_text("changing the frame size (%dx%d to %ux%u) is not supported "
                                     "by the VP9 encoder yet",
                                     state_.settings.width, state_.settings.height,
                                     config.frame_width, config.frame_height));
    if (config.pass_mode != pass_mode_)
      return status_with(detail, QEL_CODEC_INCAPABLE,
                         detail_text("changing the pass mode (%d to %d) of a running encoder is "
                                     "not supported by the VP9 encoder yet",
                                     pass_mode_, config.pass_mode));
    if ((pass_mode_ == QEL_PASS_FIRST ? 0 : config.lookahead_frames) != depth_)
      return status_with(detail, QEL_CODEC_INCAPABLE,
                         detail_text("changing the look-ahead (%u to %u frames) of a running "
                                     "encoder is not supported by the VP9 encoder",
                                     static_cast<unsigned int>(depth_), config.lookahead_frames));
    qel_codec_err_t status = check_config(config, 0, detail);
    if (status != QEL_CODEC_OK) return status;
    apply_config(config);
    vp9::encoder_settings settings = settings_from_config(config);
    if (settings.threads != state_.settings.threads && !vp9::encoder_set_threads(&state_, settings.threads, detail))
      return QEL_CODEC_MEM_ERROR;
    apply_controls(&settings);
    reconfigure(settings);
    return QEL_CODEC_OK;
  }

  const vp9::encoder_state &state() const { return state_; }

 private:
  // A feature the encoder lacks so far: its value 0 (off, the default) is
  // the stream as it is; others are refused.
  static qel_codec_err_t only_off(int value, const char *what, std::string *detail) {
    if (value == 0) return QEL_CODEC_OK;
    *detail = detail_text(what, value) + " is not supported by the VP9 encoder yet (0, off, only)";
    return QEL_CODEC_INCAPABLE;
  }

  static qel_codec_err_t out_of_memory(std::string *detail) {
    *detail = "out of memory for the encoder's picture queue";
    return QEL_CODEC_MEM_ERROR;
  }

  void apply_config(const qel_enc_config &c) {
    config_ = c;
    key_frames_auto_ = c.keyframe_mode == QEL_KF_AUTO;
    min_interval_ = static_cast<int64_t>(c.keyframe_min_interval);
    max_interval_ = static_cast<int64_t>(c.keyframe_max_interval);
    error_resilient_ = (c.resilience_flags & QEL_RESILIENCE_DEFAULT) != 0;
  }

  // The values the controls set, into settings made from a configuration.
  void apply_controls(vp9::encoder_settings *s) const {
    s->rate.max_intra_percent = max_intra_percent_;
    s->lossless = lossless_;
    if (drop_given_) {
      // Only a constant-rate channel drops frames, as with drop_threshold.
      s->rate.drop_percent = s->rate.mode == rc::rate_mode::cbr ? drop_percent_ : 0;
      s->rate.max_consecutive_drops = max_drops_;
    }
  }

  // The layer parameters of the one layer there is: its quantizer bounds
  // (on the configuration's 0 to 63 scale; both 0 leaves the
  // configuration's) become the stream's; a scale other than 1:1 would
  // need spatial layers. The layer speed is left to CTRL_SET_CPU_USED.
  qel_codec_err_t set_layer_parameters(const qel_svc_extra_config &p, std::string *detail) {
    if (p.scale_num[0] != p.scale_den[0] && p.scale_num[0] != 0)
      return status_with(detail, QEL_CODEC_INCAPABLE,
                         detail_text("a layer scaled by %d/%d needs spatial layers, which the VP9 encoder does "
                                     "not code yet (one layer only)",
                                     p.scale_num[0], p.scale_den[0]));
    const int low = p.layer_quant_min[0], high = p.layer_quant_max[0];
    if (low == 0 && high == 0) return QEL_CODEC_OK;
    if (low < 0 || high > 63 || low > high)
      return status_with(detail, QEL_CODEC_INVALID_PARAM,
                         detail_text("layer quantizer bounds %d to %d: they lie within 0 to 63, the lower "
                                     "first",
                                     low, high));
    config_.quantizer_min = static_cast<unsigned int>(low);
    config_.quantizer_max = static_cast<unsigned int>(high);
    vp9::encoder_settings settings = settings_from_config(config_);
    apply_controls(&settings);
    reconfigure(settings);
    return QEL_CODEC_OK;
  }

  qel_codec_err_t reapply_controls() {
    vp9::encoder_settings settings = state_.settings;
    apply_controls(&settings);
    reconfigure(settings);
    return QEL_CODEC_OK;
  }

  // New rate settings for a running encoder: the rate model and buffer
  // carry on under them.
  void reconfigure(const vp9::encoder_settings &settings) {
    state_.settings.rate = settings.rate;
    state_.settings.constant_quantizer = settings.constant_quantizer;
    state_.settings.lossless = settings.lossless;
    rc::rate_control kept = state_.rate;
    rc::rate_control_settings rate = settings.rate;
    rate.macroblocks = kept.settings.macroblocks;
    rate.step_for_qindex = kept.settings.step_for_qindex;
    rate.qindex_count = kept.settings.qindex_count;
    rate.buffer_fill_percent = kept.settings.buffer_fill_percent;
    rate.vbr_correction_seconds = kept.settings.vbr_correction_seconds;
    rc::rate_control_init(&state_.rate, rate);
    state_.rate.model = kept.model;
    state_.rate.frames = kept.frames;
    state_.rate.bits_budgeted = kept.bits_budgeted;
    state_.rate.bits_spent = kept.bits_spent;
    state_.rate.reference_debt = kept.reference_debt;
    state_.rate.reference_frames_left = kept.reference_frames_left;
    for (int k = 0; k < rc::frame_kinds; ++k) state_.rate.last_qindex[k] = kept.last_qindex[k];
  }

  // An active map applies from the next picture given on, which the
  // look-ahead may code some calls later: it waits with the pictures.
  // Checked now, so that a wrong one is refused by its own call.
  qel_codec_err_t queue_active_map(const qel_active_map &map, std::string *detail) {
    vp9::block_maps probe;
    vp9::block_maps_init(&probe, state_.settings.width, state_.settings.height);
    if (!vp9::set_active_map(&probe, map.active_map, map.map_rows, map.map_cols, detail))
      return QEL_CODEC_INVALID_PARAM;
    pending_map m;
    m.picture = pictures_in_;
    m.rows = map.map_rows;
    m.cols = map.map_cols;
    m.all_active = map.active_map == nullptr;
    if (map.active_map) m.map.assign(map.active_map, map.active_map + static_cast<size_t>(map.map_rows) * map.map_cols);
    pending_maps_.push_back(std::move(m));
    return QEL_CODEC_OK;
  }

  // Takes the active maps given before the picture about to be coded.
  void apply_active_maps() {
    while (!pending_maps_.empty() && pending_maps_.front().picture <= pictures_coded_) {
      const pending_map &m = pending_maps_.front();
      std::string unused;
      vp9::set_active_map(&state_.maps, m.all_active ? nullptr : m.map.data(), m.rows, m.cols, &unused);
      pending_maps_.pop_front();
    }
  }

  // Whether the picture k places ahead in the queue will be a key frame,
  // `since_key` frames after the last one when its turn comes.
  bool becomes_key(size_t k, int64_t since_key) const {
    const vp8::queued_picture &p = *queue_.pictures[k];
    if (p.flags & EFLAG_FORCE_KEY) return true;
    // The last pass of two puts key frames where its plan does: at the
    // start, by interval and at the scene cuts the first pass found.
    if (pass_mode_ == QEL_PASS_LAST) {
      const size_t index = pictures_coded_ + k;
      return index < plan_.key.size() && plan_.key[index];
    }
    if (!key_frames_auto_) return false;
    if (max_interval_ > 0 && since_key >= max_interval_) return true;
    return p.scene_cut && since_key >= min_interval_;
  }

  // Codes the oldest queued picture, after a hidden alternate reference
  // when a new stretch of frames starts that one can serve.
  qel_codec_err_t code_next(std::string *detail) {
    apply_active_maps();
    const bool key = pictures_coded_ == 0 || becomes_key(0, since_key_);
    if (key) alt_ref_left_ = 0;
    std::vector<uint8_t> hidden;
    if (!key && alt_ref_left_ == 0) {
      altref_in_future_ = false;
      const size_t group = alt_ref_group();
      if (group > 0) {
        qel_codec_err_t status = code_alt_ref(group - 1, &hidden, detail);
        if (status != QEL_CODEC_OK) return status;
        alt_ref_left_ = group;
        altref_in_future_ = true;
      }
    }
    if (alt_ref_left_ > 0) --alt_ref_left_;

    std::unique_ptr<vp8::queued_picture> p = vp8::lookahead_pop(&queue_);
    vp8::denoise_picture(&denoiser_, &p->picture);
    vp9::frame_request request = request_for(*p, key);
    if (pass_mode_ == QEL_PASS_LAST && pictures_coded_ < stats_.size()) {
      const rc::first_pass_frame &f = stats_[pictures_coded_];
      request.complexity = key ? f.intra_bits : f.coded_bits;
    }
    if (two_pass_targets_) request.target_bits = rc::two_pass_target(plan_, pictures_coded_);
    vp9::coded_frame frame;
    const vp9::source_picture picture = source_of(p->picture);
    if (!vp9::encode_frame(&state_, picture, request, &frame, detail)) return QEL_CODEC_ERROR;
    if (two_pass_targets_ && !frame.dropped)
      rc::two_pass_frame_done(&plan_, pictures_coded_, static_cast<int64_t>(frame.data.size()) * 8);
    ++pictures_coded_;
    if (!frame.dropped) {
      since_key_ = frame.key_frame ? 1 : since_key_ + 1;
      since_golden_ = frame.key_frame || request.refresh_golden ? 1 : since_golden_ + 1;
    }
    if (!hidden.empty() || !frame.dropped) {
      qel_codec_err_t status = add_frame_packet(std::move(hidden), frame, p->pts, p->duration, detail);
      if (status != QEL_CODEC_OK) return status;
    }
    if (!frame.dropped && quality_packets_) add_quality_packet(picture, *frame.picture);
    vp8::lookahead_recycle(&queue_, std::move(p));
    return QEL_CODEC_OK;
  }

  // The stretch of frames from the oldest queued one that an alternate
  // reference from its last picture serves (0: none). It ends before the
  // next key frame and within the queue; a stream without look-ahead or
  // with error resilience (a lost hidden frame would leave every frame of
  // its stretch wrong) gets none.
  size_t alt_ref_group() const {
    if (!auto_alt_ref_ || error_resilient_ || depth_ < kMinAltRefGroup) return 0;
    // A frame that may not refresh the alternate reference or predict from
    // it is a place the caller manages the references; no stretch spans it.
    const size_t limit = std::min(queue_.pictures.size(), kMaxAltRefGroup);
    size_t group = 0;
    while (group < limit && !becomes_key(group, since_key_ + static_cast<int64_t>(group)) &&
           !(queue_.pictures[group]->flags & (EFLAG_NO_REF_ALTREF | EFLAG_NO_UPD_ALTREF)))
      ++group;
    if (group < kMinAltRefGroup) return 0;
    double moving = 0;
    for (size_t k = 0; k < group; ++k) moving += queue_.pictures[k]->analysis.motion_fraction;
    return moving < kAltRefMaxMotion * static_cast<double>(group) ? group : 0;
  }

  // A hidden frame from the picture `index` places ahead, noise filtered,
  // that refreshes only the alternate reference.
  qel_codec_err_t code_alt_ref(size_t index, std::vector<uint8_t> *out, std::string *detail) {
    vp8::build_alt_ref_picture(queue_, index, kAltRefFilterRadius, &alt_ref_picture_);
    vp9::frame_request request;
    request.shown = false;
    request.hidden_reference = true;
    request.frames_served = static_cast<int>(index + 1);
    request.refresh_last = false;
    request.refresh_altref = true;
    // It predicts from the last frame only: the old alternate reference
    // lies behind both.
    request.use_altref = false;
    request.boost_percent = kAltRefBoostPercent;
    request.complexity = queue_.pictures[index]->analysis.intra_bits;
    request.speed = speed_;
    request.cpu_used = cpu_used_;
    if (two_pass_targets_) {
      // What the stretch it serves would have spent on a frame, twice over;
      // the plan of the frames after it pays it back.
      request.target_bits = 2 * rc::two_pass_target(plan_, pictures_coded_ + index);
    }
    vp9::coded_frame frame;
    if (!vp9::encode_frame(&state_, source_of(alt_ref_picture_), request, &frame, detail))
      return QEL_CODEC_ERROR;
    if (two_pass_targets_) rc::two_pass_frame_done(&plan_, SIZE_MAX, static_cast<int64_t>(frame.data.size()) * 8);
    *out = std::move(frame.data);
    return QEL_CODEC_OK;
  }

  vp9::frame_request request_for(const vp8::queued_picture &p, bool key) const {
    vp9::frame_request r;
    const long flags = p.flags;
    r.key_frame = key;
    r.use_last = !(flags & EFLAG_NO_REF_LAST);
    r.use_golden = !(flags & EFLAG_NO_REF_GOLDEN);
    // The alternate reference serves the stretch it was made for.
    r.use_altref = !(flags & EFLAG_NO_REF_ALTREF) && (alt_ref_left_ > 0 || altref_in_future_);
    r.altref_in_future = altref_in_future_ && alt_ref_left_ > 0;
    r.no_entropy_update = (flags & EFLAG_NO_UPD_ENTROPY) != 0;
    r.error_resilient = error_resilient_;
    r.frame_parallel = frame_parallel_;
    r.complexity = key ? p.analysis.intra_bits : p.analysis.coded_bits;
    r.speed = speed_;
    r.cpu_used = cpu_used_;
    const bool periodic_golden = since_golden_ >= kGoldenInterval;
    r.refresh_last = !(flags & EFLAG_NO_UPD_LAST);
    r.refresh_golden = !(flags & EFLAG_NO_UPD_GOLDEN) && periodic_golden;
    r.refresh_altref = false;
    if (r.refresh_golden && !key) r.boost_percent = golden_boost();
    return r;
  }

  // The extra target of a periodic golden refresh: the golden boost in
  // CBR, and with frame-periodic boost on in every mode.
  unsigned int golden_boost() const {
    const bool cbr = state_.settings.rate.mode == rc::rate_mode::cbr;
    if (golden_boost_percent_ > 0 && (cbr || periodic_boost_)) return golden_boost_percent_;
    return periodic_boost_ ? kPeriodicBoostPercent : 0;
  }

  // The first pass: the figures of one picture against the one before,
  // as one statistics packet. Nothing is coded.
  qel_codec_err_t analyse(const vp9::source_picture &picture, int64_t pts, std::string *detail) {
    std::swap(analysed_, previous_);
    if (!rc::copy_padded_luma(picture.plane[0], picture.stride[0], state_.settings.width,
                              state_.settings.height, &analysed_)) {
      *detail = "out of memory for the first pass's pictures";
      return QEL_CODEC_MEM_ERROR;
    }
    rc::frame_analysis a;
    rc::analyse_picture(analysed_.plane, frames_ > 0 ? &previous_.plane : nullptr, false, &a);
    const bool cut = rc::is_scene_cut(a, scene_);
    rc::scene_history_add(&scene_, a, cut);
    const rc::first_pass_frame f = rc::first_pass_frame_of(a, static_cast<uint32_t>(frames_++), pts, cut);
    uint8_t record[rc::first_pass_record_size];
    rc::write_first_pass_frame(f, record);
    add_stats_packet(record);
    finish_packets();
    return QEL_CODEC_OK;
  }

  void add_stats_packet(const uint8_t (&record)[rc::first_pass_record_size]) {
    data_.emplace_back(record, record + sizeof record);
    qel_packet packet{};
    packet.kind = QEL_PACKET_STATS;
    packet.size = data_.back().size();
    packets_.push_back(packet);
  }

  static vp9::source_picture source_of(const vp8::frame_buffer &f) {
    const vp8::picture_planes planes = vp8::planes_of(f);
    vp9::source_picture picture;
    for (int p = 0; p < 3; ++p) {
      picture.plane[p] = planes.plane[p];
      picture.stride[p] = planes.stride[p];
    }
    return picture;
  }

  // One packet: the hidden frame before (if any) and the shown frame in a
  // superframe, with the shown frame's time.
  qel_codec_err_t add_frame_packet(std::vector<uint8_t> hidden, vp9::coded_frame &frame, int64_t pts,
                                   unsigned long duration, std::string *detail) {
    std::vector<std::vector<uint8_t>> frames;
    if (!hidden.empty()) frames.push_back(std::move(hidden));
    if (!frame.dropped) frames.push_back(std::move(frame.data));
    std::vector<uint8_t> data;
    if (!vp9::write_superframe(frames, 0, false, &data, detail)) return QEL_CODEC_ERROR;
    data_.push_back(std::move(data));
    qel_packet packet{};
    packet.kind = QEL_PACKET_FRAME;
    packet.size = data_.back().size();
    packet.pts = pts;
    packet.duration = frame.dropped ? 0 : duration;
    packet.flags = (frame.key_frame ? QEL_FRAME_IS_KEY : 0) | (frame.dropped ? QEL_FRAME_IS_HIDDEN : 0) |
                   (!frame.dropped && frame.refreshes_nothing ? QEL_FRAME_IS_DROPPABLE : 0);
    packet.spatial_layer_encoded[0] = 1;
    packet.layer_sizes[0] = packet.size;
    packets_.push_back(packet);
    return QEL_CODEC_OK;
  }

  // The picture against the reconstruction of the frame just coded.
  void add_quality_packet(const vp9::source_picture &source, const vp9::frame_buffer &coded) {
    picture_view a, b;
    for (int p = 0; p < 3; ++p) {
      a.plane[p] = source.plane[p];
      a.stride[p] = source.stride[p];
      b.plane[p] = coded.planes[p].row<uint8_t>(0);
      b.stride[p] = coded.planes[p].stride;
    }
    packets_.push_back(make_quality_packet(a, b, coded.width, coded.height));
  }

  // Points every frame and statistics packet at its bytes, once no more
  // are added.
  void finish_packets() {
    size_t d = 0;
    for (qel_packet &packet : packets_)
      if (packet.kind != QEL_PACKET_QUALITY) packet.buf = data_[d++].data();
  }

  qel_codec_err_t planes_of_image(const qel_image &image, vp9::source_picture *picture,
                                  std::string *detail) const {
    if (image.format != QEL_IMG_FMT_I420 && image.format != QEL_IMG_FMT_YV12)
      return status_with(detail, QEL_CODEC_INVALID_PARAM,
                         detail_text("image format 0x%x is not supported by the VP9 encoder yet "
                                     "(0x102 I420 or 0x301 YV12)",
                                     image.format));
    if (static_cast<int>(image.display_width) != state_.settings.width ||
        static_cast<int>(image.display_height) != state_.settings.height)
      return status_with(detail, QEL_CODEC_INVALID_PARAM,
                         detail_text("the picture is %ux%u, the encoder codes %dx%d",
                                     image.display_width, image.display_height,
                                     state_.settings.width, state_.settings.height));
    // YV12 stores V before U in memory, but its plane pointers name Y, U
    // and V like every other format's.
    for (int p = 0; p < 3; ++p) {
      picture->plane[p] = image.plane[p];
      picture->stride[p] = image.pitch[p];
      if (!picture->plane[p])
        return status_with(detail, QEL_CODEC_INVALID_PARAM, detail_text("image plane %d has no samples", p));
    }
    return QEL_CODEC_OK;
  }

  vp9::encoder_state state_;
  int pass_mode_ = QEL_PASS_ONE;
  // The first pass: the picture just analysed and the one before it, and
  // how the pictures of the current scene predicted each other.
  rc::padded_luma analysed_, previous_;
  rc::scene_history scene_;
  bool summary_sent_ = false;
  // The last pass: the first pass's figures and the allocation made from them.
  std::vector<rc::first_pass_frame> stats_;
  rc::two_pass_plan plan_;
  bool two_pass_targets_ = false;
  vp9::encode_speed speed_ = vp9::encode_speed::good;
  int cpu_used_ = 0;
  size_t pictures_in_ = 0;     // pictures given
  size_t pictures_coded_ = 0;  // pictures taken from the queue, dropped ones included
  struct pending_map {
    size_t picture = 0;  // the first picture it applies to
    bool all_active = false;
    std::vector<uint8_t> map;
    unsigned int rows = 0, cols = 0;
  };
  std::deque<pending_map> pending_maps_;
  vp8::lookahead_queue queue_;
  vp8::frame_buffer alt_ref_picture_;
  vp8::denoiser denoiser_;  // of the shown pictures, with noise sensitivity
  size_t depth_ = 0;
  bool quality_packets_ = false;
  bool key_frames_auto_ = true;
  bool error_resilient_ = false;
  bool frame_parallel_ = false;
  int64_t min_interval_ = 0;
  int64_t max_interval_ = 0;
  bool auto_alt_ref_ = true;
  unsigned int max_intra_percent_ = 0;
  bool lossless_ = false;
  // Frame dropping set by CTRL_SET_SVC_FRAME_DROP_LAYER, over the
  // configuration's.
  bool drop_given_ = false;
  unsigned int drop_percent_ = 0;
  int max_drops_ = 0;
  qel_enc_config config_{};  // the configuration in force
  unsigned int golden_boost_percent_ = 0;
  bool periodic_boost_ = false;
  int64_t frames_ = 0;  // pictures the first pass analysed
  int64_t since_key_ = 0;
  int since_golden_ = 0;
  bool altref_in_future_ = false;  // the alternate reference came from a picture ahead
  size_t alt_ref_left_ = 0;  // frames still to code of the stretch the alternate reference serves
  std::vector<std::vector<uint8_t>> data_;
  std::vector<qel_packet> packets_;
};

}  // namespace

std::unique_ptr<EncoderInstance> create_vp9_encoder(const qel_enc_config &config, long flags,
                                                    qel_codec_err_t *status, std::string *detail) {
  auto instance = std::make_unique<vp9_encoder_instance>();
  *status = instance->init(config, flags, detail);
  if (*status != QEL_CODEC_OK) return nullptr;
  return instance;
}

namespace vp9 {

const frame_buffer *encoder_slot(const EncoderInstance *instance, int slot) {
  auto *vp9 = dynamic_cast<const vp9_encoder_instance *>(instance);
  if (!vp9 || slot < 0 || slot >= num_ref_slots) return nullptr;
  return vp9->state().slots[slot].get();
}

}  // namespace vp9

}  // namespace qel
