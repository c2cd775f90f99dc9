// The last pass's bit allocation: the whole clip's budget (bitrate times
// duration) shared among the frames by what each costs at a fixed
// quantizer, as the first pass measured (leaning towards the easy frames,
// less as the bias rises, smoothed over neighbours), key frames by how
// much more than their stretch's inter frames they cost alone.
// Inter frames stay within the configured section bounds around the
// average; key frames (the first frame and the scene cuts the first pass
// found, within the key-frame intervals) are planned as intra pictures.
// While coding, the plan for the frames still to come is scaled by how far
// the frames so far have strayed from it, so the total ends near the budget.
#ifndef QEL_RATECONTROL_TWO_PASS_H
#define QEL_RATECONTROL_TWO_PASS_H

#include <cstdint>
#include <vector>

#include "libqel6/ratecontrol/first_pass_stats.h"

namespace qel::rc {

struct two_pass_settings {
  double bitrate_bps = 0;
  double frame_rate = 30;
  unsigned int min_section_percent = 0;    // 0: no lower bound beyond a small floor
  unsigned int max_section_percent = 400;
  unsigned int bias_percent = 50;          // 0: leans furthest towards easy frames; more, less
  bool key_frames_auto = true;
  unsigned int key_frame_min_interval = 0;
  unsigned int key_frame_max_interval = 9999;
};

struct two_pass_plan {
  std::vector<double> planned;   // bits per frame
  std::vector<uint8_t> key;      // planned key frames
  double budget = 0;             // bits of the whole clip
  double planned_total = 0;
  size_t frames_done = 0;
  double bits_spent = 0;
  double planned_done = 0;
};

void make_two_pass_plan(const std::vector<first_pass_frame> &frames, const two_pass_settings &s,
                        two_pass_plan *plan);

// The target of frame `index` (past the plan's end: the average frame).
int64_t two_pass_target(const two_pass_plan &plan, size_t index);

// Books a coded frame of the plan.
void two_pass_frame_done(two_pass_plan *plan, size_t index, int64_t bits);

}  // namespace qel::rc

#endif  // QEL_RATECONTROL_TWO_PASS_H
