#include "libqel6/ratecontrol/rate_control.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace qel::rc {

namespace {

// The lowest VBR target, in percent of the average frame, when the
// configuration gives none: even a still frame needs its headers.
constexpr unsigned int kVbrFloorPercent = 10;
// CBR: the share of the buffer a key frame's target may take.
constexpr double kKeyRoomShare = 0.75;
// CBR: a frame coded again because it ran the buffer below empty aims at
// this share of what the buffer holds, so that the next try fits.
constexpr double kRefitShare = 0.9;

// How many average frames a key frame is worth: more when key frames are
// far apart (their quality lasts longer), never below 2.
double key_frame_boost(const rate_control_settings &s) {
  const unsigned int interval = s.keyframe_interval ? s.keyframe_interval : 9999;
  return std::clamp(interval / 8.0, 2.0, 10.0);
}

// The bits one of this stream's own frames is worth on average.
double own_average(const rate_control &rc) {
  return rc.settings.own_frame_bits > 0 ? static_cast<double>(rc.settings.own_frame_bits)
                                        : static_cast<double>(rc.buffer.bits_per_frame);
}

// A key frame's target: boosted, within the intra limit.
double key_target(const rate_control &rc, double boosted) {
  const rate_control_settings &s = rc.settings;
  if (s.max_intra_percent > 0)
    boosted = std::min(boosted, own_average(rc) * s.max_intra_percent / 100.0);
  return boosted;
}

// The level a CBR buffer is steered to: the optimal one, or on the way
// there from below at the fill rate.
int64_t buffer_setpoint(const rate_control &rc) {
  const rate_control_settings &s = rc.settings;
  const buffer_model &b = rc.buffer;
  if (s.buffer_fill_percent == 0 || rc.initial_level >= b.optimal) return b.optimal;
  const int64_t filled = b.bits_per_frame * rc.frames * s.buffer_fill_percent / 100;
  return std::min(b.optimal, rc.initial_level + filled);
}

int64_t cbr_target(const rate_control &rc, frame_kind kind, unsigned int boost_percent) {
  const rate_control_settings &s = rc.settings;
  const buffer_model &b = rc.buffer;
  const double average = own_average(rc);
  // A key frame is boosted only when inter frames follow to pay the boost
  // back; a stream whose own frames are all key frames (a base layer of
  // forced key frames) budgets them as its average frames.
  if (kind == key_frame_kind && rc.own_key_run == 0) {
    // Boosted, but never so far that the buffer would run dry: a quarter
    // of what it holds stays as a margin for the guess of the quantizer.
    const double boosted = key_target(rc, average * key_frame_boost(s));
    const double room = kKeyRoomShare * static_cast<double>(buffer_room(b));
    return std::llround(std::max(1.0, std::min(boosted, room)));
  }
  // The stream's own frames pay the surplus or deficit back.
  const double own_rate = s.own_frame_rate > 0 ? s.own_frame_rate : s.frame_rate;
  const double frames = std::max(1.0, s.buffer_correction_seconds * own_rate);
  double target = average + static_cast<double>(b.level - buffer_setpoint(rc)) / frames;
  const double low = average * (100.0 - std::min(s.undershoot_percent, 95u)) / 100.0;
  const double high = average * (100.0 + s.overshoot_percent) / 100.0;
  target = std::clamp(target, low, high);
  if (boost_percent > 0) {
    // The boost is paid back by the frames after it through the buffer;
    // it never takes more than half of what the buffer holds.
    const double boosted = target * (100.0 + boost_percent) / 100.0;
    target = std::max(target, std::min(boosted, target + 0.5 * std::max<int64_t>(b.level, 0)));
  }
  // A buffer about to run dry gets the lowest target whatever the bounds.
  if (b.level < b.bits_per_frame) target = std::min(target, low);
  return std::llround(target);
}

int64_t vbr_target(const rate_control &rc, frame_kind kind, unsigned int boost_percent) {
  const rate_control_settings &s = rc.settings;
  const double average = own_average(rc);
  if (kind == key_frame_kind) return std::llround(key_target(rc, average * key_frame_boost(s)));
  const double frames = std::max(1.0, s.vbr_correction_seconds * s.frame_rate);
  // A hidden reference's bits are paid back by the frames it serves, not
  // over the correction horizon.
  const double debt = static_cast<double>(rc.reference_debt);
  double target = average + (static_cast<double>(rc.bits_budgeted - rc.bits_spent) + debt) / frames;
  if (rc.reference_frames_left > 0) target -= debt / rc.reference_frames_left;
  const unsigned int low_percent =
      s.vbr_min_section_percent ? s.vbr_min_section_percent : kVbrFloorPercent;
  const unsigned int high_percent = std::max(s.vbr_max_section_percent, low_percent);
  target = std::clamp(target, average * low_percent / 100.0, average * high_percent / 100.0);
  target *= (100.0 + boost_percent) / 100.0;
  return std::llround(target);
}

// The bits the model expects of the next frame at an index, scaled by its
// complexity against that of the frames the model learnt from.
double model_bits(const rate_control &rc, frame_kind kind, int qindex) {
  double bits = predicted_frame_bits(rc.model, kind, qindex, rc.reference_qindex);
  if (rc.settings.scale_by_complexity && rc.complexity > 0 && rc.model_complexity[kind] > 0)
    bits *= std::clamp(rc.complexity / rc.model_complexity[kind], 0.1, 10.0);
  return bits;
}

// The index for a target: the model's choice, moved gradually on inter
// frames.
int qindex_for_plan(const rate_control &rc, frame_kind kind, int64_t target_bits) {
  const rate_control_settings &s = rc.settings;
  double model_target = static_cast<double>(target_bits);
  const bool scaled =
      s.scale_by_complexity && rc.complexity > 0 && rc.model_complexity[kind] > 0;
  if (scaled)
    model_target *= std::clamp(rc.model_complexity[kind] / rc.complexity, 0.1, 10.0);
  int q = qindex_for_target(rc.model, kind, model_target, s.min_qindex, s.max_qindex,
                            rc.reference_qindex);
  // Inter frames move the quantizer gradually: quality that jumps from
  // frame to frame looks worse than the same bits spread evenly, and the
  // model is least sure far from where it was last corrected. A CBR buffer
  // near empty lifts the limit.
  const int last = rc.last_qindex[inter_frame_kind];
  const bool emergency = s.mode == rate_mode::cbr && rc.buffer.level < rc.buffer.optimal / 4;
  // A known change of complexity moves it further.
  const double jump = scaled ? std::max(rc.complexity / rc.model_complexity[kind],
                                        rc.model_complexity[kind] / rc.complexity)
                             : 1.0;
  if (kind == inter_frame_kind && last >= 0 && !emergency) {
    const int step = (s.mode == rate_mode::cbr ? 12 : 8) * (jump > 1.5 ? 3 : 1);
    const int limited = std::clamp(q, last - step, last + step);
    // Never finer than the index whose frame the buffer can hold.
    if (s.mode != rate_mode::cbr || limited >= q ||
        model_bits(rc, kind, limited) <= static_cast<double>(buffer_room(rc.buffer)))
      q = limited;
  }
  return std::clamp(q, s.min_qindex, s.max_qindex);
}

}  // namespace

