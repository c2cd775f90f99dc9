#include "libqel6/ratecontrol/rate_control.h"

#include <algorithm>
#include <cmath>

namespace qel::rc {

namespace {

// A CBR surplus or deficit is spread over about this many frames' time.
constexpr double kBufferCorrectionSeconds = 0.5;
// A VBR surplus or deficit over about this many seconds.
constexpr double kVbrCorrectionSeconds = 3.0;
// The lowest VBR target, in percent of the average frame, when the
// configuration gives none: even a still frame needs its headers.
constexpr unsigned int kVbrFloorPercent = 10;

// How many average frames a key frame is worth: more when key frames are
// far apart (their quality lasts longer), never below 2.
double key_frame_boost(const rate_control_settings &s) {
  const unsigned int interval = s.keyframe_interval ? s.keyframe_interval : 9999;
  return std::clamp(interval / 8.0, 2.0, 10.0);
}

int64_t cbr_target(const rate_control &rc, frame_kind kind) {
  const rate_control_settings &s = rc.settings;
  const buffer_model &b = rc.buffer;
  const double average = static_cast<double>(b.bits_per_frame);
  if (kind == key_frame_kind) {
    // Boosted, but never so far that the buffer would run dry.
    const double boosted = average * key_frame_boost(s);
    const double room = std::max(2.0 * average, 0.75 * b.level + average);
    return std::llround(std::min(boosted, room));
  }
  const double frames = std::max(1.0, kBufferCorrectionSeconds * s.frame_rate);
  double target = average + (b.level - b.optimal) / frames;
  const double low = average * (100.0 - std::min(s.undershoot_percent, 95u)) / 100.0;
  const double high = average * (100.0 + s.overshoot_percent) / 100.0;
  target = std::clamp(target, low, high);
  // A buffer about to run dry gets the lowest target whatever the bounds.
  if (b.level < b.bits_per_frame) target = std::min(target, low);
  return std::llround(target);
}

int64_t vbr_target(const rate_control &rc, frame_kind kind) {
  const rate_control_settings &s = rc.settings;
  const double average = static_cast<double>(rc.buffer.bits_per_frame);
  if (kind == key_frame_kind) return std::llround(average * key_frame_boost(s));
  const double frames = std::max(1.0, kVbrCorrectionSeconds * s.frame_rate);
  double target = average + static_cast<double>(rc.bits_budgeted - rc.bits_spent) / frames;
  const unsigned int low_percent =
      s.vbr_min_section_percent ? s.vbr_min_section_percent : kVbrFloorPercent;
  const unsigned int high_percent = std::max(s.vbr_max_section_percent, low_percent);
  target = std::clamp(target, average * low_percent / 100.0, average * high_percent / 100.0);
  return std::llround(target);
}

}  // namespace

void rate_control_init(rate_control *rc, const rate_control_settings &s) {
  *rc = rate_control{};
  rc->settings = s;
  rc->buffer = make_buffer_model(s.bitrate_bps, s.frame_rate, s.buffer_ms, s.buffer_initial_ms,
                                 s.buffer_optimal_ms);
  rc->model = make_rate_model(s.step_for_qindex, s.qindex_count, s.macroblocks);
}

frame_plan rate_control_plan(rate_control *rc, frame_kind kind) {
  const rate_control_settings &s = rc->settings;
  frame_plan plan;
  plan.target_bits = s.mode == rate_mode::cbr ? cbr_target(*rc, kind) : vbr_target(*rc, kind);
  plan.target_bits = std::max<int64_t>(plan.target_bits, 1);
  int q = qindex_for_target(rc->model, kind, static_cast<double>(plan.target_bits), s.min_qindex,
                            s.max_qindex);
  // Inter frames move the quantizer gradually: quality that jumps from
  // frame to frame looks worse than the same bits spread evenly, and the
  // model is least sure far from where it was last corrected. A CBR buffer
  // near empty lifts the limit.
  const int last = rc->last_qindex[inter_frame_kind];
  const bool emergency = s.mode == rate_mode::cbr && rc->buffer.level < rc->buffer.optimal / 4;
  if (kind == inter_frame_kind && last >= 0 && !emergency) {
    const int step = s.mode == rate_mode::cbr ? 12 : 8;
    q = std::clamp(q, last - step, last + step);
  }
  plan.qindex = std::clamp(q, s.min_qindex, s.max_qindex);
  rc->last_target = plan.target_bits;
  return plan;
}

bool rate_control_retry(rate_control *rc, frame_kind kind, frame_plan *plan, int64_t bits) {
  const rate_control_settings &s = rc->settings;
  const double target = static_cast<double>(plan->target_bits);
  const bool over = bits > 1.4 * target;
  const bool under = kind == key_frame_kind && bits < 0.5 * target;
  if (!over && !under) return false;
  if ((over && plan->qindex >= s.max_qindex) || (under && plan->qindex <= s.min_qindex))
    return false;
  update_rate_model(&rc->model, kind, plan->qindex, static_cast<double>(bits));
  int q = qindex_for_target(rc->model, kind, target, s.min_qindex, s.max_qindex);
  // Always move at least one step the way the trial asks for.
  q = over ? std::max(q, plan->qindex + 1) : std::min(q, plan->qindex - 1);
  plan->qindex = std::clamp(q, s.min_qindex, s.max_qindex);
  return true;
}

void rate_control_frame_done(rate_control *rc, frame_kind kind, int qindex, int64_t bits) {
  update_rate_model(&rc->model, kind, qindex, static_cast<double>(bits));
  buffer_add_frame(&rc->buffer, bits);
  rc->frames += 1;
  rc->bits_budgeted += rc->buffer.bits_per_frame;
  rc->bits_spent += bits;
  rc->last_qindex[kind] = qindex;
  // A key frame sets where the inter frames after it start.
  if (kind == key_frame_kind && rc->last_qindex[inter_frame_kind] < 0)
    rc->last_qindex[inter_frame_kind] = qindex;
}

}  // namespace qel::rc
