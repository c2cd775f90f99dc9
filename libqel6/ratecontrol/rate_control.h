// One-pass rate control: a bit target for each frame and the quantizer
// index expected to meet it, then the books after the frame is coded.
//
// Constant bitrate steers the buffer model towards its optimal level: a
// frame's target is the average frame's bits plus a share of the buffer's
// surplus (or minus a share of its deficit), so that the decoder's buffer
// neither runs dry nor overflows. Variable bitrate holds only the long-term
// average: it pays back the difference between bits spent and bits budgeted
// since the start over a few seconds, and lets single frames range wider.
// Key frames get a boost in both, paid back by the frames after them.
//
// One controller serves one stream. Temporal layers use one per layer
// (layer_budgets.h): layer i's buffer is that of the stream of layers
// 0..i, filled at their cumulative rate, and the frames of the layers
// below are booked into it as they pass.
#ifndef QEL_RATECONTROL_RATE_CONTROL_H
#define QEL_RATECONTROL_RATE_CONTROL_H

#include <climits>
#include <cstdint>

#include "libqel6/ratecontrol/buffer_model.h"
#include "libqel6/ratecontrol/rate_model.h"

namespace qel::rc {

enum class rate_mode { vbr, cbr };

struct rate_control_settings {
  rate_mode mode = rate_mode::vbr;
  int64_t bitrate_bps = 256000;
  double frame_rate = 30.0;
  int macroblocks = 1;
  const int16_t *step_for_qindex = nullptr;  // the codec's quantizer steps
  int qindex_count = 0;
  int min_qindex = 0;
  int max_qindex = 0;
  // How far below and above the average frame a frame's target may be set,
  // in percent of the average (CBR; the buffer pulls within these bounds).
  unsigned int undershoot_percent = 50;
  unsigned int overshoot_percent = 50;
  // CBR: a surplus or deficit of the buffer is spread over the frames of
  // about this many seconds.
  double buffer_correction_seconds = 0.5;
  // CBR: a buffer that starts below its optimal level is steered to a
  // level that rises from its initial one by this percentage of the
  // channel's rate until it reaches the optimal one; 0: straight to the
  // optimal level. Filling the whole gap at once takes its bits from the
  // first seconds' frames, so a clip of a few seconds ends well under its
  // rate with its start coded coarsely.
  unsigned int buffer_fill_percent = 0;
  unsigned int buffer_ms = 6000;
  unsigned int buffer_initial_ms = 4000;
  unsigned int buffer_optimal_ms = 5000;
  // VBR: a frame's target in percent of the average; 0 for the lower
  // bound means the default floor.
  unsigned int vbr_min_section_percent = 0;
  unsigned int vbr_max_section_percent = 400;
  // VBR: bits spent over or under the budget are paid back over about this
  // many seconds.
  double vbr_correction_seconds = 3.0;
  // Frames between forced key frames (0: none), for the key-frame boost.
  unsigned int keyframe_interval = 0;
  // The bits a frame of this stream's own is worth on average; 0: the
  // buffer's share per frame (bitrate / frame rate). A temporal layer's
  // frames are worth its own share of the rate, not the cumulative one.
  int64_t own_frame_bits = 0;
  double own_frame_rate = 0;  // frames of its own a second; 0: frame_rate
  // A key frame's target at most this percentage of the average frame; 0:
  // no limit.
  unsigned int max_intra_percent = 0;
  // Whether the quantizer choice follows the frames' complexity estimates
  // (rate_control::complexity). The estimates are made against the
  // previous picture, so they say nothing about a frame that predicts from
  // further back, as a temporal layer's frames do.
  bool scale_by_complexity = true;
  // CBR: a frame is dropped when the buffer is below this percentage of
  // its optimal level; 0: never. No more than max_consecutive_drops
  // frames (and a second's worth at most) are dropped in a row.
  unsigned int drop_percent = 0;
  int max_consecutive_drops = INT_MAX;
};

struct rate_control {
  rate_control_settings settings;
  buffer_model buffer;
  rate_model model;
  int64_t frames = 0;
  int64_t initial_level = 0;  // the buffer's level before the first frame
  int64_t bits_budgeted = 0;  // the average frame's bits times the frames coded
  int64_t bits_spent = 0;
  int last_qindex[frame_kinds] = {-1, -1};
  int64_t last_target = 0;
  bool own_target = false;  // the last target was this controller's own, not one set elsewhere
  int64_t frames_dropped = 0;
  int64_t own_key_run = 0;  // key frames among this stream's own last frames, in a row
  int64_t frames_since_key = 0;  // own frames coded since the last key frame, it included; 0 before one
  int64_t key_gap = 0;           // own frames from the last key frame but one to the last; 0 until two
  int64_t consecutive_drops = 0;
  // The next frame's complexity (a bit estimate from a look at the picture;
  // 0 when unknown), and that of the frames the model last learnt from.
  // The model's prediction is scaled by their ratio, so that a frame much
  // harder or easier than the last gets its quantizer right the first time.
  double complexity = 0;
  double model_complexity[frame_kinds] = {0, 0};
  // The index the next frame's reference was coded at (-1: not taken into
  // account); see rate_model::restoring.
  int reference_qindex = -1;
  // VBR: the bits of a hidden reference frame not yet paid back, and the
  // shown frames of the stretch it serves still to pay them.
  int64_t reference_debt = 0;
  int reference_frames_left = 0;
};

void rate_control_init(rate_control *rc, const rate_control_settings &settings);

struct frame_plan {
  int64_t target_bits;
  int qindex;
};

// The target and the quantizer index for the next frame. `boost_percent`
// raises an inter frame's target (a golden or alternate reference frame
// whose quality later frames inherit), within what the buffer allows.
frame_plan rate_control_plan(rate_control *rc, frame_kind kind, unsigned int boost_percent = 0);

// The index of a hidden reference frame (an alternate reference from a
// future picture) that the shown frames around it predict from: finer than
// the shown inter frames' last index, so that its step is about
// 100 / (100 + boost_percent) of theirs. Its bits say little about the
// shown frames' (it predicts from further away), so it is booked with
// rate_control_book_reference, which leaves the model alone.
frame_plan rate_control_plan_reference(const rate_control &rc, unsigned int boost_percent);

// Books a hidden reference frame of `bits` that the next `frames` shown
// frames predict from: the buffer and the spending take it at once; in
// VBR those frames' targets pay it back in equal shares, instead of the
// frames of the correction horizon (a reference every few frames would
// otherwise keep the stream over its budget for good).
void rate_control_book_reference(rate_control *rc, int64_t bits, int frames);

// The quantizer index for a target set elsewhere (the two-pass
// allocation), with the same smoothing and bounds as rate_control_plan.
frame_plan rate_control_plan_for_target(rate_control *rc, frame_kind kind, int64_t target_bits);

// The complexity of the next frame (see rate_control::complexity).
void rate_control_set_complexity(rate_control *rc, double complexity);

// The index the next frame's reference was coded at, or -1.
void rate_control_set_reference(rate_control *rc, int reference_qindex);

// CBR: whether the next inter frame should be dropped to let the buffer
// recover. Never a second's worth of frames in a row, so that a clip far
// too hard for its rate still shows motion.
bool rate_control_should_drop(const rate_control &rc);

// Books a dropped frame: the channel's share comes in, nothing goes out.
void rate_control_frame_dropped(rate_control *rc);

// Books a frame of a lower temporal layer, which this stream carries too:
// only the buffer and the spending, not the model or the quantizers.
void rate_control_book_lower_layer(rate_control *rc, int64_t bits, bool shown = true);

// After a trial encode at plan->qindex that took `bits`: whether the frame
// is far enough off its target to be worth coding again (above 1.4 times
// the target plus what the stream is behind its budget: in one-pass VBR
// the bits budgeted and not spent, in CBR the buffer's surplus over its
// optimal level;
// or for key frames, whose quality lasts, below half of it),
// and if so the index to try, with the model corrected by the trial and
// plan->qindex set to it. False when the index cannot move that way.
bool rate_control_retry(rate_control *rc, frame_kind kind, frame_plan *plan, int64_t bits);

// CBR: after a trial encode at plan->qindex that took `bits`, more than
// the `room` the buffer holds for it (buffer_room; with temporal layers the
// least of the streams that carry the frame): whether to code it again,
// and at which index (set in plan->qindex). A CBR stream may run its
// buffer below empty only with frames at the coarsest index, where nothing
// is left to give; `last_try` goes straight there. False when the frame
// fits, and for VBR.
bool rate_control_refit(rate_control *rc, frame_kind kind, frame_plan *plan, int64_t bits,
                        int64_t room, bool last_try);

// Books a coded frame: its bits and the index it was coded at. A hidden
// frame (shown false) has no display interval of its own, so the channel
// delivers nothing for it.
void rate_control_frame_done(rate_control *rc, frame_kind kind, int qindex, int64_t bits,
                             bool shown = true);

}  // namespace qel::rc

#endif  // QEL_RATECONTROL_RATE_CONTROL_H
