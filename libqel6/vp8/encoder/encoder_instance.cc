// The VP8 encoder behind the library's interface: checks what only the VP8
// encoder knows (image formats, the configuration features it has), turns
// the generic configuration into its settings, and hands out one frame
// packet per picture.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "libqel6/api/codec_internal.h"
#include "libqel6/api/controls.h"
#include "libqel6/api/detail_text.h"
#include "libqel6/vp8/encoder/encoder.h"
#include "libqel6/vp8/encoder/encoder_instance.h"

namespace qel {

namespace {

// The 0..63 quantizer scale of the configuration onto VP8's 0..127 indices.
int qindex_for_quantizer(unsigned int q) { return static_cast<int>((q * 127 + 31) / 63); }

qel_codec_err_t not_supported(std::string *detail, const std::string &what) {
  *detail = what + " is not supported by the VP8 encoder yet";
  return QEL_CODEC_INCAPABLE;
}

// Checks the features of the configuration this encoder has, and fills the
// settings from it.
qel_codec_err_t settings_from_config(const qel_enc_config &c, vp8::encoder_settings *s,
                                     std::string *detail) {
  if (c.pass_mode != QEL_PASS_ONE)
    return not_supported(detail, c.pass_mode == QEL_PASS_FIRST ? "the first pass of two"
                                                               : "the last pass of two");
  if (c.temporal_layer_count > 1)
    return not_supported(detail, detail_text("coding %u temporal layers", c.temporal_layer_count));
  s->width = static_cast<int>(c.frame_width);
  s->height = static_cast<int>(c.frame_height);
  rc::rate_control_settings &r = s->rate;
  r.mode = c.rate_mode == QEL_RATE_CBR ? rc::rate_mode::cbr : rc::rate_mode::vbr;
  r.bitrate_bps = static_cast<int64_t>(c.bitrate_kbps) * 1000;
  r.frame_rate = static_cast<double>(c.time_base.den) / c.time_base.num;
  r.min_qindex = qindex_for_quantizer(c.quantizer_min);
  r.max_qindex = qindex_for_quantizer(c.quantizer_max);
  r.undershoot_percent = c.undershoot_percent;
  r.overshoot_percent = c.overshoot_percent;
  r.buffer_ms = c.buffer_ms;
  r.buffer_initial_ms = c.buffer_initial_ms;
  r.buffer_optimal_ms = c.buffer_optimal_ms;
  r.vbr_min_section_percent = c.vbr_min_section_percent;
  r.vbr_max_section_percent = c.vbr_max_section_percent;
  s->constant_quantizer = false;
  if (c.rate_mode == QEL_RATE_CQ) {
    // Constrained quality: variable bitrate that never goes finer than the
    // quality level.
    r.min_qindex = std::max(r.min_qindex, qindex_for_quantizer(c.cq_level));
    r.max_qindex = std::max(r.max_qindex, r.min_qindex);
  } else if (c.rate_mode == QEL_RATE_Q) {
    s->constant_quantizer = true;
    r.min_qindex = r.max_qindex = qindex_for_quantizer(c.cq_level);
  }
  s->key_frames_auto = c.keyframe_mode == QEL_KF_AUTO;
  s->key_frame_max_interval = c.keyframe_max_interval;
  s->error_resilient = (c.resilience_flags & QEL_RESILIENCE_DEFAULT) != 0;
  s->threads = static_cast<int>(std::min(c.thread_count, 64u));
  return QEL_CODEC_OK;
}

class vp8_encoder_instance final : public EncoderInstance {
 public:
  qel_codec_err_t init(const qel_enc_config &config, long flags, std::string *detail) {
    vp8::encoder_settings settings;
    qel_codec_err_t status = settings_from_config(config, &settings, detail);
    if (status != QEL_CODEC_OK) return status;
    quality_packets_ = (flags & QEL_CODEC_USE_PSNR) != 0;
    if (!vp8::encoder_init(&state_, settings, detail)) return QEL_CODEC_MEM_ERROR;
    return QEL_CODEC_OK;
  }