void rate_control_init(rate_control *rc, const rate_control_settings &s) {
  *rc = rate_control{};
  rc->settings = s;
  rc->buffer = make_buffer_model(s.bitrate_bps, s.frame_rate, s.buffer_ms, s.buffer_initial_ms,
                                 s.buffer_optimal_ms);
  rc->initial_level = rc->buffer.level;
  rc->model = make_rate_model(s.step_for_qindex, s.qindex_count, s.macroblocks);
}

frame_plan rate_control_plan(rate_control *rc, frame_kind kind, unsigned int boost_percent) {
  const rate_control_settings &s = rc->settings;
  const int64_t target = s.mode == rate_mode::cbr ? cbr_target(*rc, kind, boost_percent)
                                                  : vbr_target(*rc, kind, boost_percent);
  frame_plan plan = rate_control_plan_for_target(rc, kind, target);
  rc->own_target = true;
  return plan;
}

frame_plan rate_control_plan_reference(const rate_control &rc, unsigned int boost_percent) {
  const rate_control_settings &s = rc.settings;
  int base = rc.last_qindex[inter_frame_kind];
  if (base < 0) base = rc.last_qindex[key_frame_kind];
  if (base < 0) base = (s.min_qindex + s.max_qindex) / 2;
  int q = base;
  if (s.step_for_qindex && s.qindex_count > 0) {
    const double step = s.step_for_qindex[std::clamp(base, 0, s.qindex_count - 1)] * 100.0 / (100.0 + boost_percent);
    while (q > s.min_qindex && s.step_for_qindex[q - 1] >= step) --q;
  }
  frame_plan plan;
  plan.qindex = std::clamp(q, s.min_qindex, s.max_qindex);
  plan.target_bits = std::max<int64_t>(1, std::llround(predicted_frame_bits(rc.model, inter_frame_kind, plan.qindex,
                                                                            rc.reference_qindex)));
  return plan;
}

