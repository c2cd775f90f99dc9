// The VP9 encoder behind the library's interface: checks what only the VP9
// encoder knows (the image formats and profiles it codes so far), decides
// which pictures become key frames and when the golden reference is
// refreshed, and hands out one frame packet per picture, or in the first
// of two passes one statistics packet per picture.
#include "libqel6/vp9/encoder/encoder_instance.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "libqel6/api/controls.h"
#include "libqel6/api/detail_text.h"
#include "libqel6/api/image_util.h"
#include "libqel6/ratecontrol/first_pass_stats.h"
#include "libqel6/ratecontrol/picture_analysis.h"
#include "libqel6/ratecontrol/rate_settings.h"
#include "libqel6/ratecontrol/scene_cut.h"
#include "libqel6/ratecontrol/two_pass.h"
#include "libqel6/vp9/encoder/encoder.h"

namespace qel {

namespace {

// Frames between the periodic golden refreshes.
constexpr int kGoldenInterval = 16;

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
  // Index 0 would be lossless, which takes its own control.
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
    if (pass_mode_ == QEL_PASS_LAST) {
      if (!rc::read_first_pass_stats(config.first_pass_stats.buf, config.first_pass_stats.size,
                                     &stats_, detail))
        return QEL_CODEC_INVALID_PARAM;
      rc::make_two_pass_plan(stats_, rc::two_pass_settings_from_config(config), &plan_);
    }
    two_pass_targets_ = pass_mode_ == QEL_PASS_LAST && config.rate_mode != QEL_RATE_CBR &&
                        config.rate_mode != QEL_RATE_Q;
    if (!vp9::encoder_init(&state_, settings_from_config(config), detail)) return QEL_CODEC_MEM_ERROR;
    return QEL_CODEC_OK;
  }

  qel_codec_err_t encode(const qel_image *image, int64_t pts, unsigned long duration, long flags,
                         unsigned long deadline, std::string *detail) override {
    packets_.clear();
    data_.clear();
    if (!image) {
      // Nothing is held back; the first pass ends its statistics.
      if (pass_mode_ == QEL_PASS_FIRST && !summary_sent_) {
        uint8_t record[rc::first_pass_record_size];
        rc::write_first_pass_summary(static_cast<uint32_t>(frames_), record);
        add_stats_packet(record);
        summary_sent_ = true;
      }
      return QEL_CODEC_OK;
    }
    vp9::source_picture picture;
    qel_codec_err_t status = planes_of_image(*image, &picture, detail);
    if (status != QEL_CODEC_OK) return status;
    if (pass_mode_ == QEL_PASS_FIRST) return analyse(picture, pts, detail);
    vp9::frame_request request;
    // The last pass of two puts key frames where its plan does: at the
    // start, by interval and at the scene cuts the first pass found.
    const bool planned_key = pass_mode_ == QEL_PASS_LAST && frames_ < static_cast<int64_t>(plan_.key.size()) &&
                             plan_.key[static_cast<size_t>(frames_)];
    request.key_frame = frames_ == 0 || (flags & EFLAG_FORCE_KEY) || planned_key ||
                        (key_frames_auto_ && max_interval_ > 0 && since_key_ >= max_interval_);
    request.refresh_golden = !request.key_frame && since_golden_ + 1 >= kGoldenInterval;
    if (pass_mode_ == QEL_PASS_LAST && frames_ < static_cast<int64_t>(stats_.size())) {
      const rc::first_pass_frame &f = stats_[static_cast<size_t>(frames_)];
      request.complexity = request.key_frame ? f.intra_bits : f.coded_bits;
    }
    if (two_pass_targets_) request.target_bits = rc::two_pass_target(plan_, static_cast<size_t>(frames_));
    request.speed = deadline == QEL_DL_BEST_QUALITY ? vp9::encode_speed::best
                    : deadline < QEL_DL_GOOD_QUALITY ? vp9::encode_speed::realtime
                                                      : vp9::encode_speed::good;
    request.cpu_used = cpu_used_;
    vp9::coded_frame frame;
    if (!vp9::encode_frame(&state_, picture, request, &frame, detail)) return QEL_CODEC_ERROR;
    if (two_pass_targets_ && !frame.dropped)
      rc::two_pass_frame_done(&plan_, static_cast<size_t>(frames_), static_cast<int64_t>(frame.data.size()) * 8);
    ++frames_;
    if (frame.dropped) return QEL_CODEC_OK;
    since_key_ = frame.key_frame ? 1 : since_key_ + 1;
    since_golden_ = frame.key_frame || request.refresh_golden ? 0 : since_golden_ + 1;
    data_.push_back(std::move(frame.data));
    qel_packet packet{};
    packet.kind = QEL_PACKET_FRAME;
    packet.buf = data_.back().data();
    packet.size = data_.back().size();
    packet.pts = pts;
    packet.duration = duration;
    packet.flags = frame.key_frame ? QEL_FRAME_IS_KEY : 0;
    packet.spatial_layer_encoded[0] = 1;
    packet.layer_sizes[0] = packet.size;
    packets_.push_back(packet);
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
      case CTRL_SET_ACTIVE_MAP: {
        const auto &map = *static_cast<const qel_active_map *>(arg.ptr);
        return vp9::set_active_map(&state_.maps, map.active_map, map.map_rows, map.map_cols, detail)
                   ? QEL_CODEC_OK
                   : QEL_CODEC_INVALID_PARAM;
      }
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
    qel_codec_err_t status = check_config(config, 0, detail);
    if (status != QEL_CODEC_OK) return status;
    apply_config(config);
    // The rate model and buffer carry on under the new settings.
    const vp9::encoder_settings settings = settings_from_config(config);
    state_.settings.rate = settings.rate;
    state_.settings.constant_quantizer = settings.constant_quantizer;
    if (settings.threads != state_.settings.threads && !vp9::encoder_set_threads(&state_, settings.threads, detail))
      return QEL_CODEC_MEM_ERROR;
    rc::rate_control kept = state_.rate;
    rc::rate_control_settings rate = settings.rate;
    rate.macroblocks = kept.settings.macroblocks;
    rate.step_for_qindex = kept.settings.step_for_qindex;
    rate.qindex_count = kept.settings.qindex_count;
    rc::rate_control_init(&state_.rate, rate);
    state_.rate.model = kept.model;
    return QEL_CODEC_OK;
  }

  const vp9::encoder_state &state() const { return state_; }

 private:
  void apply_config(const qel_enc_config &c) {
    key_frames_auto_ = c.keyframe_mode == QEL_KF_AUTO;
    max_interval_ = static_cast<int64_t>(c.keyframe_max_interval);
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
    return QEL_CODEC_OK;
  }

  void add_stats_packet(const uint8_t (&record)[rc::first_pass_record_size]) {
    data_.emplace_back(record, record + sizeof record);
    qel_packet packet{};
    packet.kind = QEL_PACKET_STATS;
    packet.buf = data_.back().data();
    packet.size = data_.back().size();
    packets_.push_back(packet);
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
  bool key_frames_auto_ = true;
  int64_t max_interval_ = 0;
  int64_t frames_ = 0;
  int64_t since_key_ = 0;
  int since_golden_ = 0;
  int cpu_used_ = 0;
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
