#include "libqel6/ratecontrol/rate_settings.h"

#include <algorithm>

namespace qel::rc {

int qindex_for_quantizer(unsigned int quantizer, int top_index, int lowest_index) {
  return std::max(lowest_index, static_cast<int>((quantizer * top_index + 31) / 63));
}

rate_control_settings rate_settings_from_config(const qel_enc_config &c, int top_index,
                                                int lowest_index, bool *constant_quantizer) {
  rate_control_settings r;
  r.mode = c.rate_mode == QEL_RATE_CBR ? rate_mode::cbr : rate_mode::vbr;
  r.bitrate_bps = static_cast<int64_t>(c.bitrate_kbps) * 1000;
  r.frame_rate = static_cast<double>(c.time_base.den) / c.time_base.num;
  r.min_qindex = qindex_for_quantizer(c.quantizer_min, top_index, lowest_index);
  r.max_qindex = qindex_for_quantizer(c.quantizer_max, top_index, lowest_index);
  r.undershoot_percent = c.undershoot_percent;
  r.overshoot_percent = c.overshoot_percent;
  r.buffer_ms = c.buffer_ms;
  r.buffer_initial_ms = c.buffer_initial_ms;
  r.buffer_optimal_ms = c.buffer_optimal_ms;
  r.vbr_min_section_percent = c.vbr_min_section_percent;
  r.vbr_max_section_percent = c.vbr_max_section_percent;
  *constant_quantizer = false;
  if (c.rate_mode == QEL_RATE_CQ) {
    // Constrained quality: variable bitrate that never goes finer than the
    // quality level.
    r.min_qindex = std::max(r.min_qindex, qindex_for_quantizer(c.cq_level, top_index, lowest_index));
    r.max_qindex = std::max(r.max_qindex, r.min_qindex);
  } else if (c.rate_mode == QEL_RATE_Q) {
    *constant_quantizer = true;
    r.min_qindex = r.max_qindex = qindex_for_quantizer(c.cq_level, top_index, lowest_index);
  }
  // A dropped frame lets the buffer recover; only a constant-rate channel
  // has a buffer to recover.
  r.drop_percent = c.rate_mode == QEL_RATE_CBR ? c.drop_threshold : 0;
  return r;
}

two_pass_settings two_pass_settings_from_config(const qel_enc_config &c) {
  two_pass_settings t;
  t.bitrate_bps = static_cast<double>(c.bitrate_kbps) * 1000.0;
  t.frame_rate = static_cast<double>(c.time_base.den) / c.time_base.num;
  t.min_section_percent = c.vbr_min_section_percent;
  t.max_section_percent = c.vbr_max_section_percent;
  t.bias_percent = c.vbr_bias_percent;
  t.key_frames_auto = c.keyframe_mode == QEL_KF_AUTO;
  t.key_frame_min_interval = c.keyframe_min_interval;
  t.key_frame_max_interval = c.keyframe_max_interval;
  return t;
}

}  // namespace qel::rc