frame_plan rate_control_plan_for_target(rate_control *rc, frame_kind kind, int64_t target_bits) {
  // VBR: the first inter frame with a complexity estimate starts from what
  // the key frame taught, scaled by their estimates, instead of from the
  // model's default: on a picture far easier or harder than typical content
  // the default was off by up to 20 times, and the first second's frames
  // went far over or under their targets while it learnt. (CBR's buffer
  // already pulls its first frames back; started this way it ended the
  // same clips further under its rate.)
  const rate_control_settings &s = rc->settings;
  if (s.mode == rate_mode::vbr && kind == inter_frame_kind && s.scale_by_complexity &&
      rc->complexity > 0 && rc->model_complexity[inter_frame_kind] <= 0 &&
      rc->model_complexity[key_frame_kind] > 0) {
    seed_rate_model(&rc->model, inter_frame_kind, key_frame_kind,
                    rc->complexity / rc->model_complexity[key_frame_kind]);
    rc->model_complexity[inter_frame_kind] = rc->complexity;
  }
  frame_plan plan;
  plan.target_bits = std::max<int64_t>(target_bits, 1);
  plan.qindex = qindex_for_plan(*rc, kind, plan.target_bits);
  rc->last_target = plan.target_bits;
  rc->own_target = false;
  return plan;
}

void rate_control_set_complexity(rate_control *rc, double complexity) {
  rc->complexity = complexity;
}

void rate_control_set_reference(rate_control *rc, int reference_qindex) {
  rc->reference_qindex = reference_qindex;
}

bool rate_control_should_drop(const rate_control &rc) {
  const rate_control_settings &s = rc.settings;
  if (s.mode != rate_mode::cbr || s.drop_percent == 0) return false;
  if (rc.consecutive_drops >= std::max(1.0, s.frame_rate) || rc.consecutive_drops >= s.max_consecutive_drops)
    return false;
  return rc.buffer.level < rc.buffer.optimal * static_cast<int64_t>(s.drop_percent) / 100;
}

void rate_control_frame_dropped(rate_control *rc) {
  buffer_add_frame(&rc->buffer, 0);
  rc->frames += 1;
  rc->bits_budgeted += rc->buffer.bits_per_frame;
  rc->frames_dropped += 1;
  rc->consecutive_drops += 1;
}

void rate_control_book_lower_layer(rate_control *rc, int64_t bits, bool shown) {
  buffer_add_frame(&rc->buffer, bits, shown);
  if (shown) {
    rc->frames += 1;
    rc->bits_budgeted += rc->buffer.bits_per_frame;
  }
  rc->bits_spent += bits;
  rc->consecutive_drops = 0;
}