  qel_codec_err_t encode(const qel_image *image, int64_t pts, unsigned long duration, long flags,
                         unsigned long deadline, std::string *detail) override {
    packets_.clear();
    if (!image) return QEL_CODEC_OK;  // nothing is held back, so a flush has nothing to give
    if (image->format & QEL_IMG_FMT_HIGHBITDEPTH) {
      *detail = detail_text("VP8 takes only 8-bit pictures (image format 0x%x has 16-bit samples)",
                            image->format);
      return QEL_CODEC_INCAPABLE;
    }
    vp8::picture_planes picture;
    if (image->format == QEL_IMG_FMT_I420 || image->format == QEL_IMG_FMT_YV12) {
      // YV12 stores V before U in memory, but its plane pointers name Y, U
      // and V like every other format's.
      for (int p = 0; p < 3; ++p) {
        picture.plane[p] = image->plane[p];
        picture.stride[p] = image->pitch[p];
      }
    } else {
      *detail = detail_text("image format 0x%x is not one the VP8 encoder takes (0x102 I420 or "
                            "0x301 YV12)",
                            image->format);
      return QEL_CODEC_INVALID_PARAM;
    }
    for (int p = 0; p < 3; ++p)
      if (!picture.plane[p]) {
        *detail = detail_text("image plane %d has no samples", p);
        return QEL_CODEC_INVALID_PARAM;
      }

    vp8::frame_request request;
    request.force_key = (flags & EFLAG_FORCE_KEY) != 0;
    // Golden and alternate references are never predicted from nor updated
    // by inter frames, so those flags hold already.
    request.no_reference = (flags & EFLAG_NO_REF_LAST) != 0;
    request.keep_last = (flags & EFLAG_NO_UPD_LAST) != 0;
    request.no_entropy_update = (flags & EFLAG_NO_UPD_ENTROPY) != 0;
    request.speed = deadline == QEL_DL_BEST_QUALITY ? vp8::encode_speed::best
                    : deadline < QEL_DL_GOOD_QUALITY ? vp8::encode_speed::realtime
                                                      : vp8::encode_speed::good;
    request.cpu_used = cpu_used_;

    vp8::coded_frame frame;
    if (!vp8::encode_picture(&state_, picture, request, &frame, detail)) return QEL_CODEC_ERROR;
    data_ = std::move(frame.data);
    qel_packet packet{};
    packet.kind = QEL_PACKET_FRAME;
    packet.buf = data_.data();
    packet.size = data_.size();
    packet.pts = pts;
    packet.duration = duration;
    packet.flags = frame.key_frame ? QEL_FRAME_IS_KEY : 0;
    packet.spatial_layer_encoded[0] = 1;
    packet.layer_sizes[0] = data_.size();
    packets_.push_back(packet);
    if (quality_packets_) packets_.push_back(quality_packet(*image, picture));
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
    vp8::encoder_settings settings;
    qel_codec_err_t status = settings_from_config(config, &settings, detail);
    if (status != QEL_CODEC_OK) return status;
    settings.token_partitions_log2 = state_.settings.token_partitions_log2;
    vp8::encoder_reconfigure(&state_, settings);
    return QEL_CODEC_OK;
  }

  const vp8::encoder_state &state() const { return state_; }

 private:
  // The picture against the reconstruction of the frame just coded.
  qel_packet quality_packet(const qel_image &image, const vp8::picture_planes &picture) const {
    qel_packet q{};
    q.kind = QEL_PACKET_QUALITY;
    const vp8::frame_buffer &rec = vp8::last_reconstruction(state_);
    const vp8::plane_buffer *planes[3] = {&rec.y, &rec.u, &rec.v};
    for (int p = 0; p < 3; ++p) {
      const int w = p ? (rec.width + 1) >> 1 : rec.width;
      const int h = p ? (rec.height + 1) >> 1 : rec.height;
      uint64_t sse = 0;
      for (int y = 0; y < h; ++y) {
        const uint8_t *a = picture.plane[p] + static_cast<std::ptrdiff_t>(y) * picture.stride[p];
        const uint8_t *b = planes[p]->row(y);
        for (int x = 0; x < w; ++x) sse += static_cast<uint64_t>((a[x] - b[x]) * (a[x] - b[x]));
      }
      q.samples[p + 1] = static_cast<unsigned int>(w * h);
      q.sse[p + 1] = sse;
      q.samples[0] += q.samples[p + 1];
      q.sse[0] += sse;
    }
    for (int i = 0; i < 4; ++i) q.psnr[i] = psnr(q.samples[i], q.sse[i]);
    (void)image;
    return q;
  }

  static double psnr(double samples, double sse) {
    constexpr double kMaxPsnr = 100.0;
    if (sse <= 0) return kMaxPsnr;
    const double v = 10.0 * std::log10(samples * 255.0 * 255.0 / sse);
    return v > kMaxPsnr ? kMaxPsnr : v;
  }

  vp8::encoder_state state_;
  bool quality_packets_ = false;
  int cpu_used_ = 0;
  std::vector<uint8_t> data_;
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