bool rate_control_retry(rate_control *rc, frame_kind kind, frame_plan *plan, int64_t bits) {
  const rate_control_settings &s = rc->settings;
  const double target = static_cast<double>(plan->target_bits);
  // A stream behind its budget welcomes a frame over its target, up to
  // what it is behind by (VBR: the bits budgeted and not spent; CBR: the
  // buffer's surplus over its optimal level): coded again coarser, the
  // frame would only add to the shortfall, which the steep rise of the
  // bits towards the finest quantizers (where fine noise starts to be
  // coded) made grow for good.
  double behind = 0;
  if (rc->own_target)
    behind = static_cast<double>(std::max<int64_t>(
        0, s.mode == rate_mode::vbr ? rc->bits_budgeted - rc->bits_spent
                                    : rc->buffer.level - buffer_setpoint(*rc)));
  const bool over = bits > 1.4 * target + behind;
  const bool under = kind == key_frame_kind && bits < (rc->own_target ? 0.5 : 0.7) * target;
  if (!over && !under) return false;
  if ((over && plan->qindex >= s.max_qindex) || (under && plan->qindex <= s.min_qindex))
    return false;
  update_rate_model(&rc->model, kind, plan->qindex, static_cast<double>(bits),
                    rc->reference_qindex);
  int q = qindex_for_target(rc->model, kind, target, s.min_qindex, s.max_qindex,
                            rc->reference_qindex);
  // Always move at least one step the way the trial asks for.
  q = over ? std::max(q, plan->qindex + 1) : std::min(q, plan->qindex - 1);
  plan->qindex = std::clamp(q, s.min_qindex, s.max_qindex);
  return true;
}

bool rate_control_refit(rate_control *rc, frame_kind kind, frame_plan *plan, int64_t bits,
                        int64_t room, bool last_try) {
  const rate_control_settings &s = rc->settings;
  if (s.mode != rate_mode::cbr || bits <= room || plan->qindex >= s.max_qindex) return false;
  int q = s.max_qindex;
  if (!last_try) {
    // The trial says what this frame takes at its index; the model's curve
    // says how that changes with the index.
    const int ref = rc->reference_qindex;
    const double at_trial = predicted_frame_bits(rc->model, kind, plan->qindex, ref);
    const double aim = kRefitShare * static_cast<double>(std::max<int64_t>(room, 0));
    for (q = plan->qindex + 1; q < s.max_qindex; ++q)
      if (static_cast<double>(bits) * predicted_frame_bits(rc->model, kind, q, ref) / at_trial <= aim)
        break;
  }
  plan->qindex = q;
  return true;
}

void rate_control_book_reference(rate_control *rc, int64_t bits, int frames) {
  buffer_add_frame(&rc->buffer, bits, false);
  rc->bits_spent += bits;
  rc->consecutive_drops = 0;
  if (rc->settings.mode == rate_mode::vbr && frames > 0) {
    rc->reference_debt += bits;
    rc->reference_frames_left = frames;
  }
}

void rate_control_frame_done(rate_control *rc, frame_kind kind, int qindex, int64_t bits,
                             bool shown) {
  if (shown && rc->reference_frames_left > 0) {
    rc->reference_debt -= rc->reference_debt / rc->reference_frames_left;
    --rc->reference_frames_left;
  }
  update_rate_model(&rc->model, kind, qindex, static_cast<double>(bits), rc->reference_qindex);
  buffer_add_frame(&rc->buffer, bits, shown);
  if (shown) {
    rc->frames += 1;
    rc->bits_budgeted += rc->buffer.bits_per_frame;
  }
  rc->bits_spent += bits;
  rc->consecutive_drops = 0;
  rc->last_qindex[kind] = qindex;
  rc->model_complexity[kind] = rc->complexity;
  rc->own_key_run = kind == key_frame_kind ? rc->own_key_run + 1 : 0;
  if (kind == key_frame_kind) {
    if (rc->frames_since_key > 0) rc->key_gap = rc->frames_since_key;
    rc->frames_since_key = 1;
    // VBR: what a key frame took beyond the average frame is paid back by
    // the frames up to the next key frame, expected as far away as the
    // last one was, rather than over the whole correction horizon: with a
    // key frame every 20 or 30 frames the clip otherwise ran 10-20% over
    // its rate.
    const int64_t excess = bits - static_cast<int64_t>(own_average(*rc));
    if (rc->settings.mode == rate_mode::vbr && rc->key_gap > 1 && excess > 0) {
      rc->reference_debt += excess;
      rc->reference_frames_left =
          std::max(rc->reference_frames_left, static_cast<int>(std::min<int64_t>(rc->key_gap - 1, INT_MAX)));
    }
  } else if (rc->frames_since_key > 0) {
    rc->frames_since_key += 1;
  }
  // A key frame sets where the inter frames after it start.
  if (kind == key_frame_kind && rc->last_qindex[inter_frame_kind] < 0)
    rc->last_qindex[inter_frame_kind] = qindex;
}

}  // namespace qel::rc
